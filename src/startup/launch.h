#pragma once

#include "instancelock.h"

#include <QSystemTrayIcon>

#include <memory>

// What the launcher settled before it loaded the program module: the lock
// it took and the tray icon it put on screen, both handed to the program.
struct Launch
{
    // Held or unchecked; untried when the program is to take it itself.
    InstanceLock lock;
    // Shown and painted; null when the program makes its own.
    std::unique_ptr<QSystemTrayIcon> statusItem;
};

// The program module, loaded by the launcher from beside itself once the
// icon is on screen: everything but the icon, with the libraries it needs.
namespace ProgramModule {

constexpr const char *kFileName = "wuggit-program.so";
constexpr const char *kRunSymbol = "wuggitRunProgram";
// Runs the program in the application object the launcher made; the exit status.
using RunFunction = int (*)(int &argc, char **argv, Launch &launch);

} // namespace ProgramModule
