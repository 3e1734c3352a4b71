#pragma once

// The shortcuts as a stream the test sends to. Header-only: include it only
// from tests that link the core library.

#include <hotkeylistener.h>
#include <streams.h>

struct TestHotkeys : HotkeyListening
{
    streams::AnyPublisher<TriggeredKeyboardShortcut> hotkeyPublisher() const override
    {
        return subject.eraseToAnyPublisher();
    }
    streams::PassthroughSubject<TriggeredKeyboardShortcut> subject;
};
