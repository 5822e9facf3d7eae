/*
 * Checks how the service, Mistral and website addresses are resolved: built-in defaults, a stored
 * setting, an environment variable above it, and refusal of unusable values. Each case changes the
 * environment or the setting and then asks AppConfig, which has to notice changes made while the
 * process runs. Those sources and the log file outlive a single test, so init() resets them before
 * every test function and every data row.
 */
#include "common/AppConfig.h"
#include "common/UserDefaults.h"
#include "support/LogFile.h"

#include <QTest>

using namespace dixo;

class AppConfigTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        qunsetenv("DIXO_SERVICE_URL");
        qunsetenv("DIXO_MISTRAL_URL");
        qunsetenv("DIXO_WEBSITE_URL");
        UserDefaults::remove(QStringLiteral("service_url"));
        test::LogFile::clear();
    }

    void defaults()
    {
        QCOMPARE(AppConfig::serviceBaseUrl(), QUrl(QStringLiteral("http://127.0.0.1:8750")));
        QCOMPARE(AppConfig::mistralBaseUrl(), QUrl(QStringLiteral("https://api.mistral.ai")));
        QCOMPARE(AppConfig::websiteUrl()->scheme(), QStringLiteral("https"));
        QCOMPARE(AppConfig::mistralUrl(QStringLiteral("/v1/audio/transcriptions")),
                 QUrl(QStringLiteral("https://api.mistral.ai/v1/audio/transcriptions")));
    }

    void environmentWinsOverSetting()
    {
        UserDefaults::setString(QStringLiteral("service_url"), QStringLiteral("https://setting.example"));
        QCOMPARE(AppConfig::serviceBaseUrl(), QUrl(QStringLiteral("https://setting.example")));
        // The stored setting is still in place, so the variable has to override it. Its trailing
        // slash and the leading slash of the path join into one.
        qputenv("DIXO_SERVICE_URL", "http://env.example:9000/");
        QCOMPARE(AppConfig::serviceUrl(QStringLiteral("/api/words")), QUrl(QStringLiteral("http://env.example:9000/api/words")));
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("joined");   // empty: rejected
        QTest::newRow("plain") << "https://svc.example" << "https://svc.example/api/improve";
        // A path in the base address stays as a prefix: /dixo/ plus /api/improve gives
        // /dixo/api/improve.
        QTest::newRow("port and prefix") << "http://10.0.0.1:8750/dixo/" << "http://10.0.0.1:8750/dixo/api/improve";
        QTest::newRow("no scheme") << "svc.example" << "";
        QTest::newRow("other scheme") << "ftp://svc.example" << "";
        QTest::newRow("no host") << "http://" << "";
        QTest::newRow("spaces inside") << "http://svc example" << "";
        QTest::newRow("credentials") << "https://user:pw@svc.example" << "";
        QTest::newRow("query") << "https://svc.example/?a=1" << "";
        QTest::newRow("garbage") << "::::" << "";
    }

    void addresses()
    {
        QFETCH(QString, value);
        QFETCH(QString, joined);
        qputenv("DIXO_SERVICE_URL", value.toUtf8());
        const auto url = AppConfig::serviceUrl(QStringLiteral("/api/improve"));
        // A rejected address gives an empty result; the built-in default does not step in for it.
        if (joined.isEmpty()) {
            QVERIFY(!url);
            QVERIFY(!test::LogFile::contents().contains(value));   // the value itself may hold secrets
        } else {
            QCOMPARE(url, QUrl(joined));
        }
    }

    void rejectedValueIsLoggedOnce()
    {
        qputenv("DIXO_MISTRAL_URL", "not a url");
        QVERIFY(!AppConfig::mistralBaseUrl());
        // The second call must fail like the first but add no line. The comparison covers the
        // whole log, so it depends on init() having cleared it.
        QVERIFY(!AppConfig::mistralBaseUrl());
        QCOMPARE(test::LogFile::lines(),
                 QStringList{QStringLiteral("[Settings] Ignoring DIXO_MISTRAL_URL: not an absolute http(s) address")});
    }
};

QTEST_GUILESS_MAIN(AppConfigTest)
#include "AppConfigTest.moc"
