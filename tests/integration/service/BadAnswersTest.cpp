/*
 * Crosses four client operations with eight broken answers from a scripted service and compares
 * each result with one short word. badAnswers_data() builds the table, badAnswers() installs a
 * row's answer on the operation's path, and perform() runs the real client and reduces its outcome
 * to that word. The rows share one fixture, set up and signed in before each row and torn down
 * after it, while the shortened time-outs are set once for the whole run.
 */
#include "service/AuthError.h"
#include "service/HttpClient.h"
#include "service/OpenRouterError.h"
#include "service/OpenRouterService.h"
#include "support/Json.h"
#include "support/ServiceFixture.h"
#include "support/TaskRunner.h"
#include "transcription/ServerProvider.h"
#include "transcription/TranscriptionError.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace dixo;
using namespace dixo::test;
using B = ScriptedAnswer::Behaviour;

// Every operation meets every kind of broken answer and must end in its defined result or
// error, within its time-out, without crashing.
class BadAnswersTest : public QObject
{
    Q_OBJECT

    ServiceFixture f;
    QTemporaryDir m_dir;

    // A template because the operations yield different value types. The first match wins, and
    // perform() comes here only when there is no value.
    template <typename T>
    static QString classify(const Outcome<T> &outcome)
    {
        if (outcome.template threw<TransportError>())
            return QStringLiteral("transport");
        // No row expects this word, so an AuthError that escapes an operation fails the
        // comparison.
        if (outcome.template threw<AuthError>())
            return QStringLiteral("invalid");
        if (outcome.template threw<OpenRouterError>() || outcome.template threw<TranscriptionError>())
            return QStringLiteral("decoding");
        return QStringLiteral("other error");
    }

    QString perform(const QString &operation)
    {
        // Login has two layers: a missing value means an exception, while a present false is an
        // ordinary refusal.
        if (operation == u"login") {
            const auto outcome = run(f.auth->login(QStringLiteral("a@b.c"), QStringLiteral("p")));
            return outcome.value ? (*outcome.value ? QStringLiteral("true") : QStringLiteral("false")) : classify(outcome);
        }
        // Never reaches classify(): an exception or a non-zero count both give "stats?", which no
        // row expects. Statistics must therefore fall back to zero even when the connection fails.
        if (operation == u"stats") {
            const auto outcome = run(f.auth->fetchWordStats());
            return outcome.value && *outcome.value == WordStats{} ? QStringLiteral("zero") : QStringLiteral("stats?");
        }
        if (operation == u"improve") {
            OpenRouterService client(*f.auth);
            const auto outcome = run(client.improve(QStringLiteral("hola"), 3, QStringLiteral("text")));
            return outcome.value ? QStringLiteral("text") : classify(outcome);
        }
        // Twelve bytes of header and no audio are enough here, since the answer is scripted.
        // Closing the file flushes it to disk before the provider is given its path.
        const QString wav = m_dir.filePath(QStringLiteral("a.wav"));
        QFile file(wav);
        file.open(QIODevice::WriteOnly);
        file.write("RIFF....WAVE");
        file.close();
        const auto outcome = run(ServerProvider(*f.auth).transcribe(wav));
        return outcome.value ? QStringLiteral("text") : classify(outcome);
    }

    // Names must match those in perform(). In both, an unknown name falls through to
    // transcription, so a new operation needs a branch in each.
    static QString pathOf(const QString &operation)
    {
        if (operation == u"login")
            return QStringLiteral("/api/auth/login");
        if (operation == u"stats")
            return QStringLiteral("/api/words/stats");
        if (operation == u"improve")
            return QStringLiteral("/api/improve");
        return QStringLiteral("/api/transcribe");
    }

private Q_SLOTS:
    void initTestCase()
    {
        // 15 s becomes 150 ms and 60 s becomes 600 ms.
        HttpClient::setTimeoutScale(0.01);
    }

    void init()
    {
        f.setUp();
        f.signIn();
        // Renewal after a 401 is not what this test is about.
        f.service->setDefault(QStringLiteral("/api/auth/refresh"), ScriptedAnswer::json(500, {}));
    }
    void cleanup() { f.tearDown(); }

    void badAnswers_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<ScriptedAnswer>("answer");
        QTest::addColumn<QString>("expected");

        // Rows are filled by position, so the four words must stay in the order login, stats,
        // improve, transcribe.
        struct Kind
        {
            const char *name;
            ScriptedAnswer answer;
            const char *login, *stats, *improve, *transcribe;
        };
        // 17 MiB, or 17,825,792 bytes. The body is not JSON either, yet the table expects
        // "transport" and not "decoding", so it must be rejected before it is parsed.
        ScriptedAnswer huge = ScriptedAnswer::json(200, QByteArray(17 * 1024 * 1024, 'a'));
        ScriptedAnswer silent = ScriptedAnswer::with(B::NeverAnswer);
        // The body would satisfy the operations if it arrived whole, which leaves the broken
        // connection as the cause of failure.
        ScriptedAnswer reset = ScriptedAnswer::json(200, J("{'accessToken':'a','refreshToken':'r','text':'hola','total':1,'week':2}"));
        reset.behaviour = B::ResetMidBody;
        // 2000 ms lies beyond both scaled time-outs, 150 and 600 ms. The text itself is valid, so
        // accepting it late would show up as "text".
        ScriptedAnswer late = ScriptedAnswer::json(200, J("{'text':'hola'}"));
        late.delay = std::chrono::milliseconds(2000);
        const Kind kinds[] = {
            {"truncated JSON", ScriptedAnswer::json(200, QByteArray("{\"accessToken\":\"a\",\"text\":\"ho")), "false", "zero", "decoding", "decoding"},
            {"non-UTF-8 JSON", ScriptedAnswer::json(200, QByteArray("{\"accessToken\":\"\xff\",\"text\":\"\xfe\"}")), "false", "zero", "decoding", "decoding"},
            {"wrong member types", ScriptedAnswer::json(200, J("{'accessToken':[],'refreshToken':{},'text':null,'total':'1','week':true}")), "false", "zero", "decoding", "decoding"},
            {"empty body", ScriptedAnswer::json(200, {}), "false", "zero", "decoding", "decoding"},
            {"huge body", huge, "transport", "zero", "transport", "transport"},
            {"reset mid-body", reset, "transport", "zero", "transport", "transport"},
            {"never answers", silent, "transport", "zero", "transport", "transport"},
            {"answers after the time-out", late, "transport", "zero", "transport", "transport"},
        };
        // Eight kinds times four operations give 32 rows, with names such as "stats: empty body".
        for (const Kind &kind : kinds) {
            QTest::addRow("login: %s", kind.name) << "login" << kind.answer << kind.login;
            QTest::addRow("stats: %s", kind.name) << "stats" << kind.answer << kind.stats;
            QTest::addRow("improve: %s", kind.name) << "improve" << kind.answer << kind.improve;
            QTest::addRow("transcribe: %s", kind.name) << "transcribe" << kind.answer << kind.transcribe;
        }
    }

    void badAnswers()
    {
        QFETCH(QString, operation);
        QFETCH(ScriptedAnswer, answer);
        QFETCH(QString, expected);

        // Set as the default rather than queued once, so that a resent request meets the same
        // answer.
        f.service->setDefault(pathOf(operation), answer);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(perform(operation), expected);
        // Well inside the scaled time-out plus Qt's one resend, never the real 15 or 60 s.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!LogFile::contents().contains(QStringLiteral("pw-secret")));
    }
};

// The class is declared in a .cpp file, so its moc output must be included below it.
QTEST_GUILESS_MAIN(BadAnswersTest)
#include "BadAnswersTest.moc"
