#pragma once

// Helpers for tests that drive real applications in the headless session.

#include <accessibilityhandler.h>
#include <clipboardaccessor.h>
#include <keyboardeventsimulator.h>
#include <resolver.h>
#include <textextractor.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <optional>

#include <signal.h>

namespace desktop {

// Runs a command to its end and gives its standard output; none when it
// did not finish in time. The event loop keeps running meanwhile: while this
// process owns the clipboard it has to answer the command itself.
inline std::optional<QByteArray> runToEnd(const QString &program, const QStringList &arguments, int timeoutMs = 10000)
{
    QProcess process;
    process.start(program, arguments);
    if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

inline QByteArray run(const QString &program, const QStringList &arguments, int timeoutMs = 10000)
{
    return runToEnd(program, arguments, timeoutMs).value_or(QByteArray());
}

inline void xdotool(const QStringList &arguments)
{
    run(QStringLiteral("xdotool"), arguments);
    // Give the application a moment to handle what it was sent.
    QTest::qWait(150);
}

// The clipboard's text as another client sees it: empty when nobody owns
// it, none when the owner did not answer in time.
inline std::optional<QByteArray> clipboardAsSeenByOthers()
{
    return runToEnd(QStringLiteral("xclip"),
                    {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, 5000);
}

// The services a capture and a write-back use, with the program's scopes.
inline void registerCaptureServices(Resolver &r)
{
    r.register_<ClipboardAccessor>([] { return std::make_shared<ClipboardAccessor>(); })
        .implements<ClipboardAccess>()
        .scope(Resolver::Scope::Application);
    r.register_<AccessibilityHandler>([] { return std::make_shared<AccessibilityHandler>(); })
        .implements<AccessibilityHandling>()
        .scope(Resolver::Scope::Shared);
    r.register_<KeyboardEventSimulator>([] { return std::make_shared<KeyboardEventSimulator>(); })
        .implements<KeyboardEventSimulating>();
    r.register_<TextExtractor>([] { return std::make_shared<TextExtractor>(); }).implements<TextExtraction>();
}

// A mousepad window (or gedit's, or another editor's that takes the same
// --line and --column) editing a file of its own, closed when this goes.
class Mousepad
{
public:
    explicit Mousepad(const QString &program = QStringLiteral("mousepad")) : m_program(program) {}

    // Stops the editor now and lets it go on after ms, the event loop running.
    void holdBack(int ms)
    {
        const qint64 pid = m_process.processId();
        ::kill(pid_t(pid), SIGSTOP);
        QTimer::singleShot(ms, Qt::PreciseTimer, [pid] { ::kill(pid_t(pid), SIGCONT); });
    }

    // Opens text with the caret on line (1-based) at column (0-based).
    bool open(const QString &text, int line = 1, int column = 0)
    {
        m_path = m_dir.filePath(QStringLiteral("note.txt"));
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(text.toUtf8());
        file.close();
        QStringList arguments{QStringLiteral("--line=%1").arg(line), QStringLiteral("--column=%1").arg(column), m_path};
        if (m_program == QLatin1String("mousepad"))
            arguments.prepend(QStringLiteral("--disable-server"));
        // gedit takes the place as +line:column, the column 1-based.
        if (m_program == QLatin1String("gedit"))
            arguments = {QStringLiteral("--standalone"), m_path, QStringLiteral("+%1:%2").arg(line).arg(column + 1)};
        // Settings in memory: dconf outlives the editor, whatever its
        // XDG_CONFIG_HOME, and one killed with unsaved text would greet the
        // next with mousepad's restore dialog, which takes the keyboard.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        m_process.setProcessEnvironment(environment);
        m_process.start(m_program, arguments);
        if (!m_process.waitForStarted(5000))
            return false;
        const QString pid = QString::number(m_process.processId());
        for (int i = 0; i < 100 && m_window.isEmpty(); ++i) {
            m_window = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                       QStringLiteral("--pid"), pid})
                           .trimmed()
                           .split('\n')
                           .value(0);
            if (m_window.isEmpty())
                QTest::qWait(100);
        }
        if (m_window.isEmpty())
            return false;
        activate();
        QTest::qWait(300);
        return true;
    }

    QByteArray window() const { return m_window; }

    void activate()
    {
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                        QString::fromLatin1(m_window)});
        QTest::qWait(100);
    }

    // Saves and reads back what the editor holds.
    QString contents()
    {
        const QDateTime before = QFileInfo(m_path).lastModified();
        xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+s")});
        for (int i = 0; i < 50 && QFileInfo(m_path).lastModified() == before; ++i)
            QTest::qWait(100);
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }

    ~Mousepad()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000)) {
                m_process.kill();
                m_process.waitForFinished(3000);
            }
        }
    }

private:
    QString m_program;
    QTemporaryDir m_dir;
    QString m_path;
    QProcess m_process;
    QByteArray m_window;
};

} // namespace desktop
