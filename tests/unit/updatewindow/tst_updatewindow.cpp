// The update windows over the updater's model, against a loopback feed:
// made from QML in the program's look, and answering the keyboard.

#include "updatertesting.h"

#include <updatewindow.h>
#include <look.h>

#include <QQuickWindow>

#include <QDir>
#include <QGuiApplication>
#include <QWindow>

// Drives the update windows end to end: the fixture offers a version, builds a controller that
// makes its windows with UpdateWindow::make, and a user check then shows them as QML top-level
// windows found by object name. The first check expects the update window in the look's primary
// background, which Escape hides without recording a skipped version. A second check offering
// "110" expects the "You're up to date" message, which Return dismisses.
class TestUpdateWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Registers the appcast item type with Qt's meta-type system so it can be carried in QVariant
    // and queued signals.
    void initTestCase() { qRegisterMetaType<SUAppcastItem>(); }

    void windowsComeFromQml()
    {
        UpdaterFixture f;
        f.offer(QStringLiteral("120"));
        auto o = f.options();
        o.showWindows = true;
        o.makeWindows = UpdateWindow::make;
        Look::registerQmlModule(); // as the program's windows module does first
        auto controller = f.makeController(o, false);
        QVERIFY(userCheck(*controller));

        // Returns null when no top-level window has the name, which the check at 42 then reports
        // as a failure.
        auto findWindow = [](const QString &name) -> QWindow * {
            for (QWindow *window : QGuiApplication::topLevelWindows())
                if (window->objectName() == name)
                    return window;
            return nullptr;
        };
        auto *updateWindow = qobject_cast<QQuickWindow *>(findWindow(QStringLiteral("updateWindow")));
        QWindow *message = findWindow(QStringLiteral("updateMessage"));
        QVERIFY(updateWindow && message);
        // Showing may wait for the event loop, so the test polls rather than checking once.
        QTRY_VERIFY(updateWindow->isVisible());
        QVERIFY(!message->isVisible());
        QCOMPARE(updateWindow->color(), Look::primaryBackground()); // the program's dark windows
        // Saves a screenshot into the working directory, and a failed save fails the test.
        QVERIFY(updateWindow->grabWindow().save(QDir::current().filePath(QStringLiteral("update-window.png"))));

        // Escape reminds later: it hides without skipping.
        QTRY_COMPARE(QGuiApplication::focusWindow(), updateWindow);
        QTest::keyClick(updateWindow, Qt::Key_Escape);
        QTRY_VERIFY(!updateWindow->isVisible());
        QVERIFY(controller->updater()->skippedVersion().isEmpty());

        f.offer(QStringLiteral("110"));
        QVERIFY(userCheck(*controller));
        QTRY_VERIFY(message->isVisible());
        QCOMPARE(message->title(), QStringLiteral("You're up to date"));
        // Waiting for focus first makes the key click reach the message window.
        QTRY_COMPARE(QGuiApplication::focusWindow(), message);
        QVERIFY(qobject_cast<QQuickWindow *>(message)->grabWindow().save(QDir::current().filePath(QStringLiteral("update-message.png"))));
        QTest::keyClick(message, Qt::Key_Return);
        QTRY_VERIFY(!message->isVisible());
    }
};

QTEST_MAIN(TestUpdateWindow)
#include "tst_updatewindow.moc"
