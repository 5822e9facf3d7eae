/*
 * Transcribes the one audio file named on the command line: it checks the argument count, picks a
 * provider, awaits the text and prints it. Without a provider, or when an Error is thrown, it
 * returns through failure() with the reason.
 */
#include "cli/CliCommand.h"
#include "common/Error.h"
#include "dictation/ProviderSelection.h"
#include "service/AuthService.h"
#include "transcription/TranscriptionProvider.h"

namespace dixo::cli {

QCoro::Task<int> runTranscribe(QStringList args)
{
    if (args.size() != 1)
        co_return usageError(QStringLiteral("usage: dixo transcribe FILE.wav"));
    const ProviderChoice choice = chooseProvider(AuthService::shared());
    if (!choice.provider)
        co_return failure(choice.unavailable);
    const auto &provider = choice.provider;
    try {
        const QString text = co_await provider->transcribe(args.first());
        printOut(text);
    } catch (const Error &error) {
        co_return failure(error.description());
    }
    co_return kExitOk;
}

} // namespace dixo::cli
