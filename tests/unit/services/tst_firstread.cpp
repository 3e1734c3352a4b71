// The token store's first keychain read, which nobody waits for: what the
// signed-in flag says before and after it answers, the bound after which the
// store counts as signed out, a late answer, and a text action that comes
// meanwhile.

#include <memorykeychain.h>
#include <noaccessibility.h>
#include <recordingextraction.h>
#include <recordingrouter.h>
#include <testhotkeys.h>

#include <accessibilityhandler.h>
#include <analyticscollecting.h>
#include <applicationstateobserver.h>
#include <approuting.h>
#include <contentserving.h>
#include <hotkeylistener.h>
#include <promptexecutor.h>
#include <resolver.h>
#include <textextractor.h>
#include <tokenstorage.h>
#include <userdefaults.h>
#include <worker.h>

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using corvane::AuthenticationResponse;
using corvane::LoginMethod;

namespace {

// The keychain entry that holds the session. kLogin is the message the router shows when a text
// action comes while signed out.
const QString kService = QStringLiteral("tokenStorage");
const QString kLogin = QStringLiteral("Please log in to continue.");

// Serialises the response as JSON into bytes, the same form that is compared against the keychain
// after a save.
QByteArray encoded(const AuthenticationResponse &response)
{
    return QByteArray::fromStdString(nlohmann::json(response).dump());
}

// A keychain that holds a session from an earlier run and has not answered yet.
std::shared_ptr<MemoryKeychain> silentKeychainWithSession()
{
    // The read stays pending until the test calls answer().
    auto keychain = std::make_shared<MemoryKeychain>();
    keychain->items[kService] = encoded({"stored-access", "stored-refresh", LoginMethod::google});
    keychain->silent = true;
    return keychain;
}

// Every value of the store's signed-in flag, as they come.
struct FlagRecorder
{
    // Subscribes at construction, so it only sees a value sent before it existed if the stream
    // replays the current value.
    explicit FlagRecorder(const TokenStorage &store)
        : sub(store.isLoggedIn().sink([this](bool v) { values << v; }))
    {
    }
    QList<bool> values;
    // Holding the cancellable keeps the subscription alive as long as the recorder.
    streams::AnyCancellable sub;
};

struct QuietAnalytics : AnalyticsCollecting
{
    void track(const QString &) override {}
    void track(const QString &, const QMap<QString, QString> &) override {}
    QString distinctId() const override { return QStringLiteral("first-read-test"); }
};

// Answers at once: the input upper-cased, so the answer shows it went through.
struct UpperCaseContent : ContentServing
{
    // Returns without suspending, so the answer is ready at once. Rephrase and translate ignore
    // their extra argument and forward to fix.
    QCoro::Task<ContentResponseDTO> fix(QString input) override { co_return ContentResponseDTO{input.toUpper().toStdString()}; }
    QCoro::Task<ContentResponseDTO> rephrase(QString input, std::optional<QString>) override { return fix(input); }
    QCoro::Task<ContentResponseDTO> translate(QString input, QString) override { return fix(input); }
};

} // namespace

class TestFirstRead : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<TestHotkeys> m_hotkeys;
    std::shared_ptr<RecordingExtraction> m_extraction;
    std::shared_ptr<RecordingRouter> m_router;

    // A worker on this store, with the capture, the router and the backend recorded.
    std::shared_ptr<Worker> makeWorker(const std::shared_ptr<TokenStorage> &store)
    {
        // Fresh doubles on every call, so captures, writes and messages start from nothing.
        m_hotkeys = std::make_shared<TestHotkeys>();
        m_extraction = std::make_shared<RecordingExtraction>();
        m_extraction->selection = QStringLiteral("teh cat");
        // Our own window in front: an action refused while signed out is not kept.
        m_extraction->front = 0;
        m_router = std::make_shared<RecordingRouter>();
        Resolver::main().reset();
        // The store is captured by value, so the resolver hands out exactly the one the test built
        // and watches.
        Resolver::main().setRegistrationRoutine([this, store](Resolver &r) {
            r.register_<RecordingRouter>([this] { return m_router; }).implements<AppRouting>();
            // Shared scope: every resolution of the executor gives the same instance.
            r.register_<PromptExecutor>([] { return std::make_shared<PromptExecutor>(); })
                .implements<PromptExecution>()
                .scope(Resolver::Scope::Shared);
            r.register_<TestHotkeys>([this] { return m_hotkeys; }).implements<HotkeyListening>();
            r.register_<UserDefaults>([] { return std::make_shared<UserDefaults>(); }).implements<DataStoring>();
            r.register_<TokenStorage>([store] { return store; }).implements<corvane::TokenStoring>();
            r.register_<UpperCaseContent>([] { return std::make_shared<UpperCaseContent>(); })
                .implements<ContentServing>();
            r.register_<ApplicationStateObserver>([] { return std::make_shared<ApplicationStateObserver>(); })
                .scope(Resolver::Scope::Shared);
            r.register_<NoAccessibility>([] { return std::make_shared<NoAccessibility>(); })
                .implements<AccessibilityHandling>();
            r.register_<RecordingExtraction>([this] { return m_extraction; }).implements<TextExtraction>();
            r.register_<QuietAnalytics>([] { return std::make_shared<QuietAnalytics>(); })
                .implements<AnalyticsCollecting>();
        });
        // Past the counts that show the usage hint, so it stays out of the way.
        UserDefaults().setValue(QStringLiteral("100"), QStringLiteral("usageCounterKey"));
        // The worker resolves its services through the registrations above.
        return std::make_shared<Worker>();
    }

private Q_SLOTS:
    void cleanup() { Resolver::main().reset(); }

    void flagUnknownUntilTheReadAnswers_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("a session stored") << true;
        QTest::newRow("nothing stored") << false;
    }
    void flagUnknownUntilTheReadAnswers()
    {
        QFETCH(bool, stored);
        auto keychain = silentKeychainWithSession();
        if (!stored)
            keychain->items.clear();
        // The second argument is the bound. One hour keeps it from passing during the test.
        TokenStorage store(keychain, 1h);
        FlagRecorder flag(store);
        // The read starts in the constructor: one read is asked before any waiting.
        QCOMPARE(keychain->readsAsked, 1);
        // After 100 ms with no answer there is no flag value at all, neither true nor false, and
        // no token.
        QTest::qWait(100);
        QCOMPARE(flag.values, QList<bool>());
        QCOMPARE(store.accessToken(), std::nullopt);

        keychain->answer();
        // The answer brings exactly one value, true only if a session was stored, and the token
        // and provider come from that session.
        QCOMPARE(flag.values, QList<bool>{stored});
        QCOMPARE(store.accessToken(), stored ? std::optional(QStringLiteral("stored-access")) : std::nullopt);
        QCOMPARE(store.lastSocialLoginProvider(), stored ? std::optional(LoginMethod::google) : std::nullopt);
        FlagRecorder late(store); // a later subscriber hears it at once
        QCOMPARE(late.values, QList<bool>{stored});
    }

    void boundSignsOutForNowAndALateAnswerSignsIn()
    {
        auto keychain = silentKeychainWithSession();
        // With a 200 ms bound and no answer, the flag goes false. The late answer then sends true
        // and makes the stored refresh token readable.
        TokenStorage store(keychain, 200ms);
        FlagRecorder flag(store);
        QTRY_COMPARE(flag.values, QList<bool>{false});
        QCOMPARE(store.accessToken(), std::nullopt);

        keychain->answer();
        QCOMPARE(flag.values, QList<bool>({false, true}));
        QCOMPARE(store.refreshToken(), QStringLiteral("stored-refresh"));
    }

    void userDecisionBeforeTheLateAnswerWins_data()
    {
        QTest::addColumn<bool>("signIn");
        QTest::addColumn<bool>("afterBound");
        QTest::newRow("sign-in after the bound") << true << true;
        QTest::newRow("sign-out after the bound") << false << true;
        QTest::newRow("sign-in before the bound") << true << false;
    }
    void userDecisionBeforeTheLateAnswerWins()
    {
        QFETCH(bool, signIn);
        QFETCH(bool, afterBound);
        auto keychain = silentKeychainWithSession();
        // The 100 ms bound passes before the user acts. The 400 ms bound does not, since the user
        // acts at once. The 600 ms wait is longer than both.
        TokenStorage store(keychain, afterBound ? 100ms : 400ms);
        FlagRecorder flag(store);
        if (afterBound)
            QTRY_COMPARE(flag.values, QList<bool>{false});
        const AuthenticationResponse mine{"my-access", "my-refresh", LoginMethod::email};
        if (signIn)
            store.saveTokens(mine);
        else
            store.wipeTokens();
        QTest::qWait(600); // past the bound in every row
        keychain->answer();

        // The user's action beats the late answer. After the bound there is one false first, then
        // only the user's value, and the stored session's true never appears.
        QList<bool> expected = afterBound ? QList<bool>{false} : QList<bool>();
        expected << signIn;
        QCOMPARE(flag.values, expected);
        QCOMPARE(store.accessToken(), signIn ? std::optional(QStringLiteral("my-access")) : std::nullopt);
        // The save or delete was queued behind the read, and reached the keyring after it.
        QCOMPARE(keychain->items.value(kService), signIn ? encoded(mine) : QByteArray());
    }

    void promptWaitsForTheFlagThenRuns()
    {
        auto keychain = silentKeychainWithSession();
        auto store = std::make_shared<TokenStorage>(keychain, 1h);
        auto worker = makeWorker(store);
        // The shortcut comes while the flag is unknown. It waits rather than being refused: there
        // is no capture and no login message.
        m_hotkeys->subject.send(TriggeredKeyboardShortcut::typoFix);
        QTest::qWait(300);
        QCOMPARE(m_router->messages(), QStringList());
        QCOMPARE(m_extraction->captures, 0);

        keychain->answer();
        // Once the flag is true the waiting action runs: one capture, then the upper-cased text
        // written back with no message.
        QTRY_COMPARE(m_extraction->written, QStringList{QStringLiteral("TEH CAT")});
        QCOMPARE(m_extraction->captures, 1);
        QCOMPARE(m_router->messages(), QStringList());
    }

    void promptAfterTheBoundMeetsTheSignedOutState()
    {
        auto keychain = silentKeychainWithSession();
        // With a 300 ms bound, the action is still waiting at 100 ms. When the bound reports
        // signed out, the login message comes and nothing is captured.
        auto store = std::make_shared<TokenStorage>(keychain, 300ms);
        auto worker = makeWorker(store);
        m_hotkeys->subject.send(TriggeredKeyboardShortcut::typoFix);
        QTest::qWait(100);
        QCOMPARE(m_router->messages(), QStringList());
        QTRY_COMPARE(m_router->messages(), QStringList{kLogin});
        QCOMPARE(m_extraction->captures, 0);

        // An in-memory sign-in of this run makes the shortcut work.
        store->saveTokens({"my-access", "my-refresh", LoginMethod::email});
        m_extraction->selection = QStringLiteral("recieve");
        m_hotkeys->subject.send(TriggeredKeyboardShortcut::typoFix);
        QTRY_VERIFY(m_extraction->written.contains(QStringLiteral("RECIEVE")));
        // Still the single earlier message: the second shortcut ran without one.
        QCOMPARE(m_router->messages(), QStringList{kLogin});
    }
};

int main(int argc, char **argv)
{
    // Points the XDG configuration home at a temporary directory before the application exists, so
    // configuration written this way during the run lands in a directory removed when main ends.
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    QCoreApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("WuggTest"));
    app.setApplicationName(QStringLiteral("tst_firstread"));
    TestFirstRead test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_firstread.moc"
