/*
 * Drives the menu bar controller with its services replaced. A router, analytics, URL handler and
 * metadata service all write to one journal, an application state observer takes states from the
 * tests, and the preference store lives in a temporary directory. Each test builds its controller
 * through makeController, whose environment fixes the clock, the app version, the community link
 * and an updater confined to the temporary directory with its windows off. The tests check what
 * menu actions record and in what order, the once-a-day version check and what it stores before
 * asking, when an update toast appears, and how the tray icon and its blink timer follow the
 * state. The quit test runs the application's event loop and is declared last.
 */
#include <recordingrouter.h>

#include <analyticscollecting.h>
#include <applicationstateobserver.h>
#include <approuting.h>
#include <hotkeylistener.h>
#include <menubarcontroller.h>
#include <metadataserving.h>
#include <resolver.h>
#include <userdefaults.h>
#include <worker.h>

#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTimer>

using namespace std::chrono_literals;
using Element = ApplicationStateMenuBarElement;

namespace {

// What the stand-ins saw, in order across them.
QStringList *journal = nullptr;

// Each event is recorded as "track " plus its name. The overload with properties drops them and
// records the same line.
struct RecordingAnalytics : AnalyticsCollecting
{
    void track(const QString &event) override { *journal << QStringLiteral("track ") + event; }
    void track(const QString &event, const QMap<QString, QString> &) override { track(event); }
    QString distinctId() const override { return QStringLiteral("test"); }
};

class RecordingMetadata : public MetadataServing
{
public:
    // The stored check time is captured at the call, before the first suspension. Then a 5 ms wait
    // puts the answer on a later event loop turn. answered counts finished waits, including those
    // that then throw.
    QCoro::Task<Metadata> fetchMetadata() override
    {
        // What the store held when the request went out.
        storedAtRequest << store->string(QString::fromLatin1(MenuBarController::kVersionCheckKey)).value_or(QString());
        co_await QCoro::sleepFor(5ms);
        ++answered;
        // Throwing ends the coroutine with an exception, which is how a failed request is
        // simulated.
        if (fails)
            throw std::runtime_error("offline");
        co_return answer;
    }

    // Set in init() to the same store the controller resolves, so storedAtRequest sees what the
    // controller wrote.
    std::shared_ptr<DataStoring> store;
    // The default latest version equals makeController's default app version. No toast is expected
    // unless a test changes one of them.
    Metadata answer{"1.0.0", "1.0.0"};
    bool fails = false;
    QStringList storedAtRequest;
    int answered = 0;
};

struct SilentHotkeys : HotkeyListening
{
    // An empty publisher, so no shortcut fires during these tests.
    streams::AnyPublisher<TriggeredKeyboardShortcut> hotkeyPublisher() const override { return {}; }
};

// Registered in initTestCase as the handler for https and mailto. QDesktopServices::openUrl then
// calls open() instead of launching anything, and the URL lands in the journal.
class UrlRecorder : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void open(const QUrl &url) { *journal << QStringLiteral("open ") + url.toString(); }
};

// Renders the tray icon at the element's image size in ARGB32, so it can be compared pixel by
// pixel with frame().
QImage iconImage(QSystemTrayIcon *item)
{
    return item->icon().pixmap(QSize(Element::kImageSize, Element::kImageSize)).toImage().convertToFormat(
        QImage::Format_ARGB32);
}

// The expected image for a given state, style and phase, built from the element itself in the same
// format.
QImage frame(Element::State state, UserPreferences::MenuBarIconStyle style, Element::AnimationPhase phase)
{
    return Element{state, style, phase}.image().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class TestMenuBarController : public QObject
{
    Q_OBJECT

private:
    QStringList m_journal;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<RecordingRouter> m_router;
    std::shared_ptr<RecordingMetadata> m_metadata;
    std::shared_ptr<UserDefaults> m_store;
    std::shared_ptr<ApplicationStateObserver> m_state;
    // 786000000.123 s after the reference date: the stored text must keep the fraction.
    const QDateTime m_start = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(786000000123);
    // The environment's clock returns m_now, so moving m_now moves the controller's time without
    // waiting.
    QDateTime m_now = m_start;
    UrlRecorder m_urls;

    // Starts from the default environment and overrides only what the tests need. A null
    // appVersion stands for an app whose version cannot be read, and an empty communityLink keeps
    // the built-in one.
    std::unique_ptr<MenuBarController> makeController(std::optional<QString> appVersion = QStringLiteral("1.0.0"),
                                                      const QString &communityLink = {})
    {
        auto env = MenuBarController::defaultEnvironment();
        env.clock = [this] { return m_now; };
        env.appVersion = appVersion;
        if (!communityLink.isEmpty())
            env.communityLink = communityLink;
        // The updater's settings and cache go under this test's temporary directory, so each test
        // starts afresh. With its windows off, nothing waits on a user.
        env.updaterOptions.feedUrl = QUrl(QStringLiteral("http://updates.invalid/appcast.xml"));
        env.updaterOptions.settingsPath = m_dir->filePath(QStringLiteral("updater.ini"));
        env.updaterOptions.cacheFolder = m_dir->filePath(QStringLiteral("cache"));
        env.updaterOptions.showWindows = false;
        return std::make_unique<MenuBarController>(std::move(env));
    }

    // Reads the version-check key as text. A missing key reads as empty, which is also how the
    // data rows spell "no key".
    QString stored() const { return m_store->string(QString::fromLatin1(MenuBarController::kVersionCheckKey)).value_or(QString()); }
    // The current test time in the same text form the controller stores, for comparing against the
    // store.
    QString nowText() const { return MenuBarController::decimalText(MenuBarController::secondsSinceReferenceDate(m_now)); }

private Q_SLOTS:
    void initTestCase()
    {
        journal = &m_journal;
        // The slot is named by string, so the handler object must keep an open(const QUrl &) slot.
        for (const QString &scheme : {QStringLiteral("https"), QStringLiteral("mailto")})
            QDesktopServices::setUrlHandler(scheme, &m_urls, "open");
    }
    void cleanupTestCase()
    {
        // Removes the handlers so they do not point at this object once the tests end.
        for (const QString &scheme : {QStringLiteral("https"), QStringLiteral("mailto")})
            QDesktopServices::unsetUrlHandler(scheme);
    }

    // Every test gets a new directory, store, router, metadata service and state observer, and the
    // clock is reset to the start.
    void init()
    {
        m_now = m_start;
        m_journal.clear();
        m_dir = std::make_unique<QTemporaryDir>();
        m_router = std::make_shared<RecordingRouter>(&m_journal);
        m_store = std::make_shared<UserDefaults>(m_dir->filePath(QStringLiteral("prefs.conf")));
        m_metadata = std::make_shared<RecordingMetadata>();
        m_metadata->store = m_store;
        m_state = std::make_shared<ApplicationStateObserver>();
        Resolver::main().reset();
        Resolver::main().setRegistrationRoutine([this](Resolver &r) {
            r.register_<SilentHotkeys>([] { return std::make_shared<SilentHotkeys>(); }).implements<HotkeyListening>();
            r.register_<Worker>([] { return std::shared_ptr<Worker>(); }); // held, never called
            r.register_<ApplicationStateObserver>([this] { return m_state; }).implements<ApplicationStateObservable>();
            r.register_<RecordingAnalytics>([] { return std::make_shared<RecordingAnalytics>(); }).implements<AnalyticsCollecting>();
            r.register_<UserDefaults>([this] { return m_store; }).implements<DataStoring>();
            r.register_<RecordingRouter>([this] { return m_router; }).implements<AppRouting>();
            r.register_<RecordingMetadata>([this] { return m_metadata; }).implements<MetadataServing>();
        });
    }

    void menuActionsThenTheirEvent_data()
    {
        // The index is the action's position in the tray menu. An empty link keeps the built-in
        // link. A link containing a space is not opened, and only the tracking event is recorded.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("communityLink");
        QTest::addColumn<QStringList>("expected");
        // Empty: the built-in link.
        QTest::newRow("Settings") << 0 << "" << QStringList{"openSettingsWindow", "track showSettings"};
        QTest::newRow("How to Use?") << 1 << "" << QStringList{"openOnboardingWindow", "track showOnboarding"};
        QTest::newRow("Join Our Community") << 4 << "" << QStringList{"open https://discord.gg/wuggit", "track joinCommunity"};
        QTest::newRow("Help") << 5 << "" << QStringList{"open mailto:support@wugg.it", "track contactSupport"};
        QTest::newRow("invalid link") << 4 << "https://exa mple.com" << QStringList{"track joinCommunity"};
    }

    void menuActionsThenTheirEvent()
    {
        QFETCH(int, index);
        QFETCH(QString, communityLink);
        QFETCH(QStringList, expected);
        auto controller = makeController(QStringLiteral("1.0.0"), communityLink);
        // The invalid link logs a warning. Declaring it expected keeps it out of the output, and
        // the test fails if the warning never comes.
        if (communityLink.contains(u' '))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not a valid link")));
        // The journal is compared right after trigger(), with no event loop turn, so the action's
        // effect and then its tracking event must already be recorded.
        controller->statusItemMenu()->actions().at(index)->trigger();
        QCOMPARE(m_journal, expected);
    }

    void wiringAndUpdateChecksFromTheMenuAndTheToast()
    {
        auto controller = makeController();
        // The router is handed the tray item, and the item carries the controller's menu.
        QCOMPARE(m_router->item, controller->statusItem());
        QCOMPARE(controller->statusItem()->contextMenu(), controller->statusItemMenu());
        // The updater starts with the controller, and the version check timer repeats rather than
        // firing once.
        QVERIFY(controller->updaterController()->updater()->isStarted());
        QVERIFY(controller->versionCheckTimer()->isActive() && !controller->versionCheckTimer()->isSingleShot());
        QSignalSpy userChecks(controller->updaterController(), &SPUStandardUpdaterController::checkFinished);
        // Action 2 starts a user check, which the spy counts once when it finishes.
        controller->statusItemMenu()->actions().at(2)->trigger();
        QCOMPARE(userChecks.size(), 1);

        // A scheduled check found an update: the toast, whose tap checks as the user would.
        controller->standardUserDriverWillHandleShowingUpdate(true, SUAppcastItem{}, SPUUserUpdateState{false});
        // A check that was not started by the user gives one toast, and tapping it starts a user
        // check counted by the same spy.
        QCOMPARE(m_router->toasts.size(), 1);
        m_router->toasts[0].onTap();
        QCOMPARE(userChecks.size(), 2);
        // The user's own check shows the updater's window and no toast.
        controller->standardUserDriverWillHandleShowingUpdate(true, SUAppcastItem{}, SPUUserUpdateState{true});
        // Still one toast: the user's own check added none.
        QCOMPARE(m_router->toasts.size(), 1);
    }

    void versionCheckOncePerDay_data()
    {
        // The bound is one day less nothing: 86399 s back skips the check, while 86399.001 s back
        // runs it. A stored time in the future skips. Text that does not parse as a whole number,
        // even with a valid number in front, counts as no stored time.
        QTest::addColumn<QString>("storedText"); // empty: no key
        QTest::addColumn<bool>("checks");
        // Seconds since the reference date for the start time, so each row's stored text is an
        // offset from the controller's clock at construction.
        const double now = MenuBarController::secondsSinceReferenceDate(m_now);
        QTest::newRow("fresh install") << QString() << true;
        QTest::newRow("86399 s ago") << MenuBarController::decimalText(now - 86399.0) << false;
        QTest::newRow("86399.001 s ago") << MenuBarController::decimalText(now - 86399.001) << true;
        QTest::newRow("clock set back") << MenuBarController::decimalText(now + 1000.0) << false;
        QTest::newRow("not a number") << "yesterday" << true;
        QTest::newRow("number and more") << "786000000.5s" << true;
    }

    void versionCheckOncePerDay()
    {
        QFETCH(QString, storedText);
        QFETCH(bool, checks);
        // Left unset for the fresh install row.
        if (!storedText.isEmpty())
            m_store->setValue(storedText, QString::fromLatin1(MenuBarController::kVersionCheckKey));
        // Construction runs the first check at once: the assertions below need no wait.
        auto controller = makeController();
        // Without a check, no request goes out and the stored text is left exactly as it was.
        if (!checks) {
            QCOMPARE(m_metadata->storedAtRequest.size(), 0);
            QCOMPARE(stored(), storedText);
            return;
        }
        // The time is stored, as text that reads back exactly, before the request leaves.
        QCOMPARE(m_metadata->storedAtRequest, QStringList{nowText()});
        // Decimal text keeps the milliseconds of the start time, so it reads back to the same
        // instant.
        QCOMPARE(stored(), QStringLiteral("786000000.123"));

        // Later the same day: nothing; the next day: again.
        m_now = m_now.addMSecs(86399000);
        // After 86399 s, pollVersion sends nothing. One more millisecond crosses the bound, and
        // the new time is stored before the second request.
        controller->pollVersion();
        QCOMPARE(m_metadata->storedAtRequest.size(), 1);
        m_now = m_now.addMSecs(1);
        controller->pollVersion();
        QCOMPARE(m_metadata->storedAtRequest.size(), 2);
        QCOMPARE(stored(), nowText());
    }

    void updateToastForNewerVersions_data()
    {
        // Versions compare part by part as numbers: 1.10 counts as newer than 1.9. A failed
        // request, an unknown app version or a destroyed controller gives no toast.
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("app"); // empty: the version cannot be told
        QTest::addColumn<QString>("mishap");
        QTest::addColumn<bool>("toast");
        QTest::newRow("2.0 after 1.9.9") << "2.0" << "1.9.9" << "" << true;
        QTest::newRow("1.0.0 same") << "1.0.0" << "1.0.0" << "" << false;
        QTest::newRow("1.10 after 1.9") << "1.10" << "1.9" << "" << true;
        QTest::newRow("1.9 before 1.10") << "1.9" << "1.10" << "" << false;
        QTest::newRow("request failed") << "2.0" << "1.0" << "fails" << false;
        QTest::newRow("no app version") << "2.0" << "" << "" << false;
        QTest::newRow("controller gone") << "9.0" << "1.0" << "gone" << false;
    }
    void updateToastForNewerVersions()
    {
        QFETCH(QString, latest);
        QFETCH(QString, app);
        QFETCH(QString, mishap);
        QFETCH(bool, toast);
        // Only the second field of the answer carries the latest version in these rows.
        m_metadata->answer = Metadata{"0.1", latest.toStdString()};
        m_metadata->fails = mishap == u"fails";
        // An empty app column becomes nullopt, the version that cannot be told.
        auto controller = makeController(app.isEmpty() ? std::nullopt : std::optional(app));
        // The controller is destroyed while the request is in flight. The request still finishes,
        // but no toast may follow.
        if (mishap == u"gone")
            controller.reset();
        // Waits for the answer, then gives 10 ms for any toast to arrive before counting.
        QTRY_COMPARE(m_metadata->answered, 1);
        QTest::qWait(10);
        QCOMPARE(m_router->toasts.size(), toast ? 1 : 0);
    }

    void iconBlinks_data()
    {
        using S = Element::State;
        using St = UserPreferences::MenuBarIconStyle;
        // The style is stored as text: "colored", nothing, "minimal", and "Minimal", which falls
        // back to colored. The blink intervals are 1000 ms for success, 500 ms for error and 200
        // ms for in progress. Success and error alternate with the plain idle frame, while in
        // progress alternates its two phases.
        QTest::addColumn<QString>("preference");
        QTest::addColumn<ApplicationState>("state");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<QImage>("first");
        QTest::addColumn<QImage>("second");
        const auto p1 = Element::AnimationPhase::phase1, p2 = Element::AnimationPhase::phase2;
        const QImage plain = frame(S::idle, St::colored, p1);
        const QImage success = frame(S::success, St::colored, p1);
        QTest::newRow("colored success") << "colored" << ApplicationState::success() << 1000 << success << plain;
        QTest::newRow("default error") << "" << ApplicationState::error(ApplicationStateError::ApiError) << 500
                                       << frame(S::error, St::colored, p1) << plain;
        QTest::newRow("minimal in progress") << "minimal" << ApplicationState::inProgress() << 200
                                             << frame(S::inProgress, St::minimal, p1) << frame(S::inProgress, St::minimal, p2);
        QTest::newRow("Minimal is colored") << "Minimal" << ApplicationState::success() << 1000 << success << plain;
    }

    void iconBlinks()
    {
        QFETCH(QString, preference);
        QFETCH(ApplicationState, state);
        QFETCH(int, intervalMs);
        QFETCH(QImage, first);
        QFETCH(QImage, second);
        if (!preference.isEmpty())
            m_store->setValue(preference, QString::fromLatin1(UserPreferences::kMenuBarIconStyleKey));
        auto controller = makeController();
        QSystemTrayIcon *item = controller->statusItem();
        // The idle icon arrives on a later event loop turn, and no blink timer exists while idle.
        QTRY_VERIFY(!item->icon().isNull()); // idle arrives on the next turn
        QVERIFY(!controller->iconRefreshTimer());

        // The state is delivered asynchronously, so the timer is polled for.
        m_state->applicationStateSubject.send(state);
        QTRY_VERIFY(controller->iconRefreshTimer());
        QTimer *timer = controller->iconRefreshTimer();
        QCOMPARE(timer->interval(), intervalMs);
        // The first frame shows at once, before any tick.
        QCOMPARE(iconImage(item), first);
        // The first two ticks, sped up: the interval is checked above. A busy
        // machine may let more pass before the check looks.
        QList<QImage> ticks;
        // Keeps only the first two ticks, so later ticks do not grow the list while QTRY polls.
        connect(timer, &QTimer::timeout, this, [&ticks, item] {
            if (ticks.size() < 2)
                ticks << iconImage(item);
        });
        // Shortened only after the real interval was checked, so the test does not wait seconds
        // per frame.
        timer->setInterval(20);
        QTRY_COMPARE(ticks.size(), 2);
        // The ticks alternate: the second frame, then back to the first.
        QCOMPARE(ticks, (QList<QImage>{second, first}));
    }

    void newStateStopsTheOldTimer()
    {
        auto controller = makeController();
        m_state->applicationStateSubject.send(ApplicationState::inProgress());
        QTRY_VERIFY(controller->iconRefreshTimer());
        // A QPointer goes null when its object is deleted. The check below therefore shows the old
        // timer was destroyed, not just stopped.
        QPointer<QTimer> old = controller->iconRefreshTimer();
        m_state->applicationStateSubject.send(ApplicationState::success());
        // The ternary avoids dereferencing a null pointer while the new timer is being set up.
        // 1000 is the success interval.
        QTRY_COMPARE(controller->iconRefreshTimer() ? controller->iconRefreshTimer()->interval() : 0, 1000);
        QVERIFY(!old);

        // Signed out: exactly the idle icon, standing still.
        m_state->applicationStateSubject.send(ApplicationState::unauthenticated());
        QTRY_VERIFY(!controller->iconRefreshTimer());
        QCOMPARE(iconImage(controller->statusItem()),
                 frame(Element::State::idle, UserPreferences::MenuBarIconStyle::colored, Element::AnimationPhase::phase1));
    }

    // Last: it runs and ends the application's own event loop.
    void quitEndsTheApplication()
    {
        auto controller = makeController();
        QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
        // Queued, so the quit action, at index 7, fires inside exec() below.
        QTimer::singleShot(0, controller.get(), [&controller] { controller->statusItemMenu()->actions().at(7)->trigger(); });
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); }); // a hang fails instead
        // exec() returns 0 only if the quit action ended the loop, since the fallback timer exits
        // with 1.
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(quitting.size(), 1);
        // Quitting records nothing: no tracking event, no router call and no URL.
        QVERIFY(m_journal.isEmpty());
    }
};

int main(int argc, char **argv)
{
    // A QApplication is needed for the tray menu's widgets and for the event loop that the quit
    // test runs.
    QApplication app(argc, argv);
    TestMenuBarController test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_menubarcontroller.moc"
