#include "appdelegate.h"

#include <crashreporter.h>
#include <menubarcontroller.h>

#include <QSystemTrayIcon>

AppDelegate::AppDelegate(std::unique_ptr<QSystemTrayIcon> statusItem, QObject *parent)
    : QObject(parent), m_launchStatusItem(std::move(statusItem))
{
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    // The controller brings up the status item and, once it is shown,
    // through the worker, the whole text-action pipeline.
    if (m_menuBarController)
        return;
    m_menuBarController = std::make_unique<MenuBarController>(std::move(m_launchStatusItem));
    const auto launched = [this] {
        // Reports of an earlier crash are read and sent once the icon is up.
        CrashReporter::sendPendingReports();
        Q_EMIT didFinishLaunching();
    };
    if (m_menuBarController->isReady())
        launched();
    else
        connect(m_menuBarController.get(), &MenuBarController::ready, this, launched, Qt::SingleShotConnection);
}

MenuBarController *AppDelegate::menuBarController() const
{
    return m_menuBarController && m_menuBarController->isReady() ? m_menuBarController.get() : nullptr;
}

void AppDelegate::applicationWillTerminate() {}
