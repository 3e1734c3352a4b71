#pragma once

#include <Qt>

#include <chrono>

class KeyboardEventSimulating
{
public:
    virtual ~KeyboardEventSimulating() = default;

    virtual void simulateCopy() = 0;
    virtual void simulatePaste() = 0;
    // Extends the selection from the caret to the start of its paragraph.
    virtual void simulateSelectParagraphBackward() = 0;
    // Extends the selection from the caret to the end of its line.
    virtual void simulateSelectToLineEnd() = 0;
    // Terminals: Ctrl+C there interrupts the running command.
    virtual void simulateTerminalCopy() = 0;
    virtual void simulateTerminalPaste() = 0;
    // Pastes the PRIMARY selection (terminals without a clipboard chord).
    virtual void simulatePasteSelection() = 0;
};

// Synthetic keystrokes to the application in front. They are only posted:
// the caller waits for what it needs to see (a new clipboard owner after a
// copy, the answer taken after a paste), since that ends sooner than any
// fixed pause, and an application handles its keys in order.
class KeyboardEventSimulator : public KeyboardEventSimulating
{
public:
    // The pause where nothing shows that the keystroke was handled. It runs
    // the event loop: while we own the clipboard we have to answer the
    // application that pastes from it.
    static constexpr std::chrono::milliseconds kSettleTime{200};

    void simulateCopy() override;
    void simulatePaste() override;
    void simulateSelectParagraphBackward() override;
    void simulateSelectToLineEnd() override;
    void simulateTerminalCopy() override;
    void simulateTerminalPaste() override;
    void simulatePasteSelection() override;

    // Control plus the key (the desktop's copy and paste modifier).
    void postCommandKeyPress(Qt::Key key);

    static void settle(std::chrono::milliseconds time = kSettleTime);
};
