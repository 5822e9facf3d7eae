#include "platform/linux/SecretServiceStore.h"
#include "support/LogFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

using namespace dixo;
using namespace dixo::test;

// Runs against the unlocked gnome-keyring of the test session, which other tests share:
// every item name carries this process's id.
class SecretServiceStoreTest : public QObject
{
    Q_OBJECT

    SecretServiceStore store;

    static QString item(const char *name)
    {
        return QStringLiteral("dixo_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(QLatin1StringView(name));
    }

    // Every item under `name`, whoever made it, as (value, has our schema label) pairs.
    static QStringList itemsUnder(const QString &name)
    {
        const QByteArray utf8 = name.toUtf8();
        GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char *>("dixo-key"), const_cast<char *>(utf8.constData()));
        GError *error = nullptr;
        GList *found = secret_password_searchv_sync(
            nullptr, attributes, SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
            nullptr, &error);
        g_hash_table_unref(attributes);
        QStringList values;
        for (GList *it = found; it; it = it->next) {
            SecretValue *value = SECRET_IS_ITEM(it->data) ? secret_item_get_secret(SECRET_ITEM(it->data)) : nullptr;
            if (!value) {
                values << QStringLiteral("?");
                continue;
            }
            gsize length = 0;
            const gchar *bytes = secret_value_get(value, &length);
            values << QString::fromUtf8(bytes, qsizetype(length));
            secret_value_unref(value);
        }
        g_list_free_full(found, g_object_unref);
        if (error)
            g_error_free(error);
        return values;
    }

    // What `secret-tool store --label=... dixo-key NAME` makes.
    static bool storeLikeSecretTool(const QString &name, const QByteArray &value)
    {
        const QByteArray utf8 = name.toUtf8();
        GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char *>("dixo-key"), const_cast<char *>(utf8.constData()));
        SecretValue *secret = secret_value_new(value.constData(), value.size(), "text/plain");
        GError *error = nullptr;
        const bool ok = secret_password_storev_binary_sync(nullptr, attributes, SECRET_COLLECTION_DEFAULT, "by hand",
                                                           secret, nullptr, &error);
        secret_value_unref(secret);
        g_hash_table_unref(attributes);
        if (error)
            g_error_free(error);
        return ok;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(SecretServiceStore::sessionBusConfigured(), "run through scripts/with-test-services.sh");
        LogFile::clear();
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("token") << QStringLiteral("canary.eyJhbGciOiJIUzI1NiJ9.x-y_z");
        QTest::newRow("utf-8 in several scripts")
            << QStringLiteral("canary \u00e9\u00e8 \u4e2d\u6587 \u0639\u0631\u0628\u064a \U0001F511\U0001F600");
        QTest::newRow("empty") << QString();
        QTest::newRow("edges kept, no trimming") << QStringLiteral("  canary\t\n ");
        QTest::newRow("embedded NUL") << QStringLiteral("canary") + QChar(u'\0') + QStringLiteral("tail");
        QTest::newRow("long") << QStringLiteral("canary-").repeated(1200);
    }
    void roundTrip()
    {
        QFETCH(QString, value);
        const QString name = item(QTest::currentDataTag());
        QVERIFY(store.write(name, value));
        QCOMPARE(store.read(name), value);
        QCOMPARE(itemsUnder(name), QStringList{value});
        QVERIFY(store.remove(name));
        QCOMPARE(store.read(name), std::nullopt);
    }

    void replaceKeepsOneItem()
    {
        const QString name = item("replace");
        QVERIFY(store.write(name, QStringLiteral("canary first")));
        QVERIFY(store.write(name, QStringLiteral("canary second")));
        QCOMPARE(store.read(name), QStringLiteral("canary second"));
        QCOMPARE(itemsUnder(name), QStringList{QStringLiteral("canary second")});
        QVERIFY(store.remove(name));
        QVERIFY(itemsUnder(name).isEmpty());
    }

    void removingNothingSucceeds()
    {
        QVERIFY(store.remove(item("never-written")));
        QCOMPARE(store.read(item("never-written")), std::nullopt);
    }

    // An item a user made with secret-tool is read, replaced in place and removed.
    void itemsMadeWithSecretTool()
    {
        const QString name = item("by-hand");
        QVERIFY(storeLikeSecretTool(name, "canary by hand"));
        QCOMPARE(store.read(name), QStringLiteral("canary by hand"));
        QVERIFY(store.write(name, QStringLiteral("canary ours")));
        QCOMPARE(store.read(name), QStringLiteral("canary ours"));
        QCOMPARE(itemsUnder(name), QStringList{QStringLiteral("canary ours")});
        QVERIFY(store.remove(name));
        QVERIFY(itemsUnder(name).isEmpty());
    }

    void noSecretOutsideTheKeyring()
    {
        QCOMPARE(store.callsInFlight(), 0);
        QVERIFY(!LogFile::contents().contains(QStringLiteral("canary")));
        QFile settings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/dixo/dixo.conf"));
        QVERIFY(!settings.open(QIODevice::ReadOnly) || !settings.readAll().contains("canary"));
    }
};

QTEST_GUILESS_MAIN(SecretServiceStoreTest)
#include "SecretServiceStoreTest.moc"
