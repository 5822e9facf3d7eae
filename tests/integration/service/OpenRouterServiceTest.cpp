/*
 * Calls OpenRouterService::improve against a scripted service and checks the request sent, the
 * text returned, the Spanish error raised and the line logged. The fixture supplies the session
 * and the service, and a test that needs to be signed in calls signIn() before it builds the
 * client. Two kinds of failure are kept apart: an HTTP answer that cannot be used becomes an
 * OpenRouterError and is timed in the log, while a broken connection stays a TransportError and
 * leaves no such line.
 */
#include "service/AuthError.h"
#include "service/OpenRouterError.h"
#include "service/OpenRouterService.h"
#include "support/Json.h"
#include "support/ServiceFixture.h"
#include "support/TaskRunner.h"

#include <QRegularExpression>
#include <QTest>

using namespace dixo;
using namespace dixo::test;

class OpenRouterServiceTest : public QObject
{
    Q_OBJECT

    ServiceFixture f;

private Q_SLOTS:
    // Runs before each test and each data row; signedOutSendsNothing() counts on starting without
    // a session.
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    // The call fails before anything reaches the network, so there is neither a request nor a
    // timing line.
    void signedOutSendsNothing()
    {
        OpenRouterService client(*f.auth);
        const auto outcome = run(client.improve(QStringLiteral("hola"), 3, QStringLiteral("text")));
        QVERIFY(outcome.threw<OpenRouterError>());
        QCOMPARE(*outcome.error, QStringLiteral("API key de OpenRouter no configurada."));
        QVERIFY(f.service->requests().isEmpty());
        QVERIFY(LogFile::lines().isEmpty());
    }

    void improvesAndLogsTheWait()
    {
        f.signIn();
        f.service->enqueue(QStringLiteral("/api/improve"), ScriptedAnswer::json(200, J("{'text':'Hola, mundo.','model':'x'}")));
        OpenRouterService client(*f.auth);
        const auto outcome = run(client.improve(QStringLiteral("hola mundo"), 3, QStringLiteral("prompt")));
        QCOMPARE(outcome.value, QStringLiteral("Hola, mundo."));

        const auto requests = f.service->requests(QStringLiteral("/api/improve"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        QCOMPARE(requests[0].header("Authorization"), QByteArray("Bearer access-1"));
        QCOMPARE(requests[0].header("Content-Type"), QByteArray("application/json"));
        const QJsonObject body = ServiceFixture::bodyObject(requests[0]);
        // Exactly text, mode and creativity: a further member in the body fails here.
        QCOMPARE(body.size(), 3);
        QCOMPARE(body.value(QStringLiteral("text")).toString(), QStringLiteral("hola mundo"));
        QCOMPARE(body.value(QStringLiteral("mode")).toString(), QStringLiteral("prompt"));
        // An integer on the wire, not 3.0 or "3".
        QVERIFY(requests[0].body.contains("\"creativity\":3,") || requests[0].body.contains("\"creativity\":3}"));

        const QStringList log = LogFile::lines();
        QCOMPARE(log.size(), 1);
        // 35 is the size of the whole JSON answer, {"text":"Hola, mundo.","model":"x"}, not of the
        // 12 characters returned. The time has exactly one decimal.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\[OpenRouter\\] Server response in \\d+\\.\\ds \\(35 bytes\\)$"))
                     .match(log[0]).hasMatch(), qPrintable(log[0]));
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("description");

        // A 200 is not enough: the text member must be there and be a string.
        QTest::newRow("no text member") << 200 << J("{'result':'x'}") << "No se pudo interpretar la respuesta de OpenRouter.";
        QTest::newRow("text is a number") << 200 << J("{'text':5}") << "No se pudo interpretar la respuesta de OpenRouter.";
        QTest::newRow("not JSON") << 200 << QByteArray("Hola") << "No se pudo interpretar la respuesta de OpenRouter.";
        QTest::newRow("500 plain text") << 500 << QByteArray("upstream down") << "Error HTTP 500: upstream down";
        // 0xC3 opens a two-byte sequence that 0x28 cannot continue, so the body is not UTF-8 and
        // "sin detalle" takes its place. The empty body of the next row is valid text and leaves
        // nothing after the colon.
        QTest::newRow("503 not UTF-8") << 503 << QByteArray("\xc3\x28\xff") << "Error HTTP 503: sin detalle";
        QTest::newRow("500 empty body") << 500 << QByteArray() << "Error HTTP 500: ";
        QTest::newRow("401 that survived the renewal") << 401 << QByteArray("expired") << "Error HTTP 401: expired";
    }

    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, description);

        f.signIn();
        f.service->setDefault(QStringLiteral("/api/improve"), ScriptedAnswer::json(status, body));
        // Renewal and login are both refused, so in the 401 row no new token can be had and the
        // first answer's own body has to surface.
        f.service->setDefault(QStringLiteral("/api/auth/refresh"), ScriptedAnswer::json(401, {}));
        f.service->setDefault(QStringLiteral("/api/auth/login"), ScriptedAnswer::json(401, {}));
        OpenRouterService client(*f.auth);
        const auto outcome = run(client.improve(QStringLiteral("hola"), 4, QStringLiteral("text")));
        QVERIFY(outcome.threw<OpenRouterError>());
        QCOMPARE(*outcome.error, description);
        // Every HTTP answer is timed in the log, failures included.
        QVERIFY(LogFile::contents().contains(QStringLiteral("[OpenRouter] Server response in ")));
    }

    void transportFailureIsPassedOnWithoutLogLine()
    {
        f.signIn();
        f.service->setDefault(QStringLiteral("/api/improve"),
                              ScriptedAnswer::with(ScriptedAnswer::Behaviour::CloseWithoutAnswer));
        OpenRouterService client(*f.auth);
        const auto outcome = run(client.improve(QStringLiteral("hola"), 3, QStringLiteral("text")));
        QVERIFY(outcome.threw<TransportError>());
        // Only this tag must be absent; the HTTP client writes its own line, tagged [Network],
        // about such a failure.
        QVERIFY(!LogFile::contents().contains(QStringLiteral("[OpenRouter]")));
    }
};

QTEST_GUILESS_MAIN(OpenRouterServiceTest)
#include "OpenRouterServiceTest.moc"
