/*
 * Maps each editing action to a key chord posted through the platform layer: Control for copy and
 * paste, Control+Shift for terminals, Shift+Insert for PRIMARY. Nothing waits for the keys to be
 * handled; settle() pauses separately when the caller needs it.
 */
#include "keyboardeventsimulator.h"

#include <platform.h>

#include <QEventLoop>
#include <QTimer>

void KeyboardEventSimulator::simulateCopy()
{
    postCommandKeyPress(Qt::Key_C);
}

void KeyboardEventSimulator::simulatePaste()
{
    postCommandKeyPress(Qt::Key_V);
}

void KeyboardEventSimulator::simulateSelectParagraphBackward()
{
    platform::postSelectToParagraphStart();
}

void KeyboardEventSimulator::simulateSelectToLineEnd()
{
    platform::postKeyChord(Qt::ShiftModifier, Qt::Key_End);
}

void KeyboardEventSimulator::simulateTerminalCopy()
{
    platform::postKeyChord(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C);
}

void KeyboardEventSimulator::simulateTerminalPaste()
{
    platform::postKeyChord(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_V);
}

void KeyboardEventSimulator::simulatePasteSelection()
{
    platform::postKeyChord(Qt::ShiftModifier, Qt::Key_Insert);
}

void KeyboardEventSimulator::postCommandKeyPress(Qt::Key key)
{
    platform::postKeyChord(Qt::ControlModifier, key);
}

void KeyboardEventSimulator::settle(std::chrono::milliseconds time)
{
    // A local loop rather than a sleep, so events such as requests for clipboard data we own keep
    // being answered until the timer quits it.
    QEventLoop loop;
    QTimer::singleShot(time, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}
