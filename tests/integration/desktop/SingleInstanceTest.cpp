/*
 * Checks that one process at a time holds the single-instance claim, and that requests from
 * elsewhere reach the holder. The holder is either a SingleInstance in this process, whose
 * callbacks count the calls, or a child program that reports each step as a line on its standard
 * output. The dixo binary runs as a child for the command side and is judged by its exit code and
 * error text. All of this happens on a private session bus that main sets up first.
 */
#include "platform/SingleInstance.h"
#include "support/IsolatedSessionBus.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

using namespace dixo;
using namespace dixo::test;

namespace {

struct Run
{
    int exitCode;
    QString out;
    QString err;
};

Run runDixo(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(DIXO_BINARY), arguments);
    // Keep our event loop turning: the running instance answering the call lives here.
    QDeadlineTimer deadline(20000);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        // Short slices, because waitForFinished blocks this thread without running its event loop;
        // a request from the child gets its turn in the processEvents that follows.
        process.waitForFinished(10);
        QCoreApplication::processEvents();
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Logs the child's error text here, since the QVERIFY around a call would only report false.
bool succeeds(const QString &command)
{
    const Run run = runDixo({command});
    if (run.exitCode != 0)
        qWarning("dixo %s: exit %d: %s", qPrintable(command), run.exitCode, qPrintable(run.err));
    return run.exitCode == 0;
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commandsReachTheRunningInstance()
    {
        SingleInstance instance;
        QVERIFY(instance.claim());
        int toggles = 0;
        int settings = 0;
        instance.onToggle = [&] { ++toggles; };
        instance.onShowSettings = [&] { ++settings; };

        QVERIFY(succeeds(QStringLiteral("toggle")));
        // The callback may run after the child has exited, so the count is polled instead of
        // compared once.
        QTRY_COMPARE(toggles, 1);
        QVERIFY(succeeds(QStringLiteral("toggle")));
        QTRY_COMPARE(toggles, 2);
        QVERIFY(succeeds(QStringLiteral("settings")));
        QTRY_COMPARE(settings, 1);
        // The settings command must not have run the toggle callback as well.
        QCOMPARE(toggles, 2);
    }

    void secondInstanceIsRefused()
    {
        SingleInstance first;
        QVERIFY(first.claim());
        SingleInstance second;
        QVERIFY(!second.claim());
        QVERIFY(!second.isClaimed());
        // What a second start does instead: ask the first one.
        int settings = 0;
        first.onShowSettings = [&] { ++settings; };
        QVERIFY(succeeds(QStringLiteral("settings")));
        QTRY_COMPARE(settings, 1);
    }

    void anotherProcessIsRefusedAndReachable()
    {
        // The running instance is another process; this one is the second start.
        QProcess holder;
        holder.start(QStringLiteral(DIXO_INSTANCE_HOLDER), {});
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine(), QByteArray("claimed\n"));
        // Used twice: refused while the holder lives, then claiming at the end, so a refusal must
        // leave the object able to try again.
        SingleInstance second;
        QVERIFY(!second.claim());
        QCOMPARE(SingleInstance::requestShowSettings().answer, SingleInstance::Answer::done);
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine(), QByteArray("settings\n"));
        // End of input lets the holder quit, and the wait makes sure the process is gone before
        // the name is claimed.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10000));
        // Gone with its process: the name is free.
        QVERIFY(second.claim());
    }

    void withoutASessionBus()
    {
        QProcess holder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Changed for the child only; this process keeps its own bus. With no bus to connect to,
        // the holder must still start and report a refusal.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/dixo-bus"));
        holder.setProcessEnvironment(env);
        holder.start(QStringLiteral(DIXO_INSTANCE_HOLDER), {});
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine(), QByteArray("refused\n"));
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10000));
    }

    void nameIsFreeAgainWhenTheInstanceEnds()
    {
        {
            SingleInstance instance;
            QVERIFY(instance.claim());
        }
        SingleInstance next;
        QVERIFY(next.claim());
    }

    void notRunning_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("toggle") << QStringLiteral("toggle");
        QTest::newRow("settings") << QStringLiteral("settings");
    }

    // Needs the name to be free, so the instances of the earlier tests must have released it when
    // their scope ended.
    void notRunning()
    {
        QFETCH(QString, command);
        const Run run = runDixo({command});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, QStringLiteral("Dixo no está en ejecución.\n"));
        QCOMPARE(SingleInstance::requestToggle().answer, SingleInstance::Answer::notRunning);
    }
};

int main(int argc, char **argv)
{
    IsolatedSessionBus bus;
    if (!bus.isRunning())
        qFatal("no private session bus");
    // Comes before the application object and any D-Bus use, because Qt opens the session
    // connection once and then reuses it.
    bus.makeCurrent();
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "SingleInstanceTest.moc"
