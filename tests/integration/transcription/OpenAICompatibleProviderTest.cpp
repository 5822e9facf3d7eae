/*
 * Checks the OpenAI-compatible provider in two ways: by uploading a small recording to a local
 * endpoint that notes the form fields and its refusals, and by asking chooseProvider() which
 * provider the settings lead to. Upload tests build the provider directly with the address from
 * endpoint(); a scripted answer queued on the same path takes the place of the endpoint's own. The
 * settings tests write user defaults, environment variables and stored keys, then inspect the
 * chosen provider without sending audio. Much of that state belongs to the process, so it has to
 * be removed after each test.
 */
#include "common/EngineSettings.h"
#include "common/Error.h"
#include "common/UserDefaults.h"
#include "dictation/ProviderSelection.h"
#include "support/Json.h"
#include "support/OpenAICompatibleEndpoints.h"
#include "support/ServiceFixture.h"
#include "support/TaskRunner.h"
#include "transcription/OpenAICompatibleProvider.h"
#include "transcription/TranscriptionError.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace dixo;
using namespace dixo::test;

// The OpenAI-compatible upload against an endpoint that checks it as such a server does.
class OpenAICompatibleProviderTest : public QObject
{
    Q_OBJECT

    ServiceFixture f;
    // Works on the fixture's service, so it is created after setUp() and destroyed before
    // tearDown().
    std::unique_ptr<OpenAICompatibleEndpoints> m_api;
    QTemporaryDir m_dir;
    QString m_wav;

    // Reads the base address at the time of the call, so it can be used only between init() and
    // cleanup().
    QUrl endpoint() const { return QUrl(m_api->baseUrl() + QStringLiteral("/audio/transcriptions")); }

private Q_SLOTS:
    // Does not sign in; a test that needs a session does so itself.
    void init()
    {
        f.setUp();
        m_api = std::make_unique<OpenAICompatibleEndpoints>(*f.service);
        // Four letters of a RIFF header and 4000 filler bytes, not playable audio. The file is
        // closed when init() returns, before the test reads it.
        QByteArray wav = "RIFF";
        wav.append(QByteArray(4000, '\x01'));
        m_wav = m_dir.filePath(QStringLiteral("dixo_recording.wav"));
        QFile file(m_wav);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(wav);
    }
    // Qt Test calls this after a failed test too, which is why the variables are cleared here and
    // not at the end of the tests that set them. One left behind would change what
    // chooseProvider() returns in later tests.
    void cleanup()
    {
        for (const char *name : {"DIXO_TRANSCRIPTION_ENGINE", "DIXO_TRANSCRIPTION_URL", "DIXO_TRANSCRIPTION_MODEL"})
            qunsetenv(name);
        UserDefaults::remove(QStringLiteral("language"));
        m_api.reset();
        f.tearDown();
    }

    // In these rows an empty key or language means that the provider gets none at all, not an
    // empty string.
    void fieldsKeyAndLanguage_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("language");
        QTest::newRow("with key and language") << QByteArray("canary-openai-key") << QStringLiteral("es");
        QTest::newRow("local server without key or language") << QByteArray() << QString();
    }
    void fieldsKeyAndLanguage()
    {
        QFETCH(QByteArray, key);
        QFETCH(QString, language);
        m_api->expectedKey = key;
        OpenAICompatibleProvider provider(key.isEmpty() ? std::nullopt : std::optional(QString::fromUtf8(key)),
                                          QStringLiteral("whisper-1"), endpoint(),
                                          language.isEmpty() ? std::nullopt : std::optional(language));
        const auto outcome = run(provider.transcribe(m_wav));
        QVERIFY2(m_api->refusals.isEmpty(), qPrintable(m_api->refusals.join(QStringLiteral("; "))));
        QCOMPARE(outcome.value, QStringLiteral("hola desde el servidor"));
        QStringList fields{QStringLiteral("model"), QStringLiteral("file")};
        if (!language.isEmpty())
            fields << QStringLiteral("language");
        // The outer list has one entry per request, so this checks both the field order and that
        // exactly one upload was made. Without a language the field is left out, not sent empty.
        QCOMPARE(m_api->transcriptionFields, QList<QStringList>{fields});
        QVERIFY(!LogFile::contents().contains(QStringLiteral("canary-openai-key")));
    }

    // Only the start of each message is compared, as the rest is the server's own wording.
    void wrongKeyOrModelIsTheServersError()
    {
        m_api->expectedKey = "right-key";
        OpenAICompatibleProvider provider(QStringLiteral("wrong-key"), QStringLiteral("whisper-1"), endpoint());
        const auto outcome = run(provider.transcribe(m_wav));
        QVERIFY(outcome.threw<TranscriptionError>());
        QVERIFY2(outcome.error->startsWith(QStringLiteral("Error HTTP 401: ")), qPrintable(*outcome.error));

        // With no key expected, the second provider gets past the key check without one and is
        // refused for its model, with 400 instead of 401.
        m_api->expectedKey.clear();
        OpenAICompatibleProvider otherModel(std::nullopt, QStringLiteral("no-such-model"), endpoint());
        QVERIFY(run(otherModel.transcribe(m_wav)).error->startsWith(QStringLiteral("Error HTTP 400: ")));
    }

    void brokenAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("description");
        QTest::newRow("201 is an error") << 201 << J("{'text':'x'}") << "Error HTTP 201: {\"text\":\"x\"}";
        QTest::newRow("500 text") << 500 << QByteArray("modelo caído") << "Error HTTP 500: modelo caído";
        QTest::newRow("500 not UTF-8") << 500 << QByteArray("\xff\xfe") << "Error HTTP 500: sin detalle";
        QTest::newRow("no text") << 200 << J("{'segments':[]}") << "No se pudo interpretar la respuesta.";
        QTest::newRow("text a number") << 200 << J("{'text':3}") << "No se pudo interpretar la respuesta.";
        QTest::newRow("truncated JSON") << 200 << QByteArray("{\"text\":\"ho") << "No se pudo interpretar la respuesta.";
    }
    void brokenAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, description);
        // Queued for a single request, so the status and body come from the row and not from the
        // endpoint's checks.
        f.service->enqueue(m_api->transcriptionPath(), ScriptedAnswer::json(status, body));
        OpenAICompatibleProvider provider(std::nullopt, QStringLiteral("whisper-1"), endpoint());
        const auto outcome = run(provider.transcribe(m_wav));
        QVERIFY(outcome.threw<TranscriptionError>());
        QCOMPARE(*outcome.error, description);
    }

    void transportFailures_data()
    {
        // The enum value travels through the table as an int and is cast back where the answer is
        // queued.
        QTest::addColumn<int>("behaviour");
        QTest::newRow("closed without answer") << int(ScriptedAnswer::Behaviour::CloseWithoutAnswer);
        QTest::newRow("reset mid body") << int(ScriptedAnswer::Behaviour::ResetMidBody);
        QTest::newRow("not HTTP") << int(ScriptedAnswer::Behaviour::NotHttp);
    }
    void transportFailures()
    {
        QFETCH(int, behaviour);
        // Qt sends a request again when the connection closed before a usable answer.
        for (int i = 0; i < 4; ++i)
            f.service->enqueue(m_api->transcriptionPath(), ScriptedAnswer::with(ScriptedAnswer::Behaviour(behaviour)));
        OpenAICompatibleProvider provider(std::nullopt, QStringLiteral("whisper-1"), endpoint());
        const auto outcome = run(provider.transcribe(m_wav));
        // The kind of error is left open, since these faults can surface in different ways. If a
        // text did come back, it is printed as the reason for the failure.
        QVERIFY2(outcome.error, qPrintable(outcome.value.value_or(QString())));   // a failure with a description, never a text
        QVERIFY(!outcome.error->isEmpty());
    }

    // The settings choose the engine; each engine brings its address and model.
    void choiceFromTheSettings_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("storedKey");
        QTest::addColumn<QString>("endpoint");   // empty: no provider
        QTest::addColumn<QString>("model");
        QTest::newRow("openai preset") << "openai" << QString() << true
                                       << "https://api.openai.com/v1/audio/transcriptions" << "gpt-4o-mini-transcribe";
        QTest::newRow("groq preset") << "groq" << QString() << true
                                     << "https://api.groq.com/openai/v1/audio/transcriptions" << "whisper-large-v3-turbo";
        QTest::newRow("openai without key") << "openai" << QString() << false << QString() << QString();
        // The trailing slash of the address must not be doubled when the path is added. A custom
        // server may also go without a key, unlike the openai preset.
        QTest::newRow("custom without key") << "custom" << "http://127.0.0.1:8080/v1/" << false
                                            << "http://127.0.0.1:8080/v1/audio/transcriptions" << "whisper-1";
        // A key is stored here and in the next row, so only the address can be the reason that no
        // provider is made.
        QTest::newRow("custom without address") << "custom" << QString() << true << QString() << QString();
        QTest::newRow("custom with a bad address") << "custom" << "ftp://x" << true << QString() << QString();
    }
    void choiceFromTheSettings()
    {
        QFETCH(QString, engine);
        QFETCH(QString, url);
        QFETCH(bool, storedKey);
        QFETCH(QString, endpoint);
        QFETCH(QString, model);
        UserDefaults::setString(QStringLiteral("transcription_engine"), engine);
        // A null address leaves the variable unset; cleanup() removes it after the rows that set
        // it.
        if (!url.isNull())
            qputenv("DIXO_TRANSCRIPTION_URL", url.toUtf8());
        if (storedKey)
            f.store->write(QStringLiteral("dixo_transcription_api_key"), QStringLiteral("k"));
        // "auto" has to reach the provider as no language at all, which the last comparison
        // checks.
        UserDefaults::setString(QStringLiteral("language"), QStringLiteral("auto"));
        const ProviderChoice choice = chooseProvider(*f.auth);
        // Removed before the first check, because a failing check or the return below would leave
        // the function early and cleanup() does not remove this setting.
        UserDefaults::remove(QStringLiteral("transcription_engine"));
        QCOMPARE(choice.engine, engine);
        // Even without a provider the choice names the engine that was asked for and gives a
        // reason in place of the provider.
        if (endpoint.isEmpty()) {
            QVERIFY(!choice.provider);
            QVERIFY(!choice.unavailable.isEmpty());
            return;
        }
        // The pointer is null if another kind of provider was chosen. The choice keeps ownership,
        // so it must outlive this pointer.
        auto *provider = dynamic_cast<OpenAICompatibleProvider *>(choice.provider.get());
        QVERIFY(provider);
        QCOMPARE(provider->endpoint(), QUrl(endpoint));
        QCOMPARE(provider->model(), model);
        QCOMPARE(provider->hasKey(), storedKey);
        QCOMPARE(provider->language(), std::nullopt);
    }

    // Engine, address and model come from the environment here, the language from the user
    // defaults. The given model has to replace "whisper-1", which the custom engine uses when none
    // is set.
    void modelAndLanguageSettings()
    {
        qputenv("DIXO_TRANSCRIPTION_ENGINE", "custom");
        qputenv("DIXO_TRANSCRIPTION_URL", m_api->baseUrl().toUtf8());
        qputenv("DIXO_TRANSCRIPTION_MODEL", "large-v3");
        UserDefaults::setString(QStringLiteral("language"), QStringLiteral("de"));
        const ProviderChoice choice = chooseProvider(*f.auth);
        QVERIFY(choice.loopback);
        auto *provider = dynamic_cast<OpenAICompatibleProvider *>(choice.provider.get());
        QVERIFY(provider);
        QCOMPARE(provider->model(), QStringLiteral("large-v3"));
        QCOMPARE(provider->language(), std::optional<QString>(QStringLiteral("de")));
        QVERIFY(LogFile::contents().contains(QStringLiteral("Provider: OpenAICompatibleProvider loaded (custom)")));
    }

    // A stored transcription key alone must not select an engine. The order matters: the first
    // choice is made signed out and finds nothing, and only after signIn() does the same call give
    // "dixo".
    void untouchedSettingKeepsTheDefaultRule()
    {
        f.store->write(QStringLiteral("dixo_transcription_api_key"), QStringLiteral("k"));
        QVERIFY(!chooseProvider(*f.auth).provider);   // signed out, no Mistral key
        f.signIn();
        QCOMPARE(chooseProvider(*f.auth).engine, QStringLiteral("dixo"));
    }
};

// A core application is enough for the event loop that the network calls need.
QTEST_GUILESS_MAIN(OpenAICompatibleProviderTest)
#include "OpenAICompatibleProviderTest.moc"
