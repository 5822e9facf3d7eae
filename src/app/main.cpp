#include "app/DesktopModule.h"
#include "app/ProcessHardening.h"
#include "app/TrayApplication.h"
#include "common/UnixSignalBridge.h"

#include <csignal>
#include <cstdio>

namespace {

int cannotStart(const dixo::DesktopModule &module)
{
    std::fprintf(stderr, "%s\n", module.error().c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Before anything holds a token.
    dixo::hardenProcess();
    dixo::DesktopModule module;
    // A command ("dixo toggle", "dixo stats", ...) runs and ends; no arguments start the tray.
    if (argc > 1)
        return module.load() ? module.runCommandLine(argc, argv) : cannotStart(module);
    if (!module.find())
        return cannotStart(module);
    // Logout, shutdown and Ctrl+C end the tray app like its menu does: a recording is closed.
    dixo::UnixSignalBridge::quitApplicationOn({SIGTERM, SIGHUP, SIGINT});
    const dixo::DesktopStarter desktop{
        [&module] { return module.load(); },
        [&module](dixo::TrayStart &start) -> std::unique_ptr<QObject> {
            if (!module.load()) {
                cannotStart(module);
                return nullptr;
            }
            return module.startTray(start);
        }};
    return dixo::runTrayApplication(argc, argv, desktop);
}
