#pragma once

// The window router as a recorder, for tests of what asks it to open
// windows and show toasts; it shows nothing. Header-only: include it only
// from tests that link the core library.

#include <approuting.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <utility>

class RecordingRouter : public AppRouting
{
public:
    struct Toast
    {
        QString message;
        std::function<void()> onTap;
        std::chrono::milliseconds duration;
    };

    // Each call's name goes to `sink` too, when there is one, so that the
    // order against other recorders shows.
    explicit RecordingRouter(QStringList *sink = nullptr) : log(sink) {}

    QSystemTrayIcon *statusItem() const override { return item; }
    void setStatusItem(QSystemTrayIcon *i) override { item = i; }
    void openSettingsWindow() override
    {
        ++settingsOpened;
        note(QStringLiteral("openSettingsWindow"));
    }
    void toggleFloatingMenuWindow() override
    {
        ++menuToggled;
        note(QStringLiteral("toggleFloatingMenuWindow"));
        if (onToggle)
            onToggle();
    }
    void openOnboardingWindow() override { note(QStringLiteral("openOnboardingWindow")); }
    void showToast(const QString &message, std::function<void()> onTap, std::chrono::milliseconds duration) override
    {
        note(QStringLiteral("showToast"));
        toasts.append({message, std::move(onTap), duration});
    }
    void closeOnboardingWindow() override { note(QStringLiteral("closeOnboardingWindow")); }

    QStringList messages() const
    {
        QStringList out;
        for (const auto &t : toasts)
            out << t.message;
        return out;
    }

    QStringList *log;
    QSystemTrayIcon *item = nullptr;
    QList<Toast> toasts;
    int settingsOpened = 0, menuToggled = 0;
    // Runs inside each toggle, as the real menu's focus change would.
    std::function<void()> onToggle;

private:
    void note(const QString &call)
    {
        if (log)
            *log << call;
    }
};
