// The entry points of the library that `dixo` loads (see DesktopModule): everything else in it
// stays hidden and bound inside.

#include "app/DesktopStart.h"
#include "app/TrayStart.h"
#include "cli/CommandLine.h"
#include "common/LeakCheckRoots.h"

#define DIXO_ENTRY extern "C" __attribute__((visibility("default")))

DIXO_ENTRY int dixo_desktop_command_line(int argc, char **argv)
{
    dixo::scanScriptHeapsInLeakCheck();
    return dixo::cli::runCommandLine(argc, argv);
}

DIXO_ENTRY QObject *dixo_desktop_start_tray(dixo::TrayStart *start)
{
    dixo::scanScriptHeapsInLeakCheck();
    return dixo::startDesktop(*start).release();
}
