#include "textextractor.h"

#include "accessibilityhandler.h"
#include "clipboardaccessor.h"
#include "keyboardeventsimulator.h"
#include "textsegments.h"

#include <platform.h>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QInputMethodQueryEvent>

namespace {

// GTK hands some formats out with CRLF line ends.
QString withPlainLineEnds(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Editors built on KDE's text editor (KWrite, Kate, KDevelop), like several
// code editors, copy the whole current line with its line break on Ctrl+C
// when nothing is selected. GTK 3 and 4, Qt, KDE's editor, Firefox, Chromium
// and Electron all claim PRIMARY with the text of a selection as it is made,
// so a copy ending in a line break is the selection only when the
// application holds PRIMARY with that same text; otherwise it is such a line
// copy, and the span up to the caret is taken instead. A copy without a
// trailing line break stays a selection whatever PRIMARY holds: Qt keeps
// PRIMARY after its selection collapses, and rich text may read differently
// there. Tried on mousepad, gedit, FeatherPad and KWrite.
bool isLineCopy(const QString &copied, const std::optional<QString> &primary)
{
    if (!copied.endsWith(u'\n'))
        return false;
    return !primary || withPlainLineEnds(*primary) != copied;
}

} // namespace

TextExtractor::TextExtractor() = default;
TextExtractor::~TextExtractor() = default;

bool TextExtractor::ownApplicationIsInFront()
{
    return platform::frontmostApplicationIdentifier() == platform::ownApplicationIdentifier();
}

quint32 TextExtractor::otherApplicationWindowInFront() const
{
    return ownApplicationIsInFront() ? 0 : platform::activeWindow();
}

std::optional<QString> TextExtractor::extractSelectedText()
{
    // What the user had copied comes back once the copy has been read.
    clipboardAccessor->save();
    // An empty clipboard first, so a stale one is never taken for a copy.
    resetCapture();
    m_watch.reset();
    std::optional<QString> text;
    if (ownApplicationIsInFront()) {
        m_source = Source{true, QGuiApplication::focusObject(), 0, platform::TextTransfer::Clipboard};
        text = extractFromOwnInput();
    } else {
        const quint32 window = platform::activeWindow();
        m_source = Source{false, nullptr, window,
                          platform::textTransferFor(window ? platform::applicationIdentifier(window) : std::nullopt)};
        m_watch = platform::SelectionWatch::open();
        text = extractFromOtherApplication();
    }
    clipboardAccessor->restore();
    if (m_watch) {
        // From here on a change is the user's: what our keys caused has
        // all been taken in.
        m_watch->sync();
        m_primaryChangesAtCapture = m_watch->ownerChanges(platform::Selection::Primary);
        m_pressesAtCapture = m_watch->presses();
    }
    return text;
}

bool TextExtractor::sourceIsInFront() const
{
    if (!m_source)
        return false;
    if (m_source->ownField)
        return ownApplicationIsInFront() && m_source->field && QGuiApplication::focusObject() == m_source->field;
    return !ownApplicationIsInFront() && platform::activeWindow() == m_source->window;
}

std::optional<QString> TextExtractor::copy(Extend extend, bool selectionKnown)
{
    using platform::Selection;
    const int copiesBefore = m_watch ? m_watch->ownerChanges(Selection::Clipboard) : 0;
    const int selectionsBefore = m_watch ? m_watch->ownerChanges(Selection::Primary) : 0;
    // Shift+Home and the copy go out together: the application handles its
    // keys in order, so the copy takes what Shift+Home selected.
    if (extend == Extend::toLineStart)
        keyboardEventSimulator->simulateSelectParagraphBackward();
    else if (extend == Extend::toLineEnd)
        keyboardEventSimulator->simulateSelectToLineEnd();
    if (m_source->transfer == platform::TextTransfer::TerminalClipboard)
        keyboardEventSimulator->simulateTerminalCopy();
    else
        keyboardEventSimulator->simulateCopy();
    if (!m_watch) {
        KeyboardEventSimulator::settle();
        return clipboardAccessor->readString();
    }
    // The copy has been handled once the clipboard has a new owner; we
    // emptied it before. With no selection no owner comes, so the wait ends
    // after the usual pause; a selection known to be there (held before, or
    // claimed after Shift+Home) may take longer to copy, and waiting for it
    // keeps a late copy from being taken for the fallback's.
    const QDeadlineTimer pause(KeyboardEventSimulator::kSettleTime);
    const QDeadlineTimer longest(kSelectionCopyWait);
    const auto copied = [&] {
        return m_watch->ownerChanges(Selection::Clipboard) > copiesBefore && m_watch->owner(Selection::Clipboard);
    };
    if (!m_watch->waitUntil(copied, pause)) {
        const bool selected = selectionKnown
            || (m_watch->ownerChanges(Selection::Primary) > selectionsBefore && m_watch->owner(Selection::Primary));
        if (!selected || !m_watch->waitUntil(copied, longest))
            return std::nullopt;
    }
    std::optional<QString> text = clipboardAccessor->readString();
    // Something was copied, yet no text came (an owner that never hands
    // it over, or no text in it): there is a selection all the same.
    m_copyGaveNoText = !text;
    return text;
}

std::optional<QString> TextExtractor::extractFromOtherApplication()
{
    // What the application holds in PRIMARY is its selection, or one it had.
    std::optional<QString> primary;
    if (platform::primarySelectionOwnedBy(m_source->window))
        primary = clipboardAccessor->readPrimaryString();
    const bool selectionKnown = primary && !primary->isEmpty();
    std::optional<QString> copied;
    bool lineCopied = false;
    std::optional<QString> copied0; // what a copy that looked like a whole line gave
    m_copyGaveNoText = false;
    if (m_source->transfer == platform::TextTransfer::PrimarySelection) {
        // What the terminal shows selected is its PRIMARY selection; one
        // owned by another window is someone else's old selection.
        copied = primary;
    } else {
        copied = copy(Extend::nothing, selectionKnown);
        if (copied && m_source->transfer == platform::TextTransfer::Clipboard && isLineCopy(*copied, primary)) {
            lineCopied = true;
            copied0 = std::exchange(copied, std::nullopt);
        }
    }
    if (copied && !copied->isEmpty()) {
        currentSelection = copied;
        currentInput = copied;
        return currentInput;
    }
    // In a terminal nothing extends a selection: the keys would reach the
    // shell or the running command.
    if (m_source->transfer != platform::TextTransfer::Clipboard || m_copyGaveNoText)
        return std::nullopt;

    // Nothing selected: take the paragraph up to the caret.
    std::optional<QString> again = copy(Extend::toLineStart, false);
    if (lineCopied && again == copied0) {
        // Shift+Home changed nothing. Either KDE's editor left the caret at
        // the start of the line it copied whole (where it was is lost; the
        // whole line is the span before a caret at its end, where it mostly
        // is), or a selection of whole lines that PRIMARY does not show (Qt
        // claims it only for mouse selections) ends at a line start. Shift+End
        // tells them apart: it selects just that line in the first case; in
        // the second Shift+Home puts the caret back and the copy stands.
        again = copy(Extend::toLineEnd, false);
        if (again != QStringView(*copied0).chopped(1).toString()) {
            keyboardEventSimulator->simulateSelectParagraphBackward();
            again = copied0;
        }
    }
    if (again && !again->isEmpty() && !splitIntoSentences(*again).isEmpty()) {
        currentSelection = again;
        currentInput = again;
    }
    return currentInput;
}

std::optional<QString> TextExtractor::extractFromOwnInput()
{
    // A field that asks the input method to keep its text to itself (the
    // sign-in form's) is never sent anywhere.
    if (QObject *focus = QGuiApplication::focusObject()) {
        QInputMethodQueryEvent query(Qt::ImHints);
        QCoreApplication::sendEvent(focus, &query);
        if (query.value(Qt::ImHints).toInt() & Qt::ImhSensitiveData)
            return std::nullopt;
    }
    const auto element = accessibilityHandler->focusedElement();
    const auto selected = element && element->value() ? element->selectedText() : std::nullopt;
    if (selected && !selected->isEmpty()) {
        currentSelection = selected;
        currentInput = selected;
    } else {
        currentSelection = element ? element->value() : std::nullopt;
        keyboardEventSimulator->simulateSelectParagraphBackward();
        // Our own field shows nothing to wait for here.
        KeyboardEventSimulator::settle();
        if (currentSelection && !currentSelection->isEmpty()) {
            const QStringList sentences = splitIntoSentences(*currentSelection);
            if (!sentences.isEmpty())
                currentInput = sentences.last();
        }
    }
    if (currentInput)
        accessibilityHandler->updateActiveInputRange(*currentInput);
    return currentInput;
}

bool TextExtractor::workedOnSinceCapture()
{
    // Counted: presses of keys and buttons (any device: we post nothing
    // between capture and write-back, so none is ours), and a new owner of
    // PRIMARY whose text is no longer what was captured. A paste replaces
    // the application's selection, so a changed selection is exactly when
    // it would land on the wrong text; a press catches what leaves PRIMARY
    // alone (Qt keeps it when a click collapses the selection). Only
    // counted, never recorded. Some applications claim PRIMARY again for
    // the same selection, hence the text is compared.
    if (!m_watch)
        return false;
    m_watch->sync();
    if (m_watch->presses() > m_pressesAtCapture)
        return true;
    if (m_watch->ownerChanges(platform::Selection::Primary) == m_primaryChangesAtCapture)
        return false;
    if (!platform::primarySelectionOwnedBy(m_source->window))
        return true;
    const std::optional<QString> now = clipboardAccessor->readPrimaryString();
    return !now || !currentSelection || withPlainLineEnds(*now) != *currentSelection;
}

bool TextExtractor::replaceSelectedText(const QString &text)
{
    // The user moved on while the answer was on its way: writing it into
    // whatever is in front now would put it where it does not belong.
    if (!sourceIsInFront()) {
        m_notWritten = NotWritten::windowLeft;
        forgetCapture();
        return false;
    }
    if (!m_source->ownField && workedOnSinceCapture()) {
        m_notWritten = NotWritten::workedOn;
        forgetCapture();
        return false;
    }
    if (m_source->ownField) {
        accessibilityHandler->replaceSelectedText(text);
    } else if (!currentInput && !currentSelection) {
        paste(text);
    } else if (currentInput && currentSelection) {
        if (*currentInput == *currentSelection) {
            paste(text);
        } else if (const auto at = TextSegments::firstOccurrence(*currentSelection, *currentInput)) {
            QString replaced = *currentSelection;
            replaced.replace(*at, currentInput->size(), text);
            paste(replaced);
        }
    }
    // Only one of the two captured: nothing sensible to paste.
    forgetCapture();
    return true;
}

void TextExtractor::forgetCapture()
{
    currentInput.reset();
    currentSelection.reset();
    m_source.reset();
    m_watch.reset();
}

void TextExtractor::paste(const QString &pasted)
{
    QString text = pasted;
    if (m_source->transfer != platform::TextTransfer::Clipboard) {
        // A terminal pastes into the running command's input, or queues it
        // for the shell: a trailing line break there would run it.
        while (text.endsWith(u'\n') || text.endsWith(u'\r'))
            text.chop(1);
    }
    if (m_source->transfer == platform::TextTransfer::PrimarySelection) {
        // The terminal pastes PRIMARY on Shift+Insert; we keep owning it, so
        // the clipboard is not touched at all.
        clipboardAccessor->writePrimaryString(text);
        keyboardEventSimulator->simulatePasteSelection();
        // Handled once the terminal has asked for the text.
        clipboardAccessor->waitForHandOver(KeyboardEventSimulator::kSettleTime);
        return;
    }
    clipboardAccessor->save();
    clipboardAccessor->writeString(text);
    if (m_source->transfer == platform::TextTransfer::TerminalClipboard)
        keyboardEventSimulator->simulateTerminalPaste();
    else
        keyboardEventSimulator->simulatePaste();
    // The paste has been handled once the application took the answer:
    // restoring waits for that.
    clipboardAccessor->restore();
}

void TextExtractor::resetCapture()
{
    currentInput.reset();
    currentSelection.reset();
    clipboardAccessor->clear();
}
