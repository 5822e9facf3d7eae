#include "cli/CommandLine.h"

int main(int argc, char **argv)
{
    return dixo::cli::runCommandLine(argc, argv);
}
