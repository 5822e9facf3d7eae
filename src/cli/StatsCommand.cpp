/*
 * Prints the account's word counts for the week and in total; both are fetched before anything is
 * printed, so a failure leaves standard output empty.
 */
#include "cli/CliCommand.h"
#include "common/Error.h"
#include "service/AuthService.h"

namespace dixo::cli {

QCoro::Task<int> runStats(QStringList args)
{
    if (!args.isEmpty())
        co_return usageError(QStringLiteral("\"stats\" takes no arguments"));
    AuthService &auth = AuthService::shared();
    // Tested before the request, so a user without a session gets this plain reason and no request
    // is made.
    if (!auth.accessToken())
        co_return failure(QStringLiteral("No has iniciado sesión."));
    // Statistics that could not be had are a failure here, never "0 palabras".
    WordStats stats;
    try {
        stats = co_await auth.loadWordStats();
    } catch (const Error &error) {
        co_return failure(QStringLiteral("No se pudieron obtener las estadísticas: ") + error.description());
    }
    printOut(QStringLiteral("Esta semana: %1 palabras").arg(stats.week));
    printOut(QStringLiteral("Total: %1 palabras").arg(stats.total));
    co_return kExitOk;
}

} // namespace dixo::cli
