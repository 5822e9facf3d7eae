#include "cli/CliCommand.h"
#include "cli/TerminalInput.h"
#include "common/Error.h"
#include "service/AuthService.h"

namespace dixo::cli {

namespace {

QCoro::Task<int> signIn(bool registering, QStringList args)
{
    if (args.size() > 1)
        co_return usageError(QStringLiteral("too many arguments; the password is asked for, never passed"));

    AuthService &auth = AuthService::shared();
    std::optional<QString> email;
    if (!args.isEmpty())
        email = args.first();
    else if (stdinIsTerminal())
        email = ask(QStringLiteral("Email: "));
    else
        email = auth.savedEmail();
    if (!email || email->isEmpty())
        co_return usageError(QStringLiteral("an e-mail address is needed"));

    const auto password = readSecret(QStringLiteral("Contraseña: "));
    if (!password || password->isEmpty())
        co_return usageError(QStringLiteral("a password is needed"));

    try {
        const bool ok = registering ? co_await auth.registerAccount(*email, *password)
                                    : co_await auth.login(*email, *password);
        if (!ok)
            co_return failure(registering ? QStringLiteral("No se pudo crear la cuenta")
                                          : QStringLiteral("Email o contraseña incorrectos"));
    } catch (const Error &error) {
        co_return failure(error.description());
    }
    printOut(QStringLiteral("Conectado como ") + *email);
    co_return kExitOk;
}

} // namespace

QCoro::Task<int> runAccount(QStringList args)
{
    const QString action = args.isEmpty() ? QString() : args.takeFirst();
    if (action == u"login" || action == u"register")
        co_return co_await signIn(action == u"register", args);
    if (!args.isEmpty())
        co_return usageError(QStringLiteral("\"account %1\" takes no arguments").arg(action));
    AuthService &auth = AuthService::shared();
    if (action == u"logout") {
        auth.logout();
        printOut(QStringLiteral("Sesión cerrada."));
        co_return kExitOk;
    }
    if (action == u"status") {
        if (auth.accessToken())
            printOut(QStringLiteral("Conectado como ") + auth.savedEmail().value_or(QStringLiteral("(sin email)")));
        else
            printOut(QStringLiteral("Sin sesión"));
        co_return kExitOk;
    }
    co_return usageError(QStringLiteral("usage: dixo account login|register [EMAIL] | logout | status"));
}

} // namespace dixo::cli
