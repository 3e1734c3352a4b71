// The program's entry. It puts the tray icon on screen first, with Qt
// Widgets alone, then loads the program module beside it, which brings the
// rest of the program and the libraries it needs (Qt Network, the keyring,
// the X11 extensions...). The user waits for the icon, not for them.
#include <launch.h>
#include <startup.h>

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QImageReader>
#include <QLibrary>
#include <QPixmap>

#include <cstdio>

namespace {

std::unique_ptr<QSystemTrayIcon> showIdleIcon()
{
    // Read as PNG by name: guessing the format would load every image plugin.
    QImageReader reader(QStringLiteral(":/launch/menuBarIcon.png"), "png");
    reader.setAutoDetectImageFormat(false);
    auto icon = std::make_unique<QSystemTrayIcon>(QIcon(QPixmap::fromImage(reader.read())));
    icon->show();
    return icon;
}

ProgramModule::RunFunction loadProgram()
{
    // Never unloaded. Its symbols are global: the windows module, loaded
    // later, takes the program's libraries from it.
    QLibrary library(QCoreApplication::applicationDirPath() + u'/' + QLatin1String(ProgramModule::kFileName));
    library.setLoadHints(QLibrary::PreventUnloadHint | QLibrary::ResolveAllSymbolsHint
                         | QLibrary::ExportExternalSymbolsHint);
    auto run = reinterpret_cast<ProgramModule::RunFunction>(library.resolve(ProgramModule::kRunSymbol));
    if (!run)
        std::fprintf(stderr, "Cannot load the program: %s\n", qPrintable(library.errorString()));
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    if (const auto status = Startup::answerCommandLine(argc, argv))
        return *status;
    Startup::preferX11();
    QApplication application(argc, argv);
    Startup::setApplicationIdentity();

    Launch launch;
    // A copy that finds another running shows no icon: the program asks
    // the running one to open its settings and ends.
    if (launch.lock.take() != InstanceLock::State::busy) {
        launch.statusItem = showIdleIcon();
        QEventLoop untilShown;
        bool shown = false;
        Startup::whenTrayIconShown(&untilShown, [&] {
            shown = true;
            untilShown.quit();
        });
        if (!shown)
            untilShown.exec();
        // Qt sends the painted image out when the loop next turns, which is
        // after the module has loaded: out with it now.
        QGuiApplication::sync();
    } else {
        launch.lock.release();
    }

    const ProgramModule::RunFunction run = loadProgram();
    return run ? run(argc, argv, launch) : 1;
}
