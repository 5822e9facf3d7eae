#include "platform/linux/SecretServiceStore.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>

using namespace dixo;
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
};

QTEST_GUILESS_MAIN(SecretServiceSilentBusTest)
#include "SecretServiceSilentBusTest.moc"
