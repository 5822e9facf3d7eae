#pragma once

namespace dixo::cli {

// Runs `dixo <command> ...`; returns the process exit code.
int runCommandLine(int argc, char **argv);

} // namespace dixo::cli
