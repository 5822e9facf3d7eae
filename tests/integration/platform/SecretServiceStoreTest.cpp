/*
 * Exercises SecretServiceStore against a live keyring and checks its work from outside:
 * itemsUnder() asks the service over Qt's D-Bus, and storeLikeSecretTool() writes through
 * libsecret directly. One store object serves all the tests. Qt Test runs them in order of
 * declaration, so the last one can search the log and settings after the others have written their
 * canary values. The tests remove the items they write, as the keyring is shared.
 */
#include "platform/linux/SecretServiceStore.h"
#include "support/LogFile.h"

#include <QCoreApplication>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QTest>

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

using namespace dixo;
using namespace dixo::test;

using Attributes = QMap<QString, QString>;

// Runs against the unlocked gnome-keyring of the test session, which other tests share:
// every item name carries this process's id.
class SecretServiceStoreTest : public QObject
{
    Q_OBJECT

    SecretServiceStore store;

    // In process 4711, item("replace") gives "dixo_test_4711_replace".
    static QString item(const char *name)
    {
        return QStringLiteral("dixo_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(QLatin1StringView(name));
    }

    // How many items the service holds under `name`, whoever made them.
    static int itemsUnder(const QString &name)
    {
        QDBusInterface service(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                               QStringLiteral("org.freedesktop.Secret.Service"));
        const QDBusMessage reply = service.call(QStringLiteral("SearchItems"),
                                                QVariant::fromValue(Attributes{{QStringLiteral("dixo-key"), name}}));
        // A failed call or an unexpected reply gives -1, so it cannot pass for "no items" where a
        // test expects 0.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
            return -1;
        const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
        const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
        return int(unlocked.size() + locked.size());
    }

    // What `secret-tool store --label=... dixo-key NAME` makes.
    static bool storeLikeSecretTool(const QString &name, const QByteArray &value)
    {
        const QByteArray utf8 = name.toUtf8();
        // Created without free functions, the table only borrows its key and value. The bytes in
        // utf8 must therefore outlive the store call.
        GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char *>("dixo-key"), const_cast<char *>(utf8.constData()));
        SecretValue *secret = secret_value_new(value.constData(), value.size(), "text/plain");
        GError *error = nullptr;
        // With a null schema libsecret adds no schema attribute of its own, so the item carries
        // "dixo-key" alone.
        const bool ok = secret_password_storev_binary_sync(nullptr, attributes, SECRET_COLLECTION_DEFAULT, "by hand",
                                                           secret, nullptr, &error);
        secret_value_unref(secret);
        g_hash_table_unref(attributes);
        // Set only on failure, and g_error_free() does not accept null.
        if (error)
            g_error_free(error);
        return ok;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(SecretServiceStore::sessionBusConfigured(), "run through scripts/with-test-services.sh");
        // itemsUnder() passes an Attributes map as a call argument, which Qt D-Bus can marshal
        // only once the type is registered.
        qDBusRegisterMetaType<Attributes>();
        LogFile::clear();
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("token") << QStringLiteral("canary.eyJhbGciOiJIUzI1NiJ9.x-y_z");
        QTest::newRow("utf-8 in several scripts")
            << QStringLiteral("canary \u00e9\u00e8 \u4e2d\u6587 \u0639\u0631\u0628\u064a \U0001F511\U0001F600");
        // An empty value must come back as an empty string, distinct from the nullopt of an absent
        // item.
        QTest::newRow("empty") << QString();
        QTest::newRow("edges kept, no trimming") << QStringLiteral("  canary\t\n ");
        // Handling the value as a C string anywhere on the way would cut it to "canary".
        QTest::newRow("embedded NUL") << QStringLiteral("canary") + QChar(u'\0') + QStringLiteral("tail");
        // 7 characters times 1200 make 8400.
        QTest::newRow("long") << QStringLiteral("canary-").repeated(1200);
    }
    void roundTrip()
    {
        QFETCH(QString, value);
        // The row's tag becomes part of the item name, so each row has an item of its own and a
        // leftover from one cannot affect the next.
        const QString name = item(QTest::currentDataTag());
        QVERIFY(store.write(name, value));
        QCOMPARE(store.read(name), value);
        QCOMPARE(itemsUnder(name), 1);
        QVERIFY(store.remove(name));
        QCOMPARE(store.read(name), std::nullopt);
    }

    void replaceKeepsOneItem()
    {
        const QString name = item("replace");
        QVERIFY(store.write(name, QStringLiteral("canary first")));
        QVERIFY(store.write(name, QStringLiteral("canary second")));
        QCOMPARE(store.read(name), QStringLiteral("canary second"));
        QCOMPARE(itemsUnder(name), 1);
        QVERIFY(store.remove(name));
        // Expecting exactly 0 also proves that the service answered, since a failed query gives
        // -1.
        QCOMPARE(itemsUnder(name), 0);
    }

    void removingNothingSucceeds()
    {
        // Removal is judged by the end state: an item that was never there counts as removed.
        QVERIFY(store.remove(item("never-written")));
        QCOMPARE(store.read(item("never-written")), std::nullopt);
    }

    // An item a user made with secret-tool is read, replaced in place and removed.
    void itemsMadeWithSecretTool()
    {
        const QString name = item("by-hand");
        QVERIFY(storeLikeSecretTool(name, "canary by hand"));
        QCOMPARE(store.read(name), QStringLiteral("canary by hand"));
        // The write has to match the foreign item by its attributes. If it did not, a second item
        // would appear and the count below would be 2.
        QVERIFY(store.write(name, QStringLiteral("canary ours")));
        QCOMPARE(store.read(name), QStringLiteral("canary ours"));
        QCOMPARE(itemsUnder(name), 1);
        QVERIFY(store.remove(name));
        QCOMPARE(itemsUnder(name), 0);
    }

    // Many calls share one thread: a thread per call would grow the process each time.
    void callsShareOneThread()
    {
        // Linux lists one directory per thread of the process here, so the number of entries is
        // the thread count.
        const auto threads = [] { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
        const QString name = item("threads");
        // Written before the baseline is taken, so threads started on first use are already
        // counted. The 41 calls that follow (20 writes, 20 reads, one removal) must then leave the
        // number unchanged.
        QVERIFY(store.write(name, QStringLiteral("canary threads")));
        const qsizetype before = threads();
        for (int i = 0; i < 20; ++i) {
            QVERIFY(store.write(name, QStringLiteral("canary %1").arg(i)));
            QCOMPARE(store.read(name), QStringLiteral("canary %1").arg(i));
        }
        QVERIFY(store.remove(name));
        QCOMPARE(threads(), before);
    }

    void noSecretOutsideTheKeyring()
    {
        // With no call still running, the checks below see what the earlier tests finally left
        // behind.
        QCOMPARE(store.callsInFlight(), 0);
        QVERIFY(!LogFile::contents().contains(QStringLiteral("canary")));
        QFile settings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/dixo/dixo.conf"));
        // A settings file that cannot be opened passes, for instance when nothing has created one.
        QVERIFY(!settings.open(QIODevice::ReadOnly) || !settings.readAll().contains("canary"));
    }
};

// A QCoreApplication is enough for Qt D-Bus and applicationPid(), so the test itself needs no
// display.
QTEST_GUILESS_MAIN(SecretServiceStoreTest)
#include "SecretServiceStoreTest.moc"
