/*
 * Checks that Unix signals reach the Qt event loop, first inside this process and then by ending a
 * separate one. For the second part the test binary starts itself with DIXO_SIGNAL_BRIDGE_CHILD
 * set, and main() then runs a small application in place of the tests. Parent and child
 * synchronise over the child's standard output: "ready" allows the signal to be sent, and the last
 * line tells how the loop ended.
 */
#include "common/UnixSignalBridge.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <cstdio>

using namespace dixo;

namespace {

// The child of quitOnSignalGoesThroughTheNormalPath: an application that only a signal ends.
int runQuitChild(int argc, char **argv)
{
    UnixSignalBridge::quitApplicationOn({SIGTERM, SIGHUP});
    QCoreApplication app(argc, argv);
    bool aboutToQuit = false;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { aboutToQuit = true; });
    std::printf("ready\n");
    // Output to a pipe is buffered, so without the flush the parent would wait for "ready" in
    // vain. The signal may arrive before exec() starts and must still end the loop.
    std::fflush(stdout);
    const int code = QCoreApplication::exec();
    std::printf(aboutToQuit ? "quit cleanly\n" : "quit without aboutToQuit\n");
    return code;
}

} // namespace

class UnixSignalBridgeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signalArrivesOnTheEventLoopAndTheHandlerIsGivenBack()
    {
        struct sigaction before{};
        ::sigaction(SIGUSR1, nullptr, &before);
        {
            // SIGUSR1 kills a process by default, so the bridge must exist before the raises. The
            // inner scope destroys it before the handler is compared with the earlier one.
            UnixSignalBridge bridge({SIGUSR1});
            QSignalSpy received(&bridge, &UnixSignalBridge::received);
            ::raise(SIGUSR1);
            ::raise(SIGUSR1);
            // wait() reports only new emissions; the size check covers one that was already
            // recorded. It may return after the first, so the next line keeps the loop running
            // until both have arrived unmerged.
            QVERIFY(received.wait(5000) || received.size() > 0);
            QTRY_COMPARE(received.size(), 2);
            QCOMPARE(received.first().first().toInt(), SIGUSR1);
        }
        struct sigaction after{};
        ::sigaction(SIGUSR1, nullptr, &after);
        QCOMPARE(reinterpret_cast<void *>(after.sa_handler), reinterpret_cast<void *>(before.sa_handler));
    }

    // As the tray app uses it: SIGTERM and SIGHUP end the event loop like the menu's quit, so
    // that everything the application owns is destroyed in order (a recording is completed).
    void quitOnSignalGoesThroughTheNormalPath_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void quitOnSignalGoesThroughTheNormalPath()
    {
        QFETCH(int, signalNumber);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DIXO_SIGNAL_BRIDGE_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(5000));
        // A signal sent before the child has installed its handlers would simply kill it.
        QVERIFY(child.waitForReadyRead(10000));
        QCOMPARE(child.readLine(), QByteArray("ready\n"));
        ::kill(pid_t(child.processId()), signalNumber);
        QVERIFY(child.waitForFinished(10000));
        // A child killed by the signal itself would report CrashExit.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAll(), QByteArray("quit cleanly\n"));
    }
};

int main(int argc, char **argv)
{
    // This has to come before the tests, or the child would run them too and start children of its
    // own.
    if (qEnvironmentVariableIsSet("DIXO_SIGNAL_BRIDGE_CHILD"))
        return runQuitChild(argc, argv);
    QCoreApplication app(argc, argv);
    UnixSignalBridgeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "UnixSignalBridgeTest.moc"
