/*
 * Runs the chat completions client against a scripted endpoint and checks the request it sends,
 * the text it returns and the message of each error. Most tests build a client with make(), run
 * one improvement and then inspect both the outcome and what the endpoint recorded. The last test
 * instead asks chooseImprover() for a client and checks how environment variables and the stored
 * key steer the choice. The endpoint is rebuilt on the fixture's service for each test, so
 * recorded requests and expected keys do not carry over.
 */
#include "common/UserDefaults.h"
#include "dictation/ProviderSelection.h"
#include "service/ChatCompletionsImprover.h"
#include "service/ImprovementError.h"
#include "service/ImprovementInstructions.h"
#include "service/OpenRouterService.h"
#include "support/Json.h"
#include "support/OpenAICompatibleEndpoints.h"
#include "support/ServiceFixture.h"
#include "support/TaskRunner.h"

#include <QJsonArray>
#include <QTest>

using namespace dixo;
using namespace dixo::test;

// Improvement through OpenAI-compatible chat completions, against an endpoint that checks
// the request as such a server does.
class ChatCompletionsImproverTest : public QObject
{
    Q_OBJECT

    ServiceFixture f;
    // Held by pointer because it is built on the fixture's service, which is ready only after
    // setUp(). It is released before tearDown() for the same reason.
    std::unique_ptr<OpenAICompatibleEndpoints> m_api;

    // Computed on each call, since the base address exists only once init() has run.
    QUrl endpoint() const { return QUrl(m_api->baseUrl() + QStringLiteral("/chat/completions")); }
    // The defaults describe a local engine: no key, and none required.
    ChatCompletionsImprover make(std::optional<QString> key = std::nullopt, bool keyRequired = false) const
    {
        return ChatCompletionsImprover(std::move(key), QStringLiteral("gpt-4o-mini"), endpoint(), keyRequired);
    }

private Q_SLOTS:
    void init()
    {
        f.setUp();
        m_api = std::make_unique<OpenAICompatibleEndpoints>(*f.service);
    }
    // Environment variables belong to the whole process, so one left set would change the engine
    // chosen in a later test. QtTest calls this after a failed test too.
    void cleanup()
    {
        for (const char *name : {"DIXO_IMPROVEMENT_ENGINE", "DIXO_IMPROVEMENT_URL", "DIXO_IMPROVEMENT_MODEL"})
            qunsetenv(name);
        m_api.reset();
        f.tearDown();
    }

    // Levels run from 1 to 5 and map to temperatures: 1 gives 0.0, 3 gives 0.4 and 5 gives 1.0.
    // Level 9 is clamped to 5 and so also gives 1.0.
    void modesAndCreativity_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("creativity");
        QTest::addColumn<double>("temperature");
        QTest::newRow("text, lightest touch") << "text" << 1 << 0.0;
        QTest::newRow("text, default") << "text" << 3 << 0.4;
        QTest::newRow("prompt, free rewrite") << "prompt" << 5 << 1.0;
        QTest::newRow("out of range reads as the nearest level") << "text" << 9 << 1.0;
    }
    void modesAndCreativity()
    {
        QFETCH(QString, mode);
        QFETCH(int, creativity);
        QFETCH(double, temperature);
        m_api->expectedKey = "canary-chat-key";
        const auto outcome = run(make(QStringLiteral("canary-chat-key"), true).improve(QStringLiteral("eh hola mundo"), creativity, mode));
        // Checked before the result, so that a rejected request reports the endpoint's reasons and
        // not just a missing text.
        QVERIFY2(m_api->refusals.isEmpty(), qPrintable(m_api->refusals.join(QStringLiteral("; "))));
        QCOMPARE(outcome.value, QStringLiteral("Hola desde el servidor."));

        const QJsonObject body = m_api->chatBodies.value(0);
        QCOMPARE(body.value(QStringLiteral("temperature")).toDouble(), temperature);
        // The order is fixed: instructions first, then the dictated text, unaltered, as a message
        // of its own.
        const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
        QCOMPARE(messages[1].toObject().value(QStringLiteral("content")).toString(), QStringLiteral("eh hola mundo"));
        const QString instructions = messages[0].toObject().value(QStringLiteral("content")).toString();
        QCOMPARE(instructions, ImprovementInstructions::forMode(mode, creativity));
        // The comparison above takes its expected value from the same function the client relies
        // on, so these phrases check the wording independently.
        QVERIFY(instructions.contains(mode == u"prompt" ? QStringLiteral("coding assistant") : QStringLiteral("do not translate")));
        QVERIFY(!LogFile::contents().contains(QStringLiteral("canary-chat-key")));
        // This client logs under the same prefix although it is a different class, and the test
        // pins that wording.
        QVERIFY(LogFile::contents().contains(QStringLiteral("[OpenRouter] Server response in ")));
    }

    void instructionsGrowFreerWithCreativity()
    {
        QStringList seen;
        for (int level = 1; level <= 5; ++level)
            seen << ImprovementInstructions::forMode(QStringLiteral("text"), level);
        // Dropping duplicates leaves five entries only if each level has its own wording. It also
        // keeps the order, so seen[2] below is level 3, the level the prompt mode is compared at.
        seen.removeDuplicates();
        QCOMPARE(seen.size(), 5);
        QVERIFY(ImprovementInstructions::forMode(QStringLiteral("prompt"), 3) != seen[2]);
    }

    // The steps share one service and their order matters: the check for no requests must come
    // before the first client that sends one.
    void keyRules()
    {
        // A cloud engine without a key sends nothing; a local one goes without the header.
        const auto missing = run(make(std::nullopt, true).improve(QStringLiteral("hola"), 3, QStringLiteral("text")));
        QVERIFY(missing.threw<ImprovementError>());
        QCOMPARE(*missing.error, QStringLiteral("API key del motor de mejora no configurada."));
        QVERIFY(f.service->requests().isEmpty());

        QCOMPARE(run(make().improve(QStringLiteral("hola"), 3, QStringLiteral("text"))).value,
                 QStringLiteral("Hola desde el servidor."));
        // The first chat request is the keyless one, because the client before it sent nothing.
        QVERIFY(!f.service->requests(m_api->chatPath()).first().hasHeader("Authorization"));

        // A key that is given is sent even when it is not required, so a wrong one brings a 401.
        // Only the start of the message is compared, as the rest comes from the endpoint.
        m_api->expectedKey = "right";
        const auto refused = run(make(QStringLiteral("wrong")).improve(QStringLiteral("hola"), 3, QStringLiteral("text")));
        QVERIFY(refused.threw<ImprovementError>());
        QVERIFY(refused.error->startsWith(QStringLiteral("Error HTTP 401: ")));
    }

    // Any status other than 200 in these rows, even 201, is an error that quotes the body, or "sin
    // detalle" when the body is not valid UTF-8. A 200 without usable text gives one fixed
    // sentence instead.
    void brokenAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("description");
        const QString undecodable = QStringLiteral("No se pudo interpretar la respuesta del motor de mejora.");
        QTest::newRow("500 text") << 500 << QByteArray("sobrecargado") << "Error HTTP 500: sobrecargado";
        QTest::newRow("503 not UTF-8") << 503 << QByteArray("\xff\xfe") << "Error HTTP 503: sin detalle";
        QTest::newRow("201 is an error") << 201 << QByteArray("{}") << "Error HTTP 201: {}";
        QTest::newRow("no choices") << 200 << J("{'choices':[]}") << undecodable;
        QTest::newRow("content a number") << 200 << J("{'choices':[{'message':{'content':4}}]}") << undecodable;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << undecodable;
    }
    void brokenAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, description);
        // Queued for this path, so the next request gets the broken answer in place of the
        // endpoint's usual one.
        f.service->enqueue(m_api->chatPath(), ScriptedAnswer::json(status, body));
        const auto outcome = run(make().improve(QStringLiteral("hola"), 3, QStringLiteral("text")));
        QVERIFY(outcome.threw<ImprovementError>());
        QCOMPARE(*outcome.error, description);
    }

    // Each step changes the settings left by the one before, and chooseImprover() must pick up the
    // change on every call. The fixture is not signed in here, which is why the first choice is
    // unavailable.
    void choiceFromTheSettings()
    {
        // Untouched: the service, available only when signed in.
        ImproverChoice choice = chooseImprover(*f.auth);
        QCOMPARE(choice.engine, QStringLiteral("dixo"));
        // The improver comes back through a base type, so the cast yields null if another engine
        // was chosen.
        QVERIFY(dynamic_cast<OpenRouterService *>(choice.improver.get()));
        QVERIFY(!choice.available);

        qputenv("DIXO_IMPROVEMENT_ENGINE", "ollama");
        choice = chooseImprover(*f.auth);
        // Points into the current choice, so it must not be used once choice is assigned again.
        auto *local = dynamic_cast<ChatCompletionsImprover *>(choice.improver.get());
        QVERIFY(local);
        QCOMPARE(local->endpoint(), QUrl(QStringLiteral("http://127.0.0.1:11434/v1/chat/completions")));
        QVERIFY(choice.available);   // no key needed on this machine

        qputenv("DIXO_IMPROVEMENT_ENGINE", "openrouter");
        // The same engine is asked twice, before and after a key is stored, so the key alone
        // accounts for the change in availability.
        QVERIFY(!chooseImprover(*f.auth).available);
        f.store->write(QStringLiteral("dixo_improvement_api_key"), QStringLiteral("k"));
        choice = chooseImprover(*f.auth);
        QVERIFY(choice.available);
        QCOMPARE(dynamic_cast<ChatCompletionsImprover *>(choice.improver.get())->endpoint(),
                 QUrl(QStringLiteral("https://openrouter.ai/api/v1/chat/completions")));

        // The variable holds only the base address. The client's endpoint must equal endpoint(),
        // so "/chat/completions" has to be appended on the way.
        qputenv("DIXO_IMPROVEMENT_ENGINE", "custom");
        qputenv("DIXO_IMPROVEMENT_URL", m_api->baseUrl().toUtf8());
        qputenv("DIXO_IMPROVEMENT_MODEL", "llama3.2");
        choice = chooseImprover(*f.auth);
        QCOMPARE(dynamic_cast<ChatCompletionsImprover *>(choice.improver.get())->model(), QStringLiteral("llama3.2"));
        QCOMPARE(dynamic_cast<ChatCompletionsImprover *>(choice.improver.get())->endpoint(), endpoint());
    }
};

// Starts a QCoreApplication, which gives the network code an event loop without needing a display.
QTEST_GUILESS_MAIN(ChatCompletionsImproverTest)
#include "ChatCompletionsImproverTest.moc"
