#pragma once

#include <functional>
#include <optional>

class QObject;

namespace Startup {

// --help and --version, answered before anything starts (no display
// needed); the exit status, or none to start the program.
std::optional<int> answerCommandLine(int argc, char **argv);

// Global shortcuts, synthetic keys and the active window are X11 matters:
// on a Wayland session the program runs through XWayland. Before the
// application object is made.
void preferX11();

// Names, version and desktop file of the application object; the lock, the
// preferences and the keyring items are named after them.
void setApplicationIdentity();

// Calls then once the tray icon is on screen, or at once without a tray.
void whenTrayIconShown(QObject *context, std::function<void()> then);

} // namespace Startup
