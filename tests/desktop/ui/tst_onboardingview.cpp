// The onboarding window as the program shows it: the real router makes it
// with the real QML content, whose settings model follows the token store
// and talks to the loopback backend.

#include "uienvironment.h"
#include "../viewfixture.h"

#include <approuter.h>
#include <keyboardshortcuts.h>
#include <shortcutnames.h>
#include <windowcontent.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace viewfixture;

// Each test gets a new router from init, while the environment, the temporary config directory and
// the QML content last for the whole run. The router is held shared so that the container can hand
// out the very router the test drives.
class TestOnboardingView : public QObject
{
    Q_OBJECT

    UiEnvironment m_env;
    // XDG_CONFIG_HOME points here, so stored shortcuts and settings land in a directory that is
    // removed with the test object and persist between tests until then.
    QTemporaryDir m_config;
    // One content for the whole run; each router's window factory captures its own copy of the
    // pointer, so the content outlives every router.
    std::shared_ptr<WindowContent> m_content = std::make_shared<WindowContent>();
    std::shared_ptr<AppRouter> m_router;
    // Restarted in init; the idle check in the last test uses it to wait until the timers set when
    // the services started have fired.
    QElapsedTimer m_sinceInit;

    // Null once "Start using" has let the window go, so callers that may run after it check before
    // use.
    QQuickWindow *window() const { return m_router->onboardingWindow(); }
    QQuickItem *item(const QString &name) const { return findItem(window()->contentItem(), name); }
    // The QML root is the content item's first child; value(0) gives null when there is none.
    QQuickItem *root() const { return window()->contentItem()->childItems().value(0); }
    bool signedInContent() const { return root()->property("signedIn").toBool(); }
    QString practiceText() const { return item(QStringLiteral("practiceField"))->property("text").toString(); }
    // The pill is found by its item name with the prefix, then its text child inside it; for
    // example, badge("rephrase") reads badgeText under badge_rephrase.
    QString badge(const QString &name) const
    {
        return findItem(item(QStringLiteral("badge_") + name), QStringLiteral("badgeText"))->property("text").toString();
    }

    // Implicit sizes are fractional, so they are rounded before comparing; an implicit 549.6 by
    // 300.2 matches a window of 550 by 300.
    bool sizeSettled() const
    {
        return window()->size() == QSize(qRound(root()->implicitWidth()), qRound(root()->implicitHeight()));
    }

    // After the window has followed a change of its content's size.
    void click(QQuickItem *target)
    {
        // A click aimed from coordinates taken before the window follows a resize could land on
        // the wrong item, so this waits up to 5 s first.
        QVERIFY2(QTest::qWaitFor([this] { return sizeSettled(); }, 5000), "the window never took its content's size");
        // The target's centre in scene coordinates is also its position in the window, since the
        // content fills the window.
        QTest::mouseClick(window(), Qt::LeftButton, {}, sceneRect(target).center().toPoint());
    }
    void type(const QString &text)
    {
        // Each character is sent as a key of its Latin-1 code, which fits the ASCII text these
        // tests type.
        for (const QChar c : text)
            QTest::keyClick(window(), c.toLatin1());
    }

    // Returns false if the router made no window or it was never exposed; otherwise it waits up to
    // 10 s for the content's signedIn to reach the expected state.
    bool open(bool signedIn)
    {
        m_router->openOnboardingWindow();
        if (!window() || !QTest::qWaitForWindowExposed(window()))
            return false;
        return QTest::qWaitFor([&] { return signedInContent() == signedIn; }, 10000);
    }

    // The page of the step shown, once it has the focus in its field.
    QString page() const
    {
        // The two pages are checked in this order and the first shown one wins; before sign-in
        // neither is shown and the result is empty.
        for (const QString &name : {QStringLiteral("demonstrationPage"), QStringLiteral("floatingMenuPage")}) {
            if (shown(item(name)))
                return name;
        }
        return {};
    }

    // Each thread's voluntary context switches: one wake-up before each.
    static QMap<QString, qint64> switches()
    {
        QMap<QString, qint64> all;
        // Each directory under /proc/self/task is one thread, named by its id, which becomes the
        // map key.
        for (const QString &t : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile status(QStringLiteral("/proc/self/task/%1/status").arg(t));
            // A thread whose status file can no longer be opened is left out of the map.
            if (status.open(QIODevice::ReadOnly))
                all[t] = QString::fromLatin1(status.readAll()).split(u'\n').filter(u"voluntary_ctxt").value(0)
                             .section(u':', 1).trimmed().toLongLong();
        }
        return all;
    }

    void save(const QString &name)
    {
        // The screenshot goes to the working directory; the test fails if it cannot be written.
        QVERIFY(window()->grabWindow().save(QDir::current().filePath(name)));
    }

private Q_SLOTS:
    // The environment variable is set before anything reads the config, and the scene graph is
    // chosen before any window exists.
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        QCoreApplication::setOrganizationName(QStringLiteral("Wugg"));
        // Closing the onboarding window must not end the application, since tests close and reopen
        // it.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        WindowContent::chooseSceneGraph();
        QCursor::setPos(0, 0);
        QVERIFY(m_env.start());
        // Capturing this means each resolution returns whatever m_router holds at that moment,
        // which is the router made by the current init.
        m_env.moreServices = [this](Resolver &r) {
            r.register_<ToastDispatcher>([] { return std::make_shared<ToastDispatcher>(); });
            // "Start using" reaches the router through the container.
            r.register_<AppRouter>([this] { return m_router; }).implements<AppRouting>();
        };
    }

    // The environment is reset before the router is built, so the new router resolves its services
    // from a fresh state.
    void init()
    {
        m_env.reset();
        m_sinceInit.start();
        m_router = std::make_shared<AppRouter>(Resolver::main(), [content = m_content](AppRouter::Window w) {
            return content->make(w);
        });
    }

    void cleanup()
    {
        m_router.reset();
        QTest::qWait(50); // the window goes with deleteLater
    }

    void signedOutItGreetsWithTheForm()
    {
        QVERIFY(open(false));
        // The window manager applies the width asynchronously, hence the retry; signed out the
        // window is 400 wide.
        QTRY_COMPARE(window()->width(), 400);
        QVERIFY(shown(item(QStringLiteral("loginLoader"))));
        QVERIFY(shown(item(QStringLiteral("legalNotice"))));
        QVERIFY(page().isEmpty());
        // The sign-out control does not exist at all here, not merely hidden.
        QVERIFY(!item(QStringLiteral("signOutButton")));
        QVERIFY(item(QStringLiteral("inputField"))->hasActiveFocus());
        save(QStringLiteral("onboarding-signed-out.png"));
    }

    void signingInTurnsTheOpenWindowIntoTheTour()
    {
        QVERIFY(open(false));
        QTRY_COMPARE(window()->width(), 400);
        // The centre is the left edge plus half of 400; at 550 wide, the edge plus 275 must give
        // the same x, so the window grows 75 to each side.
        const int centre = window()->x() + 200;
        m_env.signIn();
        // Signing in reaches the open window through the environment, which may take up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(signedInContent(), 10000);
        QTRY_COMPARE(window()->width(), 550);
        // Wider on both sides, about the same centre.
        QTRY_COMPARE(window()->x() + 275, centre);
        QTRY_COMPARE(window()->height(), qRound(root()->implicitHeight()));
        QCOMPARE(page(), QStringLiteral("demonstrationPage"));
        QVERIFY(!shown(item(QStringLiteral("loginLoader"))));
        QTRY_VERIFY(item(QStringLiteral("practiceField"))->hasActiveFocus());

        // The video panels, 500 wide.
        QCOMPARE(sceneRect(item(QStringLiteral("videoPanel"))).size(), QSizeF(500, 185));
        click(item(QStringLiteral("nextButton")));
        QTRY_COMPARE(page(), QStringLiteral("floatingMenuPage"));
        // The second page's panel keeps the 500 width but is 230 tall instead of 185.
        QCOMPARE(sceneRect(item(QStringLiteral("videoPanel"))).size(), QSizeF(500, 230));
        QTRY_COMPARE(window()->height(), qRound(root()->implicitHeight()));
        // The last page has no next button, only the way back.
        QVERIFY(!item(QStringLiteral("nextButton")));
        QVERIFY(shown(item(QStringLiteral("backButton"))));
    }

    void closedTheWindowKeepsItsPageStartUsingLetsItGo()
    {
        m_env.signIn();
        QVERIFY(open(true));
        QTRY_VERIFY(item(QStringLiteral("practiceField"))->hasActiveFocus());
        type(QStringLiteral("Teh cat"));
        QCOMPARE(practiceText(), QStringLiteral("Teh cat"));

        // The text goes with the user from page to page.
        click(item(QStringLiteral("nextButton")));
        QTRY_COMPARE(page(), QStringLiteral("floatingMenuPage"));
        QCOMPARE(practiceText(), QStringLiteral("Teh cat"));
        QTRY_VERIFY(item(QStringLiteral("practiceField"))->hasActiveFocus());
        click(item(QStringLiteral("backButton")));
        QTRY_COMPARE(page(), QStringLiteral("demonstrationPage"));
        QCOMPARE(practiceText(), QStringLiteral("Teh cat"));
        click(item(QStringLiteral("nextButton")));
        QTRY_COMPARE(page(), QStringLiteral("floatingMenuPage"));

        // The close button: the same window, page and text come back.
        QQuickWindow *first = window();
        // Closing only hides the window: the router keeps the same object, as the comparison after
        // reopening shows.
        first->close();
        QTRY_VERIFY(!first->isVisible());
        QVERIFY(open(true));
        QCOMPARE(window(), first);
        QCOMPARE(page(), QStringLiteral("floatingMenuPage"));
        QCOMPARE(practiceText(), QStringLiteral("Teh cat"));

        // "Start using": the window goes; the next one starts afresh.
        click(item(QStringLiteral("startUsingButton")));
        // "Start using" makes the router drop its window, so the next open builds a new one with
        // empty state.
        QTRY_VERIFY(!m_router->onboardingWindow());
        QVERIFY(open(true));
        QCOMPARE(page(), QStringLiteral("demonstrationPage"));
        QCOMPARE(practiceText(), QString());
    }

    void badgesShowTheStoredKeys()
    {
        m_env.signIn();
        QVERIFY(open(true));
        // These are the stored default keys, read from the temporary config.
        QCOMPARE(badge(QStringLiteral("typoFix")), QStringLiteral("Ctrl+Alt+F"));
        QCOMPARE(badge(QStringLiteral("rephrase")), QStringLiteral("Ctrl+Alt+R"));

        // Changed in the settings: shown at once. No keys: an empty pill.
        KeyboardShortcuts::setShortcut(KeyboardShortcuts::Shortcut(Qt::Key_Y, Qt::ControlModifier | Qt::AltModifier),
                                       ShortcutNames::rephrase());
        QTRY_COMPARE(badge(QStringLiteral("rephrase")), QStringLiteral("Ctrl+Alt+Y"));
        // Clearing the key leaves the pill shown with no text, 8 wide.
        KeyboardShortcuts::setShortcut(std::nullopt, ShortcutNames::typoFix());
        QTRY_COMPARE(badge(QStringLiteral("typoFix")), QString());
        QQuickItem *empty = item(QStringLiteral("badge_typoFix"));
        QVERIFY(shown(empty));
        QTRY_COMPARE(empty->width(), 8.0);

        click(item(QStringLiteral("nextButton")));
        QTRY_COMPARE(badge(QStringLiteral("floatingMenu")), QStringLiteral("Ctrl+Alt+O"));
        save(QStringLiteral("onboarding-page-2.png"));
        // Both changed shortcuts are restored, since the stored keys would otherwise carry into
        // later tests.
        KeyboardShortcuts::reset(ShortcutNames::rephrase());
        KeyboardShortcuts::reset(ShortcutNames::typoFix());
    }

    void theContentRefreshesASecondAfterShowing()
    {
        m_env.signIn();
        QVERIFY(open(true));
        // The model's own refresh, when it saw the session, has run.
        QTRY_COMPARE_WITH_TIMEOUT(m_env.requestsTo("user/profile"), 1, 10000);
        // Gives any refresh still coming after the first one time to run, so settled counts every
        // request made while visible.
        QTest::qWait(1500);
        const int settled = m_env.requestsTo("user/profile");

        window()->close();
        QTRY_VERIFY(!window()->isVisible());
        // Hidden, it wakes nothing: over 5 s only the main thread sleeps, once,
        // for the wait. First past the timers the test's services set at its
        // start (the token store's, 5 s).
        QTest::qWait(std::max<qint64>(500, 6500 - m_sinceInit.elapsed()));
        QMap<QString, qint64> expected = switches();
        // The main thread's id equals the process id, and it sleeps exactly once, inside the event
        // loop below.
        ++expected[QString::number(QCoreApplication::applicationPid())];
        QEventLoop idle;
        // The single shot is the only timer the test itself adds; the loop sleeps until it quits.
        QTimer::singleShot(5000, &idle, &QEventLoop::quit);
        idle.exec();
        // Any extra wake-up of any thread, or a thread that appeared or vanished, makes the maps
        // differ.
        QCOMPARE(switches(), expected);
        // Reopened directly rather than through open, so no wait delays the check of the request
        // count.
        m_router->openOnboardingWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QTest::qWait(400);
        // No request within 400 ms of showing; the refresh comes later, and exactly one arrives.
        QCOMPARE(m_env.requestsTo("user/profile"), settled);
        QTRY_COMPARE_WITH_TIMEOUT(m_env.requestsTo("user/profile"), settled + 1, 10000);
    }
};

// Creates the application object and runs each private slot as a test, with init and cleanup
// around it.
QTEST_MAIN(TestOnboardingView)
#include "tst_onboardingview.moc"
