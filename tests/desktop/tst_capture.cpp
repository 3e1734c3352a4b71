// Capture and write-back against a real GTK editor and against this
// program's own text field, in the headless desktop session.
#include "desktopsession.h"

#include <accessibilityhandler.h>
#include <clipboardaccessor.h>
#include <keyboardeventsimulator.h>
#include <resolver.h>
#include <textextractor.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

using desktop::Mousepad;
using desktop::xdotool;

namespace {
// captured null: nothing is captured. heldBack: ms the editor stands still from the capture on.
struct EditorCase { QString text; int line, column; QStringList selectKeys; QString captured, replacement, after; int heldBack = 0; };
// selectFrom -1: no selection, the caret at selectTo.
struct FieldCase { QString text; int selectFrom, selectTo; QString captured; CharacterRange range; QString replacement, after; };
} // namespace
// Declaring both structs as metatypes lets QTest::addColumn and QFETCH carry a whole case as one
// data column.
Q_DECLARE_METATYPE(EditorCase)
Q_DECLARE_METATYPE(FieldCase)

class TestCapture : public QObject
{
    Q_OBJECT

private:
    // The static cast to the concrete TextExtractor reaches extractSelectedText,
    // replaceSelectedText and resetCapture. It holds only while the routine set in initTestCase
    // binds TextExtraction to a TextExtractor.
    std::shared_ptr<TextExtractor> extractor()
    {
        return std::static_pointer_cast<TextExtractor>(Resolver::main().resolve<TextExtraction>());
    }

    // Builds xdotool arguments that press one key a number of times. For example,
    // keys("shift+Right", 5) gives key --clearmodifiers followed by five shift+Right entries,
    // which selects five characters to the right of the caret.
    static QStringList keys(const QString &key, int times)
    {
        return QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers")} + QStringList(times, key);
    }

    // The engine owns the window and the field, so both pointers are valid only while this struct
    // lives. They stay null until showOwnField has found them.
    struct OwnField { QQmlApplicationEngine engine; QQuickWindow *window = nullptr; QQuickItem *field = nullptr; };

    // Loads a window with a single focused TextField and puts text into it. It then waits until
    // the window is active and until TextExtractor counts this program as the one in front, so a
    // capture afterwards reads this field. It returns false if the inline QML does not load or if
    // either wait runs out.
    bool showOwnField(OwnField &own, const QString &text)
    {
        own.engine.loadData(QByteArrayLiteral(R"(
            import QtQuick
            import QtQuick.Controls
            Window {
                width: 400; height: 80; visible: true; title: "practice"
                TextField { objectName: "field"; anchors.fill: parent; focus: true }
            })"));
        // An empty root list means the inline QML failed to load, so first() is never called on an
        // empty list.
        if (own.engine.rootObjects().isEmpty())
            return false;
        own.window = qobject_cast<QQuickWindow *>(own.engine.rootObjects().first());
        own.field = own.window->findChild<QQuickItem *>(QStringLiteral("field"));
        own.field->setProperty("text", text);
        own.window->requestActivate();
        own.field->forceActiveFocus();
        // Window activation and the extractor's own front check are separate conditions. The
        // second is polled for up to 3000 ms.
        return QTest::qWaitForWindowActive(own.window) && QTest::qWaitFor([] {
                   return TextExtractor::ownApplicationIsInFront();
               }, 3000);
    }

private Q_SLOTS:
    // Sets the registration routine before any test resolves a service, so later resolutions of
    // TextExtraction and AccessibilityHandling yield the desktop implementations.
    void initTestCase()
    {
        Resolver::main().setRegistrationRoutine(desktop::registerCaptureServices);
    }

    // In mousepad: the selection, else the paragraph up to the caret; the
    // write-back leaves the clipboard empty rather than holding our text.
    void anotherApplication_data()
    {
        QTest::addColumn<EditorCase>("c");
        QTest::newRow("selection, emoji and RTL") << EditorCase{
            QStringLiteral("Hello brave new w\u00f6rld \U0001F30D\n"), 1, 6, keys(QStringLiteral("shift+Right"), 5),
            QStringLiteral("brave"), QStringLiteral("bold \u05e9\u05dc\u05d5\u05dd"),
            QStringLiteral("Hello bold \u05e9\u05dc\u05d5\u05dd new w\u00f6rld \U0001F30D\n")};
        QTest::newRow("paragraph up to the caret") << EditorCase{
            QStringLiteral("First paragraph stays.\nSecond one is here and goes on\n"), 2, 18, {},
            QStringLiteral("Second one is here"), QStringLiteral("The second one was"),
            QStringLiteral("First paragraph stays.\nThe second one was and goes on\n")};
        // A busy editor still has its selection replaced; a copy that comes
        // late is taken as soon as it comes, not after a fixed pause.
        for (const int late : {500, 150})
            QTest::addRow("selection answered after %d ms", late) << EditorCase{
                QStringLiteral("Hello brave new world\n"), 1, 6, keys(QStringLiteral("shift+Right"), 5),
                QStringLiteral("brave"), QStringLiteral("bold"), QStringLiteral("Hello bold new world\n"), late};
        // The captured field is a default, null QString. The capture must therefore return
        // nullopt, and the test calls resetCapture instead of writing anything.
        QTest::newRow("empty paragraph") << EditorCase{QStringLiteral("Above.\n\nBelow.\n"), 2, 0, {}, {}, {},
                                                       QStringLiteral("Above.\n\nBelow.\n")};
        // Repeats a line with accented, emoji and Hebrew characters until the text is at least
        // 100000 UTF-16 units long. Ctrl+A selects all of it, it must come back whole, and "short"
        // then replaces everything, including the final line break.
        QString big;
        while (big.size() < 100000)
            big += QStringLiteral("Caf\u00e9 \U0001F600 and \u05e9\u05dc\u05d5\u05dd, line of text.\n");
        QTest::newRow("large selection")
            << EditorCase{big, 1, 0, keys(QStringLiteral("ctrl+a"), 1), big, QStringLiteral("short"), QStringLiteral("short")};
    }

    // Each row opens the editor at its caret, applies its selection keys and may make the editor
    // stand still. It then captures, writes back or resets, and checks both the clipboard and the
    // document.
    void anotherApplication()
    {
        QFETCH(EditorCase, c);
        Mousepad editor;
        QVERIFY(editor.open(c.text, c.line, c.column));
        // These rows exercise another application, so this program must not be in front when the
        // capture starts.
        QVERIFY(!TextExtractor::ownApplicationIsInFront());
        if (!c.selectKeys.isEmpty())
            xdotool(c.selectKeys);
        auto capture = extractor();
        // From the capture on, the editor stands still for heldBack ms, so its copy answers late.
        if (c.heldBack)
            editor.holdBack(c.heldBack);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(capture->extractSelectedText(), c.captured.isNull() ? std::nullopt : std::optional<QString>(c.captured));
        // The time check applies only to rows that stall for less than
        // KeyboardEventSimulator::kSettleTime. For those, the capture must finish before the
        // settle time has passed, which shows that a late copy is taken on arrival.
        if (c.heldBack && c.heldBack < KeyboardEventSimulator::kSettleTime.count())
            QVERIFY2(clock.elapsed() < KeyboardEventSimulator::kSettleTime.count(), qPrintable(QString::number(clock.elapsed())));
        // A null capture leaves nothing to write back, so the pending capture is dropped.
        // Otherwise the replacement takes the place of the captured text.
        if (c.captured.isNull())
            capture->resetCapture();
        else
            capture->replaceSelectedText(c.replacement);
        // The expected value is an engaged optional holding empty bytes, which differs from
        // nullopt. The written-back text must not remain on the clipboard.
        QCOMPARE(desktop::clipboardAsSeenByOthers(), std::optional<QByteArray>(QByteArray()));
        QCOMPARE(editor.contents(), c.after);
    }

    // In our own field the range is recorded at the first occurrence of the
    // capture, counted in characters, and replaced in place.
    void ownField_data()
    {
        // The first row selects the second "Two" (characters 14 to 17), yet the expected range is
        // {0, 3}, the first occurrence, so "One" lands at the start. In the second row the caret
        // is at 15 with no selection: "Three" starts at character 10 and is 5 long, with "ö"
        // counted as one character.
        QTest::addColumn<FieldCase>("c");
        QTest::newRow("selection of a repeated word")
            << FieldCase{QStringLiteral("Two or w\u00f6rld. Two again."), 14, 17, QStringLiteral("Two"), {0, 3},
                         QStringLiteral("One"), QStringLiteral("One or w\u00f6rld. Two again.")};
        QTest::newRow("last sentence") << FieldCase{QStringLiteral("One. Tw\u00f6. Three"), -1, 15, QStringLiteral("Three"),
                                                    {10, 5}, QStringLiteral("3"), QStringLiteral("One. Tw\u00f6. 3")};
    }

    void ownField()
    {
        QFETCH(FieldCase, c);
        OwnField own;
        QVERIFY(showOwnField(own, c.text));
        // A negative selectFrom means a bare caret, so only cursorPosition is set. Otherwise
        // TextField's select(start, end) is invoked by name through the meta-object.
        if (c.selectFrom < 0)
            own.field->setProperty("cursorPosition", c.selectTo);
        else
            QMetaObject::invokeMethod(own.field, "select", Q_ARG(int, c.selectFrom), Q_ARG(int, c.selectTo));
        auto capture = extractor();
        QCOMPARE(capture->extractSelectedText(), std::optional<QString>(c.captured));
        // The static cast exposes activeInputRange, the range the capture recorded in the field.
        // It holds only with the desktop services registered.
        auto handler = std::static_pointer_cast<AccessibilityHandler>(Resolver::main().resolve<AccessibilityHandling>());
        QCOMPARE(handler->activeInputRange, std::optional<CharacterRange>(c.range));
        // The replacement is written at the recorded range in the field's text, and the result is
        // compared with the row's expected text.
        capture->replaceSelectedText(c.replacement);
        QCOMPARE(own.field->property("text").toString(), c.after);
    }

    // The capture records a range inside "Alpha. Beta gamma". Shortening the field to "Alpha."
    // puts that range past the end of the text, and the write-back must then leave the field as it
    // is.
    void ownFieldEditedMeanwhileWritesNothing()
    {
        OwnField own;
        QVERIFY(showOwnField(own, QStringLiteral("Alpha. Beta gamma")));
        auto capture = extractor();
        QCOMPARE(capture->extractSelectedText(), std::optional<QString>(QStringLiteral("Beta gamma")));
        // The user shortened the field while the request ran.
        own.field->setProperty("text", QStringLiteral("Alpha."));
        capture->replaceSelectedText(QStringLiteral("Delta"));
        QCOMPARE(own.field->property("text").toString(), QStringLiteral("Alpha."));
    }
};

// QTEST_MAIN supplies main and the application object that the QML window, the focus checks and
// QTest's event-loop waits depend on.
QTEST_MAIN(TestCapture)
#include "tst_capture.moc"
