// The text action seen from inside: from the key-up of the shortcut to the
// request at the backend (mousepad's copy included), and from the backend's
// answer to the paste. The real worker, capture and HTTP client, a selection in
// mousepad and the loopback backend answering at once. Run inside a desktop
// session.
#include "benchsupport.h"
#include "../desktop/desktopsession.h"

#include <backendstandin.h>
#include <memorykeychain.h>
#include <recordingrouter.h>

#include <analyticscollecting.h>
#include <applicationstateobserver.h>
#include <approuting.h>
#include <backend.h>
#include <contentservice.h>
#include <hotkeylistener.h>
#include <promptexecutor.h>
#include <shortcutnames.h>
#include <tokenrefresher.h>
#include <tokenstorage.h>
#include <userdefaults.h>
#include <worker.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using bench::median;
using bench::QuietAnalytics;
using bench::runUntil;

} // namespace

int main(int argc, char **argv)
{
    // The configuration directory is a temporary one, removed when home is destroyed at the end of
    // main, so settings written during the runs never reach the user's own.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    // The run count comes from the first argument and is at least 3. For example, "2" gives 3
    // runs, "20" gives 20, text that atoi reads as 0 gives 3, and no argument gives 15.
    const int runs = argc > 1 ? std::max(3, atoi(argv[1])) : 15;

    BackendStandIn backend;
    if (!backend.listen())
        return 1;
    // Set before any service is resolved, so the HTTP client built in the registration routine
    // reaches the local backend.
    qputenv("WUGGIT_BACKEND_URL", backend.url().toString().toUtf8());

    auto network = std::make_shared<QNetworkAccessManager>();
    auto tokens = std::make_shared<TokenStorage>(std::make_shared<MemoryKeychain>());
    const auto issued = backend.issueTokens();
    tokens->saveTokens({issued.accessToken.toStdString(), issued.refreshToken.toStdString(), corvane::LoginMethod::email});
    auto state = std::make_shared<ApplicationStateObserver>();

    // The routine and the HTTP factory capture network, tokens, state and backend from main, by
    // value or by reference. Every resolution therefore has to happen while main is still running.
    Resolver::main().setRegistrationRoutine([&](Resolver &r) {
        desktop::registerCaptureServices(r);
        r.register_<QNetworkAccessManager>([network] { return network; });
        r.register_<corvane::HTTPService>([&] {
             auto refresher = std::make_shared<TokenRefresher>(tokens, std::make_shared<QuietAnalytics>(), state);
             QuietAnalytics analytics;
             return std::make_shared<corvane::HTTPService>(refresher, tokens, backend::commonHeaders(analytics), network);
         }).implements<corvane::HTTPServing>();
        r.register_<RecordingRouter>([] { return std::make_shared<RecordingRouter>(); }).implements<AppRouting>();
        // The executor and the listener are registered with Shared scope. The listener resolved
        // below is meant to be the one the Worker reacts to.
        r.register_<PromptExecutor>([] { return std::make_shared<PromptExecutor>(); })
            .implements<PromptExecution>()
            .scope(Resolver::Scope::Shared);
        r.register_<HotkeyListener>([] { return std::make_shared<HotkeyListener>(); })
            .implements<HotkeyListening>()
            .scope(Resolver::Scope::Shared);
        r.register_<UserDefaults>([] { return std::make_shared<UserDefaults>(); }).implements<DataStoring>();
        r.register_<TokenStorage>([tokens] { return tokens; }).implements<corvane::TokenStoring>();
        r.register_<ContentService>([] { return std::make_shared<ContentService>(); }).implements<ContentServing>();
        r.register_<ApplicationStateObserver>([state] { return state; });
        r.register_<QuietAnalytics>([] { return std::make_shared<QuietAnalytics>(); }).implements<AnalyticsCollecting>();
    });

    auto worker = std::make_shared<Worker>();
    // keyUp is called on this listener directly, with no keyboard event, so each timing starts
    // exactly where the shortcut's release is handled.
    auto hotkeys = Resolver::main().resolve<HotkeyListener>();

    QElapsedTimer clock;
    clock.start();
    // -1 stands for "not seen yet" in each run. All three stamps are nanoseconds on the same
    // clock.
    qint64 requestAt = -1;
    qint64 answeredAt = -1;
    qint64 pastedAt = -1;
    QObject::connect(&backend, &BackendStandIn::requestReceived, [&](const QString &path) {
        // Only the text-fix request is timed. Any other request the client makes, such as a token
        // refresh, is ignored.
        if (path == QLatin1String("content/fix"))
            requestAt = clock.nsecsElapsed();
    });
    QObject::connect(&backend, &BackendStandIn::requestAnswered, [&](const QString &, const QString &path, int) {
        if (path == QLatin1String("content/fix"))
            answeredAt = clock.nsecsElapsed();
    });
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [&] {
        // The first clipboard change after the answer counts as the paste, and only if this
        // process owns the clipboard with non-empty text. The clearing that follows has empty
        // text, and by then pastedAt is already set.
        if (answeredAt >= 0 && pastedAt < 0 && QGuiApplication::clipboard()->ownsClipboard()
            && !QGuiApplication::clipboard()->text().isEmpty())
            pastedAt = clock.nsecsElapsed();
    });

    desktop::Mousepad editor;
    if (!editor.open(QStringLiteral("I recieve teh letter untill Monday.\n"), 1, 0)) {
        std::fprintf(stderr, "mousepad did not open\n");
        return 1;
    }

    std::vector<double> toRequest;
    std::vector<double> toPaste;
    for (int i = 0; i < runs; ++i) {
        // Selecting all before each run means every capture takes the whole line again, including
        // after the previous run's paste.
        desktop::xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});
        // The stamps are reset before the key-up. Otherwise the previous run's pastedAt would end
        // the wait at once.
        requestAt = answeredAt = pastedAt = -1;
        const qint64 keyUpAt = clock.nsecsElapsed();
        hotkeys->keyUp(ShortcutNames::typoFix(), TriggeredKeyboardShortcut::typoFix, QStringLiteral("typoFixTriggered"));
        if (!runUntil([&] { return pastedAt >= 0; }, 10000)) {
            std::fprintf(stderr, "run %d: the answer was not pasted\n", i);
            return 1;
        }
        // For example, with a key-up at 40,000,000 ns and the request at 42,500,000 ns, this run
        // records 2.5 ms.
        toRequest.push_back(double(requestAt - keyUpAt) / 1e6);
        toPaste.push_back(double(pastedAt - answeredAt) / 1e6);
        // Let the write-back finish its pause and clear the clipboard.
        runUntil([] { return false; }, 1500);
    }

    // The whole action's target (key-up to the answer drawn) is timed from
    // outside by bench_seen.
    std::printf("key-up to request at the backend, mousepad's copy included: median %.2f ms over %d runs\n",
                median(toRequest), runs);
    // This measures only the time from the answer leaving the backend until this process takes the
    // clipboard to paste it.
    std::printf("answer sent to paste on its way: median %.2f ms (target < 10 ms)\n", median(toPaste));
    return 0;
}
