/*
 * Sends one text, from the argument or standard input, to the chosen improver and prints the
 * answer. Options and text may come in any order, and everything is validated before the improver
 * is chosen. Errors thrown while improving become a message on standard error and exit code 1.
 */
#include "cli/CliCommand.h"
#include "cli/TerminalInput.h"
#include "common/Error.h"
#include "service/AuthService.h"
#include "dictation/ProviderSelection.h"
#include "service/TextImprover.h"

namespace dixo::cli {

QCoro::Task<int> runImprove(QStringList args)
{
    QString mode = QStringLiteral("text");
    int creativity = 3;
    // Unset means no text argument was seen, which differs from an empty one: unset reads standard
    // input, while "" ends in the usage error below.
    std::optional<QString> text;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == u"--mode" || arg == u"--creativity") {
            if (i + 1 >= args.size())
                co_return usageError(arg + QStringLiteral(" needs a value"));
            const QString value = args.at(++i);
            if (arg == u"--mode") {
                if (value != u"text" && value != u"prompt")
                    co_return usageError(QStringLiteral("--mode is text or prompt"));
                mode = value;
            } else {
                bool ok = false;
                creativity = value.toInt(&ok);
                if (!ok || creativity < 1 || creativity > 5)
                    co_return usageError(QStringLiteral("--creativity is a whole number from 1 to 5"));
            }
        } else if (text) {
            co_return usageError(QStringLiteral("give one text (quote it) or - for standard input"));
        } else {
            text = arg;
        }
    }
    if (!text || *text == u"-")
        text = readAll();
    // Catches blank input from either source before a request is made; the text itself is sent
    // untrimmed.
    if (text->trimmed().isEmpty())
        co_return usageError(QStringLiteral("there is no text to improve"));

    const ImproverChoice choice = chooseImprover(AuthService::shared());
    try {
        printOut(co_await choice.improver->improve(*text, creativity, mode));
    } catch (const Error &error) {
        co_return failure(error.description());
    }
    co_return kExitOk;
}

} // namespace dixo::cli
