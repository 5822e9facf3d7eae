/*
 * Starts the built binary as a child process with input meant to trip it, and checks its exit
 * code, its output and the requests that reached a local service. Each test gets a new
 * TestService, which answers from the test's own event loop while the child runs. The private
 * keyring is shared by all the tests, so cleanup() signs out to leave no session behind.
 * verifyOneCleanLine() holds the rules for an error text.
 */
#include "CliRun.h"
#include "PrivateKeyring.h"

#include "support/Json.h"
#include "support/LogFile.h"
#include "support/TestCertificate.h"
#include "support/TestService.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace dixo;
using namespace dixo::test;

// The `dixo` binary meeting hostile files, answers and paths: it fails with exit 1 and one
// clean Spanish line, never hangs, never prints a server's terminal controls.
class CliHostileInputTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateKeyring> m_keyring;
    std::unique_ptr<TestService> m_service;
    QTemporaryDir m_dir;

    // Sends the Mistral requests to the local service as well. runDixo() applies these variables
    // after its own DIXO_SERVICE_URL, so a value for that name in extra wins;
    // statsFailsWithTheReason() points the command at another address that way.
    CliRun dixo(const QStringList &args, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment env = extra;
        env.insert(QStringLiteral("DIXO_MISTRAL_URL"), m_service->url().toString());
        return runDixo(args, m_service->url(), env);
    }

    static QProcessEnvironment withMistralKey()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("MISTRAL_API_KEY"), QStringLiteral("canary-key"));
        return env;
    }

    QString wav()
    {
        const QString path = m_dir.filePath(QStringLiteral("note.wav"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(1000, '\x01'));
        return path;
    }

    // Looks for what a terminal could act on or a reader could be misled by: the escape byte,
    // U+202E (e2 80 ae in UTF-8), which turns the writing direction, and NUL. A failed check
    // returns from this helper alone, so the calling test goes on, already marked as failed.
    static void verifyOneCleanLine(const QByteArray &text)
    {
        QVERIFY2(text.endsWith('\n') && text.count('\n') == 1, text.constData());
        QVERIFY(!text.contains('\x1b'));
        QVERIFY(!text.contains("\xe2\x80\xae"));
        QVERIFY(!text.contains('\0'));
        QVERIFY(!text.contains("QObject::"));
        QVERIFY2(text.size() < 500, QByteArray::number(text.size()).constData());
    }

    void login() { QCOMPARE(signInWithDixo(*m_service, "pw").exitCode, 0); }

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
    }

    void cleanup()
    {
        // Has to run before the service is reset, since dixo() takes the address from m_service.
        dixo({QStringLiteral("account"), QStringLiteral("logout")});
        m_service.reset();
    }

    void transcribeTakesOnlyRegularFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("endless device") << "device";
        QTest::newRow("directory") << "directory";
    }

    void transcribeTakesOnlyRegularFiles()
    {
        QFETCH(QString, kind);
        QString path = m_dir.filePath(kind);
        // Nobody opens the other end of the FIFO, so a plain open for reading would block;
        // /dev/zero would never reach an end of file.
        if (kind == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == u"device")
            path = QStringLiteral("/dev/zero");
        else
            QVERIFY(QDir().mkpath(path));
        const CliRun run = dixo({QStringLiteral("transcribe"), path}, withMistralKey());
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("no es un archivo normal"), run.err.constData());
        verifyOneCleanLine(run.err);
        QVERIFY(m_service->requests().isEmpty());
    }

    void serverTextsArePrintedClean()
    {
        // The escape, U+202E and NUL characters are dropped and the rest stays, so ESC [31m comes
        // out as the plain text [31m.
        m_service->setDefault(QStringLiteral("/v1/audio/transcriptions"),
                              ScriptedAnswer::json(200, "{\"text\":\"hola\\u001b[31m\\u202e mundo\\u0000\"}"));
        CliRun run = dixo({QStringLiteral("transcribe"), wav()}, withMistralKey());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("hola[31m mundo\n"));

        // A little over 2 MiB, while the error line has to stay under 500 bytes; the start of the
        // page is kept, without its control characters.
        QByteArray page = "<html>\x1b[2J\xe2\x80\xae" + QByteArray(2 * 1024 * 1024, 'x') + "</html>";
        m_service->setDefault(QStringLiteral("/v1/audio/transcriptions"), ScriptedAnswer::json(502, page));
        // Three such answers would put some 6 MiB into a log that stored them whole, far above the
        // 20000 characters allowed below.
        for (int i = 0; i < 3; ++i) {
            run = dixo({QStringLiteral("transcribe"), wav()}, withMistralKey());
            QCOMPARE(run.exitCode, 1);
            QVERIFY(run.err.startsWith("Error HTTP 502: <html>[2J"));
            verifyOneCleanLine(run.err);
        }
        // The body is kept nowhere whole, the log included.
        QVERIFY2(LogFile::contents().size() < 20000, QByteArray::number(LogFile::contents().size()).constData());
    }

    void fifoAtTheLogPathDoesNotHang()
    {
        const QString fifo = m_dir.filePath(QStringLiteral("dixo.log"));
        // With no reader, a plain open of this FIFO for writing would block. A hung run is killed
        // by runDixo() after 30 s and returns exit code -1, which fails the check below.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        m_service->setDefault(QStringLiteral("/v1/audio/transcriptions"), ScriptedAnswer::json(200, J("{'text':'hola'}")));
        QProcessEnvironment env = withMistralKey();
        env.insert(QStringLiteral("DIXO_LOG_FILE"), fifo);
        const CliRun run = dixo({QStringLiteral("transcribe"), wav()}, env);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("hola\n"));
    }

    void statsFailsWithTheReason_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("service unreachable") << "refused" << QByteArray("El servidor rechazó la conexión.");
        QTest::newRow("negative counts") << "negative" << QByteArray("Respuesta inválida del servidor.");
        QTest::newRow("untrusted certificate") << "tls" << QByteArray("El certificado del servidor no es de confianza.");
    }

    void statsFailsWithTheReason()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, reason);
        // Signs in against m_service, so the command has a session by the time env sends it
        // elsewhere.
        login();
        QProcessEnvironment env;
        // Declared out here because the service has to live on until the command below has talked
        // to it.
        std::unique_ptr<TestService> secure;
        if (kind == u"refused") {
            // Listening picks a free port and closing leaves it without a listener, so a
            // connection there is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            env.insert(QStringLiteral("DIXO_SERVICE_URL"), QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
            probe.close();
        } else if (kind == u"negative") {
            m_service->setDefault(QStringLiteral("/api/words/stats"), ScriptedAnswer::json(200, J("{'total':-5,'week':0}")));
        } else {
            const TestCertificate made = TestCertificate::make(QStringLiteral("IP:127.0.0.1"));
            QVERIFY2(made.error.isEmpty(), qPrintable(made.error));
            secure = std::make_unique<TestService>(made.certificate, made.key);
            env.insert(QStringLiteral("DIXO_SERVICE_URL"), secure->url().toString());
        }
        const CliRun run = dixo({QStringLiteral("stats")}, env);
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out.isEmpty());
        QCOMPARE(run.err, "No se pudieron obtener las estadísticas: " + reason + "\n");
    }
};

QTEST_GUILESS_MAIN(CliHostileInputTest)
#include "CliHostileInputTest.moc"
