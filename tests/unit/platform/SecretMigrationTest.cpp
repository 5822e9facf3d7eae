/*
 * Checks that secrets kept as plain text in the user defaults move into the secure store, and that
 * none is lost when the store cannot take them. Two paths are covered: AuthService moves its three
 * items when it is constructed, and KeychainHelper::load moves the Mistral key when it is asked
 * for it. Plain values therefore have to be set before the service is built or the key is loaded.
 * The same five kinds of store drive both paths through storeKinds(). The user defaults, the
 * settings file and the log are shared by the tests, so init() resets them first.
 */
#include "common/UserDefaults.h"
#include "platform/FallbackSecureStore.h"
#include "service/AuthService.h"
#include "support/FakeSecureStore.h"
#include "support/LogFile.h"

#include <QFile>
#include <QTest>

#include <memory>

using namespace dixo;
using namespace dixo::test;

namespace {

// The first four set up the fake itself; MemoryFallback puts a FallbackSecureStore in front of an
// unreachable fake.
enum class StoreKind { Working, RefusesWrites, CorruptsWrites, Unreachable, MemoryFallback };

// Distinct canaries per item, with characters that trimming or a lossy encoding would change.
const QHash<QString, QString> kPlain{
    {QStringLiteral("dixo_access_token"), QStringLiteral(" canary-access \u00e9 ")},
    {QStringLiteral("dixo_refresh_token"), QStringLiteral("canary-refresh\t\U0001F511")},
    {QStringLiteral("dixo_password"), QStringLiteral("canary-pass\u00f1word\n")},
};
// The full name under which the key is stored. Callers of KeychainHelper::load pass it without the
// \"dixo_\" prefix.
const QString kMistralName = QStringLiteral("dixo_mistral_api_key");
const QString kMistralKey = QStringLiteral("canary-mistral-\u20ac");

struct Store
{
    explicit Store(StoreKind kind)
    {
        fake.failWrites = kind == StoreKind::RefusesWrites;
        fake.corruptWrites = kind == StoreKind::CorruptsWrites;
        fake.unreachable = kind == StoreKind::Unreachable || kind == StoreKind::MemoryFallback;
        if (kind == StoreKind::MemoryFallback)
            fallback = std::make_unique<FallbackSecureStore>(fake);
    }
    // Hands out the wrapper when there is one, otherwise the fake, so tests need not know which
    // kind they run with.
    SecureStore &store() { return fallback ? static_cast<SecureStore &>(*fallback) : fake; }

    FakeSecureStore fake;
    // Declared after the fake it refers to, so it is destroyed first.
    std::unique_ptr<FallbackSecureStore> fallback;
};

// Returns the raw settings file, to see what is really on disk and not what UserDefaults answers.
// A file that cannot be opened reads as empty text, which contains no secret.
QString settingsFile()
{
    QFile file(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/dixo/dixo.conf"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

Q_DECLARE_METATYPE(StoreKind)

class SecretMigrationTest : public QObject
{
    Q_OBJECT

    static void storeKinds()
    {
        QTest::addColumn<StoreKind>("kind");
        QTest::addColumn<bool>("moved");            // the plain values left the user defaults
        QTest::addColumn<bool>("readableThisRun");  // the store answers with the value now
        QTest::newRow("working store") << StoreKind::Working << true << true;
        QTest::newRow("store refuses writes") << StoreKind::RefusesWrites << false << false;
        // A damaged copy must not count as moved: the plain value stays, and the store must not
        // answer with the wrong text.
        QTest::newRow("store corrupts writes") << StoreKind::CorruptsWrites << false << false;
        QTest::newRow("store unreachable") << StoreKind::Unreachable << false << false;
        // The one case where the two columns differ the other way. The value can be read now, but
        // it lives in memory, so the plain copy has to stay for the next run.
        QTest::newRow("memory fallback") << StoreKind::MemoryFallback << false << true;
    }

private Q_SLOTS:
    // The test edits the user defaults: never those of the person running it.
    void initTestCase() { QVERIFY(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")); }

    void init()
    {
        LogFile::clear();
        // Rows that expect no move leave their plain values behind, which the next row would
        // otherwise migrate.
        for (const QString &key : kPlain.keys())
            UserDefaults::remove(key);
        UserDefaults::remove(kMistralName);
        UserDefaults::remove(AuthService::emailKey);
    }

    void migrationAtConstruction_data() { storeKinds(); }
    void migrationAtConstruction()
    {
        QFETCH(StoreKind, kind);
        QFETCH(bool, moved);
        QFETCH(bool, readableThisRun);
        for (auto it = kPlain.cbegin(); it != kPlain.cend(); ++it)
            UserDefaults::setString(it.key(), it.value());
        UserDefaults::setString(AuthService::emailKey, QStringLiteral("ana@example.com"));
        Store store(kind);

        AuthService auth(store.store());

        for (auto it = kPlain.cbegin(); it != kPlain.cend(); ++it) {
            // The plain copy may go once the store has the value for good; otherwise it must still
            // be there unchanged.
            QCOMPARE(UserDefaults::string(it.key()), moved ? std::nullopt : std::optional(it.value()));
            const auto inStore = store.store().read(it.key());
            // Never a wrong value: either the exact one or none.
            QCOMPARE(inStore, readableThisRun ? std::optional(it.value()) : std::nullopt);
        }
        QCOMPARE(auth.accessToken(), readableThisRun ? std::optional(kPlain[AuthService::accessTokenKey]) : std::nullopt);
        // The address is not a secret: it stays readable whatever the store does.
        QCOMPARE(auth.savedEmail(), QStringLiteral("ana@example.com"));

        const QString settings = settingsFile();
        // Every secret contains the word \"canary\", so one search covers all three. It must be on
        // disk exactly when nothing was moved.
        QCOMPARE(settings.contains(QStringLiteral("canary")), !moved);
        QVERIFY(!LogFile::contents().contains(QStringLiteral("canary")));
    }

    // Only strings count, and a store value wins over a plain one; neither is then touched.
    void migrationLeavesNothingElse()
    {
        FakeSecureStore fake;
        QVERIFY(fake.write(AuthService::refreshTokenKey, QStringLiteral("newer")));
        UserDefaults::setString(AuthService::passwordKey, QString());

        AuthService auth(fake);

        // An empty plain string is still a value and moves.
        QCOMPARE(fake.values().value(AuthService::passwordKey, QStringLiteral("missing")), QString());
        QCOMPARE(UserDefaults::string(AuthService::passwordKey), std::nullopt);
        QCOMPARE(fake.values().value(AuthService::refreshTokenKey), QStringLiteral("newer"));
        // The access token was in neither place, so migration must not create an item for it.
        QVERIFY(!fake.values().contains(AuthService::accessTokenKey));
    }

    void keychainHelperLoad_data() { storeKinds(); }
    void keychainHelperLoad()
    {
        QFETCH(StoreKind, kind);
        QFETCH(bool, moved);
        UserDefaults::setString(kMistralName, kMistralKey);
        Store store(kind);

        // The key is returned for every kind of store. When the store cannot keep it, the plain
        // value answers, so a failed move never costs the caller the key.
        QCOMPARE(KeychainHelper::load(QStringLiteral("mistral_api_key"), store.store()), kMistralKey);
        QCOMPARE(UserDefaults::string(kMistralName), moved ? std::nullopt : std::optional(kMistralKey));
        // Asked again, the same key comes back from wherever it now lives.
        QCOMPARE(KeychainHelper::load(QStringLiteral("mistral_api_key"), store.store()), kMistralKey);
        // Looks into the fake directly, since load() alone could not show where the answer came
        // from.
        if (moved)
            QCOMPARE(store.fake.values().value(kMistralName), kMistralKey);
        QCOMPARE(settingsFile().contains(QStringLiteral("canary")), !moved);
        QVERIFY(!LogFile::contents().contains(QStringLiteral("canary")));
    }

    void keychainHelperPrefersTheStore_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<std::optional<QString>>("plain");
        QTest::addColumn<std::optional<QString>>("loaded");
        // A typed empty optional, because std::nullopt has a type of its own and would not match
        // the column.
        const std::optional<QString> none;
        QTest::newRow("stored wins over plain") << std::optional(QStringLiteral("k1")) << std::optional(QStringLiteral("p")) << std::optional(QStringLiteral("k1"));
        // An empty string in the store is an answer, not a gap: it hides the plain \"p\".
        QTest::newRow("stored empty string") << std::optional(QString()) << std::optional(QStringLiteral("p")) << std::optional(QString());
        QTest::newRow("nothing anywhere") << none << none << none;
    }
    void keychainHelperPrefersTheStore()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(std::optional<QString>, plain);
        QFETCH(std::optional<QString>, loaded);
        FakeSecureStore fake;
        if (stored)
            fake.write(kMistralName, *stored);
        if (plain)
            UserDefaults::setString(kMistralName, *plain);

        QCOMPARE(KeychainHelper::load(QStringLiteral("mistral_api_key"), fake), loaded);
        // When the store answers, the plain value is left where it is, neither moved nor removed.
        QCOMPARE(UserDefaults::string(kMistralName), plain);
    }
};

QTEST_GUILESS_MAIN(SecretMigrationTest)
#include "SecretMigrationTest.moc"
