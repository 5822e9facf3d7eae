#include "app/DesktopModule.h"
#include "app/ProcessHardening.h"
#include "app/TrayApplication.h"
#include "cli/InstanceRequest.h"
#include "common/ProcessEnd.h"
#include "common/UnixSignalBridge.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <string_view>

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
    // A desktop's shortcut runs these at every press: the running instance is asked at once,
    // without loading the rest of the program.
    if (argc == 2) {
        const std::string_view command = argv[1];
        if (command == "toggle" || command == "settings") {
            QCoreApplication app(argc, argv);
            const int status = dixo::cli::askRunningInstance(command == "toggle" ? &dixo::SingleInstance::requestToggle
                                                                                 : &dixo::SingleInstance::requestShowSettings);
            // With nothing else loaded the process would end so fast that Qt's bus thread can
            // still be reading a message while the type registry is destroyed (it then warns
            // of invalid types); nothing is left to tear down.
            dixo::endProcessNow(status);
        }
    }
    dixo::DesktopModule module;
    // A command ("dixo stats", "dixo record", ...) runs and ends; no arguments start the tray.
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
