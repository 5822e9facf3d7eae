#include "app/ProcessHardening.h"
#include "app/TrayApplication.h"
#include "cli/CommandLine.h"
#include "common/LeakCheckRoots.h"
#include "common/UnixSignalBridge.h"

#include <csignal>

int main(int argc, char **argv)
{
    // Before anything holds a token.
    dixo::hardenProcess();
    dixo::scanScriptHeapsInLeakCheck();
    // A command ("dixo toggle", "dixo stats", ...) runs and ends; no arguments start the tray.
    if (argc > 1)
        return dixo::cli::runCommandLine(argc, argv);
    // Logout, shutdown and Ctrl+C end the tray app like its menu does: a recording is closed.
    dixo::UnixSignalBridge::quitApplicationOn({SIGTERM, SIGHUP, SIGINT});
    return dixo::runTrayApplication(argc, argv);
}
