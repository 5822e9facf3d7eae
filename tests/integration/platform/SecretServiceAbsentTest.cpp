#include "common/UserDefaults.h"
#include "platform/SecureStore.h"
#include "platform/linux/SecretServiceStore.h"
#include "service/AuthService.h"
#include "support/LogFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace dixo;
using namespace dixo::test;
using namespace std::chrono_literals;

namespace {

const QString kFallbackLine =
    QStringLiteral("[AuthService] Secure store unavailable, keeping secrets in memory for this run only");

} // namespace

// The session bus address names a socket that does not exist: no Secret Service at all.
class SecretServiceAbsentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"));
        QVERIFY(qgetenv("DBUS_SESSION_BUS_ADDRESS").endsWith("no-such-bus"));
        LogFile::clear();
    }

    void systemStoreKeepsSecretsInMemory()
    {
        SecureStore &store = systemSecureStore();
        const QString name = QStringLiteral("dixo_password");
        QElapsedTimer timer;
        timer.start();

        QCOMPARE(store.read(name), std::nullopt);
        QVERIFY(!store.write(name, QStringLiteral("canary one")));
        QVERIFY(!store.write(name, QStringLiteral("canary two")));
        QCOMPARE(store.read(name), QStringLiteral("canary two"));
        QVERIFY(!store.remove(name));   // memory is cleared; the keyring could not be asked
        QCOMPARE(store.read(name), std::nullopt);

        // Far below one call's time-out: nothing waited on a service that is not there.
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(LogFile::lines(), QStringList{kFallbackLine});
    }

    void migrationKeepsThePlainValues()
    {
        UserDefaults::setString(AuthService::accessTokenKey, QStringLiteral("canary-access"));
        UserDefaults::setString(AuthService::refreshTokenKey, QStringLiteral("canary-refresh"));
        UserDefaults::setString(QStringLiteral("dixo_mistral_api_key"), QStringLiteral("canary-mistral"));

        AuthService auth(systemSecureStore());

        QCOMPARE(UserDefaults::string(AuthService::accessTokenKey), QStringLiteral("canary-access"));
        QCOMPARE(UserDefaults::string(AuthService::refreshTokenKey), QStringLiteral("canary-refresh"));
        // Signed in for this run from the memory copy.
        QCOMPARE(auth.accessToken(), QStringLiteral("canary-access"));
        QCOMPARE(KeychainHelper::load(QStringLiteral("mistral_api_key")), QStringLiteral("canary-mistral"));
        QCOMPARE(UserDefaults::string(QStringLiteral("dixo_mistral_api_key")), QStringLiteral("canary-mistral"));

        // Still the one line of the first fallback, and never a secret.
        QCOMPARE(LogFile::lines(), QStringList{kFallbackLine});
    }

    // With a display but no bus address, GDBus would autolaunch a stray bus whose keyring
    // prompts and hangs; the store must not even try.
    void noConfiguredBusIsUnreachable()
    {
        QTemporaryDir runtime;
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());

        SecretServiceStore store(10s);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!SecretServiceStore::sessionBusConfigured());
        QVERIFY(!store.write(QStringLiteral("dixo_access_token"), QStringLiteral("canary")));
        QCOMPARE(store.read(QStringLiteral("dixo_access_token")), std::nullopt);
        QVERIFY(timer.elapsed() < 2000);
        QCOMPARE(store.callsInFlight(), 0);

        QFile(runtime.filePath(QStringLiteral("bus"))).open(QIODevice::WriteOnly);
        QVERIFY(SecretServiceStore::sessionBusConfigured());

        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("XDG_RUNTIME_DIR", runtimeDir);
    }
};

QTEST_GUILESS_MAIN(SecretServiceAbsentTest)
#include "SecretServiceAbsentTest.moc"
