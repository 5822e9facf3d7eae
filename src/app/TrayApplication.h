#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace dixo {

struct TrayStart;

// The rest of the program: `load` brings its code in (on a thread of its own), then `start`
// builds it around the announced icon on the main thread, or says why it cannot; what
// `start` returns is ended before the application object, and null ends the program.
struct DesktopStarter
{
    std::function<bool()> load;
    std::function<std::unique_ptr<QObject>(TrayStart &)> start;
};

// `dixo` without arguments: the tray application, one per user session. A second start
// asks the running one to show its settings window and ends. Only Qt Widgets and D-Bus are
// needed until the icon is announced; the rest is loaded while the tray host reads the icon.
int runTrayApplication(int argc, char **argv, const DesktopStarter &desktop);

} // namespace dixo
