/*
 * Drives the sign-in, token renewal and word-count calls of the authentication service against a
 * scripted local HTTP service. Each test seeds a session or leaves it signed out, scripts the
 * answers by path, runs one call to its end, and then compares the result, the requests that
 * arrived, the stored secrets and the log. The fixture is shared by all tests but set up anew for
 * each data row. Queued answers are used for exact sequences, and default answers where a request
 * may come any number of times.
 */
#include "common/Error.h"
#include "common/UserDefaults.h"
#include "service/AuthError.h"
#include "service/ServiceRequest.h"
#include "support/ServiceFixture.h"
#include "support/TaskRunner.h"
#include "support/Json.h"

#include <QTest>

using namespace dixo;
using namespace dixo::test;
using B = ScriptedAnswer::Behaviour;

namespace {

// These values differ from the access-1 and refresh-1 that the fixture's signIn() seeds, so a test
// can tell a new session from the earlier one.
const QByteArray kTokens = J("{'accessToken':'access-new','refreshToken':'refresh-new','user':{'id':1}}");

ScriptedAnswer answer(int status, const QByteArray &body = {})
{
    return ScriptedAnswer::json(status, body);
}

} // namespace

// The tests keep no state of their own outside the fixture.
class AuthServiceTest : public QObject
{
    Q_OBJECT

    ServiceFixture f;

    // The session's own lines; the network layer's failure lines are not what is tested here.
    QStringList logLines() const
    {
        QStringList lines = LogFile::lines();
        lines.removeIf([](const QString &line) { return line.startsWith(QStringLiteral("[Network] ")); });
        return lines;
    }

private Q_SLOTS:
    // Qt Test calls this pair around each data row too, not just around each function, so stored
    // tokens and scripted answers do not carry over between rows.
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    // There are three outcomes: signed in, quietly refused (false with an empty error), or a
    // raised error whose description is given. Login accepts only 200 and registration only 201.
    void signIn_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("error");   // description of the raised error, if any

        QTest::newRow("login 200 with tokens") << false << 200 << kTokens << true << QString();
        // The body is good here; the status alone makes it a refusal.
        QTest::newRow("login 201 is not a sign-in") << false << 201 << kTokens << false << QString();
        QTest::newRow("login 500 message not read")
            << false << 500 << (J("{'error':'boom'}")) << false << QString();
        // Both tokens are needed: an access token without a refresh token is not accepted as a
        // session.
        QTest::newRow("login refresh token missing")
            << false << 200 << (J("{'accessToken':'a'}")) << false << QString();
        // The token has to be a JSON string; a number is not converted.
        QTest::newRow("login token is a number")
            << false << 200 << (J("{'accessToken':1,'refreshToken':'r'}")) << false << QString();
        QTest::newRow("login body not JSON") << false << 200 << QByteArray("<html>") << false << QString();
        QTest::newRow("login body an array") << false << 200 << (J("[{'accessToken':'a'}]")) << false << QString();
        QTest::newRow("register 201 with tokens") << true << 201 << kTokens << true << QString();
        QTest::newRow("register 200 is not a creation") << true << 200 << kTokens << false << QString();
        QTest::newRow("register 201 without tokens") << true << 201 << QByteArray("{}") << false << QString();
        // A 409 has a fixed text of its own, and the message sent by the service is dropped.
        QTest::newRow("register 409")
            << true << 409 << (J("{'error':'ignored'}")) << false
            << QStringLiteral("Error del servidor 409: Ya existe una cuenta con este email");
        // For a 400 the service's own message is passed on to the user after the status.
        QTest::newRow("register 400 with message")
            << true << 400 << (J("{'error':'Contraseña demasiado corta'}")) << false
            << QStringLiteral("Error del servidor 400: Contraseña demasiado corta");
        // Without a readable message there is nothing to show, so the result is a plain false and
        // not an error.
        QTest::newRow("register 400 empty body") << true << 400 << QByteArray() << false << QString();
        QTest::newRow("register 500 error not a string")
            << true << 500 << (J("{'error':42}")) << false << QString();
    }

    void signIn()
    {
        QFETCH(bool, registering);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, signedIn);
        QFETCH(QString, error);

        const QString path = registering ? QStringLiteral("/api/auth/register") : QStringLiteral("/api/auth/login");
        // One answer is queued for the one request expected; the count below fails if the call is
        // repeated.
        f.service->enqueue(path, answer(status, body));
        const QString email = QStringLiteral("ana@example.com");
        const QString password = QStringLiteral("canary-Pa55word");
        const Outcome<bool> outcome = run(registering ? f.auth->registerAccount(email, password)
                                                      : f.auth->login(email, password));

        // No error reads as an empty string here, so the same comparison serves the rows that
        // raise and those that do not.
        QCOMPARE(outcome.error.value_or(QString()), error);
        if (error.isEmpty())
            QCOMPARE(*outcome.value, signedIn);
        else
            QVERIFY(outcome.threw<AuthError>());

        const auto requests = f.service->requests(path);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        QCOMPARE(requests[0].header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(ServiceFixture::bodyObject(requests[0]),
                 (QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}}));
        // The body must be compact JSON on one line.
        QVERIFY(!requests[0].body.contains('\n'));

        // A successful sign-in stores the refresh token and also the password, which refresh()
        // needs later to sign in again when the token is refused. A failed one must leave no
        // trace, neither stored values nor a log line.
        if (signedIn) {
            QCOMPARE(f.auth->accessToken(), QStringLiteral("access-new"));
            QCOMPARE(f.store->values().value(AuthService::refreshTokenKey), QStringLiteral("refresh-new"));
            QCOMPARE(f.store->values().value(AuthService::passwordKey), password);
            QCOMPARE(f.auth->savedEmail(), email);
            QCOMPARE(logLines(), QStringList{(registering ? QStringLiteral("[AuthService] Register successful for ")
                                                          : QStringLiteral("[AuthService] Login successful for "))
                                             + email});
        } else {
            QVERIFY(f.store->values().isEmpty());
            QVERIFY(!f.auth->savedEmail());
            QVERIFY(logLines().isEmpty());
        }
        // Checked on the unfiltered log, network lines included, and for the refused rows as well.
        // The e-mail address may be logged; the password and the token may not.
        QVERIFY(!LogFile::contents().contains(password));
        QVERIFY(!LogFile::contents().contains(QStringLiteral("access-new")));
    }

    void signInKeepsEarlierSessionWhenRefused()
    {
        f.signIn();
        f.service->enqueue(QStringLiteral("/api/auth/login"), answer(401));
        // The value is optional, so this comparison also fails if the call raised an error and
        // left it empty.
        QCOMPARE(run(f.auth->login(QStringLiteral("otra@example.com"), QStringLiteral("x"))).value, false);
        QCOMPARE(f.auth->accessToken(), QStringLiteral("access-1"));
        QCOMPARE(f.auth->savedEmail(), QStringLiteral("ana@example.com"));
    }

    void transportFailuresReachTheCaller_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::newRow("connection closed") << int(B::CloseWithoutAnswer);
        QTest::newRow("reset mid-body") << int(B::ResetMidBody);
    }

    void transportFailuresReachTheCaller()
    {
        QFETCH(int, behaviour);
        // Status and tokens are valid, so only the broken transfer can make this login fail.
        ScriptedAnswer scripted = answer(200, kTokens);
        scripted.behaviour = B(behaviour);
        // Qt's network layer resends once on an early close, so the service misbehaves every time.
        f.service->setDefault(QStringLiteral("/api/auth/login"), scripted);
        const auto outcome = run(f.auth->login(QStringLiteral("a@b.c"), QStringLiteral("p")));
        // Unlike a refusal, which gives false, a broken connection is raised, so that the caller
        // can tell the two apart.
        QVERIFY2(outcome.threw<TransportError>(), qPrintable(outcome.error.value_or(QStringLiteral("no error"))));
        QVERIFY(f.store->values().isEmpty());
    }

    // Each row scripts both steps of a renewal: the refresh request, and the login with the stored
    // credentials that follows if it fails. An empty accessAfter means that the session was ended;
    // access-1 means that the old one was kept although the call gave false.
    void refresh_data()
    {
        QTest::addColumn<ScriptedAnswer>("refreshAnswer");
        QTest::addColumn<ScriptedAnswer>("loginAnswer");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("accessAfter");
        QTest::addColumn<QStringList>("log");

        const QString renewed = QStringLiteral("[AuthService] Token refreshed");
        const QString failed = QStringLiteral("[AuthService] Refresh failed, attempting re-login");
        const QString relogged = QStringLiteral("[AuthService] Login successful for ana@example.com");
        // The exact order of the log lines when both steps are refused.
        const QStringList ended{failed,
                                QStringLiteral("[AuthService] The service refused the session and the stored credentials; "
                                               "signing out"),
                                QStringLiteral("[AuthService] Logged out")};
        const ScriptedAnswer works = answer(200, kTokens);

        // The login answer is 401 to show that it is not needed, and the refresh token in the
        // answer is not taken over.
        QTest::newRow("renewed") << answer(200, J("{'accessToken':'access-2','refreshToken':'ignored'}")) << answer(401)
                                 << true << "access-2" << QStringList{renewed};
        // A 200 without an access token counts as a failed renewal and leads to the login.
        QTest::newRow("only a new refresh token, re-login works")
            << answer(200, J("{'refreshToken':'r2'}")) << works << true << "access-new" << QStringList{failed, relogged};
        QTest::newRow("transport failure, re-login works")
            << ScriptedAnswer::with(B::CloseWithoutAnswer) << works << true << "access-new"
            << QStringList{failed, relogged};
        // Refused twice: the session is over, and the rejected tokens go.
        QTest::newRow("401, re-login refused") << answer(401) << answer(401) << false << QString() << ended;
        // A 400 from the login counts as a refusal just as 401 does, and a 403 from the refresh
        // likewise.
        QTest::newRow("403, re-login 400") << answer(403) << answer(400) << false << QString() << ended;
        // Not a refusal: the service could not answer now, so the session stays.
        QTest::newRow("not HTTP, re-login refused")
            << ScriptedAnswer::with(B::NotHttp) << answer(401) << false << "access-1" << QStringList{failed};
        // The login alone being refused is not enough: the refresh got a 503, which says nothing
        // about the token, so access-1 stays.
        QTest::newRow("503, re-login refused") << answer(503) << answer(401) << false << "access-1" << QStringList{failed};
        // The reverse case: the refresh is refused, but the login fails for a reason on the
        // service's side, so the session is kept here too.
        QTest::newRow("401, re-login 500") << answer(401) << answer(500) << false << "access-1" << QStringList{failed};
        QTest::newRow("401, re-login unreachable")
            << answer(401) << ScriptedAnswer::with(B::CloseWithoutAnswer) << false << "access-1" << QStringList{failed};
    }

    void refresh()
    {
        QFETCH(ScriptedAnswer, refreshAnswer);
        QFETCH(ScriptedAnswer, loginAnswer);
        QFETCH(bool, result);
        QFETCH(QString, accessAfter);
        QFETCH(QStringList, log);

        f.signIn();
        int ended = 0;
        f.auth->onSessionEnded = [&ended] { ++ended; };
        // Defaults and not queued answers, because Qt may send a request again when the connection
        // closes early.
        f.service->setDefault(QStringLiteral("/api/auth/refresh"), refreshAnswer);
        f.service->setDefault(QStringLiteral("/api/auth/login"), loginAnswer);

        QCOMPARE(*run(f.auth->refresh()).value, result);
        // The callback refers to a local counter, while the service object belongs to the fixture
        // and outlives this function.
        f.auth->onSessionEnded = nullptr;
        QCOMPARE(f.auth->accessToken().value_or(QString()), accessAfter);
        QCOMPARE(logLines(), log);
        QCOMPARE(ServiceFixture::bodyObject(f.service->requests(QStringLiteral("/api/auth/refresh")).value(0)),
                 (QJsonObject{{QStringLiteral("refreshToken"), QStringLiteral("refresh-1")}}));
        // Read from the expected log, so the table needs no extra column for it.
        const bool relogged = log.contains(QStringLiteral("[AuthService] Login successful for ana@example.com"));
        // With the next check this ties the callback to the sign-out: it fires once when the
        // session ends and stays silent when the tokens are kept. The stored token then follows:
        // refresh-1 after a renewal or a kept session, refresh-new after a new login, nothing
        // after a sign-out.
        const bool signedOut = accessAfter.isEmpty();
        QCOMPARE(ended, signedOut ? 1 : 0);
        // A renewal keeps the refresh token; only a new sign-in replaces it, a sign-out removes it.
        QCOMPARE(f.store->values().value(AuthService::refreshTokenKey),
                 signedOut ? QString() : QString::fromLatin1(relogged ? "refresh-new" : "refresh-1"));
        // The e-mail address stays for the next sign-in.
        QCOMPARE(f.auth->savedEmail(), QStringLiteral("ana@example.com"));
        // Looks at the login body only where exactly one login was sent; the renewed row sends
        // none, and a closed connection may cause a second. The password must be the one stored at
        // sign-in.
        if (!relogged && f.service->requests(QStringLiteral("/api/auth/login")).size() == 1)
            QCOMPARE(ServiceFixture::bodyObject(f.service->requests(QStringLiteral("/api/auth/login"))[0])
                         .value(QStringLiteral("password")), QStringLiteral("pw-secret"));
        QVERIFY(!LogFile::contents().contains(QStringLiteral("pw-secret")));
    }

    void refreshWithoutRefreshTokenDoesNothing()
    {
        // A null refresh token means that none is stored. The stored password is then not tried
        // either: the call gives false without a request or a log line.
        f.signIn(QStringLiteral("access-1"), QString());
        QCOMPARE(*run(f.auth->refresh()).value, false);
        QVERIFY(f.service->requests().isEmpty());
        QVERIFY(logLines().isEmpty());
    }

    void logoutForgetsSecretsButKeepsEmail()
    {
        f.signIn();
        // Signing out is local: the request list checked at the end of this test stays empty, so
        // the service is not told.
        f.auth->logout();
        QVERIFY(!f.auth->accessToken());
        QVERIFY(f.store->values().isEmpty());
        QCOMPARE(f.auth->savedEmail(), QStringLiteral("ana@example.com"));
        QCOMPARE(logLines(), QStringList{QStringLiteral("[AuthService] Logged out")});
        // Nothing left to renew with or to sign in again with.
        QCOMPARE(*run(f.auth->refresh()).value, false);
        QVERIFY(f.service->requests().isEmpty());
    }

    // Statuses are the answers to the request itself, one per attempt, and authorizations holds
    // the header expected on each of those attempts. The two lists are therefore of equal length.
    void authenticatedRequest_data()
    {
        QTest::addColumn<QString>("storedAccess");       // null: signed out
        QTest::addColumn<QString>("storedRefresh");      // null: none stored
        QTest::addColumn<QList<int>>("statuses");        // answers of the request itself, in order
        QTest::addColumn<int>("refreshStatus");          // 0: the refresh must not be asked
        QTest::addColumn<int>("resultStatus");
        QTest::addColumn<QStringList>("authorizations"); // header of each attempt

        QTest::newRow("200 first time") << "access-1" << "refresh-1" << QList<int>{200} << 0 << 200
                                        << QStringList{"Bearer access-1"};
        // Only a 401 starts a renewal; a 403 goes straight back to the caller.
        QTest::newRow("other statuses are the caller's") << "access-1" << "refresh-1" << QList<int>{403} << 0 << 403
                                                         << QStringList{"Bearer access-1"};
        // The first attempt carries access-1 and gets 401, the refresh returns access-2, and the
        // second attempt carries that and gets 200.
        QTest::newRow("401, renewed, repeated") << "access-1" << "refresh-1" << QList<int>{401, 200} << 200 << 200
                                                << QStringList{"Bearer access-1", "Bearer access-2"};
        // One renewal per request at most, so a service that keeps answering 401 cannot cause a
        // loop.
        QTest::newRow("second 401 returned as is") << "access-1" << "refresh-1" << QList<int>{401, 401} << 200 << 401
                                                   << QStringList{"Bearer access-1", "Bearer access-2"};
        QTest::newRow("401 without refresh token") << "access-1" << QString() << QList<int>{401} << 0 << 401
                                                   << QStringList{"Bearer access-1"};
        // The empty first entry means that no token was sent. The stored refresh token is still
        // enough to renew and repeat the request.
        QTest::newRow("signed out: no header, 401 still renews")
            << QString() << "refresh-1" << QList<int>{401, 200} << 200 << 200 << QStringList{"", "Bearer access-2"};
    }

    void authenticatedRequest()
    {
        QFETCH(QString, storedAccess);
        QFETCH(QString, storedRefresh);
        QFETCH(QList<int>, statuses);
        QFETCH(int, refreshStatus);
        QFETCH(int, resultStatus);
        QFETCH(QStringList, authorizations);

        // No password is stored, so the login fallback plays no part in these rows.
        f.signIn(storedAccess, storedRefresh, QStringLiteral("ana@example.com"), QString());
        const QString path = QStringLiteral("/api/improve");
        // Each body names its status, for example "answer-401", so the check below shows which
        // attempt's answer came back.
        for (int status : statuses)
            f.service->enqueue(path, answer(status, QByteArray("answer-") + QByteArray::number(status)));
        // A refreshStatus of 0 is never meant to be served; the request count further down checks
        // that nobody asked for it.
        f.service->setDefault(QStringLiteral("/api/auth/refresh"),
                              answer(refreshStatus, J("{'accessToken':'access-2'}")));

        HttpRequest request = serviceJsonPost(path, QJsonObject{{QStringLiteral("text"), QStringLiteral("hola")}},
                                              kLongTimeout);
        // The caller's own value must not reach the service: it is replaced by the session's
        // token, or removed when there is none. Other headers, such as X-Caller, have to survive
        // on each attempt.
        request.setHeader("Authorization", "Bearer caller-value");
        request.setHeader("X-Caller", "kept");
        // A copy to compare with, since the repeated attempt must send the same body as the first.
        const HttpRequest original = request;
        const auto outcome = run(f.auth->authenticatedRequest(request));

        QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
        QCOMPARE(outcome.value->response->statusCode, resultStatus);
        QCOMPARE(outcome.value->body, QByteArray("answer-") + QByteArray::number(resultStatus));
        QCOMPARE(f.service->requests(QStringLiteral("/api/auth/refresh")).size(), refreshStatus ? 1 : 0);

        const auto attempts = f.service->requests(path);
        QCOMPARE(attempts.size(), authorizations.size());
        for (qsizetype i = 0; i < attempts.size(); ++i) {
            QCOMPARE(QString::fromUtf8(attempts[i].header("Authorization")), authorizations[i]);
            QCOMPARE(attempts[i].header("X-Caller"), QByteArray("kept"));
            QCOMPARE(attempts[i].body, original.body);
            QCOMPARE(attempts[i].method, QByteArray("POST"));
        }
        // The token is set on a copy; the caller's request object stays as it was.
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer caller-value"));
        // The common prefix covers both access-1 and access-2.
        QVERIFY(!LogFile::contents().contains(QStringLiteral("access-")));
    }

    void authenticatedRequestRaisesForNonHttpAnswer()
    {
        f.signIn();
        // Either error type is accepted, because what matters is that the caller gets an error and
        // not a made-up answer.
        f.service->setDefault(QStringLiteral("/api/improve"), ScriptedAnswer::with(B::NotHttp));
        const auto outcome = run(f.auth->authenticatedRequest(serviceRequest(QStringLiteral("/api/improve"), "POST", kLongTimeout)));
        QVERIFY2(outcome.threw<AuthError>() || outcome.threw<TransportError>(),
                 qPrintable(outcome.error.value_or(QString::number(outcome.value->response->statusCode))));
    }

    // Nothing is sent for a count of zero or less, or when signed out, and those rows expect no
    // log line either.
    void reportWords_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("logLine");

        const QString reported = QStringLiteral("[AuthService] Reported 12 words");
        QTest::newRow("zero") << true << qint64(0) << 200 << false << QString();
        QTest::newRow("negative") << true << qint64(-3) << 200 << false << QString();
        QTest::newRow("signed out") << false << qint64(12) << 200 << false << QString();
        QTest::newRow("accepted") << true << qint64(12) << 201 << true << reported;
        // A rejected report is logged with its status but not raised, so counting words cannot
        // disturb the caller.
        QTest::newRow("server error logged as a failure") << true << qint64(12) << 500 << true
                                                         << "[AuthService] Reporting 12 words failed: HTTP 500";
    }

    void reportWords()
    {
        QFETCH(bool, signedIn);
        QFETCH(qint64, count);
        QFETCH(int, status);
        QFETCH(bool, sent);
        QFETCH(QString, logLine);

        if (signedIn)
            f.signIn();
        f.service->setDefault(QStringLiteral("/api/words"), answer(status));
        // Holds for all rows, the 500 included: the call has to finish without an error.
        QVERIFY(runVoid(f.auth->reportWords(count)).value);

        const auto requests = f.service->requests(QStringLiteral("/api/words"));
        QCOMPARE(requests.size(), sent ? 1 : 0);
        if (!sent) {
            QVERIFY(logLines().isEmpty());
            return;
        }
        // The literal 12 is safe to use because the rows that send anything all report 12 words.
        QCOMPARE(requests[0].body, (J("{'wordCount':12}")));
        QCOMPARE(requests[0].header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(requests[0].header("Authorization"), QByteArray("Bearer access-1"));
        QCOMPARE(logLines(), QStringList{logLine});
    }

    void reportWordsLogsATransportFailure()
    {
        f.signIn();
        f.service->setDefault(QStringLiteral("/api/words"), ScriptedAnswer::with(B::CloseWithoutAnswer));
        QVERIFY(runVoid(f.auth->reportWords(3)).value);
        const QStringList lines = logLines();
        // One line even if the network layer sent the request twice.
        QCOMPARE(lines.size(), 1);
        // Only the beginning is compared, as the rest is the network layer's own wording.
        QVERIFY2(lines[0].startsWith(QStringLiteral("[AuthService] Reporting 3 words failed: ")), qPrintable(lines[0]));
    }

    // The answer is taken whole or not at all: if either number is unusable, both come back as
    // zero, as in the rows where one of the two is perfectly good.
    void fetchWordStats_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("week");

        QTest::newRow("integers") << 200 << (J("{'total':1200,'week':85,'extra':'x'}")) << qint64(1200) << qint64(85);
        // A number written as 1.2e3 is accepted, because its value is the whole number 1200.
        QTest::newRow("integral doubles") << 200 << (J("{'total':1.2e3,'week':0}")) << qint64(1200) << qint64(0);
        // A missing week also discards the valid total of 1200.
        QTest::newRow("only total") << 200 << (J("{'total':1200}")) << qint64(0) << qint64(0);
        QTest::newRow("digits as string") << 200 << (J("{'total':'1200','week':85}")) << qint64(0) << qint64(0);
        QTest::newRow("fraction") << 200 << (J("{'total':12.5,'week':85}")) << qint64(0) << qint64(0);
        QTest::newRow("null") << 200 << (J("{'total':null,'week':85}")) << qint64(0) << qint64(0);
        QTest::newRow("empty body") << 200 << QByteArray() << qint64(0) << qint64(0);
        QTest::newRow("negative total") << 200 << (J("{'total':-5,'week':0}")) << qint64(0) << qint64(0);
        QTest::newRow("negative week") << 200 << (J("{'total':5,'week':-1}")) << qint64(0) << qint64(0);
        // The week is part of the total, so 6 out of 5 cannot be right.
        QTest::newRow("week above total") << 200 << (J("{'total':5,'week':6}")) << qint64(0) << qint64(0);
        // 9.0e15 is still below 2^53, about 9.007e15, so a double holds it exactly; it is rejected
        // for its size and not for lost precision.
        QTest::newRow("absurd total") << 200 << (J("{'total':9.0e15,'week':1}")) << qint64(0) << qint64(0);
        QTest::newRow("truncated JSON") << 200 << (J("{'total':1200,'we")) << qint64(0) << qint64(0);
        // The bytes 0xff and 0xfe cannot occur in valid UTF-8.
        QTest::newRow("non-UTF-8") << 200 << QByteArray("{\"total\":1,\"week\":\"\xff\xfe\"}") << qint64(0) << qint64(0);
        // Only 200 counts, even when the body is well formed.
        QTest::newRow("not 200") << 201 << (J("{'total':1,'week':1}")) << qint64(0) << qint64(0);
    }

    void fetchWordStats()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(qint64, total);
        QFETCH(qint64, week);

        f.signIn();
        f.service->setDefault(QStringLiteral("/api/words/stats"), answer(status, body));
        // A caller cannot tell an unusable answer from a true count of zero; no error is raised
        // for either.
        QCOMPARE(*run(f.auth->fetchWordStats()).value, (WordStats{total, week}));
        const auto requests = f.service->requests(QStringLiteral("/api/words/stats"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("GET"));
        QVERIFY(!requests[0].hasHeader("Content-Type"));
        // Unusable statistics leave no line of this service in the log, unlike a failed word
        // report.
        QVERIFY(logLines().isEmpty());
    }

    void fetchWordStatsSignedOutSendsNothing()
    {
        // Without signIn() the fixture holds no session, so zeros come back without the service
        // being asked.
        QCOMPARE(*run(f.auth->fetchWordStats()).value, WordStats{});
        QVERIFY(f.service->requests().isEmpty());
    }

    void redirectsNeverCarryTheTokenElsewhere()
    {
        f.signIn();
        // A second service listens at its own address, which makes it a different origin from the
        // first.
        TestService elsewhere;
        // It would answer with 1 and 1, so a redirect that was followed would show in the result
        // as well as in the request list.
        elsewhere.setDefault(QStringLiteral("/api/words/stats"), answer(200, J("{'total':1,'week':1}")));
        ScriptedAnswer redirect = answer(307);
        redirect.extraHeaders = {{"Location", elsewhere.url().toString().toUtf8() + "/api/words/stats"}};
        f.service->setDefault(QStringLiteral("/api/words/stats"), redirect);

        QCOMPARE(*run(f.auth->fetchWordStats()).value, WordStats{});
        QVERIFY(elsewhere.requests().isEmpty());
    }

    void sameOriginRedirectIsFollowed()
    {
        f.signIn();
        ScriptedAnswer redirect = answer(307);
        // A relative address resolves against the service itself, so the origin stays the same and
        // the token may go along.
        redirect.extraHeaders = {{"Location", "/api/v2/stats"}};
        f.service->setDefault(QStringLiteral("/api/words/stats"), redirect);
        f.service->setDefault(QStringLiteral("/api/v2/stats"), answer(200, J("{'total':7,'week':2}")));
        QCOMPARE(*run(f.auth->fetchWordStats()).value, (WordStats{7, 2}));
        // The token has to be sent again on the second request; value(0) gives an empty request,
        // and so a failed comparison, if the redirect was not followed.
        QCOMPARE(f.service->requests(QStringLiteral("/api/v2/stats")).value(0).header("Authorization"),
                 QByteArray("Bearer access-1"));
    }

    void unusableServiceAddress()
    {
        f.signIn();
        // Set after signing in, so that the calls fail on the address and not for want of a
        // session.
        qputenv("DIXO_SERVICE_URL", "not an address");
        // The three calls report the same problem differently: login gives false, the statistics
        // come back as zeros, and an authenticated request raises a transport error.
        QCOMPARE(run(f.auth->login(QStringLiteral("a@b.c"), QStringLiteral("p"))).value, false);
        QCOMPARE(*run(f.auth->fetchWordStats()).value, WordStats{});
        QVERIFY(run(f.auth->authenticatedRequest(serviceRequest(QStringLiteral("/api/improve"), "POST", kLongTimeout)))
                    .threw<TransportError>());
    }
};

// Needs no display: this main function creates a QCoreApplication, which still provides the event
// loop that the network code runs on.
QTEST_GUILESS_MAIN(AuthServiceTest)
#include "AuthServiceTest.moc"
