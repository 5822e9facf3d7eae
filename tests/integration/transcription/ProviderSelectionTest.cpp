/*
 * Checks which transcription provider chooseProvider picks from a sign-in, a key in the secure
 * store, a key left in the user defaults and a key in the environment. A table feeds one test
 * body, which sets just the inputs a row names, makes the choice once and then looks at the
 * provider, the log and where the key now lives. A separate test pairs a usable key with an
 * unusable address. The fixture is set up and torn down around each row, and so are the
 * environment variables, which belong to the whole process.
 */
#include "common/UserDefaults.h"
#include "dictation/ProviderSelection.h"
#include "support/ServiceFixture.h"
#include "transcription/MistralProvider.h"
#include "transcription/ServerProvider.h"

#include <QTest>

using namespace dixo;
using namespace dixo::test;

class ProviderSelectionTest : public QObject
{
    Q_OBJECT

    ServiceFixture f;
    const QString keyName = QStringLiteral("dixo_mistral_api_key");

private Q_SLOTS:
    void init()
    {
        f.setUp();
        // A key in the developer's own environment would otherwise reach the rows that expect no
        // provider.
        qunsetenv("MISTRAL_API_KEY");
        qunsetenv("DIXO_MISTRAL_URL");
    }
    // Qt Test runs this even when a check has ended the test early, so a failed row does not leave
    // its key to the next one.
    void cleanup()
    {
        qunsetenv("MISTRAL_API_KEY");
        f.tearDown();
    }

    void choice_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("storedKey");     // null: none in the secure store
        QTest::addColumn<QString>("plainKey");      // null: none left in the user defaults
        QTest::addColumn<QString>("envKey");        // null: variable unset
        QTest::addColumn<QString>("chosen");        // "server", "none", or the Mistral key used
        QTest::addColumn<QString>("logLine");

        const QString server = QStringLiteral("[DictationManager] Provider: ServerProvider loaded");
        const QString mistral = QStringLiteral("[DictationManager] Provider: MistralProvider loaded (fallback)");
        const QString none = QStringLiteral("[DictationManager] Provider: nil (no auth, no API key)");

        QTest::newRow("signed in beats every key") << true << "stored" << QString() << "env" << "server" << server;
        QTest::newRow("stored key beats environment") << false << "stored" << QString() << "env" << "stored" << mistral;
        // The literal "" arrives as an empty but non-null string, so choice() really writes it to
        // the store; QString() would skip the write.
        QTest::newRow("empty stored key falls to environment") << false << "" << QString() << "env" << "env" << mistral;
        // The key is expected back with both spaces, so it must not be trimmed or taken for empty.
        QTest::newRow("spaces are a key") << false << "  " << QString() << QString() << "  " << mistral;
        QTest::newRow("old plain key is used") << false << QString() << "plain" << "env" << "plain" << mistral;
        QTest::newRow("empty environment is no key") << false << QString() << QString() << "" << "none" << none;
        QTest::newRow("nothing anywhere") << false << QString() << QString() << QString() << "none" << none;
    }

    void choice()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, storedKey);
        QFETCH(QString, plainKey);
        QFETCH(QString, envKey);
        QFETCH(QString, chosen);
        QFETCH(QString, logLine);

        if (signedIn)
            f.signIn();
        if (!storedKey.isNull())
            f.store->write(keyName, storedKey);
        if (!plainKey.isNull())
            UserDefaults::setString(keyName, plainKey);
        if (!envKey.isNull())
            qputenv("MISTRAL_API_KEY", envKey.toUtf8());

        const auto provider = chooseProvider(*f.auth).provider;
        if (chosen == u"none") {
            QVERIFY(!provider);
        } else if (chosen == u"server") {
            QVERIFY(dynamic_cast<ServerProvider *>(provider.get()));
        } else {
            // In this branch `chosen` is the expected key itself: "stored key beats environment"
            // must give a provider whose apiKey() is "stored", not "env".
            auto *mistralProvider = dynamic_cast<MistralProvider *>(provider.get());
            QVERIFY(mistralProvider);
            QCOMPARE(mistralProvider->apiKey(), chosen);
            QCOMPARE(mistralProvider->model(), QStringLiteral("voxtral-mini-latest"));
            QCOMPARE(mistralProvider->endpoint(), QUrl(QStringLiteral("https://api.mistral.ai/v1/audio/transcriptions")));
        }
        // Comparing the whole list also fixes the count: a choice logs this one line and nothing
        // else, even when it moves a plain key.
        QCOMPARE(LogFile::lines(), QStringList{logLine});
        for (const QString &key : {QStringLiteral("stored"), QStringLiteral("plain"), QStringLiteral("env")})
            QVERIFY(!LogFile::contents().contains(key));

        if (!plainKey.isNull()) {
            // Moved on first load: afterwards the key lives only in the secure store.
            QCOMPARE(f.store->values().value(keyName), plainKey);
            QVERIFY(!UserDefaults::string(keyName));
        }
    }

    void unusableMistralAddressMeansNoKey()
    {
        // The key is good, so only the address, which has neither scheme nor host, can be the
        // reason for no provider.
        qputenv("MISTRAL_API_KEY", "env");
        qputenv("DIXO_MISTRAL_URL", "mistral");
        QVERIFY(!chooseProvider(*f.auth).provider);
        QVERIFY(LogFile::contents().contains(QStringLiteral("Provider: nil (no auth, no API key)")));
    }
};

QTEST_GUILESS_MAIN(ProviderSelectionTest)
#include "ProviderSelectionTest.moc"
