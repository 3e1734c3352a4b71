#include <analyticscollecting.h>
#include <appdelegate.h>
#include <applicationstateobserver.h>
#include <datastoring.h>
#include <mendoraapp.h>
#include <mixpanel.h>
#include <reportuploader.h>
#include <resolver.h>
#include <sentrysdk.h>

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <csignal>

namespace {

QTemporaryDir *sandbox = nullptr;
bool launchedDuringConstruction = false;
bool launched = false;
// When the reports of an earlier crash were gone through: -1 not yet, 1 after launching finished.
int pendingReportsHandled = -1;

// Keeps the test's preferences, queues and reports out of the real home;
// the child started by the signal test inherits it.
void useSandboxHome()
{
    const QString root = sandbox->path();
    qputenv("HOME", root.toLocal8Bit());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (root + u'/' + QLatin1String(name)).toLocal8Bit());
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startupOrderAndScopes()
    {
        // The delegate made in main() started crash reporting but no analytics,
        // and finished launching only on the first turn of the event loop.
        QVERIFY(sentry::SentrySDK::isEnabled());
        QVERIFY(mixpanel::Mixpanel::mainInstance() == nullptr);
        QVERIFY(!launchedDuringConstruction);
        QTRY_VERIFY(launched);
        // Reports of an earlier crash are still sent, but only once the tray icon is up.
        QTRY_VERIFY(pendingReportsHandled >= 0);
        QCOMPARE(pendingReportsHandled, 1);

        Resolver &r = Resolver::main();
        QVERIFY(r.resolve<DataStoring>() != r.resolve<DataStoring>());
        QCOMPARE(r.resolve<QNetworkAccessManager>(), r.resolve<QNetworkAccessManager>());
        auto state = r.resolve<ApplicationStateObservable>();
        QCOMPARE(static_cast<ApplicationStateObservable *>(r.resolve<ApplicationStateObserver>().get()), state.get());
        auto analytics = r.resolve<AnalyticsCollecting>();
        QCOMPARE(r.resolve<AnalyticsCollecting>(), analytics);
        QCOMPARE(mixpanel::Mixpanel::mainInstance()->distinctId(), analytics->distinctId());
    }

    // The program's entry shows the tray icon with Qt Widgets alone: the
    // libraries of everything else come with the program module after it.
    void entryLoadsOnlyWhatTheIconNeeds()
    {
        QProcess readelf;
        readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral(WUGGIT_BINARY)});
        QVERIFY(readelf.waitForFinished(10000) && readelf.exitCode() == 0);
        const QRegularExpression neededLine(QStringLiteral("\\(NEEDED\\).*\\[(.+)\\]"));
        const QRegularExpression allowed(QStringLiteral("^lib(Qt6(Widgets|Gui|Core)|stdc\\+\\+|gcc_s|c|m)\\.so"));
        int needed = 0;
        for (const QString &line : QString::fromLocal8Bit(readelf.readAllStandardOutput()).split(u'\n')) {
            const QRegularExpressionMatch match = neededLine.match(line);
            if (!match.hasMatch())
                continue;
            ++needed;
            QVERIFY2(allowed.match(match.captured(1)).hasMatch(), qPrintable(match.captured(1)));
        }
        QVERIFY(needed > 0);
    }

    void closingTheLastWindowDoesNotQuit()
    {
        bool quitting = false;
        auto connection = connect(qApp, &QCoreApplication::aboutToQuit, this, [&quitting] { quitting = true; });
        {
            QWidget window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.close();
        }
        QTest::qWait(200);
        disconnect(connection);
        QVERIFY(!quitting);
    }

    void quitsCleanlyOnSignals_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }

    void quitsCleanlyOnSignals()
    {
        QFETCH(int, signal);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A configuration of its own: this test is a copy of the program too,
        // holding the sandbox's, and a second copy would only defer to it.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), sandbox->filePath(QStringLiteral("child-config")));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(WUGGIT_BINARY));
        QVERIFY(program.waitForStarted(5000));
        // It idles rather than exiting by itself.
        QVERIFY(!program.waitForFinished(1500));
        ::kill(static_cast<pid_t>(program.processId()), signal);
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // Two starts at once, twenty times: one runs, the other asks it to open its
    // settings and ends. An empty lock file where copies used to keep theirs
    // holds still the moment a start had made its own and not yet written it.
    void simultaneousStartsLeaveOneCopy()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), sandbox->filePath(QStringLiteral("child-config")));
        const QString oldLock = sandbox->filePath(QStringLiteral("child-config/Wugg/wuggit.lock"));
        for (int round = 0; round < 20; ++round) {
            QVERIFY(QDir().mkpath(QFileInfo(oldLock).path()) && QFile(oldLock).open(QIODevice::WriteOnly));
            QProcess starts[2];
            for (QProcess &start : starts) {
                start.setProcessEnvironment(env);
                start.start(QStringLiteral(WUGGIT_BINARY));
            }
            const auto ended = [&](int i) { return starts[i].state() == QProcess::NotRunning; };
            QVERIFY2(QTest::qWaitFor([&] { return ended(0) || ended(1); }, 10000), "two copies run");
            QTest::qWait(300);
            QProcess &loser = starts[ended(0) ? 0 : 1], &runner = starts[ended(0) ? 1 : 0];
            QVERIFY(runner.state() == QProcess::Running && loser.exitStatus() == QProcess::NormalExit && loser.exitCode() == 0);
            runner.kill(); // leaving its socket behind
            runner.waitForFinished(5000);
        }
    }
};

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    sandbox = &dir;
    useSandboxHome();
    MendoraApp app(argc, argv);
    QObject::connect(app.appDelegate(), &AppDelegate::didFinishLaunching, [] { launched = true; });
    launchedDuringConstruction = launched;
    if (auto *uploader = qApp->findChild<sentry::ReportUploader *>())
        QObject::connect(uploader, &sentry::ReportUploader::finished, [] { pendingReportsHandled = launched ? 1 : 0; });
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
