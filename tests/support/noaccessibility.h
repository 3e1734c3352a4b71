#pragma once

// Accessibility with nothing focused and no permission to ask for, for tests
// whose capture is a recorder. Header-only: include it only from tests that
// link the core library.

#include <accessibilityhandler.h>

#include <QString>

#include <memory>

struct NoAccessibility : AccessibilityHandling
{
    std::shared_ptr<AccessibilityElement> focusedElement() override { return nullptr; }
    void requestAccessibilityPermission() override {}
    void updateActiveInputRange(const QString &) override {}
    void replaceSelectedText(const QString &) override {}
};
