// The settings window as the program shows it: the real router makes it
// with the real QML content, whose models talk to the loopback backend, and
// the test types and clicks into it.

#include "uienvironment.h"
#include "../viewfixture.h"

#include <approuter.h>
#include <keyboardshortcuts.h>
#include <launchatlogin.h>
#include <windowcontent.h>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

using namespace viewfixture;

// Each test gets a new router from init; m_window is set by open and cleared in cleanup, so every
// helper below needs open to have run first.
class TestSettingsView : public QObject
{
    Q_OBJECT

    UiEnvironment m_env;
    // XDG_CONFIG_HOME points here, so the token store, shortcuts and autostart entry write into a
    // directory removed with the test object.
    QTemporaryDir m_config;
    std::shared_ptr<WindowContent> m_content = std::make_shared<WindowContent>();
    // Owned only by the test, as nothing in the container hands this router out.
    std::unique_ptr<AppRouter> m_router;
    QQuickWindow *m_window = nullptr;

    QQuickItem *item(const QString &name) const { return findItem(m_window->contentItem(), name); }
    QQuickItem *root() const { return m_window->contentItem()->childItems().value(0); }
    // The settings view model; its loading property tells open and the sign-out test when a
    // request is in flight.
    QObject *model() const { return root()->property("viewModel").value<QObject *>(); }
    // The loader's loaded item carries the form's own model; null while the loader has no item.
    QObject *loginModel() const
    {
        QQuickItem *form = item(QStringLiteral("loginLoader"))->property("item").value<QQuickItem *>();
        return form ? form->property("viewModel").value<QObject *>() : nullptr;
    }
    bool signedInContent() const { return root()->property("signedIn").toBool(); }
    // Only children with a text property count, in child order, so other items in the header add
    // no line.
    QStringList titleLines() const
    {
        QStringList lines;
        const QList<QQuickItem *> texts = item(QStringLiteral("headerTitle"))->childItems();
        for (QQuickItem *text : texts)
            if (text->property("text").isValid())
                lines << text->property("text").toString();
        return lines;
    }

    // Clicks at the target's centre without waiting for the window's size to settle.
    void click(QQuickItem *target)
    {
        QTest::mouseClick(m_window, Qt::LeftButton, {}, sceneRect(target).center().toPoint());
    }
    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(m_window, c.toLatin1());
    }
    QString fieldText() const { return item(QStringLiteral("inputField"))->property("text").toString(); }
    // Empty means the placeholder is hidden, not that its text is empty.
    QString shownPlaceholder() const
    {
        QQuickItem *placeholder = findItem(item(QStringLiteral("inputField")), QStringLiteral("placeholder"));
        return shown(placeholder) ? placeholder->property("text").toString() : QString();
    }

    // Opens the window and waits for the refresh it starts to settle the flow.
    bool open(bool signedIn)
    {
        // The window is read back from the router after opening, and open succeeds once signedIn
        // matches and the model is no longer loading, within 10 s.
        m_router->openSettingsWindow();
        m_window = m_router->settingsWindow();
        if (!m_window || !QTest::qWaitForWindowExposed(m_window))
            return false;
        return QTest::qWaitFor([&] { return signedInContent() == signedIn && !model()->property("loading").toBool(); },
                               10000);
    }

    void save(const QString &name)
    {
        const QImage image = m_window->grabWindow();
        QVERIFY(image.save(QDir::current().filePath(name)));
    }

private Q_SLOTS:
    // The configuration directory is set before the environment starts, and the scene graph is
    // chosen before any window is made.
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        // Closing the settings window must not end the application, since the Google test closes
        // and reopens it.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        WindowContent::chooseSceneGraph();
        QCursor::setPos(0, 0);
        QVERIFY(m_env.start());
        m_env.moreServices = [](Resolver &r) {
            r.register_<ToastDispatcher>([] { return std::make_shared<ToastDispatcher>(); });
        };
    }

    // The environment is reset before the router is built, so each test starts with a fresh state.
    void init()
    {
        m_env.reset();
        m_router = std::make_unique<AppRouter>(Resolver::main(),
                                               [content = m_content](AppRouter::Window w) { return content->make(w); });
    }

    void cleanup()
    {
        // The router goes first and the cached pointer is cleared, since the window is deleted
        // later.
        m_router.reset();
        m_window = nullptr;
        QTest::qWait(50); // the window goes with deleteLater
    }

    void signedOutItShowsTheFormAndNoSignOut()
    {
        QVERIFY(open(false));
        // The width is already 400 on the first exposed frame; only the height needs a retry.
        QCOMPARE(m_window->width(), 400);
        // The window manager confirms the new height asynchronously.
        QTRY_COMPARE(m_window->height(), qRound(root()->implicitHeight()));
        // Compared exactly, leading spaces included.
        QCOMPARE(titleLines(), (QStringList{QStringLiteral("  Welcome"), QStringLiteral("to Wugg it!")}));
        QVERIFY(!m_window->icon().isNull()); // the program's, not the desktop's generic one

        QQuickItem *form = item(QStringLiteral("loginLoader"));
        QQuickItem *header = item(QStringLiteral("headerTitle"))->parentItem();
        QVERIFY(shown(form));
        // The form starts 48 below the header's box.
        QCOMPARE(sceneRect(form).top() - sceneRect(header).bottom(), 48.0);
        // No button and no gap of its own: the footer follows the form.
        QVERIFY(!shown(item(QStringLiteral("signOutButton"))));
        // With the sign-out button hidden, the footer sits 24 below the form.
        QCOMPARE(sceneRect(item(QStringLiteral("footerText"))).top() - sceneRect(form).bottom(), 24.0);
        QVERIFY(!shown(item(QStringLiteral("shortcutsLoader"))));
        QVERIFY(!shown(item(QStringLiteral("launchAtStartupCard"))));

        // The first step: the field's placeholder, no hint and no way back.
        QCOMPARE(shownPlaceholder(), QStringLiteral("Enter your email"));
        QVERIFY(!shown(item(QStringLiteral("spamHint"))));
        QVERIFY(!shown(item(QStringLiteral("requestNewOTPButton"))));
        // The field holds the focus, so typing works without a click.
        QVERIFY(item(QStringLiteral("inputField"))->hasActiveFocus());

        const QString version = item(QStringLiteral("versionLine"))->property("text").toString();
        // Three dot-separated numbers after "v", a space, then a parenthesised run without spaces;
        // "v1.2.3 (abc)" matches, and so does "v1.2.3 ()".
        QVERIFY2(QRegularExpression(QStringLiteral("^v\\d+\\.\\d+\\.\\d+ \\(\\S*\\)$")).match(version).hasMatch(),
                 qPrintable(version));
        save(QStringLiteral("settings-signed-out.png"));
    }

    void theFormsTwoSteps()
    {
        QVERIFY(open(false));
        const QString email = QStringLiteral("reader@example.org");
        type(email.left(1));
        QCOMPARE(shownPlaceholder(), QString()); // the first character hides it
        type(email.mid(1));
        QCOMPARE(fieldText(), email);

        // Slow answer: Continue shows progress and ignores clicks, the field takes text.
        m_env.answer(QStringLiteral("auth/request-otp"), 200, "{}", 800);
        click(item(QStringLiteral("continueButton")));
        QTRY_VERIFY(loginModel()->property("loading").toBool());
        QQuickItem *continueButton = item(QStringLiteral("continueButton"));
        QVERIFY(!continueButton->isEnabled());
        QVERIFY(shown(findItem(continueButton, QStringLiteral("spinner"))));
        // This second click lands on the disabled button; the request count of 1 below proves it
        // was ignored.
        click(continueButton);
        // The Google button is disabled too while the request is pending.
        QVERIFY(!item(QStringLiteral("googleButton"))->isEnabled());

        // The spam hint appearing marks the switch to the password step.
        QTRY_COMPARE_WITH_TIMEOUT(item(QStringLiteral("spamHint"))->isVisible(), true, 10000);
        QCOMPARE(m_env.requestsTo("auth/request-otp"), 1);
        QCOMPARE(shownPlaceholder(), QStringLiteral("Enter the OTP sent to your email"));
        QVERIFY(shown(item(QStringLiteral("requestNewOTPButton"))));
        save(QStringLiteral("settings-otp.png"));

        // The password typed after clicking Continue lands in the field.
        type(QStringLiteral("12"));
        QCOMPARE(fieldText(), QStringLiteral("12"));
        // Starting over empties the field and sends nothing.
        click(item(QStringLiteral("requestNewOTPButton")));
        QTRY_VERIFY(!item(QStringLiteral("spamHint"))->isVisible());
        QCOMPARE(fieldText(), QString());
        QCOMPARE(shownPlaceholder(), QStringLiteral("Enter your email"));
        QCOMPARE(m_env.requestsTo("auth/request-otp"), 1);
        // No verification was sent for the two typed digits.
        QCOMPARE(m_env.requestsTo("auth/verify-otp"), 0);
        // The window manager confirms the new height asynchronously.
        QTRY_COMPARE(m_window->height(), qRound(root()->implicitHeight()));
    }

    void aLongPastedAddressIsSentAsPasted()
    {
        QVERIFY(open(false));
        // 9988 letters plus a tab and "@example.org", 10001 characters in all.
        const QString pasted = QString(9988, QLatin1Char('a')) + QStringLiteral("\t@example.org");
        QGuiApplication::clipboard()->setText(pasted);
        // Ctrl+V pastes the clipboard, tab included, into the focused field.
        QTest::keyClick(m_window, Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(fieldText(), pasted);
        // The backend refuses the address with a 422 and an error message.
        m_env.answer(QStringLiteral("auth/request-otp"), 422, R"({"error":"That is not an e-mail address."})");
        // Return submits the form as the Continue button does.
        QTest::keyClick(m_window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(m_env.requestsTo("auth/request-otp"), 1, 10000);
        // The email in the request body equals the pasted text, character for character.
        QCOMPARE(m_env.backend.requestsTo(QStringLiteral("auth/request-otp")).value(0).json.value(
                     QStringLiteral("email")).toString(),
                 pasted);
        // Refused: the form stays in its first step, usable, with the text.
        QTRY_VERIFY_WITH_TIMEOUT(!loginModel()->property("loading").toBool(), 10000);
        QVERIFY(!item(QStringLiteral("spamHint"))->isVisible());
        QCOMPARE(fieldText(), pasted);
        QVERIFY(item(QStringLiteral("continueButton"))->isEnabled());
        // The refusal does not widen the window.
        QCOMPARE(m_window->width(), 400);
    }

    void signingInTurnsTheOpenWindowIntoTheSettings()
    {
        QVERIFY(open(false));
        // The window manager confirms the new height asynchronously.
        QTRY_COMPARE(m_window->height(), qRound(root()->implicitHeight()));
        // Kept to show below that the signed-in content has a different height.
        const int signedOutHeight = m_window->height();
        const QString email = QStringLiteral("writer@example.org");
        type(email);
        QTest::keyClick(m_window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("spamHint"))->isVisible(), 10000);
        // The backend supplies the code it expects for this address.
        type(m_env.backend.otpFor(email));
        click(item(QStringLiteral("continueButton")));

        QTRY_VERIFY_WITH_TIMEOUT(signedInContent(), 10000);
        // The token store now holds an access token.
        QVERIFY(m_env.tokens->accessToken().has_value());
        QTRY_COMPARE(m_window->height(), qRound(root()->implicitHeight()));
        QVERIFY(m_window->height() != signedOutHeight);
        // Unlike the onboarding window, this one stays 400 wide once signed in.
        QCOMPARE(m_window->width(), 400);
    }

    void signedInItShowsShortcutsLaunchAndSignOutInOrder()
    {
        m_env.signIn();
        QVERIFY(open(true));
        QCOMPARE(titleLines(), (QStringList{QStringLiteral(" Wugg it!"), QStringLiteral("Settings")}));
        QVERIFY(!shown(item(QStringLiteral("loginLoader"))));

        const QStringList order{QStringLiteral("shortcutsHeader"), QStringLiteral("shortcutsLoader"),
                                QStringLiteral("launchAtStartupCard"), QStringLiteral("signOutButton"),
                                QStringLiteral("footerText"), QStringLiteral("versionLine")};
        // The walk starts at the bottom of the header's box.
        qreal previousBottom = sceneRect(item(QStringLiteral("headerTitle"))->parentItem()).bottom();
        for (const QString &name : order) {
            QQuickItem *element = item(name);
            QVERIFY2(shown(element), qPrintable(name));
            // Each element must start no higher than 4 above the previous bottom, allowing at most
            // 4 of overlap.
            QVERIFY2(sceneRect(element).top() >= previousBottom - 4, qPrintable(name));
            previousBottom = sceneRect(element).bottom();
        }
        // The shortcut rows start 8 below their header.
        QCOMPARE(sceneRect(item(QStringLiteral("shortcutsLoader"))).top()
                     - sceneRect(item(QStringLiteral("shortcutsHeader"))).bottom(),
                 8.0);

        // The three rows, in order, with recorders of their sizes.
        const QList<std::pair<QString, QSizeF>> recorders{{QStringLiteral("typoFix"), QSizeF(80, 25)},
                                                          {QStringLiteral("rephrase"), QSizeF(72, 25)},
                                                          {QStringLiteral("floatingMenu"), QSizeF(80, 25)}};
        // Starting at -1 lets the first row pass at any top of 0 or more; each later row must
        // start strictly lower.
        qreal previousTop = -1;
        for (const auto &[name, size] : recorders) {
            QQuickItem *recorder = item(QStringLiteral("recorder_") + name);
            QVERIFY2(shown(recorder), qPrintable(name));
            // Exact sizes, so the rephrase recorder is 72 wide and the others 80.
            QCOMPARE(sceneRect(recorder).size(), size);
            QVERIFY(sceneRect(recorder).top() > previousTop);
            previousTop = sceneRect(recorder).top();
        }
        // The window manager confirms the new height asynchronously.
        QTRY_COMPARE(m_window->height(), qRound(root()->implicitHeight()));
        save(QStringLiteral("settings-signed-in.png"));

        // Tab walks through the window: into a recorder without recording,
        // and on to the switch and Sign Out, which show where the focus is.
        const QStringList tabOrder{QStringLiteral("recorder_typoFix"), QStringLiteral("recorder_rephrase"),
                                   QStringLiteral("recorder_floatingMenu"), QStringLiteral("launchAtStartupSwitch"),
                                   QStringLiteral("signOutButton")};
        for (const QString &name : tabOrder) {
            QTest::keyClick(m_window, Qt::Key_Tab);
            QTRY_VERIFY2(item(name)->hasActiveFocus(), qPrintable(name));
            // Tabbing into a recorder must not start recording.
            QVERIFY2(!item(name)->property("recording").toBool(), qPrintable(name));
            // Only the switch and the button have a focus ring to check.
            if (!name.startsWith(u"recorder"))
                QVERIFY2(shown(findItem(item(name), QStringLiteral("focusRing"))), qPrintable(name));
        }
        save(QStringLiteral("settings-focus-ring.png"));
        // Return presses the focused button, as Space does.
        QTest::keyClick(m_window, Qt::Key_Return);
        // The last Tab left Sign Out focused, so Return signs out.
        QTRY_VERIFY(!signedInContent());
    }

    void theSwitchWritesAndRemovesTheAutostartEntry()
    {
        m_env.signIn();
        LaunchAtLogin *launch = LaunchAtLogin::shared();
        // Disabled first, so the switch starts unchecked whatever an earlier run left on disk.
        launch->setEnabled(false);
        QVERIFY(open(true));
        QQuickItem *toggle = item(QStringLiteral("launchAtStartupSwitch"));
        QCOMPARE(toggle->property("checked").toBool(), false);

        click(toggle);
        // The entry file appears only after the click reaches the shared object.
        QTRY_VERIFY(QFile::exists(launch->entryPath()));
        QVERIFY(launch->isEnabled());
        click(toggle);
        QTRY_VERIFY(!QFile::exists(launch->entryPath()));
        QCOMPARE(toggle->property("checked").toBool(), false);

        // Changed behind the window's back: it shows what the disk says.
        launch->setEnabled(true);
        QTRY_COMPARE(toggle->property("checked").toBool(), true);
        // Left disabled, so no entry remains for later tests.
        launch->setEnabled(false);
    }

    void signOutBringsTheFormBack()
    {
        m_env.signIn();
        QVERIFY(open(true));
        // A slow logout keeps the model loading long enough to check the button.
        m_env.answer(QStringLiteral("auth/logout"), 200, "{}", 500);
        QQuickItem *signOut = item(QStringLiteral("signOutButton"));
        click(signOut);
        // The spinner and disabled button are checked while the request is pending.
        QTRY_VERIFY(model()->property("loading").toBool());
        QVERIFY(!signOut->isEnabled());
        QVERIFY(shown(findItem(signOut, QStringLiteral("spinner"))));

        QTRY_VERIFY_WITH_TIMEOUT(!signedInContent(), 10000);
        QCOMPARE(m_env.requestsTo("auth/logout"), 1);
        // Signing out clears the stored access token.
        QVERIFY(!m_env.tokens->accessToken().has_value());
        QVERIFY(!shown(item(QStringLiteral("signOutButton"))));
        QTRY_VERIFY(shown(item(QStringLiteral("loginLoader"))));
        QCOMPARE(shownPlaceholder(), QStringLiteral("Enter your email"));
        // The window manager confirms the new height asynchronously.
        QTRY_COMPARE(m_window->height(), qRound(root()->implicitHeight()));

        // Closing the window gives up a Google sign-in still waiting for the browser.
        GoogleSignIn::Configuration google = m_env.googleSignIn->configuration();
        // std::exchange swaps in a browser opener that reports success without opening anything
        // and keeps the old one for later, so the sign-in stays waiting.
        const auto followsRedirect = std::exchange(google.openBrowser, [](const QUrl &) { return true; });
        m_env.googleSignIn->setConfiguration(google);
        // Invoked through the meta-object system, as the form's button would.
        QMetaObject::invokeMethod(loginModel(), "signInWithGoogle");
        QVERIFY(m_env.googleSignIn->isSigningIn());
        m_window->close();
        QTRY_VERIFY(!m_env.googleSignIn->isSigningIn());
        // The saved opener goes back before the next sign-in runs.
        google.openBrowser = followsRedirect;
        m_env.googleSignIn->setConfiguration(google);
        QVERIFY(open(false));

        // Back from Google's page in the browser, this window is in front again.
        QWindow browser;
        browser.setGeometry(0, 0, 300, 300);
        browser.show();
        browser.requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), &browser);
        QMetaObject::invokeMethod(loginModel(), "signInWithGoogle");
        // The whole Google round trip is allowed 15 s.
        QTRY_VERIFY_WITH_TIMEOUT(signedInContent(), 15000);
        QTRY_COMPARE(QGuiApplication::focusWindow(), m_window);
    }
};

// Creates the application object and runs each private slot as a test, with init and cleanup
// around it.
QTEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"
