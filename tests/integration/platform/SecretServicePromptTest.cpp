#include "PrivateKeyring.h"
#include "platform/linux/SecretServiceStore.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

using namespace dixo;
using namespace dixo::test;
using namespace std::chrono_literals;

// A keyring that has to ask the user before it can store anything: with a display the
// prompt opens and waits for an answer that never comes.
class SecretServicePromptTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateKeyring> bus;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run through scripts/with-test-services.sh");
        bus = std::make_unique<PrivateKeyring>(PrivateKeyring::Keyring::NeedsPrompt);
        QVERIFY2(bus->isReady(), qPrintable(bus->error()));
    }

    void promptIsBoundedAndDismissed()
    {
        SecretServiceStore store(1000ms);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!store.write(QStringLiteral("dixo_access_token"), QStringLiteral("canary")));
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed >= 900, "the write must have met the prompt");
        QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
        QTRY_COMPARE_WITH_TIMEOUT(store.callsInFlight(), 0, 10000);
    }
};

QTEST_GUILESS_MAIN(SecretServicePromptTest)
#include "SecretServicePromptTest.moc"
