#include "PrivateKeyring.h"
#include "platform/linux/SecretServiceStore.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

using namespace dixo;
using namespace dixo::test;
using namespace std::chrono_literals;

namespace {

const QStringList kNames{QStringLiteral("dixo_access_token"), QStringLiteral("dixo_refresh_token"),
                         QStringLiteral("dixo_password")};

} // namespace

// The account's items in a keyring that was locked after they were stored: nothing may
// claim they are gone while the keyring still holds them.
class SecretServiceLockedTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateKeyring> m_keyring;

private Q_SLOTS:
    void init()
    {
        m_keyring = std::make_unique<PrivateKeyring>(PrivateKeyring::Keyring::Unlocked);
        QVERIFY2(m_keyring->isReady(), qPrintable(m_keyring->error()));
        SecretServiceStore store;
        for (const QString &name : kNames)
            QVERIFY(store.write(name, QStringLiteral("canary-") + name));
        QCOMPARE(m_keyring->storedItems(), 3);
        QVERIFY(m_keyring->lock());
    }
    void cleanup() { m_keyring.reset(); }

    // Neither read nor removed, without a prompt, and said to be locked.
    void lockedItemsStayAndSaySo()
    {
        SecretServiceStore store(1000ms);
        QElapsedTimer timer;
        timer.start();
        for (const QString &name : kNames) {
            QVERIFY2(!store.read(name), qPrintable(name));
            QCOMPARE(store.condition(), SecureStore::Condition::locked);
            QVERIFY2(!store.remove(name), qPrintable(name));
            QCOMPARE(store.condition(), SecureStore::Condition::locked);
        }
        // Nothing stored under another name is simply absent.
        QVERIFY(!store.read(QStringLiteral("dixo_nothing_here")));
        QCOMPARE(store.condition(), SecureStore::Condition::ok);
        QVERIFY(store.remove(QStringLiteral("dixo_nothing_here")));
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(m_keyring->storedItems(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(store.callsInFlight(), 0, 10000);
    }
};

QTEST_GUILESS_MAIN(SecretServiceLockedTest)
#include "SecretServiceLockedTest.moc"
