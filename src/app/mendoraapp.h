#pragma once

#include "singleinstance.h"

#include <launch.h>

#include <QApplication>

#include <memory>

class AppDelegate;

// The application object: owns the delegate, and the Qt application unless
// the launcher made it. It declares no window; every window is made in code
// later.
class MendoraApp
{
public:
    // launch: what the launcher has settled already (the lock, the icon).
    MendoraApp(int &argc, char **argv, Launch launch = {});
    ~MendoraApp();

    // Runs the program; ends at once with 0 when another copy was running.
    int exec();
    AppDelegate *appDelegate() const { return m_appDelegate.get(); }

private:
    void openSettings();

    std::unique_ptr<QApplication> m_application;
    SingleInstance m_singleInstance;
    // Another copy runs and was asked to open its settings.
    bool m_anotherCopyRuns = false;
    std::unique_ptr<AppDelegate> m_appDelegate;
};
