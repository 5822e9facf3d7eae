#include "cli/CliCommand.h"
#include "cli/InstanceRequest.h"

namespace dixo::cli {

// For the desktop's own keyboard shortcuts, where the global hot key cannot be grabbed.
QCoro::Task<int> runToggle(QStringList args)
{
    if (!args.isEmpty())
        co_return usageError(QStringLiteral("\"toggle\" takes no arguments"));
    co_return askRunningInstance(&SingleInstance::requestToggle);
}

QCoro::Task<int> runSettings(QStringList args)
{
    if (!args.isEmpty())
        co_return usageError(QStringLiteral("\"settings\" takes no arguments"));
    co_return askRunningInstance(&SingleInstance::requestShowSettings);
}

} // namespace dixo::cli
