#include "support/SwaySession.h"
#include "support/WavFileReader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace dixo::test;

namespace {

SwaySession *session = nullptr;

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The session's own folder (its runtime directory and its user's home).
QString sessionDir()
{
    return QFileInfo(session->socket()).absolutePath();
}

// A program run as the session's user, who owns its folder: under root the tests' system user.
QStringList asSessionUser(const QString &program, const QStringList &arguments)
{
    struct stat owner{};
    if (::stat(QFile::encodeName(sessionDir()).constData(), &owner) != 0 || owner.st_uid == ::geteuid())
        return QStringList{program} + arguments;
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(owner.st_uid),
                       QStringLiteral("--regid=%1").arg(owner.st_gid), QStringLiteral("--clear-groups"),
                       QStringLiteral("--pdeathsig=TERM"), QStringLiteral("--"), program}
        + arguments;
}

// What the session's user has: its folder as home, runtime and temporary directory.
QProcessEnvironment sessionUserEnvironment()
{
    QProcessEnvironment env = session->clientEnvironment();
    for (const char *name : {"HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        env.insert(QLatin1String(name), sessionDir());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "PULSE_SERVER",
                             "GNOME_KEYRING_CONTROL"})
        env.remove(QLatin1String(name));
    return env;
}

QProcess *startAsSessionUser(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    const QStringList command = asSessionUser(program, arguments);
    return session->start(command.first(), command.mid(1), env);
}

// The session user's sound server, whose only microphone is a source of silence.
QString soundServer()
{
    return QStringLiteral("unix:") + sessionDir() + QStringLiteral("/pulse/native");
}

bool soundServerAnswers()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), soundServer());
    QProcess pactl;
    pactl.setProcessEnvironment(env);
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished(5000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}

// `dixo toggle` as a desktop shortcut runs it; its exit status.
int toggle(const QString &dixo)
{
    QProcess process;
    process.setProcessEnvironment(session->clientEnvironment());
    process.start(dixo, {QStringLiteral("toggle")});
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(2000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

// The tray program on a Wayland session ends like the desktop asks it to at logout: SIGTERM
// gives a normal exit with status 0, also with a recording running, whose file is completed.
class TestSwayTrayExit : public QObject
{
    Q_OBJECT

    QString m_dixo;

private Q_SLOTS:
    void initTestCase()
    {
        m_dixo = session->shareProgram(QStringLiteral(DIXO_BINARY), {QStringLiteral(DIXO_MODULE)});
        QVERIFY(!m_dixo.isEmpty());
        QProcessEnvironment env = sessionUserEnvironment();
        // Alone on the bus: nothing there needs the sound server's name.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        const QStringList arguments{
            QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
            QStringLiteral("--disallow-exit"), QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm"),
            QStringLiteral("--log-level=error"), QStringLiteral("-L"),
            QStringLiteral("module-native-protocol-unix auth-anonymous=1"), QStringLiteral("-L"),
            QStringLiteral("module-null-source source_name=silent_mic rate=48000 channels=1")};
        QProcess *server = startAsSessionUser(QStringLiteral("pulseaudio"), arguments, env);
        QTRY_VERIFY2_WITH_TIMEOUT(soundServerAnswers(),
                                  qPrintable(QString::fromUtf8(server->readAllStandardError().right(1500))), 15000);
    }

    void sigtermEndsCleanly_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::newRow("idle") << false;
        QTest::newRow("recording") << true;
    }

    void sigtermEndsCleanly()
    {
        QFETCH(bool, recording);
        const QString dir = sessionDir();
        const QString log = dir + QStringLiteral("/tray.log");
        const QString wav = dir + QStringLiteral("/dixo_recording.wav");
        QFile::remove(log);
        QFile::remove(wav);

        // The program as the session's user starts it from the desktop's autostart.
        QProcessEnvironment env = sessionUserEnvironment();
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
        env.insert(QStringLiteral("DIXO_LOG_FILE"), log);
        env.insert(QStringLiteral("PULSE_SERVER"), soundServer());
        // A provider, so that a recording starts; nothing is ever sent there.
        env.insert(QStringLiteral("MISTRAL_API_KEY"), QStringLiteral("test"));
        env.insert(QStringLiteral("DIXO_MISTRAL_URL"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("DIXO_SERVICE_URL"), QStringLiteral("http://127.0.0.1:9"));
        QProcess *tray = startAsSessionUser(m_dixo, {}, env);
        QVERIFY(tray->waitForStarted(5000));
        const auto explain = [&] {
            return QStringLiteral("exit %1 (%2), stderr: %3\nlog:\n%4")
                .arg(tray->exitCode())
                .arg(tray->exitStatus() == QProcess::NormalExit ? QStringLiteral("normal") : QStringLiteral("crash"),
                     QString::fromUtf8(tray->readAllStandardError()), QString::fromUtf8(contents(log)));
        };

        if (recording) {
            // "dixo toggle" fails until the instance holds its name; the first that answers
            // starts the recording.
            QDeadlineTimer deadline(20000);
            while (toggle(m_dixo) != 0) {
                QVERIFY2(!deadline.hasExpired() && tray->state() == QProcess::Running, qPrintable(explain()));
                QTest::qWait(100);
            }
            QTRY_VERIFY2_WITH_TIMEOUT(contents(log).contains("[DictationManager] Recording STARTED"),
                                      qPrintable(explain()), 20000);
            // Some sound reaches the file before the end.
            QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(wav).size() > 44 + 4800, qPrintable(explain()), 10000);
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(contents(log).contains("[DictationManager] Provider:"), qPrintable(explain()), 20000);
        }
        QCOMPARE(tray->state(), QProcess::Running);
        QVERIFY2(contents(log).contains("session=wayland"), qPrintable(explain()));

        tray->terminate();
        QVERIFY2(tray->waitForFinished(15000), qPrintable(explain()));
        QVERIFY2(tray->exitStatus() == QProcess::NormalExit, qPrintable(explain()));
        QVERIFY2(tray->exitCode() == 0, qPrintable(explain()));
        if (recording) {
            // Its header written at the stop: sizes that match the file.
            const std::optional<WavFileContents> file = WavFileContents::read(wav);
            QVERIFY(file);
            QVERIFY2(file->isConsistent(), qPrintable(QStringLiteral("data %1 of a file of %2 bytes")
                                                          .arg(file->dataSize)
                                                          .arg(file->fileSize)));
            QVERIFY(!file->samples.empty());
        }
    }
};

DIXO_SWAY_TEST_MAIN(TestSwayTrayExit, QCoreApplication, session)

#include "SwayTrayExitTest.moc"
