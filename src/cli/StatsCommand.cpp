#include "cli/CliCommand.h"
#include "service/AuthService.h"

namespace dixo::cli {

QCoro::Task<int> runStats(QStringList args)
{
    if (!args.isEmpty())
        co_return usageError(QStringLiteral("\"stats\" takes no arguments"));
    AuthService &auth = AuthService::shared();
    if (!auth.accessToken())
        co_return failure(QStringLiteral("No has iniciado sesión."));
    const WordStats stats = co_await auth.fetchWordStats();
    printOut(QStringLiteral("Esta semana: %1 palabras").arg(stats.week));
    printOut(QStringLiteral("Total: %1 palabras").arg(stats.total));
    co_return kExitOk;
}

} // namespace dixo::cli
