/*
 * Checks that FallbackSecureStore keeps secrets usable when the store behind it cannot save them.
 * The tests wrap a FakeSecureStore, which can be made to refuse writes or become unreachable, and
 * compare what the wrapper returns, what the fake holds in values() and what reached the log. The
 * wrapper goes on using the fake it was given, so a flag changed midway through a test affects the
 * calls after it. The log outlives a single test, which is why init() empties it before each test
 * and data row.
 */
#include "platform/FallbackSecureStore.h"
#include "support/FakeSecureStore.h"
#include "support/LogFile.h"

#include <QTest>

#include <thread>
#include <vector>

using namespace dixo;
using namespace dixo::test;

namespace {

// Mixes ASCII with characters that take two and four bytes in UTF-8, so a lossy conversion would
// change the text. The log is searched for the ASCII prefix alone, which would still be found if
// the rest were mangled.
const QString kCanary = QStringLiteral("canary-9f1c \u00e9\u00f1 \U0001F511");

enum class Backend { Working, RefusesWrites, Unreachable };

void configure(FakeSecureStore &fake, Backend backend)
{
    fake.failWrites = backend == Backend::RefusesWrites;
    fake.unreachable = backend == Backend::Unreachable;
}

} // namespace

Q_DECLARE_METATYPE(Backend)

class FallbackSecureStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { LogFile::clear(); }

    void writeReadReplace_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<bool>("durable");
        QTest::newRow("working backend") << Backend::Working << true;
        QTest::newRow("backend refuses writes") << Backend::RefusesWrites << false;
        QTest::newRow("backend unreachable") << Backend::Unreachable << false;
    }
    void writeReadReplace()
    {
        QFETCH(Backend, backend);
        QFETCH(bool, durable);
        FakeSecureStore fake;
        configure(fake, backend);
        FallbackSecureStore store(fake);

        QCOMPARE(store.write(QStringLiteral("dixo_access_token"), kCanary), durable);
        // An empty secret is stored like any other. It must read back as an empty string, whereas
        // the name that was never written gives nullopt below.
        QCOMPARE(store.write(QStringLiteral("dixo_refresh_token"), QString()), durable);
        QCOMPARE(store.write(QStringLiteral("dixo_access_token"), kCanary + QStringLiteral(" 2")), durable);

        QCOMPARE(store.read(QStringLiteral("dixo_access_token")), kCanary + QStringLiteral(" 2"));
        QCOMPARE(store.read(QStringLiteral("dixo_refresh_token")), QString());
        QCOMPARE(store.read(QStringLiteral("dixo_password")), std::nullopt);
        // The backend holds exactly what it accepted, nothing more.
        QCOMPARE(fake.values().contains(QStringLiteral("dixo_access_token")), durable);

        const QStringList lines = LogFile::lines();
        // Three refused writes still give a single warning; a backend that accepts them gives
        // none.
        if (durable) {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join(u'\n')));
        } else {
            QCOMPARE(lines, QStringList{QStringLiteral(
                                "[AuthService] Secure store unavailable, keeping secrets in memory for this run only")});
        }
        QVERIFY(!LogFile::contents().contains(QStringLiteral("canary")));
    }

    // A memory copy shadows an older durable value; removal clears both, and a backend
    // that comes back takes over again.
    void memoryCopyLifecycle()
    {
        FakeSecureStore fake;
        FallbackSecureStore store(fake);
        const QString name = QStringLiteral("dixo_password");

        QVERIFY(store.write(name, QStringLiteral("durable")));
        fake.failWrites = true;
        QVERIFY(!store.write(name, QStringLiteral("memory")));
        QCOMPARE(store.read(name), QStringLiteral("memory"));
        // The refused write went to memory and left the older value in the backend, so read() has
        // to look in memory first.
        QCOMPARE(fake.values().value(name), QStringLiteral("durable"));

        // The fake still refuses writes at this point, but that does not stop a removal.
        QVERIFY(store.remove(name));
        QCOMPARE(store.read(name), std::nullopt);
        QVERIFY(!fake.values().contains(name));

        QVERIFY(!store.write(name, QStringLiteral("memory again")));
        fake.failWrites = false;
        QVERIFY(store.write(name, QStringLiteral("durable again")));
        QCOMPARE(fake.values().value(name), QStringLiteral("durable again"));
        // The stale memory copy is gone: when the backend later cannot be read, nothing old
        // comes back.
        fake.unreachable = true;
        QCOMPARE(store.read(name), std::nullopt);
        // Two refused writes and one failed read have happened by now, yet the warning was logged
        // once.
        QCOMPARE(LogFile::lines().size(), 1);
    }

    void removeReportsAnUnreachableBackend()
    {
        FakeSecureStore fake;
        fake.unreachable = true;
        FallbackSecureStore store(fake);
        QVERIFY(!store.write(QStringLiteral("dixo_access_token"), kCanary));
        // Memory is cleared, but whether the credential store still holds an item is unknown.
        QVERIFY(!store.remove(QStringLiteral("dixo_access_token")));
        QCOMPARE(store.read(QStringLiteral("dixo_access_token")), std::nullopt);
    }

    void concurrentCallersSeeTheirOwnValues()
    {
        FakeSecureStore fake;
        fake.failWrites = true;
        FallbackSecureStore store(fake);
        std::vector<std::thread> threads;
        // The threads count mismatches because a failing QCOMPARE would merely return from the
        // lambda; the total is compared on the main thread after the joins.
        std::atomic<int> mismatches{0};
        for (int t = 0; t < 4; ++t) {
            // t is captured by value because the loop changes it while the thread may be running.
            threads.emplace_back([&, t] {
                const QString name = QStringLiteral("dixo_item_%1").arg(t);
                for (int i = 0; i < 200; ++i) {
                    const QString value = QStringLiteral("%1-%2").arg(t).arg(i);
                    store.write(name, value);
                    if (store.read(name) != value)
                        ++mismatches;
                }
            });
        }
        for (auto &thread : threads)
            thread.join();
        QCOMPARE(mismatches.load(), 0);
        // Four threads with 200 refused writes each make 800 refusals, which must share one
        // warning.
        QCOMPARE(LogFile::lines().size(), 1);
    }
};

QTEST_GUILESS_MAIN(FallbackSecureStoreTest)
#include "FallbackSecureStoreTest.moc"
