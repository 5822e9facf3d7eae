/*
 * Runs the "account" commands: signing in or registering, signing out, showing the session and
 * storing engine keys. runAccount picks the action and hands those that take arguments to signIn
 * or setKey, which read secrets through readSecret instead of the command line. Both work on the
 * shared AuthService and its SecureStore, so a locked or absent keyring shapes the messages. After
 * a change has been stored, tellRunningInstance passes the news on; it comes last, so that a
 * running instance does not read the old state.
 */
#include "cli/CliCommand.h"
#include "cli/TerminalInput.h"
#include "common/EngineSettings.h"
#include "common/Error.h"
#include "platform/SecureStore.h"
#include "platform/SingleInstance.h"
#include "service/AuthService.h"

namespace dixo::cli {

namespace {

// A running tray application reads the account again (provider, statistics, menu); when
// none runs there is nobody to tell.
void tellRunningInstance()
{
    static_cast<void>(SingleInstance::notifyAccountChanged());
}

// Words for a warning about secrets that were not kept. Any condition other than locked is
// reported as having no keyring.
QString keyringProblem(const SecureStore &store)
{
    return store.condition() == SecureStore::Condition::locked
               ? QStringLiteral("el llavero está bloqueado")
               : QStringLiteral("no hay ningún llavero (Secret Service) disponible");
}

// args is taken by value because a coroutine keeps its own copy of it across suspensions, while a
// reference could outlive the caller's list.
QCoro::Task<int> signIn(bool registering, QStringList args)
{
    // A second argument is most likely a password typed on the command line, where other processes
    // could see it, so it is refused before anything is read.
    if (args.size() > 1)
        co_return usageError(QStringLiteral("too many arguments; the password is asked for, never passed"));

    AuthService &auth = AuthService::shared();
    // The address comes from the argument, else from a prompt. When input is piped there is no
    // prompt and the saved address is used, which leaves standard input to the password.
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
        // A refusal arrives as false and gets a fixed message; other problems arrive as an Error
        // that carries its own description.
        if (!ok)
            co_return failure(registering ? QStringLiteral("No se pudo crear la cuenta")
                                          : QStringLiteral("Email o contraseña incorrectos"));
    } catch (const Error &error) {
        co_return failure(error.description());
    }
    printOut(QStringLiteral("Conectado como ") + *email);
    // Signing in has succeeded by now, so what could not be stored gives warnings on the error
    // output and the exit code stays kExitOk.
    const AuthService::Persistence kept = auth.lastPersistence();
    if (!kept.secretsKept) {
        printErr(QStringLiteral("Aviso: ") + keyringProblem(auth.store())
                 + QStringLiteral(", así que la sesión solo dura esta ejecución: las próximas órdenes no la tendrán."));
    }
    if (!kept.emailKept)
        printErr(QStringLiteral("Aviso: no se pudo guardar el email en la configuración (¿carpeta sin permiso de escritura?)."));
    // A session that lasts for this process alone gives another process nothing new to read.
    if (kept.secretsKept)
        tellRunningInstance();
    co_return kExitOk;
}

// Stores an engine's key from standard input: never from argv, never echoed. Mistral keeps
// its own item, as the settings window does.
int setKey(const QStringList &args)
{
    // Exactly one argument, so a key passed after the engine's name is refused with the usage text
    // rather than stored.
    if (args.size() != 1 || (args.first() != u"transcription" && args.first() != u"improvement"))
        return usageError(QStringLiteral("usage: dixo account set-key transcription|improvement (the key is read from standard input)"));
    const bool transcription = args.first() == u"transcription";
    const auto key = readSecret(transcription ? QStringLiteral("API key de transcripción: ")
                                              : QStringLiteral("API key de mejora: "));
    // Trimming drops a stray space or line end from a pasted key. Input of blanks alone becomes
    // empty and so removes the stored key.
    const QString value = key ? key->trimmed() : QString();
    // The selected engine decides the item for transcription, so the same command writes elsewhere
    // after an engine change. "improvement" does not look at it.
    const bool mistral = transcription && EngineSettings::transcriptionEngine() == TranscriptionEngine::mistral;
    const QString name = mistral ? QStringLiteral("dixo_mistral_api_key")
                                 : QStringLiteral("dixo_")
                                       + QString::fromLatin1(transcription ? EngineSettings::kTranscriptionKeyName
                                                                           : EngineSettings::kImprovementKeyName);
    SecureStore &store = AuthService::shared().store();
    if (value.isEmpty()) {
        if (!store.remove(name))
            return failure(QStringLiteral("No se pudo borrar la clave del llavero."));
        printOut(QStringLiteral("Clave borrada."));
    } else {
        if (!store.write(name, value))
            return failure(QStringLiteral("No se pudo guardar la clave en el llavero (Secret Service)."));
        printOut(QStringLiteral("Clave guardada."));
    }
    // The running program chooses its engines again, or it would go on missing the key.
    tellRunningInstance();
    return kExitOk;
}

} // namespace

QCoro::Task<int> runAccount(QStringList args)
{
    // With no action the string stays empty, matches none of the branches and ends at the usage
    // text.
    const QString action = args.isEmpty() ? QString() : args.takeFirst();
    if (action == u"login" || action == u"register")
        co_return co_await signIn(action == u"register", args);
    if (action == u"set-key")
        co_return setKey(args);
    // Checked after the actions that take arguments have returned. An unknown action followed by
    // more words also stops here.
    if (!args.isEmpty())
        co_return usageError(QStringLiteral("\"account %1\" takes no arguments").arg(action));
    AuthService &auth = AuthService::shared();
    if (action == u"logout") {
        // On failure the command ends before the running instance is told, since the session data
        // are still stored.
        if (!auth.logout()) {
            co_return failure(QStringLiteral("No se pudo cerrar la sesión: el llavero está bloqueado y los datos de la "
                                             "sesión siguen guardados. Desbloquéalo e inténtalo de nuevo."));
        }
        printOut(QStringLiteral("Sesión cerrada."));
        tellRunningInstance();
        co_return kExitOk;
    }
    if (action == u"status") {
        // The token is asked for first, and the keyring's condition matters only when there is
        // none. A missing session is a normal answer with kExitOk, while a locked keyring is a
        // failure, so scripts can tell them apart.
        if (auth.accessToken()) {
            printOut(QStringLiteral("Conectado como ") + auth.savedEmail().value_or(QStringLiteral("(sin email)")));
        } else if (auth.store().condition() == SecureStore::Condition::locked) {
            // Not "signed out": the session may well be there, behind the lock.
            co_return failure(QStringLiteral("No se puede saber si hay una sesión: el llavero está bloqueado. "
                                             "Desbloquéalo e inténtalo de nuevo."));
        } else {
            printOut(QStringLiteral("Sin sesión"));
        }
        co_return kExitOk;
    }
    co_return usageError(
        QStringLiteral("usage: dixo account login|register [EMAIL] | logout | status | set-key transcription|improvement"));
}

} // namespace dixo::cli
