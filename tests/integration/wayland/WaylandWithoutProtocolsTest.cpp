/*
 * Checks how the platform code behaves on a Wayland compositor that lacks the protocols for
 * synthetic typing and background clipboard access. main() starts a headless weston, points this
 * process's environment at its socket, and only then creates the application and runs the tests.
 * One test asks the connection and the two mechanisms directly. The other builds the whole
 * platform, expects it to settle for copying only, and runs one text injection through it to see
 * that result and its log line.
 */
#include "dictation/TextInjector.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/WaylandDataControlClipboard.h"
#include "platform/linux/WaylandVirtualKeyboard.h"
#include "platform/linux/WlrConnection.h"
#include "support/LogFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QTemporaryDir>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <csignal>
#include <sys/prctl.h>

using namespace dixo;
using namespace dixo::test;

namespace {

// weston: a compositor without the virtual keyboard and data-control protocols.
class Weston
{
public:
    Weston()
    {
        // A short path of its own: a socket's path has room for 107 bytes only.
        const QString runtime = m_runtime.path();
        // Only the owner may enter the runtime directory, as the XDG rules for such a directory
        // require.
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString name = QStringLiteral("wayland-0");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        // This runs in the child between fork and exec. The kernel then sends weston SIGTERM when
        // its parent dies, so a test that crashes before the destructor runs leaves no compositor
        // behind.
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start(QStringLiteral("weston"), {QStringLiteral("--backend=headless-backend.so"),
                                                   QStringLiteral("--socket=") + name, QStringLiteral("--idle-time=0")});
        // The wait ends when the socket file appears, when weston exits or after twenty seconds.
        // In the last two cases m_socket stays empty, which is how main() learns that the start
        // failed.
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            if (QFileInfo::exists(runtime + QLatin1Char('/') + name)) {
                m_socket = runtime + QLatin1Char('/') + name;
                return;
            }
            QThread::msleep(20);   // another process's start-up
        }
    }
    ~Weston()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
    QString socket() const { return m_socket; }

private:
    // Declared before m_process, so it is destroyed after it: the directory is removed once the
    // process that uses it is gone.
    QTemporaryDir m_runtime{QDir::tempPath() + QStringLiteral("/dixo-weston-XXXXXX")};
    QProcess m_process;
    QString m_socket;
};

Weston *weston = nullptr;

} // namespace

class TestWaylandWithoutProtocols : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noProtocolNoMechanism()
    {
        const std::shared_ptr<WlrConnection> connection = WlrConnection::open(weston->socket());
        QVERIFY(connection);
        // A global that weston does offer shows that the registry was really read. Without it, the
        // refusals below would also pass on a connection that had listed nothing.
        QVERIFY(connection->offers("wl_compositor"));
        QVERIFY(!connection->offers("zwp_virtual_keyboard_manager_v1"));
        QVERIFY(!connection->offers("zwlr_data_control_manager_v1"));
        QVERIFY(!WaylandVirtualKeyboard::create(connection));
        QVERIFY(!WaylandDataControlClipboard::create(connection));
    }

    void platformCopiesOnlyAndSaysSo()
    {
        // Emptied first, so that the lines looked for below cannot be left over from an earlier
        // test.
        LogFile::clear();
        LinuxPlatform platform(SessionFacts::detect(), [] {
            LinuxPlatform::Registry registry;
            registerMechanisms(registry);
            return registry;
        }());
        QCOMPARE(platform.session().type, SessionFacts::Type::wayland);
        QCOMPARE(platform.choices().paste, QStringLiteral("copy only"));
        QCOMPARE(platform.choices().panel, QStringLiteral("normal window"));
        QVERIFY2(LogFile::contents().contains(QStringLiteral("paste=copy only")), qPrintable(LogFile::contents()));
        QVERIFY(!platform.accessibilityTrust().isProcessTrusted());

        TextInjector::Platform injector;
        injector.trust = &platform.accessibilityTrust();
        injector.clipboard = &platform.clipboard();
        injector.keyboard = &platform.syntheticKeyboard();
        injector.windows = &platform.activeWindow();
        // The injector's pauses end at once, so the test spends no real time on them.
        injector.wait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
        QCOMPARE(QCoro::waitFor(TextInjector::inject(QStringLiteral("dictado"), injector)), TextInjector::Result::copied);
        QVERIFY(LogFile::contents().contains(QStringLiteral("inject() — copied to clipboard")));
    }
};

int main(int argc, char **argv)
{
    // Static, so it outlives the application and the test object, which are locals of main().
    static Weston compositor;
    if (compositor.socket().isEmpty())
        qFatal("weston did not start");
    weston = &compositor;
    // The value is an absolute path, which libwayland takes as it is, so XDG_RUNTIME_DIR needs no
    // change here.
    qputenv("WAYLAND_DISPLAY", compositor.socket().toLocal8Bit());
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DISPLAY");
    QGuiApplication app(argc, argv);
    TestWaylandWithoutProtocols test;
    return QTest::qExec(&test, argc, argv);
}

#include "WaylandWithoutProtocolsTest.moc"
