#pragma once

#include <resolver.h>

#include <QPointer>
#include <QString>

#include <chrono>

#include <memory>
#include <optional>

namespace platform {
enum class TextTransfer;
class SelectionWatch;
}

class AccessibilityHandling;
class ClipboardAccess;
class KeyboardEventSimulating;

class TextExtraction
{
public:
    virtual ~TextExtraction() = default;

    // The text to send for the application in front, or none when there is nothing.
    virtual std::optional<QString> extractSelectedText() = 0;
    // Writes the answer in place of what was captured, then forgets the
    // capture. Writes nothing, and answers false, when the window or field
    // the text was taken from is no longer in front, or the user went on
    // working there.
    virtual bool replaceSelectedText(const QString &text) = 0;
    // Why the last replaceSelectedText wrote nothing.
    enum class NotWritten { windowLeft, workedOn };
    virtual NotWritten whyNotWritten() const { return NotWritten::windowLeft; }
    // Forgets the capture when no answer will be written back.
    virtual void forgetCapture() = 0;
    // Another application's window in front; 0 when ours is in front, or none.
    virtual quint32 otherApplicationWindowInFront() const { return 0; }
};

// Reads the selection of the application in front and writes answers back:
// in other applications by synthetic copy and paste through the clipboard,
// in this program through its focused text input.
class TextExtractor : public TextExtraction
{
public:
    TextExtractor();
    ~TextExtractor() override;

    std::optional<QString> extractSelectedText() override;
    bool replaceSelectedText(const QString &text) override;
    void forgetCapture() override;
    NotWritten whyNotWritten() const override { return m_notWritten; }
    quint32 otherApplicationWindowInFront() const override;

    // How long a copy may take to reach the clipboard where a selection is
    // known to be there (a busy application still gives it); where none is
    // seen, the pause after a keystroke (KeyboardEventSimulator::kSettleTime).
    static constexpr std::chrono::milliseconds kSelectionCopyWait{1000};

    // Forgets the capture and empties the clipboard.
    void resetCapture();

    // True when this program's own window is in front.
    static bool ownApplicationIsInFront();

    LazyInjected<ClipboardAccess> clipboardAccessor;
    Injected<KeyboardEventSimulating> keyboardEventSimulator;
    Injected<AccessibilityHandling> accessibilityHandler;
    // What is sent: the selection, the copied span, or the last sentence.
    std::optional<QString> currentInput;
    // What was captured: the selection, the copied span, or the whole value.
    std::optional<QString> currentSelection;

private:
    // Where the text was taken from; the answer goes there or nowhere.
    struct Source
    {
        bool ownField = false;
        QPointer<QObject> field; // ours: the focused input
        quint32 window = 0;      // another application's: its active window
        platform::TextTransfer transfer{}; // ours: the plain clipboard
    };
    bool sourceIsInFront() const;
    bool workedOnSinceCapture();

    std::optional<QString> extractFromOtherApplication();
    // Posts the copy, after extending the selection when asked, and reads
    // what it put on the clipboard; none when no copy came.
    enum class Extend { nothing, toLineStart, toLineEnd };
    std::optional<QString> copy(Extend extend, bool selectionKnown);
    std::optional<QString> extractFromOwnInput();
    void paste(const QString &text);

    std::optional<Source> m_source;
    // Another application's selections and the user's presses, from the
    // capture on; and what they were when the capture ended.
    std::unique_ptr<platform::SelectionWatch> m_watch;
    int m_primaryChangesAtCapture = 0;
    int m_pressesAtCapture = 0;
    bool m_copyGaveNoText = false;
    NotWritten m_notWritten = NotWritten::windowLeft;
};
