// Against the session's gnome-keyring; a child process without any Secret Service.

#include "../notificationsstandin.h"

#include <keychainoperator.h>
#include <tokenstorage.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <csignal>
#include <cstdio>

using corvane::AuthenticationResponse;
using corvane::LoginMethod;

namespace {

// Name under which TokenStorage keeps its item: the tests delete it around each case, read it back
// with secret-tool and count its items.
const QString kStoreService = QStringLiteral("tokenStorage");
// The program tells the user of the keychain's troubles; here they are logged.
const char *const kNotice = "keychain trouble: no service";
// Any of the troubles.
const QRegularExpression kAnyNotice(QStringLiteral("keychain trouble"));

// Installed in main before any mode is chosen, so the parent test, the steps and the child all log
// troubles. Every text starts with "keychain trouble", so kAnyNotice matches each one, and only
// noService yields kNotice. Any trouble other than the first three prints "not answering".
void logTroubles()
{
    KeychainOperator::setTroubleReporter([](KeychainOperator::Trouble trouble) {
        using Trouble = KeychainOperator::Trouble;
        qWarning("keychain trouble: %s", trouble == Trouble::noService  ? "no service"
                                         : trouble == Trouble::locked   ? "locked"
                                         : trouble == Trouble::notSaved ? "not saved"
                                                                        : "not answering");
    });
}

// Waits at most 10 s. Whatever standard output was read by then comes back trimmed, which is empty
// if the tool failed or never wrote.
QByteArray secretTool(const QStringList &args)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), args);
    tool.waitForFinished(10000);
    return tool.readAllStandardOutput().trimmed();
}

// The item's data as another program of the session reads it.
QByteArray lookUp(const QString &service)
{
    // The pairs after "lookup" are the item's attributes as secret-tool takes them. The printed
    // value is decoded from base64, so empty output gives an empty array.
    return QByteArray::fromBase64(
        secretTool({"lookup", "user", KeychainOperator::kAccount, "server", service, "type", "base64"}));
}

// secret-tool search prints each item under a header line starting with "[/". Headers are counted
// as "\n[/" plus one if the output opens with one. For example, "[/1]…\n[/2]…" gives 1 + 1 = 2,
// and empty output gives 0.
int itemCount(const QString &service)
{
    const QByteArray out = secretTool({"search", "--all", "user", KeychainOperator::kAccount, "server", service});
    return int(out.count("\n[/")) + (out.startsWith("[/") ? 1 : 0);
}

// Recurses through hidden and system files as well. Files that cannot be opened are skipped, not
// reported.
QStringList filesContaining(const QString &root, const QByteArray &needle)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << file.fileName();
    }
    return found;
}

// Waits until the store's first read of the keychain has answered: its
// flag is known, and later calls no longer queue behind the read.
bool settled(const TokenStorage &store)
{
    // The subscription lives only until return. Any first value from isLoggedIn, true or false,
    // counts as the answer. False comes back if none arrives within 10 s.
    bool known = false;
    auto sub = store.isLoggedIn().sink([&](bool) { known = true; });
    return QTest::qWaitFor([&] { return known; }, 10000);
}

// A store as a restarted program sees it, once its keychain read answered.
struct Restarted
{
    TokenStorage store;
    bool loggedIn = false;
    // Members start in declaration order, so the subscription exists before settled waits. The
    // first value therefore lands in loggedIn; moving sub below read would lose it.
    streams::AnyCancellable sub = store.isLoggedIn().sink([this](bool v) { loggedIn = v; });
    bool read = settled(store);
};

// A bus with no service files (nothing can be activated on it) in dir; its address.
QString startBus(QProcess &bus, const QTemporaryDir &dir)
{
    // The config sets no service directory, so only names owned by connected clients exist on this
    // bus. Everyone may send to, own and eavesdrop on any name.
    QFile config(dir.filePath("bus.conf"));
    if (!config.open(QIODevice::WriteOnly))
        return {};
    config.write("<busconfig><type>session</type><listen>unix:tmpdir=" + dir.path().toUtf8()
                 + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>");
    config.close();
    // --print-address=1 writes the bus address to standard output. The first line read is that
    // address; an empty string comes back if the config could not be written or nothing arrives
    // within 5 s.
    bus.start("dbus-daemon", {"--nofork", "--print-address=1", "--config-file=" + config.fileName()});
    return bus.waitForReadyRead(5000) ? QString::fromUtf8(bus.readLine().trimmed()) : QString();
}

// A child of this test in a home of its own; what it does is told by how
// (and whether) TST_TOKENSTORAGE_CHILD or _STEP is set.
QProcessEnvironment childEnvironment(const QTemporaryDir &home)
{
    // HOME and every XDG directory point inside the temporary home, so anything the child writes
    // lands where filesContaining later scans.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        env.insert(QString::fromLatin1(var), home.filePath(QString::fromLatin1(var)));
    // Only the runtime directory is created, and it is made owner-only, as the XDG runtime
    // directory must be. The other XDG paths stay absent until something creates them.
    QDir(home.path()).mkdir(QStringLiteral("XDG_RUNTIME_DIR"));
    QFile::setPermissions(home.filePath("XDG_RUNTIME_DIR"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return env;
}

} // namespace


class TestTokenStorage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Any warning matching kAnyNotice now fails the case, so any trouble logged through
    // logTroubles fails it. Deleting first makes each case begin with no stored item.
    void init()
    {
        // The session's keyring answers: no notice may be given.
        QTest::failOnWarning(kAnyNotice);
        KeychainOperator().deleteKeychainData(kStoreService);
    }
    void cleanup() { KeychainOperator().deleteKeychainData(kStoreService); }

    void restartReadsTheLastSave_data()
    {
        QTest::addColumn<LoginMethod>("provider");
        QTest::newRow("email") << LoginMethod::email;
        QTest::newRow("google") << LoginMethod::google;
    }
    void restartReadsTheLastSave()
    {
        QFETCH(LoginMethod, provider);
        // stale is saved first and latest second; only latest may survive. Its access token holds
        // bytes beyond ASCII, so the JSON and base64 round trip must keep them.
        const AuthenticationResponse stale{"old-access", "old-refresh", LoginMethod::google};
        const AuthenticationResponse latest{"access-\xC3\xA9", "refresh-2", provider};
        {
            TokenStorage first;
            QVERIFY(settled(first));
            // init deleted the item, so a fresh store has no provider yet.
            QCOMPARE(first.lastSocialLoginProvider(), std::nullopt);
            first.saveTokens(stale);
            first.saveTokens(latest);
            // The provider follows the last save, not the first, which was google.
            QCOMPARE(first.lastSocialLoginProvider(), provider);
        }
        Restarted second;
        QVERIFY(second.read);
        QVERIFY(second.loggedIn);
        QCOMPARE(second.store.accessToken(), QString::fromUtf8("access-\xC3\xA9"));
        QCOMPARE(second.store.lastSocialLoginProvider(), provider);
        // The item must be latest as JSON, read through secret-tool as another program would.
        // Exactly one item means the second save replaced the first rather than adding beside it.
        QCOMPARE(nlohmann::json::parse(lookUp(kStoreService).toStdString()).get<AuthenticationResponse>(), latest);
        QCOMPARE(itemCount(kStoreService), 1);
    }

    void saveReplacesTheItem()
    {
        // A fresh UUID keeps this service apart from kStoreService and from earlier runs.
        const QString service = QStringLiteral("tst-replace-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        KeychainOperator keychain;
        // The data holds an embedded NUL, so the lengths 11 (5 + 1 + 5) and 12 (6 + 1 + 5) are
        // given. Without them the array would end at the NUL.
        keychain.saveKeychainData(QByteArray("first\0bytes", 11), service);
        keychain.saveKeychainData(QByteArray("second\0bytes", 12), service);
        QCOMPARE(KeychainOperator().readKeychainData(service), QByteArray("second\0bytes", 12));
        QCOMPARE(lookUp(service), QByteArray("second\0bytes", 12));
        QCOMPARE(itemCount(service), 1);
        keychain.deleteKeychainData(service);
        QCOMPARE(keychain.readKeychainData(service), std::nullopt);
    }

    void wipeSignalsEvenWithNothingStored()
    {
        // The wipe is run both on an empty keychain and after a save.
        for (bool stored : {false, true}) {
            TokenStorage store;
            QVERIFY(settled(store));
            if (stored)
                store.saveTokens({"a", "r", LoginMethod::google});
            QStringList events;
            auto loggedIn = store.isLoggedIn().sink([&](bool v) { events << (v ? "true" : "false"); });
            auto wiped = store.tokensWiped().sink([&](streams::Void) { events << "wiped"; });
            // Subscribing may deliver the current value at once; clearing drops it, so only what
            // wipeTokens causes is compared.
            events.clear();
            store.wipeTokens();
            // Both arrive during wipeTokens itself and in this order: the flag turns false before
            // tokensWiped fires.
            QCOMPARE(events, QStringList({"false", "wiped"}));
            QCOMPARE(store.lastSocialLoginProvider(), std::nullopt);
            // The removal is polled for up to 10 s, then a new store must also start signed out.
            QTRY_COMPARE_WITH_TIMEOUT(itemCount(kStoreService), 0, 10000);
            QVERIFY(!Restarted().loggedIn);
        }
    }

    void undecodableItemStartsSignedOut_data()
    {
        QTest::addColumn<QByteArray>("item");
        // One row is not JSON at all; the other is JSON whose accessToken has the wrong type.
        QTest::newRow("not JSON") << QByteArray("not json");
        QTest::newRow("wrong type") << QByteArray(R"({"accessToken":1,"refreshToken":"r","provider":"email"})");
    }
    void undecodableItemStartsSignedOut()
    {
        QFETCH(QByteArray, item);
        KeychainOperator().saveKeychainData(item, kStoreService);
        Restarted restarted;
        QVERIFY(!restarted.loggedIn);
        QCOMPARE(restarted.store.refreshToken(), std::nullopt);
        // Reading an item that fails to decode leaves it in the keychain.
        QCOMPARE(lookUp(kStoreService), item); // stays until the next save
        restarted.store.saveTokens({"a2", "r2", LoginMethod::email});
        // The next save overwrites the bad item, so a new store reads a2 and one item remains.
        QCOMPARE(Restarted().store.accessToken(), QStringLiteral("a2"));
        QCOMPARE(itemCount(kStoreService), 1);
    }

    void keychainCallsKeepTheCallersLoopOut()
    {
        TokenStorage store;
        QVERIFY(settled(store));
        bool fired = false;
        // The zero timer fires only when events are processed. If saveTokens or wipeTokens ran the
        // event loop, fired would already be true.
        QTimer::singleShot(0, this, [&] { fired = true; });
        store.saveTokens({"loop-a", "loop-r", LoginMethod::email});
        QVERIFY(!fired);
        QVERIFY(lookUp(kStoreService).contains("loop-a")); // the calls did reach the keyring
        store.wipeTokens();
        QVERIFY(!fired);
        // Once events are processed the timer does fire, so the two checks above were not passing
        // on a dead timer.
        QTRY_VERIFY(fired);
    }

    void withoutSecretService_data()
    {
        QTest::addColumn<bool>("withBus");
        QTest::newRow("no session bus") << false;
        QTest::newRow("bus without a Secret Service") << true;
    }
    // The child is this same executable, and main sends it to runWithoutSecretService. The per-run
    // token makes any copy of it found on disk a leak.
    void withoutSecretService()
    {
        QFETCH(bool, withBus);
        QTemporaryDir home;
        const QByteArray token = "tok-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        QProcessEnvironment env = childEnvironment(home);
        env.insert(QStringLiteral("TST_TOKENSTORAGE_CHILD"), QString::fromLatin1(token));
        // Without a bus row, the address names a socket that never exists inside the temporary
        // home.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.filePath("no-bus"));

        QProcess bus;
        NotificationsStandIn notifications;
        const QString connectionName = QStringLiteral("tst-private-bus");
        if (withBus) {
            const QString address = startBus(bus, home);
            QVERIFY(!address.isEmpty());
            QDBusConnection connection = QDBusConnection::connectToBus(address, connectionName);
            QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.Notifications")));
            QVERIFY(connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                              QDBusConnection::ExportAllSlots));
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        }

        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted());
        // The child is polled for up to 60 s; its standard error is the failure message, so its
        // FAULT lines show.
        QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 60000);
        const QByteArray errors = child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, errors.constData());
        // The child saves twice against no service; exactly one notice means the repeated failure
        // is logged once.
        QCOMPARE(errors.count(kNotice), 1);
        if (withBus) {
            // Reported, not told: telling the user is the program's.
            QTest::qWait(200);
            QCOMPARE(notifications.summaries.size(), 0);
            QDBusConnection::disconnectFromBus(connectionName);
            bus.terminate();
            bus.waitForFinished();
        }
        // The token must appear in no file, either in the child's home or in this test's own home.
        QCOMPARE(filesContaining(home.path(), token), QStringList());
        QCOMPARE(filesContaining(qEnvironmentVariable("HOME"), token), QStringList());
    }

    // Signed in; the keyring stopped; Sign Out; the keyring killed and
    // started again: the next start is signed out, and the item gone.
    void signOutHoldsThroughAStoppedKeyring()
    {
        QTemporaryDir home;
        QProcessEnvironment env = childEnvironment(home);
        QProcess bus, keyring, child;
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), startBus(bus, home));
        // This connection only watches the bus, so startKeyring can wait until
        // org.freedesktop.secrets has an owner.
        QDBusConnection watch = QDBusConnection::connectToBus(env.value("DBUS_SESSION_BUS_ADDRESS"), "tst-keyring");
        const auto startKeyring = [&] {
            keyring.setProcessEnvironment(env);
            keyring.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
            // Gives the --unlock password on standard input, then closes it so the daemon stops
            // reading.
            keyring.write("test");
            keyring.closeWriteChannel();
            const auto owned = [&] { return watch.interface()->isServiceRegistered("org.freedesktop.secrets").value(); };
            return QTest::qWaitFor(owned, 10000);
        };
        // A run of the program; between, once it is ready, while it waits.
        const auto stepSucceeds = [&](const char *name, const std::function<void()> &between = {}) {
            env.insert(QStringLiteral("TST_TOKENSTORAGE_STEP"), QString::fromLatin1(name));
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), QStringList());
            // With a between step, the child's "ready" line is awaited, between runs, and the "go"
            // line then releases the child's getchar.
            if (between && child.waitForReadyRead(10000)) {
                between();
                child.write("go\n");
            }
            if (!child.waitForFinished(30000))
                child.kill();
            qInfo("%s: exit code %d %s", name, child.exitCode(), child.readAllStandardError().constData());
            return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
        };
        QVERIFY(startKeyring());
        QVERIFY(stepSucceeds("signIn"));
        // SIGSTOP freezes the keyring while it still owns its name, so calls made during sign-out
        // get no answer instead of failing at once. The stopped daemon is then killed and a fresh
        // one started before the restart step.
        QVERIFY(stepSucceeds("signOut", [&] { ::kill(keyring.processId(), SIGSTOP); }));
        keyring.kill();
        keyring.waitForFinished();
        QVERIFY(startKeyring());
        QVERIFY(stepSucceeds("restart"));
        QDBusConnection::disconnectFromBus("tst-keyring");
        keyring.kill();
        bus.kill();
        keyring.waitForFinished();
        bus.waitForFinished();
    }
};

// The steps of signOutHoldsThroughAStoppedKeyring, each a run of the program.
static int runStep(const QByteArray &step)
{
    TokenStorage store;
    bool loggedIn = false;
    auto sub = store.isLoggedIn().sink([&](bool v) { loggedIn = v; });
    // Exit code 2 means the first keychain read never answered.
    if (!settled(store))
        return 2;
    if (step == "signIn") {
        store.saveTokens({"a", "r", LoginMethod::email});
        // Exit code 3 means the item could not be read back after the save.
        return KeychainOperator().readKeychainData(kStoreService) ? 0 : 3;
    }
    if (step == "signOut") {
        std::printf("ready\n");
        std::fflush(stdout);
        std::getchar(); // the keyring is stopped now
        store.wipeTokens();
        // Gives work the wipe left pending 500 ms before the step ends.
        QTest::qWait(500);
        return 0;
    }
    // Reached by "restart" and any other step name: 4 if the store came up signed in or the item
    // is still present, otherwise 0.
    return loggedIn || KeychainOperator().readKeychainData(kStoreService) ? 4 : 0;
}

// The child of withoutSecretService: the session must hold for the run.
static int runWithoutSecretService()
{
    const std::string token = qEnvironmentVariable("TST_TOKENSTORAGE_CHILD").toStdString();
    QStringList faults;
    QElapsedTimer clock;
    clock.start();
    {
        TokenStorage store;
        // It starts true, so a store that never reports a value is counted as signed in at start.
        bool loggedIn = true;
        auto sub = store.isLoggedIn().sink([&](bool v) { loggedIn = v; });
        if (!settled(store))
            faults << QStringLiteral("the first read never answered");
        if (loggedIn)
            faults << QStringLiteral("signed in at start");
        store.saveTokens({token, token + "-refresh", LoginMethod::google});
        store.saveTokens({token, token + "-refresh", LoginMethod::google}); // fails again, told once
        if (!loggedIn)
            faults << QStringLiteral("not signed in after the save");
        if (store.refreshToken() != QString::fromStdString(token + "-refresh"))
            faults << QStringLiteral("the tokens are not kept for the run");
        // A second store must find nothing; the session lives only in the first store's memory.
        if (TokenStorage().accessToken())
            faults << QStringLiteral("a restart found the session");
    }
    // Both failing saves and the reads together must finish within 10 s.
    if (clock.elapsed() > 10000)
        faults << QStringLiteral("the failing calls waited %1 ms").arg(clock.elapsed());
    QTest::qWait(300); // lets the notice leave before the process ends
    for (const QString &fault : faults)
        std::fprintf(stderr, "FAULT: %s\n", qPrintable(fault));
    // Exit code 1 with the FAULT lines on standard error, which the parent shows through QVERIFY2.
    return faults.isEmpty() ? 0 : 1;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    logTroubles();
    // An environment variable picks the mode: the withoutSecretService child, a step of
    // signOutHoldsThroughAStoppedKeyring, or otherwise the test cases themselves.
    if (qEnvironmentVariableIsSet("TST_TOKENSTORAGE_CHILD"))
        return runWithoutSecretService();
    if (qEnvironmentVariableIsSet("TST_TOKENSTORAGE_STEP"))
        return runStep(qgetenv("TST_TOKENSTORAGE_STEP"));
    TestTokenStorage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tokenstorage.moc"
