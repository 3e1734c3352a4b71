// The Recorder control in a real window: what it shows, what it records
// from key events, and that recording keeps global shortcuts quiet.

#include "fakekeyboard.h"
#include "shortcutrecorder.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>

#include <memory>

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

using namespace KeyboardShortcuts;

// Each test gets a fresh window holding one Recorder bound to the name "recorded". init builds it
// from inline QML and cleanup destroys it, then checks that global shortcuts are on again, so a
// test that leaves the recorder recording fails there rather than in the next test.
class TestRecorder : public QObject
{
    Q_OBJECT

    QQmlEngine m_engine;
    // Owns the window, and through it the recorder. m_recorder points into it, so both are reset
    // together in cleanup.
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem *m_recorder = nullptr;

    // Declared without a default, under the same string the QML Recorder's name property uses, so
    // setShortcut and reset act on what the recorder shows.
    const Name recorded{QStringLiteral("recorded")};

    // Reads the settings entry the library keeps for the name, under the application's
    // organization and name. "<unset>" tells a missing entry apart from a stored empty string,
    // which is what Backspace leaves in recordsCancelsAndClears.
    static QString stored()
    {
        return QSettings(QCoreApplication::organizationName(), QCoreApplication::applicationName())
            .value(QStringLiteral("KeyboardShortcuts_recorded"), QStringLiteral("<unset>"))
            .toString();
    }

    QString displayText() const { return m_recorder->property("displayText").toString(); }
    bool recording() const { return m_recorder->property("recording").toBool(); }

    // Clicks 20 px in from the recorder's left edge at half its height. It maps to scene
    // coordinates because mouseClick takes positions in the window.
    void clickRecorder()
    {
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier,
                          m_recorder->mapToScene(QPointF(20, m_recorder->height() / 2)).toPoint());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("WuggTests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_keyboardshortcuts_recorder"));
        // The names are set first because QSettings picks its storage from them. Clearing makes
        // stored() start at "<unset>" whatever an earlier run left.
        QSettings(QCoreApplication::organizationName(), QCoreApplication::applicationName()).clear();
        // Has to run before any component imports KeyboardShortcuts.
        registerQmlModule();
    }

    void init()
    {
        QQmlComponent component(&m_engine);
        // The URL only gives the inline source a location for error messages.
        component.setData(R"(
            import QtQuick
            import KeyboardShortcuts
            Window {
                width: 320; height: 120; visible: true
                Recorder { objectName: "recorder"; name: "recorded"; anchors.centerIn: parent; width: 240 }
            }
        )", QUrl(QStringLiteral("qrc:/recordertest.qml")));
        // create() returns a QObject. The cast gives null if the root is not a QQuickWindow, and
        // QVERIFY2 then reports the component's errors.
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        QVERIFY2(m_window, qPrintable(component.errorString()));
        m_recorder = m_window->findChild<QQuickItem *>(QStringLiteral("recorder"));
        QVERIFY(m_recorder);
        // QTest key events reach the focused item only once the window is active.
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    void cleanup()
    {
        m_window.reset();
        m_recorder = nullptr;
        // With the window gone nothing is recording, so global shortcuts must be back on.
        QVERIFY(globalShortcutsEnabled());
    }

    void showsPlaceholderStoredKeysOrDefault()
    {
        reset(recorded);
        QCOMPARE(displayText(), QStringLiteral("Record Shortcut"));
        QVERIFY(!m_recorder->property("hasShortcut").toBool());
        setShortcut(Shortcut(Qt::Key_F, Qt::ControlModifier), recorded);
        QCOMPARE(displayText(), QStringLiteral("Ctrl+F"));
        QVERIFY(m_recorder->property("hasShortcut").toBool());

        // Once the name is declared with a default, that is what it shows.
        m_recorder->setProperty("name", QStringLiteral("withDefault"));
        QCOMPARE(displayText(), QStringLiteral("Record Shortcut"));
        // Declares the default. The recorder is showing this name already, so it still shows the
        // placeholder.
        getShortcut(Name(QStringLiteral("withDefault"), Shortcut(Qt::Key_D, Qt::ControlModifier | Qt::AltModifier)));
        // Switching the name away and back makes the recorder look the name up again, now with its
        // default.
        m_recorder->setProperty("name", QStringLiteral("recorded"));
        m_recorder->setProperty("name", QStringLiteral("withDefault"));
        QCOMPARE(displayText(), QStringLiteral("Ctrl+Alt+D"));
    }

    void recordsCancelsAndClears()
    {
        reset(recorded);
        clickRecorder();
        QVERIFY(recording());
        // Recording switches global shortcuts off, so the keys being recorded reach the window.
        QVERIFY(!globalShortcutsEnabled());
        // A key without modifier would take it from typing: ignored.
        QTest::keyClick(m_window.get(), Qt::Key_K);
        QVERIFY(recording());
        QCOMPARE(stored(), QStringLiteral("<unset>"));
        QTest::keyClick(m_window.get(), Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(!recording());
        QVERIFY(globalShortcutsEnabled());
        QCOMPARE(stored(), QStringLiteral("Ctrl+Alt+K"));
        QCOMPARE(displayText(), QStringLiteral("Ctrl+Alt+K"));

        clickRecorder();
        // Escape ends recording and keeps the stored keys.
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QVERIFY(!recording());
        QCOMPARE(stored(), QStringLiteral("Ctrl+Alt+K"));

        clickRecorder();
        QTest::keyClick(m_window.get(), Qt::Key_Backspace);
        QVERIFY(!recording());
        // Backspace stores an empty string, not a missing entry.
        QCOMPARE(stored(), QString());
        // The default passed here is not applied: a name the user cleared stays cleared.
        QVERIFY(!getShortcut(Name(QStringLiteral("recorded"), Shortcut(Qt::Key_F, Qt::ControlModifier))));
        QCOMPARE(displayText(), QStringLiteral("Record Shortcut"));
    }

    // Uses real X key events from FakeKeyboard, because QTest events go straight to the window and
    // would never meet a global grab.
    void recordingKeepsGlobalShortcutsQuiet()
    {
        FakeKeyboard keyboard;
        QVERIFY2(keyboard.isValid(), "no X server");
        int fired = 0;
        const Name global(QStringLiteral("globalWhileRecording"));
        setShortcut(Shortcut(Qt::Key_J, Qt::ControlModifier | Qt::AltModifier), global);
        onKeyUp(global, [&fired] { ++fired; });
        // The guard removes the handler even when a failed check returns early.
        const auto drop = qScopeGuard([&] { removeHandlers(global); });

        // Presses the keysyms in order, then releases them; the handler runs on key up.
        keyboard.tap({XK_Control_L, XK_Alt_L, XK_j});
        QTRY_COMPARE(fired, 1);

        // While recording the same keys reach the window, not the handler;
        // they are the other name's, so they are refused, saying whose.
        setShortcut(Shortcut(Qt::Key_L, Qt::ControlModifier | Qt::AltModifier), recorded);
        clickRecorder();
        QVERIFY(recording());
        keyboard.tap({XK_Control_L, XK_Alt_L, XK_j});
        // The keys travel through the X server, so the result arrives later.
        QTRY_VERIFY(!recording());
        // Gives a late key event time to reach the handler before the count is checked.
        QTest::qWait(200);
        QCOMPARE(fired, 1);
        QCOMPARE(stored(), QStringLiteral("Ctrl+Alt+L"));
        QCOMPARE(m_recorder->property("errorText").toString(),
                 QStringLiteral("Ctrl+Alt+J is already used by \u201cglobalWhileRecording\u201d."));

        // Once recording has ended, the global shortcut works again.
        keyboard.tap({XK_Control_L, XK_Alt_L, XK_j});
        QTRY_COMPARE(fired, 2);
        // The refusal goes once the other name's keys change.
        setShortcut(Shortcut(Qt::Key_J, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier), global);
        QCOMPARE(m_recorder->property("errorText").toString(), QString());

        // Keys another program holds: the working ones stay, and it says so.
        onKeyUp(recorded, [] {});
        const auto dropRecorded = qScopeGuard([&] { removeHandlers(recorded); });
        const xcb_keycode_t g = keyboard.keycode(XK_g);
        // FakeKeyboard takes Ctrl+Alt+G as another X client.
        QVERIFY(keyboard.grab(g, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
        const auto ungrab = qScopeGuard([&] { keyboard.ungrab(g, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1); });
        clickRecorder();
        // Sent through QTest, because a real X event would go to the client holding the grab.
        QTest::keyClick(m_window.get(), Qt::Key_G, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(!recording());
        QCOMPARE(stored(), QStringLiteral("Ctrl+Alt+L"));
        QCOMPARE(m_recorder->property("errorText").toString(),
                 QStringLiteral("Ctrl+Alt+G is not available; another application may be using it."));
    }
};

QTEST_MAIN(TestRecorder)
#include "tst_keyboardshortcuts_recorder.moc"
