#include "PrivateKeyring.h"

#include "platform/linux/SecretServiceStore.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>

using namespace dixo;
using namespace dixo::test;
using namespace std::chrono_literals;

// A session bus that accepts the connection and then never says a word: the D-Bus
// handshake waits forever unless the store bounds it.
class SecretServiceSilentBusTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QLocalServer silentBus;

private Q_SLOTS:
    void initTestCase()
    {
        // Never accepted: the kernel's backlog completes the connection, nobody answers.
        QVERIFY(silentBus.listen(dir.filePath(QStringLiteral("bus"))));
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + silentBus.fullServerName().toUtf8());
    }

    void callsAreBoundedAndTheWorkerEnds()
    {
        SecretServiceStore store(1000ms);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!store.write(QStringLiteral("dixo_access_token"), QStringLiteral("canary")));
        const qint64 first = timer.elapsed();
        QVERIFY2(first >= 900, "the fixture must hang the call");
        QVERIFY2(first < 5000, qPrintable(QString::number(first)));

        // The cancelled call really returns from libsecret: no thread is left inside it.
        QTRY_COMPARE_WITH_TIMEOUT(store.callsInFlight(), 0, 10000);

        // Once timed out, the service counts as unreachable: no call waits again.
        timer.restart();
        QCOMPARE(store.read(QStringLiteral("dixo_access_token")), std::nullopt);
        QVERIFY(!store.write(QStringLiteral("dixo_access_token"), QStringLiteral("canary")));
        QVERIFY(!store.remove(QStringLiteral("dixo_access_token")));
        QVERIFY2(timer.elapsed() < 900, qPrintable(QString::number(timer.elapsed())));
    }

    // Another process has just used the keyring: the next call asks again.
    void toldThatTheKeyringAnswersItAsksAgain()
    {
        SecretServiceStore store(1000ms);
        QVERIFY(!store.write(QStringLiteral("dixo_access_token"), QStringLiteral("canary")));
        QTRY_COMPARE_WITH_TIMEOUT(store.callsInFlight(), 0, 10000);
        store.forgetFailures();
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(store.read(QStringLiteral("dixo_access_token")), std::nullopt);
        QVERIFY2(timer.elapsed() >= 900, qPrintable(QString::number(timer.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(store.callsInFlight(), 0, 10000);
    }

    // A keyring that was only late (still starting at log-in) is found again after a quiet
    // while. Last: from here on this process talks to a real keyring.
    void aLateKeyringIsFoundAgain()
    {
        auto now = std::chrono::steady_clock::now();
        SecretServiceStore store(1000ms, [&now] { return now; });
        QCOMPARE(store.read(QStringLiteral("dixo_access_token")), std::nullopt);
        QCOMPARE(store.condition(), SecureStore::Condition::unreachable);
        QTRY_COMPARE_WITH_TIMEOUT(store.callsInFlight(), 0, 10000);

        // The keyring answers now, but the store does not ask it yet.
        PrivateKeyring keyring(PrivateKeyring::Keyring::Unlocked);
        QVERIFY2(keyring.isReady(), qPrintable(keyring.error()));
        now += SecretServiceStore::kQuietAfterTimeout - 1s;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!store.write(QStringLiteral("dixo_access_token"), QStringLiteral("canary")));
        QVERIFY2(timer.elapsed() < 900, qPrintable(QString::number(timer.elapsed())));

        now += 1s;
        QVERIFY(store.write(QStringLiteral("dixo_access_token"), QStringLiteral("canary")));
        QCOMPARE(store.condition(), SecureStore::Condition::ok);
        QCOMPARE(store.read(QStringLiteral("dixo_access_token")), QStringLiteral("canary"));
    }
};

QTEST_GUILESS_MAIN(SecretServiceSilentBusTest)
#include "SecretServiceSilentBusTest.moc"
