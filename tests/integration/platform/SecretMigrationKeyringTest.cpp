/*
 * Plants secrets as plain settings, lets the service code move them into a private keyring, and
 * checks each place they could be afterwards: settings, keyring, settings file and log.
 * initTestCase() starts the keyring first, because the stores find it through the bus address it
 * sets. The single test is one sequence in which the logout comes last, since it deletes items the
 * earlier checks read.
 */
#include "PrivateKeyring.h"
#include "common/UserDefaults.h"
#include "platform/SecureStore.h"
#include "platform/linux/SecretServiceStore.h"
#include "service/AuthService.h"
#include "support/LogFile.h"

#include <QFile>
#include <QTest>

#include <memory>

using namespace dixo;
using namespace dixo::test;

// An older installation's plain secrets move into a real, unlocked keyring of this test's
// own (the item names are the product's, so no other test may share it).
class SecretMigrationKeyringTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateKeyring> bus;

    // Reads the raw file rather than going through UserDefaults, so a value left on disk would
    // show. A file that cannot be opened gives an empty string, which fails the later check for
    // the e-mail address.
    static QString settingsFile()
    {
        QFile file(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/dixo/dixo.conf"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"));
        bus = std::make_unique<PrivateKeyring>(PrivateKeyring::Keyring::Unlocked);
        QVERIFY2(bus->isReady(), qPrintable(bus->error()));
        LogFile::clear();
    }

    void plainSecretsMoveIntoTheKeyring()
    {
        // Each value contains "canary", so one search finds a leak of any of them. The accent, the
        // outer spaces and the emoji would expose a lossy encoding or trimming on the way.
        const QHash<QString, QString> plain{
            {AuthService::accessTokenKey, QStringLiteral("canary-access \u00e9")},
            {AuthService::refreshTokenKey, QStringLiteral(" canary-refresh ")},
            {AuthService::passwordKey, QStringLiteral("canary-pass \U0001F511")},
            {QStringLiteral("dixo_mistral_api_key"), QStringLiteral("canary-mistral")},
        };
        for (auto it = plain.cbegin(); it != plain.cend(); ++it)
            UserDefaults::setString(it.key(), it.value());
        // Not a secret, so it must stay in the settings. Finding it in the file later shows that
        // the file was really written and read, which gives the missing "canary" its meaning.
        UserDefaults::setString(AuthService::emailKey, QStringLiteral("ana@example.com"));

        AuthService auth(systemSecureStore());
        // The helper takes the name without the "dixo_" prefix, yet must return the value planted
        // under the prefixed key.
        QCOMPARE(KeychainHelper::load(QStringLiteral("mistral_api_key")), plain[QStringLiteral("dixo_mistral_api_key")]);

        SecretServiceStore keyring;   // a second client sees what is durably stored
        for (auto it = plain.cbegin(); it != plain.cend(); ++it) {
            // The key itself must be gone: an emptied setting would compare unequal to nullopt.
            QCOMPARE(UserDefaults::string(it.key()), std::nullopt);
            QCOMPARE(keyring.read(it.key()), it.value());
        }
        QCOMPARE(auth.accessToken(), plain[AuthService::accessTokenKey]);
        QCOMPARE(auth.savedEmail(), QStringLiteral("ana@example.com"));

        const QString settings = settingsFile();
        QVERIFY(settings.contains(QStringLiteral("ana@example.com")));
        QVERIFY2(!settings.contains(QStringLiteral("canary")), qPrintable(settings));
        // No fallback line, no secret.
        const QString log = LogFile::contents();
        QVERIFY2(!log.contains(QStringLiteral("memory")) && !log.contains(QStringLiteral("canary")), qPrintable(log));

        auth.logout();
        for (const QString &key : {AuthService::accessTokenKey, AuthService::refreshTokenKey, AuthService::passwordKey})
            QCOMPARE(keyring.read(key), std::nullopt);
        // Logout clears the account's three items but not this key, so the test removes it itself.
        QCOMPARE(keyring.read(QStringLiteral("dixo_mistral_api_key")), plain[QStringLiteral("dixo_mistral_api_key")]);
        QVERIFY(keyring.remove(QStringLiteral("dixo_mistral_api_key")));
    }
};

QTEST_GUILESS_MAIN(SecretMigrationKeyringTest)
#include "SecretMigrationKeyringTest.moc"
