/*
 * Sends real requests through HttpClient::send to loopback servers and checks what comes back: a
 * value holding the body, or a TransportError with a fixed Spanish description. A test scripts an
 * answer on the service that init() created, builds a request to it, lets run() carry it to its
 * end and inspects the outcome. Framing, failure and TLS cases are data-driven: the rows are in a
 * _data slot, the checks in the slot of the same name. Warnings are collected by a process-wide
 * message handler, so that the TLS test can search them afterwards.
 */
#include "common/Error.h"
#include "common/RegularFile.h"
#include "service/HttpClient.h"
#include "support/LogFile.h"
#include "support/TaskRunner.h"
#include "support/TestCertificate.h"
#include "support/TestService.h"
#include "transcription/MultipartBody.h"

#include <QFile>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace dixo;
using namespace dixo::test;
using B = ScriptedAnswer::Behaviour;
using namespace std::chrono_literals;

namespace {

// Filled by the handler and emptied by init(), so a test reads only what was logged since its own
// start.
QStringList g_warnings;
// The handler that was in place before, kept so that messages still reach the usual test output.
QtMessageHandler g_previousHandler = nullptr;

void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Debug, info and fatal messages are not collected; they only pass on to the previous handler.
    if (type == QtWarningMsg || type == QtCriticalMsg)
        g_warnings << message;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// The bytes hold the status line, headers and body together, so a test can send framing that
// contradicts itself or is not valid HTTP at all.
ScriptedAnswer raw(const QByteArray &bytes)
{
    ScriptedAnswer answer;
    answer.behaviour = B::Raw;
    answer.body = bytes;
    return answer;
}

} // namespace

// The HTTP client against loopback servers that answer well, badly or with hostility: every
// answer ends in its body or in a Spanish description, within bounds of memory and time.
class HttpClientTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestService> m_service;
    // One directory for the whole run, not renewed per test; it is deleted with the test object.
    QTemporaryDir m_dir;

    // Needs init() to have run, since the address comes from the current service. The deadline and
    // the response cap keep their defaults unless the test sets them afterwards.
    HttpRequest request(const QString &path, std::chrono::milliseconds timeout = 2000ms) const
    {
        HttpRequest r;
        r.url = m_service->url();
        r.url.setPath(path);
        r.timeout = timeout;
        return r;
    }

private Q_SLOTS:
    // Installed once and left in place; init() only empties the list.
    void initTestCase() { g_previousHandler = qInstallMessageHandler(recordWarnings); }

    // Runs before each data row too. A new service keeps scripted answers and recorded requests
    // from reaching the next row, and the log must start empty because the checks search all of
    // it.
    void init()
    {
        m_service = std::make_unique<TestService>();
        LogFile::clear();
        g_warnings.clear();
    }
    void cleanup() { m_service.reset(); }

    void answersAsFramed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        // The length counts exactly the four bytes of "hola", so the body ends there and not with
        // the connection.
        QTest::newRow("content length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhola") << 200 << QByteArray("hola");
        // Two chunks of 2 bytes, "ho" and "la", join to "hola"; the extension ";x=y" after the
        // first size and the trailer after the zero chunk must not end up in the body.
        QTest::newRow("chunked with extension and trailer")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\nho\r\n2\r\nla\r\n0\r\nX-T: 1\r\n\r\n")
            << 200 << QByteArray("hola");
        // No length is given, so the end of the connection ends the body. A 500 is still an answer
        // with a status and a body, not a TransportError.
        QTest::newRow("until the connection ends") << QByteArray("HTTP/1.0 500 Oops\r\n\r\nmodelo caído") << 500
                                                   << QByteArray("modelo caído");
        // The interim 100 must be skipped: status and body are those of the second head.
        QTest::newRow("after 100 Continue")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok") << 201 << QByteArray("ok");
        QTest::newRow("204 without body") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << 204 << QByteArray();
    }

    void answersAsFramed()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_service->setDefault(QStringLiteral("/a"), raw(bytes));
        const auto outcome = run(HttpClient::send(request(QStringLiteral("/a"))));
        // On success there is no error to read, hence value_or for the message.
        QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
        // An outcome can have a value and still no response, as the next test shows, so this is
        // checked before the status is read.
        QVERIFY(outcome.value->response);
        QCOMPARE(outcome.value->response->statusCode, status);
        QCOMPARE(outcome.value->body, body);
    }

    // Bytes that are not HTTP do not throw: the caller gets a value whose response is empty and
    // must check for that before asking for a status.
    void notHttpIsAnAnswerWithoutResponse()
    {
        m_service->setDefault(QStringLiteral("/a"), ScriptedAnswer::with(B::NotHttp));
        const auto outcome = run(HttpClient::send(request(QStringLiteral("/a"))));
        QVERIFY(outcome.value);
        QVERIFY(!outcome.value->response);
    }

    // The kind picks the branch that prepares the failure in failuresInSpanish(); the row name is
    // only for the test output. Three different ways to break a body share one description.
    void failuresInSpanish_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("description");
        QTest::newRow("refused") << "refused" << "El servidor rechazó la conexión.";
        QTest::newRow("host not found") << "host" << "No se encontró el servidor.";
        QTest::newRow("closed without answer") << "closed" << "El servidor cerró la conexión sin responder.";
        QTest::newRow("cut mid-body") << "reset" << "La respuesta del servidor llegó incompleta.";
        QTest::newRow("lying length") << "lying" << "La respuesta del servidor llegó incompleta.";
        QTest::newRow("broken chunks") << "chunks" << "La respuesta del servidor llegó incompleta.";
        QTest::newRow("announced too large") << "announced" << "La respuesta del servidor es demasiado grande.";
        QTest::newRow("silent") << "silent" << "Se agotó el tiempo de espera de la respuesta.";
        QTest::newRow("redirect elsewhere") << "redirect" << "El servidor redirigió la petición a otro sitio; no se siguió.";
        QTest::newRow("redirect loop") << "loop" << "El servidor redirigió la petición demasiadas veces.";
        QTest::newRow("not an address") << "address" << "La dirección del servicio no es válida.";
    }

    void failuresInSpanish()
    {
        QFETCH(QString, kind);
        QFETCH(QString, description);
        // The 300 ms are what the silent row waits out, so they also set how long that row takes.
        HttpRequest r = request(QStringLiteral("/a"), 300ms);
        // Only the redirect row points here. The other rows leave it alone, so the check that it
        // received nothing can be made for all of them.
        TestService elsewhere;
        if (kind == u"refused") {
            // Listening for a moment finds a free port; once closed, nobody answers there and the
            // connection is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            // Read before close(), because a server that is not listening reports port 0.
            r.url.setPort(probe.serverPort());
            probe.close();
        } else if (kind == u"host") {
            // The top-level name "invalid" is reserved and never resolves.
            r.url.setHost(QStringLiteral("nowhere.invalid"));
        } else if (kind == u"closed") {
            m_service->setDefault(QStringLiteral("/a"), ScriptedAnswer::with(B::CloseWithoutAnswer));
        } else if (kind == u"reset") {
            ScriptedAnswer cut = ScriptedAnswer::json(200, QByteArray(4000, 'x'));
            cut.behaviour = B::ResetMidBody;
            m_service->setDefault(QStringLiteral("/a"), cut);
        } else if (kind == u"lying") {
            // 100 bytes are announced and 5 sent, so the body ends 95 short.
            m_service->setDefault(QStringLiteral("/a"), raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"));
        } else if (kind == u"chunks") {
            // A chunk size is a hexadecimal number, and "zz" is not one.
            m_service->setDefault(QStringLiteral("/a"), raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"));
        } else if (kind == u"announced") {
            // The announced 1001 is one byte over the cap. No body follows, so the refusal has to
            // come from the header alone.
            r.maxResponseBytes = 1000;
            m_service->setDefault(QStringLiteral("/a"), raw("HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n"));
        } else if (kind == u"silent") {
            m_service->setDefault(QStringLiteral("/a"), ScriptedAnswer::with(B::NeverAnswer));
        } else if (kind == u"redirect") {
            ScriptedAnswer away = ScriptedAnswer::json(307, {});
            // An absolute address with the port of the other server, which makes it another site
            // to the client.
            away.extraHeaders = {{"Location", elsewhere.url().toEncoded() + "/a"}};
            m_service->setDefault(QStringLiteral("/a"), away);
        } else if (kind == u"loop") {
            ScriptedAnswer again = ScriptedAnswer::json(302, {});
            // The target is the path that gives this same answer, so following it leads back here
            // until the client gives up.
            again.extraHeaders = {{"Location", "/a"}};
            m_service->setDefault(QStringLiteral("/a"), again);
        } else if (kind == u"address") {
            // A well-formed URL, but its scheme is not HTTP.
            r.url = QUrl(QStringLiteral("ftp://127.0.0.1/a"));
        }
        const auto outcome = run(HttpClient::send(r));
        QVERIFY(outcome.threw<TransportError>());
        QCOMPARE(*outcome.error, description);
        QVERIFY(elsewhere.requests().isEmpty());
        // The log line ends in the same description that the caller gets. The address row is
        // exempt from this check.
        if (kind != u"address")
            QVERIFY2(LogFile::contents().contains(QStringLiteral("[Network] GET /a failed: ") + description),
                     qPrintable(LogFile::contents()));
    }

    // The cap holds while the answer arrives: the client stops reading at it, and the server
    // could push no more than the cap and the sockets' buffers.
    void endlessBodyStopsAtTheCap()
    {
        m_service->setDefault(QStringLiteral("/a"), ScriptedAnswer::with(B::EndlessChunked));
        HttpRequest r = request(QStringLiteral("/a"), 5000ms);
        r.maxResponseBytes = 4 * 1024 * 1024;
        const auto outcome = run(HttpClient::send(r));
        QVERIFY(outcome.threw<TransportError>());
        QCOMPARE(*outcome.error, QStringLiteral("La respuesta del servidor es demasiado grande."));
        // The bound is 28 MiB: the cap of 4 plus 24 of slack.
        QVERIFY2(m_service->streamedBytes() < r.maxResponseBytes + 24 * 1024 * 1024,
                 qPrintable(QString::number(m_service->streamedBytes())));
    }

    // A server that keeps the idle time-out happy with one byte at a time meets the deadline.
    void tricklingBodyMeetsTheDeadline()
    {
        ScriptedAnswer trickle = ScriptedAnswer::with(B::Trickle);
        // A byte every 20 ms stays well within the 200 ms time-out, so only the 600 ms deadline
        // can end this, after some 30 bytes at most.
        trickle.trickleInterval = 20ms;
        m_service->setDefault(QStringLiteral("/a"), trickle);
        HttpRequest r = request(QStringLiteral("/a"), 200ms);
        r.deadline = 600ms;
        const auto outcome = run(HttpClient::send(r));
        QVERIFY(outcome.threw<TransportError>());
        QCOMPARE(*outcome.error, QStringLiteral("El servidor tardó demasiado en responder."));
        // Bytes did arrive, so the failure is not that of a server that stays silent.
        QVERIFY(m_service->streamedBytes() > 0);
    }

    // Without a deadline of its own, a request gets its time-out plus the time the body needs at
    // the slowest accepted rate: 60 s when empty, and 70 s with ten seconds' worth of bytes. An
    // explicit deadline replaces that sum even when it is shorter.
    void uploadDeadlineGrowsWithTheBody()
    {
        HttpRequest r;
        r.timeout = 60s;
        QCOMPARE(r.totalDeadline(), 60s);
        r.body = QByteArray(HttpRequest::kSlowestUploadBytesPerSecond * 10, 'x');
        QCOMPARE(r.totalDeadline(), 70s);
        r.deadline = 5s;
        QCOMPARE(r.totalDeadline(), 5s);
    }

    void streamedUploadArrivesWhole()
    {
        // 5,242,897 bytes: the odd 17 keep the size from being a multiple of a round buffer size,
        // so the last piece is a partial one.
        QByteArray audio(5 * 1024 * 1024 + 17, '\0');
        // 7 and 256 share no factor, so each run of 256 bytes holds all byte values, zeros and
        // line breaks included. A lost or shifted piece breaks the pattern unless its length is a
        // multiple of 256.
        for (qsizetype i = 0; i < audio.size(); ++i)
            audio[i] = char((i * 7) % 256);
        const QString path = m_dir.filePath(QStringLiteral("big.wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(audio);
        // Closing flushes the last bytes, which must be on disk before the file is opened again
        // below.
        file.close();

        // Shared, because the request streams it while the test still needs it afterwards for the
        // comparison.
        auto body = std::make_shared<MultipartBody>();
        body->addRecording(RegularFile::open(path, qint64(1) << 30));
        m_service->setDefault(QStringLiteral("/up"), ScriptedAnswer::json(200, "{}"));
        HttpRequest r = request(QStringLiteral("/up"));
        r.method = "POST";
        // The header names the boundary that separates the parts, so it must come from the same
        // body object.
        r.setHeader("Content-Type", body->contentType());
        r.streamedBody = body;
        const auto outcome = run(HttpClient::send(r));
        QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
        const RecordedRequest received = m_service->requests(QStringLiteral("/up")).value(0);
        QCOMPARE(received.header("Content-Length").toLongLong(), body->size());
        QCOMPARE(received.body.size(), body->size());
        // The body has been streamed once by now and is read again here, so it must be able to
        // give its content more than once.
        QVERIFY(received.body == body->toByteArray());
    }

    // The alternative name is the host the certificate is made for; "trusted" decides whether it
    // is added to the accepted authorities.
    void tls_data()
    {
        QTest::addColumn<QString>("altName");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("description");   // empty: the answer arrives
        QTest::newRow("trusted") << "IP:127.0.0.1" << true << QString();
        QTest::newRow("untrusted") << "IP:127.0.0.1" << false << "El certificado del servidor no es de confianza.";
        // Trusted but issued for another name, so only the host check can fail and its description
        // must differ from that of an untrusted certificate.
        QTest::newRow("another host's") << "DNS:elsewhere.example" << true << "El certificado del servidor es de otro sitio.";
    }

    void tls()
    {
        QFETCH(QString, altName);
        QFETCH(bool, trusted);
        QFETCH(QString, description);
        const TestCertificate made = TestCertificate::make(altName);
        QVERIFY2(made.error.isEmpty(), qPrintable(made.error));
        // The default configuration belongs to the whole process, so it is kept here to be put
        // back.
        const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
        if (trusted) {
            QSslConfiguration withOurs = saved;
            withOurs.addCaCertificate(made.certificate);
            QSslConfiguration::setDefaultConfiguration(withOurs);
        }
        // A server of its own that speaks TLS; the one from init() is not used here.
        TestService secure(made.certificate, made.key);
        secure.setDefault(QStringLiteral("/a"), ScriptedAnswer::json(200, "{\"ok\":true}"));
        HttpRequest r;
        r.url = secure.url();
        r.url.setPath(QStringLiteral("/a"));
        r.timeout = 5s;
        const auto outcome = run(HttpClient::send(r));
        // Restored before the checks: a failing check returns from the function at once and would
        // leave the certificate trusted for later tests.
        QSslConfiguration::setDefaultConfiguration(saved);

        if (description.isEmpty()) {
            QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
            QCOMPARE(outcome.value->body, QByteArray("{\"ok\":true}"));
        } else {
            QVERIFY(outcome.threw<TransportError>());
            QCOMPARE(*outcome.error, description);
            // The connection must fail during the handshake, before the request has been sent.
            QVERIFY(secure.requests().isEmpty());
        }
        // Nothing from the network layer on the terminal.
        QVERIFY2(g_warnings.filter(QStringLiteral("QObject::connect")).isEmpty(), qPrintable(g_warnings.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(HttpClientTest)
#include "HttpClientTest.moc"
