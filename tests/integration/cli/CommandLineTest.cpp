/*
 * Runs the built binary once per command, each time as a new process, and checks exit codes, exact
 * Spanish output, the requests a local service received and what stayed behind in the keyring, the
 * settings file and the log. Since the commands share no memory, what one leaves for the next has
 * to go through the keyring or the disk. The keyring lives for the whole class while the service
 * is new for each test, so init() signs out first to start without a session. The secrets searched
 * for begin with "canary", which makes a leak easy to find.
 */
#include "CliRun.h"
#include "PrivateKeyring.h"

#include "history/HistoryStore.h"
#include "platform/linux/SecretServiceStore.h"
#include "support/Json.h"
#include "support/LogFile.h"
#include "support/OpenAICompatibleEndpoints.h"
#include "support/TestService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace dixo;
using namespace dixo::test;

namespace {

// CliRun with its output decoded as UTF-8, so tests can compare it with QString literals that hold
// accents.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

const QString kPassword = QStringLiteral("canary-Pa55-cli");

} // namespace

// The `dixo` binary as a user runs it, against a local service and a keyring of its own.
class CommandLineTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateKeyring> m_keyring;
    std::unique_ptr<TestService> m_service;
    QTemporaryDir m_dir;

    // Input comes before the extra variables here, the other way round from runDixo(). The service
    // address is taken from m_service, so init() has to have run.
    Run dixo(const QStringList &args, const QByteArray &input = {}, const QProcessEnvironment &extra = {})
    {
        const CliRun run = runDixo(args, m_service->url(), extra, input);
        return {run.exitCode, QString::fromUtf8(run.out), QString::fromUtf8(run.err)};
    }

    // Empty when the file cannot be opened. The path is worked out in the test's process and
    // matches the child's because runDixo() passes the same environment on; a test that sets
    // XDG_CONFIG_HOME for the child alone would not see its file here.
    QByteArray settingsFileBytes() const
    {
        QFile file(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                       .filePath(QStringLiteral("dixo/dixo.conf")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void login() { QCOMPARE(signInWithDixo(*m_service, kPassword.toUtf8()).exitCode, 0); }

private Q_SLOTS:
    void initTestCase()
    {
        m_keyring = std::make_unique<PrivateKeyring>(PrivateKeyring::Keyring::Unlocked);
        QVERIFY2(m_keyring->isReady(), qPrintable(m_keyring->error()));
    }

    void init()
    {
        m_service = std::make_unique<TestService>();
        LogFile::clear();
        // The logout may itself write to the log, hence the second clear: a test that reads the
        // log sees its own commands.
        dixo({QStringLiteral("account"), QStringLiteral("logout")});
        LogFile::clear();
    }

    void cleanup() { m_service.reset(); }

    void loginStoresTokensOnlyInTheSecretService()
    {
        m_service->setDefault(QStringLiteral("/api/auth/login"),
                              ScriptedAnswer::json(200, J("{'accessToken':'canary-access','refreshToken':'canary-refresh'}")));
        const Run run = dixo({QStringLiteral("account"), QStringLiteral("login"), QStringLiteral("ana@example.com")},
                             kPassword.toUtf8() + "\n");
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("Conectado como ana@example.com\n"));

        const auto requests = m_service->requests(QStringLiteral("/api/auth/login"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(requests[0].body).object().value(QStringLiteral("password")).toString(), kPassword);

        // Opened in the test's own process after the command has ended, so what it reads was
        // stored outside the child.
        SecretServiceStore keyring;
        QCOMPARE(keyring.read(QStringLiteral("dixo_access_token")), QStringLiteral("canary-access"));
        QCOMPARE(keyring.read(QStringLiteral("dixo_refresh_token")), QStringLiteral("canary-refresh"));
        QCOMPARE(keyring.read(QStringLiteral("dixo_password")), kPassword);

        const QByteArray settings = settingsFileBytes();
        // Also proves that the file was found and read; on an empty result the searches for
        // secrets below would pass without meaning.
        QVERIFY(settings.contains("ana@example.com"));
        for (const QByteArray &secret : {QByteArray("canary-access"), QByteArray("canary-refresh"), kPassword.toUtf8()}) {
            QVERIFY(!settings.contains(secret));
            QVERIFY(!LogFile::contents().toUtf8().contains(secret));
            QVERIFY(!run.out.toUtf8().contains(secret));
            QVERIFY(!run.err.toUtf8().contains(secret));
        }

        // A new process reports the session, so it was restored from storage and not from memory.
        const Run status = dixo({QStringLiteral("account"), QStringLiteral("status")});
        QCOMPARE(status.out, QStringLiteral("Conectado como ana@example.com\n"));
    }

    void refusedLoginFails()
    {
        m_service->setDefault(QStringLiteral("/api/auth/login"), ScriptedAnswer::json(401, {}));
        const Run run = dixo({QStringLiteral("account"), QStringLiteral("login"), QStringLiteral("ana@example.com")},
                             "wrong\n");
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, QStringLiteral("Email o contraseña incorrectos\n"));
        QCOMPARE(dixo({QStringLiteral("account"), QStringLiteral("status")}).out, QStringLiteral("Sin sesión\n"));
    }

    void registerConflict()
    {
        m_service->setDefault(QStringLiteral("/api/auth/register"), ScriptedAnswer::json(409, {}));
        const Run run = dixo({QStringLiteral("account"), QStringLiteral("register"), QStringLiteral("ana@example.com")},
                             "secret\n");
        QCOMPARE(run.exitCode, 1);
        // The answer has an empty body, so the sentence after the status is the binary's own.
        QCOMPARE(run.err, QStringLiteral("Error del servidor 409: Ya existe una cuenta con este email\n"));
    }

    void signedInCommands()
    {
        login();
        const QString wav = m_dir.filePath(QStringLiteral("note.wav"));
        QFile file(wav);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 100 bytes without a WAV header are enough, because the service gives its scripted answer
        // without regard to the upload.
        file.write(QByteArray(100, '\x01'));
        file.close();

        m_service->setDefault(QStringLiteral("/api/transcribe"), ScriptedAnswer::json(200, J("{'text':'hola mundo'}")));
        Run run = dixo({QStringLiteral("transcribe"), wav});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("hola mundo\n"));
        // value(0) on an empty list yields a default request, so a call that did not arrive fails
        // the comparison and does not crash the test.
        QCOMPARE(m_service->requests(QStringLiteral("/api/transcribe")).value(0).header("Authorization"),
                 QByteArray("Bearer canary-access"));

        m_service->setDefault(QStringLiteral("/api/improve"), ScriptedAnswer::json(200, J("{'text':'Hola, mundo.'}")));
        // The lone - makes the command read the text from standard input, where "hola mundo" is
        // passed.
        run = dixo({QStringLiteral("improve"), QStringLiteral("--mode"), QStringLiteral("prompt"),
                    QStringLiteral("--creativity"), QStringLiteral("4"), QStringLiteral("-")},
                   "hola mundo");
        QCOMPARE(run.out, QStringLiteral("Hola, mundo.\n"));
        // The whole object is compared, so an extra field fails as well; creativity has to arrive
        // as the number 4, not as the string typed on the command line.
        QCOMPARE(QJsonDocument::fromJson(m_service->requests(QStringLiteral("/api/improve")).value(0).body).object(),
                 (QJsonObject{{QStringLiteral("text"), QStringLiteral("hola mundo")},
                              {QStringLiteral("creativity"), 4},
                              {QStringLiteral("mode"), QStringLiteral("prompt")}}));

        m_service->setDefault(QStringLiteral("/api/words/stats"), ScriptedAnswer::json(200, J("{'total':1200,'week':85}")));
        run = dixo({QStringLiteral("stats")});
        QCOMPARE(run.out, QStringLiteral("Esta semana: 85 palabras\nTotal: 1200 palabras\n"));

        // Replaces the earlier answer for the same path, so the second upload meets the failure.
        m_service->setDefault(QStringLiteral("/api/transcribe"), ScriptedAnswer::json(500, "modelo caído"));
        run = dixo({QStringLiteral("transcribe"), wav});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, QStringLiteral("Error HTTP 500: modelo caído\n"));

        QCOMPARE(dixo({QStringLiteral("account"), QStringLiteral("logout")}).out, QStringLiteral("Sesión cerrada.\n"));
        QCOMPARE(dixo({QStringLiteral("account"), QStringLiteral("status")}).out, QStringLiteral("Sin sesión\n"));
        // The status text alone would not show whether the items were deleted, so the keyring is
        // read too.
        SecretServiceStore keyring;
        QVERIFY(!keyring.read(QStringLiteral("dixo_access_token")));
        QVERIFY(!keyring.read(QStringLiteral("dixo_password")));
    }

    void signedOutTranscribesWithMistralKey()
    {
        const QString wav = m_dir.filePath(QStringLiteral("m.wav"));
        QFile file(wav);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("RIFF");
        file.close();
        m_service->setDefault(QStringLiteral("/v1/audio/transcriptions"), ScriptedAnswer::json(200, J("{'text':'desde mistral'}")));
        // No login in this test: init() signed out, so the key in the environment is what lets the
        // request through.
        QProcessEnvironment env;
        env.insert(QStringLiteral("MISTRAL_API_KEY"), QStringLiteral("canary-key"));
        env.insert(QStringLiteral("DIXO_MISTRAL_URL"), m_service->url().toString());
        const Run run = dixo({QStringLiteral("transcribe"), wav}, {}, env);
        QCOMPARE(run.out, QStringLiteral("desde mistral\n"));
        QCOMPARE(m_service->requests(QStringLiteral("/v1/audio/transcriptions")).value(0).header("Authorization"),
                 QByteArray("Bearer canary-key"));
        QVERIFY(!LogFile::contents().contains(QStringLiteral("canary-key")));

        // The same file without the key: with neither session nor key the command stops with exit
        // 1 and asks for a sign-in.
        const Run none = dixo({QStringLiteral("transcribe"), wav});
        QCOMPARE(none.exitCode, 1);
        QCOMPARE(none.err, QStringLiteral("Inicia sesión para dictar.\n"));
    }

    // An engine's key comes on standard input, lands in the keyring alone and is what the
    // next command sends; an empty line deletes it again.
    void setKeyStoresTheKeyOnlyInTheKeyring_data()
    {
        // item is the keyring entry the key has to land in, and model the name the request has to
        // carry. Mistral's key has an entry of its own, while the one for groq goes to
        // dixo_transcription_api_key.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("model");
        QTest::newRow("transcription") << "transcription" << "groq" << "dixo_transcription_api_key"
                                       << "whisper-large-v3-turbo";
        QTest::newRow("mistral keeps its item") << "transcription" << "mistral" << "dixo_mistral_api_key"
                                                << "voxtral-mini-latest";
        QTest::newRow("improvement") << "improvement" << "openrouter" << "dixo_improvement_api_key"
                                     << "openai/gpt-4o-mini";
    }
    // Three steps, each in new processes: store the key and read it back, use it in a real
    // command, then delete it and see that same command refused.
    void setKeyStoresTheKeyOnlyInTheKeyring()
    {
        QFETCH(QString, target);
        QFETCH(QString, engine);
        QFETCH(QString, item);
        QFETCH(QString, model);
        const bool transcription = target == u"transcription";
        // Answers as the engine on m_service and is told which key and model to expect; its
        // refusals have to be empty after the command.
        OpenAICompatibleEndpoints api(*m_service);
        api.expectedKey = "canary-set-key";
        api.expectedTranscriptionModel = model;
        api.expectedChatModel = model;
        QProcessEnvironment env;
        // Target transcription with engine groq gives DIXO_TRANSCRIPTION_ENGINE=groq and
        // DIXO_TRANSCRIPTION_URL; improvement gives the DIXO_IMPROVEMENT_ pair. The same env goes
        // to each run below, so storing and using agree on the engine.
        env.insert(QString::fromLatin1(transcription ? "DIXO_TRANSCRIPTION_ENGINE" : "DIXO_IMPROVEMENT_ENGINE"), engine);
        env.insert(QString::fromLatin1(transcription ? "DIXO_TRANSCRIPTION_URL" : "DIXO_IMPROVEMENT_URL"), api.baseUrl());
        env.insert(QStringLiteral("DIXO_MISTRAL_URL"), m_service->url().toString());
        const QString wav = m_dir.filePath(QStringLiteral("key.wav"));
        QFile file(wav);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("RIFF....WAVE");
        file.close();
        const QStringList use = transcription ? QStringList{QStringLiteral("transcribe"), wav}
                                              : QStringList{QStringLiteral("improve"), QStringLiteral("hola")};
        const QStringList setKey{QStringLiteral("account"), QStringLiteral("set-key"), target};

        // Two blanks before the key and one after it have to be trimmed, or the comparison with
        // the stored item fails.
        const Run stored = dixo(setKey, "  canary-set-key \n", env);
        QCOMPARE(stored.exitCode, 0);
        QCOMPARE(stored.out, QStringLiteral("Clave guardada.\n"));
        QCOMPARE(SecretServiceStore().read(item), std::optional<QString>(QStringLiteral("canary-set-key")));
        const Run used = dixo(use, {}, env);
        QCOMPARE(used.exitCode, 0);
        QCOMPARE(used.out, (transcription ? api.transcriptionText : api.chatText) + u'\n');
        QVERIFY2(api.refusals.isEmpty(), qPrintable(api.refusals.join(u',')));
        // Settings and log are read after both commands, so a key written by either one would be
        // found.
        for (const QByteArray &where : {settingsFileBytes(), LogFile::contents().toUtf8(), (stored.out + stored.err).toUtf8(),
                                        (used.out + used.err).toUtf8()})
            QVERIFY(!where.contains("canary-set-key"));

        const Run removed = dixo(setKey, "\n", env);
        QCOMPARE(removed.exitCode, 0);
        QCOMPARE(removed.out, QStringLiteral("Clave borrada.\n"));
        // nullopt, not an empty string: the item itself has to be gone.
        QCOMPARE(SecretServiceStore().read(item), std::nullopt);
        // The engine is still set by env, so the missing key is what makes this run fail.
        const Run without = dixo(use, {}, env);
        QCOMPARE(without.exitCode, 1);
        QVERIFY2(without.err.contains(QStringLiteral("API key")), qPrintable(without.err));
    }

    // The history as the terminal prints it: newest first, one heading line and the text
    // (the improved one when there is one, on one line) per dictation, as many as --limit says.
    void historyListsNewestFirst()
    {
        QTemporaryDir data;
        const QDateTime now = QDateTime::currentDateTime();
        // An hour apart, so the two headings differ although they show whole minutes.
        const QDateTime older = now.addSecs(-3600);
        {
            // The inner scope closes the store before the command opens the same database from
            // another process.
            HistoryStore store(data.filePath(QStringLiteral("dixo/history.sqlite")));
            HistoryEntry first;
            first.time = older;
            first.duration = 2.5;
            first.engine = QStringLiteral("custom");
            first.transcription = QStringLiteral("lista de la\ncompra");
            first.improved = QStringLiteral("Lista de la compra.");
            first.outcome = QStringLiteral("copied");
            // The older entry goes in first, so a listing in insertion order would fail the test.
            QVERIFY(store.add(first));
            // Copied from first, so each field that should differ has to be set again; improved in
            // particular must be reset, or the listing would show the old text.
            HistoryEntry second = first;
            second.time = now;
            second.duration = 12;
            second.engine = QStringLiteral("dixo");
            second.transcription = QStringLiteral("hola\n  mundo");
            second.improved.reset();
            second.outcome = QStringLiteral("printed");
            QVERIFY(store.add(second));
        }
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        const auto heading = [](const QDateTime &time, const char *rest) {
            return time.toString(QStringLiteral("yyyy-MM-dd HH:mm")) + QString::fromUtf8(rest);
        };
        // Durations are printed with one decimal, so 12 becomes 12.0, and the line break with its
        // two blanks inside the transcription shrinks to a single blank.
        const QString newest = heading(now, "  12.0 s  dixo  printed\n  hola mundo\n");
        const QString oldest = heading(older, "  2.5 s  custom  copied\n  Lista de la compra.\n");

        Run run = dixo({QStringLiteral("history")}, {}, env);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, newest + oldest);
        run = dixo({QStringLiteral("history"), QStringLiteral("--limit"), QStringLiteral("1")}, {}, env);
        QCOMPARE(run.out, newest);
        // JSON keeps the transcription as stored, line break included, unlike the one-line
        // listing.
        run = dixo({QStringLiteral("history"), QStringLiteral("--json"), QStringLiteral("--limit"), QStringLiteral("1")}, {}, env);
        const QJsonArray array = QJsonDocument::fromJson(run.out.toUtf8()).array();
        QCOMPARE(array.size(), 1);
        QCOMPARE(array.first().toObject().value(QStringLiteral("transcription")).toString(), QStringLiteral("hola\n  mundo"));

        // A folder without any database: that counts as an empty history, not as an error.
        QTemporaryDir empty;
        env.insert(QStringLiteral("XDG_DATA_HOME"), empty.path());
        run = dixo({QStringLiteral("history")}, {}, env);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("El historial está vacío.\n"));
    }

    // A keyring locked after the sign-in: the sign-out fails and says so, the items stay,
    // the status does not claim "signed out", and each ends in one clear line.
    void lockedKeyringKeepsTheTruth()
    {
        // A second keyring, local to this test: locking it leaves m_keyring alone for the tests
        // that follow.
        PrivateKeyring keyring(PrivateKeyring::Keyring::Unlocked);
        QVERIFY2(keyring.isReady(), qPrintable(keyring.error()));
        login();
        // Access token, refresh token and password make the three.
        QCOMPARE(keyring.storedItems(), 3);
        QVERIFY(keyring.lock());

        const Run logout = dixo({QStringLiteral("account"), QStringLiteral("logout")});
        QCOMPARE(logout.exitCode, 1);
        QVERIFY(logout.out.isEmpty());
        QCOMPARE(logout.err, QStringLiteral("No se pudo cerrar la sesión: el llavero está bloqueado y los datos de la "
                                            "sesión siguen guardados. Desbloquéalo e inténtalo de nuevo.\n"));
        // Still three: a failed sign-out must not remove part of the session.
        QCOMPARE(keyring.storedItems(), 3);

        const Run status = dixo({QStringLiteral("account"), QStringLiteral("status")});
        QCOMPARE(status.exitCode, 1);
        QCOMPARE(status.err, QStringLiteral("No se puede saber si hay una sesión: el llavero está bloqueado. "
                                            "Desbloquéalo e inténtalo de nuevo.\n"));

        // Signing in again cannot store into the locked keyring: said on stderr, once.
        m_service->setDefault(QStringLiteral("/api/auth/login"),
                              ScriptedAnswer::json(200, J("{'accessToken':'canary-access','refreshToken':'canary-refresh'}")));
        const Run again = dixo({QStringLiteral("account"), QStringLiteral("login"), QStringLiteral("ana@example.com")},
                               kPassword.toUtf8() + "\n");
        // The service accepted the sign-in, so the command succeeds; what could not be kept is a
        // warning on stderr and leaves the exit code at 0.
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(again.out, QStringLiteral("Conectado como ana@example.com\n"));
        QCOMPARE(again.err, QStringLiteral("Aviso: el llavero está bloqueado, así que la sesión solo dura esta ejecución: "
                                           "las próximas órdenes no la tendrán.\n"));
        // Covers the password and both tokens at once, since all three begin with this word.
        QVERIFY(!LogFile::contents().contains(QStringLiteral("canary")));
    }

    // No Secret Service on the bus at all: the sign-in works for this run and says so; the
    // sign-out has nothing durable to remove.
    void withoutASecretService()
    {
        // No socket exists at this path, so connecting to the bus fails. It applies to the runs
        // that are given bare; the test's own process keeps its bus.
        QProcessEnvironment bare;
        bare.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus")));
        m_service->setDefault(QStringLiteral("/api/auth/login"),
                              ScriptedAnswer::json(200, J("{'accessToken':'canary-access','refreshToken':'canary-refresh'}")));
        const Run run = dixo({QStringLiteral("account"), QStringLiteral("login"), QStringLiteral("ana@example.com")},
                             kPassword.toUtf8() + "\n", bare);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("Conectado como ana@example.com\n"));
        QCOMPARE(run.err, QStringLiteral("Aviso: no hay ningún llavero (Secret Service) disponible, así que la sesión solo "
                                         "dura esta ejecución: las próximas órdenes no la tendrán.\n"));
        // Succeeds, unlike the sign-out with a locked keyring, where stored items stay behind.
        const Run logout = dixo({QStringLiteral("account"), QStringLiteral("logout")}, {}, bare);
        QCOMPARE(logout.exitCode, 0);
        QCOMPARE(logout.out, QStringLiteral("Sesión cerrada.\n"));
    }

    // A configuration folder that cannot be made: the e-mail address is not saved, and the
    // user is told so in one line.
    void unwritableConfiguration()
    {
        // A regular file where a folder would have to be. Creating a folder below it fails
        // whatever the permissions are, so the test also holds when run as root.
        const QString blocker = m_dir.filePath(QStringLiteral("not-a-folder"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), blocker + QStringLiteral("/config"));
        m_service->setDefault(QStringLiteral("/api/auth/login"),
                              ScriptedAnswer::json(200, J("{'accessToken':'canary-access','refreshToken':'canary-refresh'}")));
        const Run run = dixo({QStringLiteral("account"), QStringLiteral("login"), QStringLiteral("ana@example.com")},
                             kPassword.toUtf8() + "\n", env);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("Conectado como ana@example.com\n"));
        QCOMPARE(run.err, QStringLiteral("Aviso: no se pudo guardar el email en la configuración (¿carpeta sin permiso "
                                         "de escritura?).\n"));
    }

    // 2 is the exit code for a command line that is itself wrong; 1, seen in the tests above, is
    // for a well-formed command that failed.
    void usage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("help") << QStringList{"--help"} << 0;
        QTest::newRow("version") << QStringList{"--version"} << 0;
        QTest::newRow("unknown command") << QStringList{"dictate"} << 2;
        QTest::newRow("transcribe without file") << QStringList{"transcribe"} << 2;
        // The password is read from standard input; as an argument it could show up in the process
        // list, and the command refuses it.
        QTest::newRow("password as argument") << QStringList{"account", "login", "a@b.c", "secret"} << 2;
        QTest::newRow("creativity out of range") << QStringList{"improve", "--creativity", "9", "hola"} << 2;
        QTest::newRow("unknown mode") << QStringList{"improve", "--mode", "poem", "hola"} << 2;
        QTest::newRow("stats with arguments") << QStringList{"stats", "now"} << 2;
        QTest::newRow("unknown account action") << QStringList{"account", "delete"} << 2;
        QTest::newRow("history limit not a number") << QStringList{"history", "--limit", "all"} << 2;
        // set-key wants a target such as transcription or improvement; mistral is an engine, not a
        // target.
        QTest::newRow("set-key of an unknown engine") << QStringList{"account", "set-key", "mistral"} << 2;
    }

    void usage()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        const Run run = dixo(args);
        QCOMPARE(run.exitCode, exitCode);
        if (exitCode == 2) {
            QCOMPARE(run.err.count(u'\n'), 1);   // a one-line reason
            QVERIFY(run.out.isEmpty());
        } else {
            QVERIFY(!run.out.isEmpty());
        }
        // Holds for each row: usage mistakes, help and version are settled without contacting the
        // service. The logout in init() ran against the same service, so it must not have sent a
        // request either.
        QVERIFY(m_service->requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
