#include "startup.h"

#include <buildconfig.h>

#include <QApplication>
#include <QByteArray>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <utility>

namespace Startup {

std::optional<int> answerCommandLine(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--help" || argument == "-h") {
            std::printf("Usage: %s [--help] [--version]\n\n"
                        "%s lives in the system tray. Select text in any application and press\n"
                        "Ctrl+Alt+F to fix typos, Ctrl+Alt+R to rephrase, or Ctrl+Alt+O for the prompt\n"
                        "menu (the keys can be changed in Settings). Started while it already runs,\n"
                        "it opens the running copy's Settings window instead.\n",
                        BuildConfig::kAppId, BuildConfig::kDisplayName);
            return 0;
        }
        if (argument == "--version" || argument == "-v") {
            std::printf("%s %s\n", BuildConfig::kDisplayName, BuildConfig::kShortVersion);
            return 0;
        }
    }
    return std::nullopt;
}

void preferX11()
{
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && qEnvironmentVariableIsSet("DISPLAY")
        && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

void setApplicationIdentity()
{
    QApplication::setApplicationName(QString::fromLatin1(BuildConfig::kAppId));
    QApplication::setOrganizationName(QString::fromLatin1(BuildConfig::kOrganization));
    QApplication::setApplicationDisplayName(QString::fromLatin1(BuildConfig::kDisplayName));
    QApplication::setApplicationVersion(QString::fromLatin1(BuildConfig::kShortVersion));
    QApplication::setDesktopFileName(QString::fromLatin1(BuildConfig::kAppId));
    // A tray program: closing its last window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
}

void whenTrayIconShown(QObject *context, std::function<void()> then)
{
    // Without a tray there is nothing to wait for.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        then();
        return;
    }
    // An XEmbed tray paints the icon through a widget of Qt's own; once its
    // first paint is done, the icon is on screen. A StatusNotifierItem host
    // draws it itself: the next turn will do. A tray that never embeds the
    // icon must not keep the program away for long.
    QWidget *icon = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QSystemTrayIconSys"))
            icon = widget;
    }
    auto done = std::make_shared<std::function<void()>>(std::move(then));
    auto once = [done] {
        if (auto pending = std::exchange(*done, nullptr))
            pending();
    };
    QTimer::singleShot(icon ? 1000 : 0, context, once);
    if (!icon)
        return;
    class FirstPaint : public QObject
    {
    public:
        FirstPaint(QObject *parent, std::function<void()> then) : QObject(parent), m_then(std::move(then)) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            // Queued: the paint is on screen once the backing store is flushed.
            if (event->type() == QEvent::Paint && m_then) {
                QTimer::singleShot(0, parent(), std::exchange(m_then, nullptr));
                deleteLater();
            }
            return false;
        }

    private:
        std::function<void()> m_then;
    };
    icon->installEventFilter(new FirstPaint(context, once));
}

} // namespace Startup
