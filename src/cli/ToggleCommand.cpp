#include "cli/CliCommand.h"
#include "platform/SingleInstance.h"

namespace dixo::cli {

namespace {

int answer(const SingleInstance::Reply &reply)
{
    switch (reply.answer) {
    case SingleInstance::Answer::done:
        return kExitOk;
    case SingleInstance::Answer::notRunning:
        return failure(QStringLiteral("Dixo no está en ejecución."));
    case SingleInstance::Answer::failed:
        break;
    }
    return failure(QStringLiteral("No se pudo contactar con Dixo: ") + reply.message);
}

} // namespace

// For the desktop's own keyboard shortcuts, where the global hot key cannot be grabbed.
QCoro::Task<int> runToggle(QStringList args)
{
    if (!args.isEmpty())
        co_return usageError(QStringLiteral("\"toggle\" takes no arguments"));
    co_return answer(SingleInstance::requestToggle());
}

QCoro::Task<int> runSettings(QStringList args)
{
    if (!args.isEmpty())
        co_return usageError(QStringLiteral("\"settings\" takes no arguments"));
    co_return answer(SingleInstance::requestShowSettings());
}

} // namespace dixo::cli
