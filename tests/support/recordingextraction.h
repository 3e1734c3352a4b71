#pragma once

// The capture and write-back as a recorder. Header-only: include it only
// from tests that link the core library.

#include <textextractor.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

#include <optional>
#include <stdexcept>
#include <utility>

// Hands out the texts queued by the test (then `selection`) and records what
// is written back. Capture and write-back run the event loop for as long as
// the real ones do with their keystroke pauses, so whatever arrives
// meanwhile is delivered inside them, as it is on a desktop.
struct RecordingExtraction : TextExtraction
{
    std::optional<QString> extractSelectedText() override
    {
        ++captures;
        if (std::exchange(throwOnce, false))
            throw std::runtime_error("capture failed");
        const std::optional<QString> text = selections.isEmpty() ? selection : selections.takeFirst();
        capturing = true;
        QTest::qWait(pauseMs);
        capturing = false;
        return text;
    }
    bool replaceSelectedText(const QString &text) override
    {
        QTest::qWait(pauseMs);
        if (!sourceInFront)
            return false;
        written << text;
        return true;
    }
    void forgetCapture() override {}
    quint32 otherApplicationWindowInFront() const override { return front; }

    quint32 front = 0x400001;
    QList<std::optional<QString>> selections;
    std::optional<QString> selection;
    int pauseMs = 0;
    bool capturing = false;
    bool sourceInFront = true;
    bool throwOnce = false;
    int captures = 0;
    QStringList written;
};
