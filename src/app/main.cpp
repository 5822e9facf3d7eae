#include "app/TrayApplication.h"
#include "cli/CommandLine.h"

int main(int argc, char **argv)
{
    // A command ("dixo toggle", "dixo stats", ...) runs and ends; no arguments start the tray.
    if (argc > 1)
        return dixo::cli::runCommandLine(argc, argv);
    return dixo::runTrayApplication(argc, argv);
}
