#include "mendoraapp.h"

#include "appdelegate.h"
#include "registerallservices.h"

#include <platform.h>
#include <resolver.h>
#include <startup.h>

#include <menubarcontroller.h>

#include <QTimer>

MendoraApp::MendoraApp(int &argc, char **argv, Launch launch)
{
    // The launcher has made it already, to show the icon first.
    if (!QCoreApplication::instance()) {
        Startup::preferX11();
        m_application = std::make_unique<QApplication>(argc, argv);
        Startup::setApplicationIdentity();
    }

    // A second tray icon, analytics queue and set of grabs helps nobody.
    const auto openSettings = [this] { this->openSettings(); };
    if (launch.lock.state() == InstanceLock::State::untried) {
        if (!m_singleInstance.acquire(openSettings)) {
            m_anotherCopyRuns = true;
            return;
        }
    } else {
        m_singleInstance.adopt(std::move(launch.lock), openSettings);
    }

    platform::quitOnTerminationSignals(*qApp);
    // Asked now, answered by the time the worker checks it after the icon.
    platform::prefetchSyntheticEventSupport();

    Resolver::main().setRegistrationRoutine(registerAllServices);
    m_appDelegate = std::make_unique<AppDelegate>(std::move(launch.statusItem));

    QTimer::singleShot(0, m_appDelegate.get(), [this] { m_appDelegate->applicationDidFinishLaunching(); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_appDelegate.get(),
                     [this] { m_appDelegate->applicationWillTerminate(); });
}

MendoraApp::~MendoraApp()
{
    m_appDelegate.reset();
    // Services go before the application object they may still use.
    Resolver::main().reset();
}

int MendoraApp::exec()
{
    if (m_anotherCopyRuns)
        return 0;
    return QApplication::exec();
}

void MendoraApp::openSettings()
{
    if (MenuBarController *controller = m_appDelegate->menuBarController()) {
        controller->showSettings();
        return;
    }
    // Asked while still starting: once the tray is up.
    QObject::connect(m_appDelegate.get(), &AppDelegate::didFinishLaunching, m_appDelegate.get(),
                     [this] { openSettings(); }, Qt::SingleShotConnection);
}
