#pragma once

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <span>

namespace dixo::cli {

// Exit codes of the command line.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;   // the operation failed; its description went to stderr
inline constexpr int kExitUsage = 2;     // bad usage; a one-line reason went to stderr

enum class AppKind { Core, Gui };

struct CliCommand
{
    const char *name;
    const char *synopsis;   // arguments, as shown in the usage text
    const char *summary;
    AppKind appKind;
    // Runs with the arguments after the command name; returns the exit code.
    QCoro::Task<int> (*run)(QStringList args);
};

// Every command of the `dixo` binary, in the order the usage text shows them.
std::span<const CliCommand> commands();

// Helpers shared by the commands.
void printOut(const QString &text);           // standard output, with a final newline
void printErr(const QString &text);           // standard error, with a final newline
int usageError(const QString &reason);        // prints the reason, returns kExitUsage
int failure(const QString &description);      // prints the description, returns kExitFailure

} // namespace dixo::cli
