// What a user sees, timed from outside the program by an X client of the
// bench's own: the tray icon reparented into the tray, mapped and painted;
// each window from the tray click, the menu entry or the shortcut's key-up
// to its first paint; a text action from the key-up to mousepad (and gedit)
// redrawn with the answer; wake-ups of all threads at idle; and the memory of each
// window, each in a fresh process. Figures are given against a bare Qt tray
// program (the floor) where one applies. Run inside a desktop session with
// a tray and a Secret Service.
//
// bench_seen <program> <floor-probe> [runs] [idle-seconds, 0: start-up only]
#include "benchsupport.h"
#include "xwatch.h"
#include "../desktop/desktopsession.h"

#include <backendstandin.h>
#include <keychainoperator.h>

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <xcb/xcb.h>

namespace {

using bench::median;
using bench::monotonicMs;
using bench::runUntil;
using bench::settle;
using bench::XWatch;

constexpr xcb_keysym_t kControl = 0xffe3, kAlt = 0xffe9, kDown = 0xff54, kReturn = 0xff0d;

long statusField(const QString &path, const char *field)
{
    QFile status(path);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

double residentMb(qint64 pid)
{
    return double(statusField(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS")) / 1024.0;
}

QStringList threadsOf(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// One run of the program or the floor, with a configuration that lives as
// long as the bench.
class Started
{
public:
    Started(const QString &binary, const QProcessEnvironment &env, const QStringList &arguments = {})
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        startMs = monotonicMs();
        m_process.start(binary, arguments);
        m_process.waitForStarted(5000);
    }
    ~Started() { stop(); }
    qint64 pid() const { return m_process.processId(); }
    bool stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
        ::kill(static_cast<pid_t>(pid()), SIGTERM);
        if (!runUntil([this] { return m_process.state() == QProcess::NotRunning; }, 10000))
            m_process.kill();
        m_process.waitForFinished(3000);
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    double startMs = 0;

private:
    QProcess m_process;
};

struct Icon
{
    double reparentedMs = -1, mappedMs = -1, paintedMs = -1;
    xcb_window_t window = 0;
};

// From the start to the icon painted in the tray.
Icon waitForIcon(XWatch &x, const Started &started)
{
    Icon icon;
    double lateSince = -1;
    runUntil([&] {
        x.pump();
        icon.window = x.reparentedWindowOf(started.pid());
        const XWatch::Window *w = icon.window ? x.window(icon.window) : nullptr;
        if (w && w->mappedMs < 0 && w->reparentedMs >= 0 && monotonicMs() - w->reparentedMs > 200) {
            x.mappedBy(icon.window, monotonicMs());
            lateSince = monotonicMs();
        }
        // A run whose map went unseen may have lost its first paint as well.
        return (w && w->firstDamageMs >= 0) || (lateSince >= 0 && monotonicMs() - lateSince > 2000);
    }, 20000);
    if (lateSince >= 0)
        return Icon{};
    if (const XWatch::Window *w = icon.window ? x.window(icon.window) : nullptr) {
        icon.reparentedMs = w->reparentedMs - started.startMs;
        icon.mappedMs = w->mappedMs - started.startMs;
        icon.paintedMs = w->firstDamageMs >= 0 ? w->firstDamageMs - started.startMs : -1;
    }
    return icon;
}

// The first window of pid made and painted after what was seen so far, and
// the milliseconds from `from` to its first paint.
std::pair<xcb_window_t, double> waitForNewWindow(XWatch &x, qint64 pid, double from, int minSide,
                                                 int timeoutMs = 10000)
{
    xcb_window_t found = 0;
    runUntil([&] {
        x.pump();
        found = x.newPaintedWindowOf(pid, minSide);
        return found != 0;
    }, timeoutMs);
    return {found, found ? x.window(found)->firstDamageMs - from : -1};
}

// Voluntary switches of each thread sampled every 50 ms; a wake-up is a run
// of samples in which a thread's count grew. Threads that come and go count
// while they live.
std::pair<long, long> idleWakeups(qint64 pid, int seconds)
{
    std::map<QString, long> last;
    std::map<QString, bool> waking;
    long wakeups = 0, switches = 0;
    for (int i = 0; i <= seconds * 20; ++i) {
        for (const QString &tid : threadsOf(pid)) {
            const long now =
                statusField(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(tid), "voluntary_ctxt_switches");
            if (now < 0)
                continue;
            if (i > 0 && last.count(tid) && now > last[tid]) {
                if (!waking[tid])
                    ++wakeups;
                switches += now - last[tid];
            }
            waking[tid] = last.count(tid) && now > last[tid];
            last[tid] = now;
        }
        QThread::msleep(50);
    }
    return {wakeups, switches};
}

double pairedRatio(const std::vector<double> &program, const std::vector<double> &floor)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < program.size() && i < floor.size(); ++i)
        ratios.push_back(program[i] / floor[i]);
    return ratios.empty() ? -1 : median(ratios);
}

struct WindowFigures
{
    std::vector<double> menuMs, windowMs;
    double idleMb = -1, openMb = -1, closedMb = -1;
};

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // mousepad's caret must not blink: its window is compared frame by frame.
    QDir().mkpath(home.filePath(QStringLiteral("gtk-3.0")));
    QFile gtk(home.filePath(QStringLiteral("gtk-3.0/settings.ini")));
    if (gtk.open(QIODevice::WriteOnly))
        gtk.write("[Settings]\ngtk-cursor-blink=false\n");
    gtk.close();
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <program> <floor-probe> [runs] [idle-seconds]\n", argv[0]);
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    const QString floorProbe = QString::fromLocal8Bit(argv[2]);
    const int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 10;
    // 0: the start-up figures only.
    const int idleSeconds = argc > 4 ? std::max(0, atoi(argv[4])) : 60;

    XWatch x;
    if (!x.open()) {
        std::fprintf(stderr, "no X display with the Damage extension\n");
        return 1;
    }
    BackendStandIn backend;
    if (!backend.listen())
        return 1;
    KeychainOperator keychain;
    keychain.saveKeychainData(QJsonDocument(backend.issueTokens().toJson()).toJson(QJsonDocument::Compact),
                              QStringLiteral("tokenStorage"));

    QTemporaryDir programHome;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WUGGIT_BACKEND_URL"), backend.url().toString());
    for (const char *var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.insert(QString::fromLatin1(var), programHome.filePath(QString::fromLatin1(var)));

    // Start to icon painted, alternated with the floor so a noisy neighbour
    // costs both alike.
    std::vector<double> reparented[2], mapped[2], painted[2];
    int missed = 0;
    for (int i = 0; i < runs; ++i) {
        Icon pair[2];
        for (const int isFloor : {1, 0}) {
            x.forget();
            Started started(isFloor ? floorProbe : program, env, isFloor ? QStringList{QStringLiteral("--plain")}
                                                                          : QStringList{});
            pair[isFloor] = waitForIcon(x, started);
            settle(300);
            if (!started.stop() && !isFloor) {
                std::fprintf(stderr, "the program did not quit cleanly on SIGTERM\n");
                return 1;
            }
            if (qEnvironmentVariableIsSet("BENCH_DEBUG"))
                std::fprintf(stderr, "%s run %d: reparented %.1f mapped %.1f painted %.1f\n",
                             isFloor ? "floor" : "program", i, pair[isFloor].reparentedMs, pair[isFloor].mappedMs,
                             pair[isFloor].paintedMs);
            if (pair[isFloor].paintedMs < 0)
                break;
        }
        // A map seen late on a busy machine: that pair is not timed, the next is.
        if (pair[0].paintedMs < 0 || pair[1].paintedMs < 0) {
            if (++missed > runs) {
                std::fprintf(stderr, "no icon seen painted in the tray\n");
                return 1;
            }
            --i;
            continue;
        }
        for (const int k : {0, 1}) {
            reparented[k].push_back(pair[k].reparentedMs);
            mapped[k].push_back(pair[k].mappedMs);
            painted[k].push_back(pair[k].paintedMs);
        }
    }
    std::printf("seen from outside, median of %d starts each right after one of the floor (%d not seen whole):\n",
                runs, missed);
    std::printf("start to icon reparented into the tray: %.1f ms, floor %.1f ms: %.2f x\n", median(reparented[0]),
                median(reparented[1]), pairedRatio(reparented[0], reparented[1]));
    std::printf("start to icon mapped: %.1f ms, floor %.1f ms: %.2f x\n", median(mapped[0]), median(mapped[1]),
                pairedRatio(mapped[0], mapped[1]));
    const double iconRatio = pairedRatio(painted[0], painted[1]);
    std::printf("start to icon painted: %.1f ms, floor %.1f ms: %.2f x the floor (target <= 1.15): %s\n",
                median(painted[0]), median(painted[1]), iconRatio, iconRatio <= 1.15 ? "met" : "NOT met");
    if (idleSeconds == 0)
        return 0;

    // Idle: every thread's wake-ups, and the memory.
    for (const int isFloor : {1, 0}) {
        x.forget();
        Started started(isFloor ? floorProbe : program, env, isFloor ? QStringList{QStringLiteral("--plain")}
                                                                      : QStringList{});
        waitForIcon(x, started); // up, whether or not its paint was seen
        settle(3000);
        const double mb = residentMb(started.pid());
        const qsizetype threads = threadsOf(started.pid()).size();
        const auto [wakeups, switches] = idleWakeups(started.pid(), idleSeconds);
        std::printf("%s at idle: %.1f MB resident, %lld threads, %ld wake-ups of all threads in %d s (%ld switches)%s\n",
                    isFloor ? "floor" : "program", mb, static_cast<long long>(threads), wakeups, idleSeconds,
                    switches, isFloor ? "" : " (target: at most one a minute)");
    }

    // Each window in a fresh process: opened as a user opens it, then closed.
    enum Which { Settings, Onboarding, PromptMenu };
    const auto measureWindow = [&](Which which, int times) -> std::optional<WindowFigures> {
        WindowFigures f;
        const auto fail = [](const char *why) -> std::optional<WindowFigures> {
            std::fprintf(stderr, "%s\n", why);
            return std::nullopt;
        };
        for (int i = 0; i < times; ++i) {
            // A start whose icon was seen late is started again.
            std::unique_ptr<Started> run;
            Icon icon;
            for (int attempt = 0; attempt < 3 && icon.paintedMs < 0; ++attempt) {
                run.reset();
                x.forget();
                run = std::make_unique<Started>(program, env);
                icon = waitForIcon(x, *run);
            }
            if (icon.paintedMs < 0)
                return fail("no icon seen painted");
            Started &started = *run;
            settle(2500);
            if (i == 0)
                f.idleMb = residentMb(started.pid());
            x.forget();
            double from = 0;
            if (which == PromptMenu) {
                from = x.chord({kControl, kAlt, 'o'});
            } else {
                // The pointer is seen over the icon first, as a user's would be.
                x.moveTo(x.geometry(icon.window).center());
                settle(300);
                std::pair<xcb_window_t, double> menu{0, -1};
                for (int attempt = 0; attempt < 3 && !menu.first; ++attempt)
                    menu = waitForNewWindow(x, started.pid(), x.click(), 40, 3000);
                if (!menu.first)
                    return fail("the tray menu did not show");
                f.menuMs.push_back(menu.second);
                settle(300);
                // Down to the entry, each step seen drawn in the menu: a key
                // sent before the menu holds the keyboard goes elsewhere.
                for (int step = 0; step < (which == Onboarding ? 2 : 1); ++step) {
                    bool moved = false;
                    for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
                        x.pump();
                        const double before = x.window(menu.first)->lastDamageMs;
                        x.chord({kDown});
                        moved = runUntil([&] {
                            x.pump();
                            return x.window(menu.first)->lastDamageMs > before;
                        }, 2000);
                    }
                    if (!moved)
                        return fail("the tray menu took no keys");
                }
                settle(100);
                x.forget();
                from = x.chord({kReturn});
            }
            const auto [window, windowMs] = waitForNewWindow(x, started.pid(), from, 100);
            if (!window)
                return fail("no window was painted");
            f.windowMs.push_back(windowMs);
            settle(3000);
            if (i == 0)
                f.openMb = residentMb(started.pid());
            if (which == PromptMenu)
                x.chord({kControl, kAlt, 'o'});
            else
                x.close(window);
            settle(3000);
            if (i == 0)
                f.closedMb = residentMb(started.pid());
            if (!started.stop())
                return fail("the program did not quit cleanly");
        }
        return f;
    };
    const int windowRuns = std::max(3, runs / 2);
    const char *names[] = {"settings window", "onboarding window", "prompt menu"};
    const double targets[] = {150, 250, 100};
    for (const Which which : {Settings, Onboarding, PromptMenu}) {
        const auto f = measureWindow(which, windowRuns);
        if (!f) {
            std::fprintf(stderr, "%s: did not open or close as a user would\n", names[which]);
            return 1;
        }
        if (!f->menuMs.empty())
            std::printf("tray click to the tray menu painted: median %.1f ms over %d\n", median(f->menuMs), windowRuns);
        std::printf("%s, %s to its first paint in a fresh process: median %.1f ms over %d (target < %.0f ms)\n",
                    names[which], which == PromptMenu ? "key-up" : "menu entry chosen", median(f->windowMs),
                    windowRuns, targets[which]);
        std::printf("%s, resident memory in a fresh process: %.1f MB idle, %.1f MB open (%+.1f), %.1f MB 3 s after "
                    "closing (%+.1f)\n",
                    names[which], f->idleMb, f->openMb, f->openMb - f->idleMb, f->closedMb, f->closedMb - f->idleMb);
    }

    // The text action: key-up to the editor showing the answer, in mousepad
    // and in gedit.
    for (const QString &editorName : {QStringLiteral("mousepad"), QStringLiteral("gedit")}) {
        const QByteArray name = editorName.toLatin1();
        double receivedMs = -1;
        std::vector<double> backendMs;
        QObject context;
        QObject::connect(&backend, &BackendStandIn::requestReceived, &context, [&](const QString &path) {
            if (path == QLatin1String("content/fix"))
                receivedMs = monotonicMs();
        });
        bool answered = false;
        QObject::connect(&backend, &BackendStandIn::requestAnswered, &context,
                         [&](const QString &, const QString &path, int) {
            if (path == QLatin1String("content/fix")) {
                backendMs.push_back(monotonicMs() - receivedMs);
                answered = true;
            }
        });
        x.forget();
        Started started(program, env);
        waitForIcon(x, started);
        settle(2500);
        desktop::Mousepad editor(editorName);
        if (!editor.open(QStringLiteral("I recieve teh letter untill Monday.\n"), 1, 0)) {
            std::fprintf(stderr, "%s did not open\n", name.constData());
            return 1;
        }
        const xcb_window_t window = xcb_window_t(editor.window().toULong());
        if (!window)
            return 1;
        // Clear of the tray's corner: a toast there would be in the editor's
        // image and the answer would not be recognised while it stays.
        desktop::xdotool({QStringLiteral("windowsize"), QString::fromLatin1(editor.window()), QStringLiteral("600"),
                          QStringLiteral("400"), QStringLiteral("windowmove"), QString::fromLatin1(editor.window()),
                          QStringLiteral("0"), QStringLiteral("300")});
        settle(500);
        x.watchPaints(window);
        QImage answer;
        std::vector<double> toAnswerMs;
        // The first two runs only learn what the answer looks like: gedit
        // still shows its loading message after the first.
        constexpr int learningRuns = 2;
        for (int i = 0; i < runs + learningRuns; ++i) {
            editor.activate();
            desktop::xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});
            settle(300);
            x.pump();
            answered = false;
            double checked = x.window(window)->lastDamageMs;
            double seenMs = -1;
            const double keyUp = x.chord({kControl, kAlt, 'f'});
            if (i < learningRuns) {
                if (!runUntil([&] { return answered; }, 10000)) {
                    std::fprintf(stderr, "the text action sent nothing to the backend\n");
                    return 1;
                }
                settle(2000);
                answer = x.image(window);
                continue;
            }
            runUntil([&] {
                x.pump();
                const double last = x.window(window)->lastDamageMs;
                if (last <= checked)
                    return false;
                checked = last;
                if (x.image(window) == answer)
                    seenMs = last - keyUp;
                return seenMs >= 0;
            }, 10000);
            if (seenMs < 0) {
                std::fprintf(stderr, "run %d: %s never showed the answer\n", i, name.constData());
                answer.save(QStringLiteral("/tmp/dbg-answer.png")); x.image(window).save(QStringLiteral("/tmp/dbg-now.png"));
                return 1;
            }
            toAnswerMs.push_back(seenMs);
            settle(1500);
        }
        const double backendTime = median(backendMs);
        const double textMs = median(toAnswerMs);
        std::printf("text action, key-up to %s redrawn with the answer: median %.1f ms over %d, backend %.1f ms "
                    "(target <= 80 ms + backend = %.1f ms): %s\n",
                    name.constData(), textMs, runs, backendTime, 80 + backendTime,
                    textMs <= 80 + backendTime ? "met" : "NOT met");
    }
    keychain.deleteKeychainData(QStringLiteral("tokenStorage"));
    return 0;
}
