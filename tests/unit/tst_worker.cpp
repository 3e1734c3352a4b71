// The text-action pipeline against the loopback backend, with the capture
// and the window router replaced by recorders (the real capture has its own
// desktop tests, and the end-to-end test drives both for real).

#include <backendstandin.h>
#include <memorykeychain.h>
#include <noaccessibility.h>
#include <recordingextraction.h>
#include <recordingrouter.h>
#include <testhotkeys.h>

#include <accessibilityhandler.h>
#include <analyticscollecting.h>
#include <applicationstateobserver.h>
#include <approuting.h>
#include <backend.h>
#include <contentservice.h>
#include <hotkeylistener.h>
#include <launchatlogin.h>
#include <promptexecutor.h>
#include <resolver.h>
#include <systemsound.h>
#include <textextractor.h>
#include <tokenrefresher.h>
#include <tokenstorage.h>
#include <userdefaults.h>
#include <worker.h>

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct QuietAnalytics : AnalyticsCollecting
{
    void track(const QString &) override {}
    void track(const QString &, const QMap<QString, QString> &) override {}
    QString distinctId() const override { return QStringLiteral("worker-test"); }
};

const QString kLogin = QStringLiteral("Please log in to continue.");
const QString kHint = QStringLiteral("Wugging it!... The wuggy shows you the progress.");

} // namespace

// Each test slot gets a fresh worker from init(). The members are recorders and services that the
// resolver registrations hand out, so a test can steer them and inspect what the worker did with
// them.
class TestWorker : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole run and listens once, in initTestCase(). init() clears its recorded
    // requests and its answer delay before each test.
    BackendStandIn m_backend;
    // One network manager for every test, handed out by the registration in init().
    std::shared_ptr<QNetworkAccessManager> m_network = std::make_shared<QNetworkAccessManager>();
    std::shared_ptr<TestHotkeys> m_hotkeys;
    std::shared_ptr<RecordingExtraction> m_extraction;
    std::shared_ptr<RecordingRouter> m_router;
    std::shared_ptr<TokenStorage> m_tokens;
    std::shared_ptr<ApplicationStateObserver> m_state;
    std::shared_ptr<Worker> m_worker;
    // Every state the observer publishes after init() subscribes, in order. Tests check its last
    // entry or whether a state was ever seen.
    QList<ApplicationState> m_states;
    // Holds the sink that fills m_states. cleanup() clears it before the worker goes, so nothing
    // appends to m_states afterwards.
    streams::Cancellables m_subscriptions;

    void signIn()
    {
        const auto issued = m_backend.issueTokens();
        m_tokens->saveTokens({issued.accessToken.toStdString(), issued.refreshToken.toStdString(),
                              corvane::LoginMethod::email});
    }

    // Sends the shortcut straight through the test listener's subject, as if the key had been
    // pressed.
    void press(TriggeredKeyboardShortcut shortcut) { m_hotkeys->subject.send(shortcut); }
    // From a timer, so that it can come while a capture runs its event loop.
    void pressLater(int ms, TriggeredKeyboardShortcut shortcut)
    {
        QTimer::singleShot(ms, Qt::PreciseTimer, &m_backend, [this, shortcut] { press(shortcut); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_backend.listen());
        qputenv("WUGGIT_BACKEND_URL", m_backend.url().toString().toUtf8());
    }

    void init()
    {
        // Empties the preference store kept under the temporary config folder set up in main(), so
        // every worker starts as a first start.
        QSettings().clear();
        m_backend.clearRequests();
        m_backend.setContentDelay(0);
        m_hotkeys = std::make_shared<TestHotkeys>();
        m_extraction = std::make_shared<RecordingExtraction>();
        m_router = std::make_shared<RecordingRouter>();
        m_tokens = std::make_shared<TokenStorage>(std::make_shared<MemoryKeychain>());
        m_state = std::make_shared<ApplicationStateObserver>();
        // Drops the registrations of the previous test, whose lambdas captured that test's
        // members, before new ones are installed.
        Resolver::main().reset();
        // Registrations that return a member hand out the same recorder on every resolve. Those
        // that call make_shared build a new object each time unless scoped Shared.
        Resolver::main().setRegistrationRoutine([this](Resolver &r) {
            r.register_<QNetworkAccessManager>([this] { return m_network; });
            r.register_<corvane::HTTPService>([this] {
                 // A refresher is built for each resolved HTTP service, on the test's token
                 // storage and state observer, so a renewal stores its tokens in m_tokens.
                 auto refresher = std::make_shared<TokenRefresher>(m_tokens, std::make_shared<QuietAnalytics>(), m_state);
                 QuietAnalytics analytics;
                 return std::make_shared<corvane::HTTPService>(refresher, m_tokens, backend::commonHeaders(analytics),
                                                               m_network);
             }).implements<corvane::HTTPServing>();
            r.register_<RecordingRouter>([this] { return m_router; }).implements<AppRouting>();
            // Shared scope lets onlyTheLatestAnswerIsWrittenBack resolve the very executor the
            // worker uses and start an action through it.
            r.register_<PromptExecutor>([] { return std::make_shared<PromptExecutor>(); })
                .implements<PromptExecution>()
                .scope(Resolver::Scope::Shared);
            r.register_<TestHotkeys>([this] { return m_hotkeys; }).implements<HotkeyListening>();
            r.register_<UserDefaults>([] { return std::make_shared<UserDefaults>(); }).implements<DataStoring>();
            r.register_<TokenStorage>([this] { return m_tokens; }).implements<corvane::TokenStoring>();
            r.register_<ContentService>([] { return std::make_shared<ContentService>(); }).implements<ContentServing>();
            r.register_<ApplicationStateObserver>([this] { return m_state; });
            r.register_<NoAccessibility>([] { return std::make_shared<NoAccessibility>(); })
                .implements<AccessibilityHandling>();
            r.register_<RecordingExtraction>([this] { return m_extraction; }).implements<TextExtraction>();
            r.register_<QuietAnalytics>([] { return std::make_shared<QuietAnalytics>(); })
                .implements<AnalyticsCollecting>();
        });
        // Created after the registrations and the cleared store, so its start-up sees the empty
        // store that startupDefaults checks.
        m_worker = std::make_shared<Worker>();
        // Past the counts that show the usage hint, so it stays out of the way.
        UserDefaults().setValue(QStringLiteral("100"), QStringLiteral("usageCounterKey"));
        m_states.clear();
        m_subscriptions.clear();
        // Subscribed after the worker is built, so m_states starts empty for each test body.
        m_state->applicationStatePublisher()
            .sink([this](const ApplicationState &s) { m_states << s; })
            .store(m_subscriptions);
    }

    // Order matters. The sink goes first so it stops touching m_states, then the worker, then the
    // registrations that capture this.
    void cleanup()
    {
        m_subscriptions.clear();
        m_worker.reset();
        Resolver::main().reset();
    }

    void startupDefaults()
    {
        // init() made a worker on an empty preference store: a first start,
        // which switches launch at login on. A chosen style stays; so does
        // launch at login switched off after the first start.
        UserDefaults defaults;
        QCOMPARE(defaults.string(QStringLiteral("menuBarIconStylePreferenceKey")), QStringLiteral("colored"));
        QVERIFY(LaunchAtLogin::shared()->isEnabled());
        defaults.setValue(QStringLiteral("minimal"), QStringLiteral("menuBarIconStylePreferenceKey"));
        LaunchAtLogin::shared()->setEnabled(false);
        // The sound spy counts plays caused by building the second worker; exactly one is
        // expected.
        QSignalSpy sounds(&SystemSound::zorble(), &SystemSound::played);
        // Built on a store that is no longer empty, so it must keep the style and the switched-off
        // launch at login.
        Worker second;
        QCOMPARE(defaults.string(QStringLiteral("menuBarIconStylePreferenceKey")), QStringLiteral("minimal"));
        QVERIFY(!LaunchAtLogin::shared()->isEnabled());
        QCOMPARE(sounds.size(), 1);
    }

    void signedOutGetsTheLoginToastAndNoCapture()
    {
        // Queued but never taken while signed out. Signing in below takes it for the re-run
        // action.
        m_extraction->selections << QStringLiteral("teh cat");
        press(TriggeredKeyboardShortcut::typoFix);
        QTRY_COMPARE(m_router->toasts.size(), 1);
        QCOMPARE(m_router->toasts[0].message, kLogin);
        QCOMPARE(m_router->toasts[0].duration, std::chrono::milliseconds(3000));
        // The refusal comes before any capture.
        QCOMPARE(m_extraction->captures, 0);
        // Calls the toast's tap handler as a click would; it must open the settings once.
        m_router->toasts[0].onTap();
        QCOMPARE(m_router->settingsOpened, 1);

        // Signing in runs the refused action once, in the window it was pressed in.
        signIn();
        QTRY_COMPARE(m_extraction->written, QStringList{QStringLiteral("the cat")});
        QCOMPARE(m_extraction->captures, 1);
        // One capture and one request: the refused action ran exactly once.
        QCOMPARE(m_backend.requestsTo(QStringLiteral("content/fix")).size(), 1);

        // A sign-out runs and says nothing; signing in again runs nothing
        // that ran before, nor an action refused in a window since left.
        m_tokens->wipeTokens();
        signIn();
        m_tokens->wipeTokens();
        // Signed out again, so a second login toast is expected.
        press(TriggeredKeyboardShortcut::typoFix);
        QTRY_COMPARE(m_router->messages().count(kLogin), 2);
        // Moves the recorder's front value away from the one seen by the refused press, so the
        // next sign-in must not re-run that action.
        m_extraction->front = 0x400002;
        signIn();
        // Gives a wrongly re-run action time to show up before the counts are checked.
        QTest::qWait(300);
        QCOMPARE(m_router->messages().count(kLogin), 2);
        QCOMPARE(m_extraction->captures, 1);
    }

    void successWritesBackAfterTheStateSaysSo()
    {
        signIn();
        // Two selections are queued, but the single press takes only the first.
        m_extraction->selections << QStringLiteral("one") << QStringLiteral("two");
        press(TriggeredKeyboardShortcut::rephrase);
        QTRY_COMPARE(m_extraction->written.size(), 1);
        // The in-progress state must have been published before the final success.
        QVERIFY(m_states.contains(ApplicationState::inProgress()));
        QCOMPARE(m_states.last(), ApplicationState::success());
        QCOMPARE(m_backend.requestsTo(QStringLiteral("content/rephrase")).size(), 1);
        // The written text is the backend's answer, not the captured input.
        QVERIFY(!m_extraction->written[0].isEmpty() && m_extraction->written[0] != QLatin1String("one"));
        // After success the state falls back to idle, within four seconds.
        QTRY_COMPARE_WITH_TIMEOUT(m_states.last(), ApplicationState::idle(), 4000);

        // Nothing selected: the action ends silently.
        m_extraction->selections = {std::optional<QString>()};
        const int before = m_states.size();
        press(TriggeredKeyboardShortcut::typoFix);
        // The capture still ran; only what follows it is skipped.
        QTRY_COMPARE(m_extraction->captures, 2);
        QTest::qWait(100);
        // No state at all was published, not even in progress.
        QCOMPARE(m_states.size(), before);
        QCOMPARE(m_backend.requestsTo(QStringLiteral("content/fix")).size(), 0);
    }

    void aCaptureThatThrowsDoesNotHoldUpTheNext()
    {
        signIn();
        // The recorder throws from this capture once, then behaves normally.
        m_extraction->throwOnce = true;
        press(TriggeredKeyboardShortcut::typoFix);
        bool thrown = false;
        try {
            // The throw leaves the event loop through this wait.
            static_cast<void>(QTest::qWaitFor([this] { return m_extraction->captures == 1; }));
        } catch (const std::runtime_error &) {
            thrown = true;
        }
        // The exception must really have been thrown, or the test proves nothing about recovery.
        QVERIFY(thrown);
        m_extraction->selections << QStringLiteral("teh");
        // A worker left stuck by the throw would never write this answer.
        press(TriggeredKeyboardShortcut::typoFix);
        QTRY_COMPARE(m_extraction->written, QStringList{QStringLiteral("the")});
    }

    void onlyTheLatestAnswerIsWrittenBack()
    {
        signIn();
        // Each content answer waits 400 ms, so the first action is still waiting when the second
        // one starts.
        m_backend.setContentDelay(400);
        m_extraction->selections << QStringLiteral("first text") << QStringLiteral("second text");
        press(TriggeredKeyboardShortcut::typoFix);
        QTRY_COMPARE(m_backend.requests().size(), 1);
        // Starts a second action directly, without a hotkey. Its capture takes the next queued
        // selection, "second text".
        Resolver::main().resolve<PromptExecution>()->execute(Prompt::translate(QStringLiteral("German")));
        QTRY_COMPARE(m_backend.requests().size(), 2);
        QTRY_COMPARE(m_extraction->written.size(), 1);
        // Waits past the first answer's delay to show that it is never written.
        QTest::qWait(600);
        // Only the translate answer for the second text reaches the window.
        QCOMPARE(m_extraction->written, QStringList{QStringLiteral("[German] second text")});
    }

    void twoQuotesAreNotWrittenBack()
    {
        signIn();
        // A 200 answer whose output is a string made of two double-quote characters.
        m_backend.script(QStringLiteral("content/fix"), {200, "{\"output\":\"\\\"\\\"\"}", {}, 0, false});
        m_extraction->selections << QStringLiteral("x");
        press(TriggeredKeyboardShortcut::typoFix);
        // The action still counts as a success.
        QTRY_COMPARE(m_states.last(), ApplicationState::success());
        QTest::qWait(50);
        QVERIFY(m_extraction->written.isEmpty());
    }

    // Each row gives a status (0 for a broken body), an error code, the state expected after the
    // failure, and the toast text, empty meaning no toast.
    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<ApplicationState>("state");
        QTest::addColumn<QString>("toast");

        QTest::newRow("needs update") << 426 << QStringLiteral("AppRequiresUpdate")
                                      << ApplicationState::error(ApplicationStateError::AppRequiresUpdate)
                                      << QStringLiteral("A new version of Wugg it! is available. Please update to continue.");
        QTest::newRow("other api error") << 500 << QString() << ApplicationState::error(ApplicationStateError::ApiError)
                                         << QString();
        // Status 0 picks the branch in failures() that answers 200 with a cut-off JSON body.
        QTest::newRow("undecodable answer") << 0 << QString() << ApplicationState::error(ApplicationStateError::ApiError)
                                   << QString();
    }

    void failures()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(ApplicationState, state);
        QFETCH(QString, toast);

        signIn();
        if (status)
            m_backend.scriptError(QStringLiteral("content/fix"), status, QStringLiteral("refused"), code);
        else
            m_backend.script(QStringLiteral("content/fix"), BackendStandIn::Answer{200, "{\"out", {}, 0, false});
        // Each failure plays one error sound.
        QSignalSpy sounds(&SystemSound::zorble(), &SystemSound::played);
        m_extraction->selections << QStringLiteral("x");
        press(TriggeredKeyboardShortcut::typoFix);
        QTRY_COMPARE(m_states.last(), state);
        QTRY_COMPARE(sounds.size(), 1);
        // The router shows exactly the expected toast, or no message at all.
        QCOMPARE(m_router->messages(), toast.isEmpty() ? QStringList() : QStringList{toast});
        QVERIFY(m_extraction->written.isEmpty());
        // Like a success, an error state returns to idle within four seconds.
        QTRY_COMPARE_WITH_TIMEOUT(m_states.last(), ApplicationState::idle(), 4000);
    }

    void usageHint()
    {
        // Removes the counter so counting starts from nothing, unlike the 100 stored by init().
        UserDefaults().setValue(std::nullopt, QStringLiteral("usageCounterKey"));
        QList<int> hintedAt;
        for (int action = 1; action <= 26; ++action) {
            const int before = int(m_router->toasts.size());
            // Called directly, with no shortcut, so only the counting and the hint are exercised.
            m_worker->countUsage();
            if (m_router->toasts.size() > before) {
                QCOMPARE(m_router->toasts.last().message, kHint);
                hintedAt << action;
            }
        }
        // Worked example: the hint appears on counts 1, 3, 7, 15 and 25, and not on 26 or any
        // other count up to it.
        QCOMPARE(hintedAt, (QList<int>{1, 3, 7, 15, 25}));
        QCOMPARE(UserDefaults().string(QStringLiteral("usageCounterKey")), QStringLiteral("26"));
        // The demonstration: in progress at once, success 3 s later.
        QCOMPARE(m_states.last(), ApplicationState::inProgress());
        QTRY_COMPARE_WITH_TIMEOUT(m_states.last(), ApplicationState::success(), 4000);
    }

    // Each row gives a stored counter and the value expected after one count.
    void usageCounterThatIsNotANumber_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("next");
        QTest::newRow("word") << QStringLiteral("many") << QStringLiteral("1");
        // A leading plus sign still parses, so +2 is counted to 3.
        QTest::newRow("plus") << QStringLiteral("+2") << QStringLiteral("3");
        QTest::newRow("negative") << QStringLiteral("-5") << QStringLiteral("-4");
        // One more than the largest signed 64-bit value, so it does not parse and counting
        // restarts at 1.
        QTest::newRow("too large") << QStringLiteral("9223372036854775808") << QStringLiteral("1");
    }

    void usageCounterThatIsNotANumber()
    {
        QFETCH(QString, stored);
        QFETCH(QString, next);
        UserDefaults().setValue(stored, QStringLiteral("usageCounterKey"));
        m_worker->countUsage();
        QCOMPARE(UserDefaults().string(QStringLiteral("usageCounterKey")), next);
        // No hint, even in the rows that restart at "1", a count that shows the hint when the
        // store is empty.
        QVERIFY(!m_router->messages().contains(kHint));
    }

    void floatingMenuShortcutTogglesTheMenu()
    {
        press(TriggeredKeyboardShortcut::floatingMenu);
        press(TriggeredKeyboardShortcut::typoFix);
        // Checked with no wait, so the menu toggled during the press itself. The following
        // signed-out typoFix press does not toggle it again.
        QCOMPARE(m_router->menuToggled, 1);
    }

    void theMenuWaitsForACaptureToEnd()
    {
        // The menu would take the focus from the window being read.
        signIn();
        // Each capture lasts 200 ms, running its own event loop as it does so.
        m_extraction->pauseMs = 200;
        m_extraction->selection = QStringLiteral("teh");
        bool toggledDuringCapture = false;
        // Records whether a capture was still running when the menu toggled.
        m_router->onToggle = [&] { toggledDuringCapture = m_extraction->capturing; };
        pressLater(0, TriggeredKeyboardShortcut::typoFix);
        // At 70 ms, inside the 0 to 200 ms capture of the fix press.
        pressLater(70, TriggeredKeyboardShortcut::floatingMenu);
        QTRY_COMPARE(m_router->menuToggled, 1);
        QVERIFY(!toggledDuringCapture);
        // The menu press did not start or repeat a capture.
        QCOMPARE(m_extraction->captures, 1);
        QTRY_COMPARE(m_extraction->written, QStringList{QStringLiteral("the")});
        // The handler captures a local by reference, so it must not outlive this test.
        m_router->onToggle = nullptr;
    }

    // A second shortcut pressed while the first one's capture still runs.
    void aShortcutDuringACaptureWins()
    {
        signIn();
        m_extraction->pauseMs = 200;
        m_extraction->selections << QStringLiteral("teh cat") << QStringLiteral("a dog");
        pressLater(0, TriggeredKeyboardShortcut::typoFix);
        // The fix capture runs from 0 to 200 ms; this press at 70 ms lands inside it.
        pressLater(70, TriggeredKeyboardShortcut::rephrase);
        QTRY_COMPARE(m_extraction->written.size(), 1);
        // Leaves time for a late write from the replaced fix action.
        QTest::qWait(300);
        QCOMPARE(m_extraction->written, QStringList{QStringLiteral("In other words: a dog")});
        // The replaced capture never reached the backend.
        QCOMPARE(m_backend.requestsTo(QStringLiteral("content/fix")).size(), 0);
        QCOMPARE(m_backend.requestsTo(QStringLiteral("content/rephrase")).size(), 1);
    }

    // An answer that comes back while a newer action is capturing.
    void anOlderAnswerDuringANewerCaptureIsDropped()
    {
        signIn();
        m_extraction->pauseMs = 200;
        m_backend.setContentDelay(300);
        m_extraction->selections << QStringLiteral("teh cat") << QStringLiteral("a dog");
        // The fix request goes out after its 200 ms capture; its answer is
        // due 300 ms later, while the rephrase is being captured.
        pressLater(0, TriggeredKeyboardShortcut::typoFix);
        // Worked timing: the fix capture runs 0 to 200 ms, and its answer is due near 500 ms. The
        // rephrase capture runs 400 to 600 ms, so that answer arrives during it.
        pressLater(400, TriggeredKeyboardShortcut::rephrase);
        QTRY_COMPARE(m_extraction->written.size(), 1);
        QTest::qWait(500);
        QCOMPARE(m_extraction->written, QStringList{QStringLiteral("In other words: a dog")});
        const auto rephrase = m_backend.requestsTo(QStringLiteral("content/rephrase"));
        QCOMPARE(rephrase.size(), 1);
        // The rephrase request carries the second selection, not the first.
        QCOMPARE(rephrase[0].json.value(QStringLiteral("input")).toString(), QStringLiteral("a dog"));
        // Dropping the old answer leaves the final state at success.
        QCOMPARE(m_states.last(), ApplicationState::success());
    }

    void aBurstOfPressesSendsAFewRequestsAndWritesOnce()
    {
        signIn();
        m_extraction->pauseMs = 200;
        m_backend.setContentDelay(100);
        // Fifty presses 80 ms apart, shorter than the 200 ms capture, so each press arrives while
        // an earlier capture is still running.
        for (int i = 0; i < 50; ++i) {
            QTimer::singleShot(i * 80, Qt::PreciseTimer, &m_backend, [this, i] {
                // The recorder's single selection changes before each press, so the written text
                // shows which press won.
                m_extraction->selection = QStringLiteral("teh %1").arg(i);
                press(TriggeredKeyboardShortcut::typoFix);
            });
        }
        QTRY_COMPARE(m_extraction->written.size(), 1);
        QTest::qWait(800);
        // Only the last press's text is fixed and written.
        QCOMPARE(m_extraction->written, QStringList{QStringLiteral("the 49")});
        // The message shows the actual request count if the check fails.
        QVERIFY2(m_backend.requestsTo(QStringLiteral("content/fix")).size() <= 3,
                 qPrintable(QString::number(m_backend.requestsTo(QStringLiteral("content/fix")).size())));
    }

    // Each renewal stores the tokens again; that is not a new sign-in.
    void aRenewalDoesNotRunTheLastPromptAgain()
    {
        signIn();
        m_extraction->selection = QStringLiteral("teh cat");
        // The access token is now refused, so the first fix request fails and the refresher renews
        // the tokens.
        m_backend.expireAccessTokens();
        press(TriggeredKeyboardShortcut::typoFix);
        QTRY_COMPARE(m_extraction->written.size(), 1);
        QTest::qWait(500);
        // The renewal did not start a second capture.
        QCOMPARE(m_extraction->captures, 1);
        QCOMPARE(m_extraction->written, QStringList{QStringLiteral("the cat")});
        QCOMPARE(m_backend.requestsTo(QStringLiteral("auth/refresh")).size(), 1);
        // The rejected request and its one repetition after the renewal.
        QCOMPARE(m_backend.requestsTo(QStringLiteral("content/fix")).size(), 2);
        // Counted once, 100 to 101, although the request was sent twice.
        QCOMPARE(UserDefaults().string(QStringLiteral("usageCounterKey")), QStringLiteral("101"));
    }

    void anAnswerForAWindowNoLongerInFrontIsNotWritten()
    {
        signIn();
        m_extraction->selection = QStringLiteral("teh cat");
        // The recorder reports that the source window is no longer in front when the answer comes
        // back.
        m_extraction->sourceInFront = false;
        press(TriggeredKeyboardShortcut::typoFix);
        QTRY_COMPARE(m_router->toasts.size(), 1);
        // A toast with the worker's own not-written message replaces the write.
        QCOMPARE(m_router->toasts[0].message, Worker::kNotWrittenBackMessage);
        QVERIFY(m_extraction->written.isEmpty());
    }
};

int main(int argc, char **argv)
{
    // The temporary directory, and every setting stored in it, is removed when main returns.
    QTemporaryDir dir;
    // Set before QCoreApplication exists, so QSettings writes its file under the temporary
    // directory instead of the user's config folder.
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    QCoreApplication app(argc, argv);
    // The organization and application names choose the file that the default QSettings() uses in
    // init() and UserDefaults.
    app.setOrganizationName(QStringLiteral("WuggTest"));
    app.setApplicationName(QStringLiteral("tst_worker"));
    TestWorker test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_worker.moc"
