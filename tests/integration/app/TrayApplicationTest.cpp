#include "PrivateKeyring.h"

#include "support/DesktopTestMain.h"
#include "support/Json.h"
#include "support/LogFile.h"
#include "support/TestService.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <memory>

using namespace dixo::test;

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000))
        process.kill();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

Run runDixo(const QStringList &arguments)
{
    return run(QStringLiteral(DIXO_BINARY), arguments);
}

QStringList visibleWindows(const QString &how, const QString &pattern)
{
    const Run found = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), how, pattern});
    return found.out.split(u'\n', Qt::SkipEmptyParts);
}

QRect geometry(const QString &window)
{
    const Run shell = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    QHash<QString, int> values;
    for (const QString &line : shell.out.split(u'\n', Qt::SkipEmptyParts)) {
        const auto parts = line.split(u'=');
        if (parts.size() == 2)
            values.insert(parts[0], parts[1].toInt());
    }
    return {values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")), values.value(QStringLiteral("WIDTH")),
            values.value(QStringLiteral("HEIGHT"))};
}

} // namespace

// The installed program as the user starts it: `dixo` without arguments on a private X
// server and session bus, reached by the commands the desktop's shortcuts run.
class TrayApplicationTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QProcess> m_app;
    std::unique_ptr<QProcess> m_tray;

    // Starts the tray application and waits until it answers on the bus.
    bool start()
    {
        m_app = std::make_unique<QProcess>();
        m_app->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app->start(QStringLiteral(DIXO_BINARY), {});
        if (!m_app->waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(15000);
        // "dixo toggle" fails with 1 until the instance holds its name.
        while (!deadline.hasExpired()) {
            if (runDixo({QStringLiteral("toggle")}).exitCode == 0)
                return true;
            QTest::qWait(100);
        }
        return false;
    }

private Q_SLOTS:
    void init() { LogFile::clear(); }
    void cleanup()
    {
        for (auto *process : {m_app.get(), m_tray.get()}) {
            if (process && process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000))
                    process->kill();
            }
        }
        m_app.reset();
        m_tray.reset();
    }

    // No tray at all (GNOME without the extension): Dixo says so and stays usable.
    void withoutATray()
    {
        QVERIFY(start());
        QTRY_VERIFY_WITH_TIMEOUT(
            LogFile::lines().contains(QStringLiteral("[DictationManager] HOTKEY → toggleDictation, state=idle")), 10000);
        QVERIFY(LogFile::contents().contains(QStringLiteral("[AppDelegate] No system tray available")));

        // A crash of the running program leaves no core file with its tokens.
        QFile limits(QStringLiteral("/proc/%1/limits").arg(m_app->processId()));
        QVERIFY(limits.open(QIODevice::ReadOnly));
        const QString table = QString::fromLatin1(limits.readAll());
        QVERIFY2(table.contains(QRegularExpression(QStringLiteral("Max core file size\\s+0\\s+0\\s"))), qPrintable(table));

        // A second start hands over to the first: its settings window comes up.
        const Run second = runDixo({});
        QCOMPARE(second.exitCode, 0);
        QVERIFY(second.out.contains(QStringLiteral("ya está en ejecución")));
        // Generous: the private bus starts a keyring of its own on first use, whose locked
        // collection costs the store its bounded wait before the window's first read returns.
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("--name"), QStringLiteral("^Dixo — Ajustes$")).size(), 1,
                                  30000);
        QCOMPARE(runDixo({QStringLiteral("settings")}).exitCode, 0);
        // Still one window; the running instance may be mapping it again just now.
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("--name"), QStringLiteral("^Dixo — Ajustes$")).size(), 1,
                                  10000);
        QCOMPARE(m_app->state(), QProcess::Running);

        // The desktop's quit (SIGTERM) ends the program cleanly, its history closed on the way.
        m_app->terminate();
        QVERIFY(m_app->waitForFinished(10000));
        QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app->exitCode(), 0);
    }

    // A sign-in and a sign-out by the command line reach the running program at once: it
    // chooses its provider again and fetches the statistics, without a restart.
    void commandLineAccountReachesTheRunningProgram()
    {
        PrivateKeyring keyring(PrivateKeyring::Keyring::Unlocked);
        QVERIFY2(keyring.isReady(), qPrintable(keyring.error()));
        TestService service;
        service.setDefault(QStringLiteral("/api/auth/login"),
                           ScriptedAnswer::json(200, J("{'accessToken':'canary-access','refreshToken':'canary-refresh'}")));
        service.setDefault(QStringLiteral("/api/words/stats"), ScriptedAnswer::json(200, J("{'total':7,'week':3}")));
        qputenv("DIXO_SERVICE_URL", service.url().toString().toUtf8());
        const auto restore = qScopeGuard([] { qputenv("DIXO_SERVICE_URL", "http://127.0.0.1:9"); });
        QVERIFY(start());
        QTRY_VERIFY_WITH_TIMEOUT(LogFile::lines().contains(QStringLiteral("[DictationManager] Provider: nil (no auth, no API key)")),
                                 10000);
        LogFile::clear();

        // The event loop keeps running meanwhile: the service answers from this process.
        // Its warnings (a keyring that did not keep the session) explain a failure below.
        QString warnings;
        const auto command = [&warnings](const QStringList &arguments, const QByteArray &input) {
            QProcess process;
            QSignalSpy finished(&process, &QProcess::finished);
            process.start(QStringLiteral(DIXO_BINARY), arguments);
            process.write(input);
            process.closeWriteChannel();
            if (!finished.wait(20000))
                process.kill();
            warnings = QString::fromUtf8(process.readAllStandardError());
            return process.exitCode();
        };
        // A keyring too slow to keep the session in time is said so, and the running program is
        // then rightly not told: that is the keyring, not what is tested here, so it goes again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            QCOMPARE(command({QStringLiteral("account"), QStringLiteral("login"), QStringLiteral("ana@example.com")}, "pw\n"),
                     0);
            if (!warnings.contains(QStringLiteral("Aviso")))
                break;
        }
        // The reload reads the keyring, which can take seconds on a loaded machine.
        QTRY_VERIFY2_WITH_TIMEOUT(LogFile::lines().contains(QStringLiteral("[DictationManager] Provider: ServerProvider loaded")),
                                  qPrintable(warnings + LogFile::contents()), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!service.requests(QStringLiteral("/api/words/stats")).isEmpty(), 10000);
        QCOMPARE(service.requests(QStringLiteral("/api/words/stats")).last().header("Authorization"),
                 QByteArray("Bearer canary-access"));

        LogFile::clear();
        QCOMPARE(command({QStringLiteral("account"), QStringLiteral("logout")}, {}), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(LogFile::lines().contains(QStringLiteral("[DictationManager] Provider: nil (no auth, no API key)")),
                                  qPrintable(warnings + LogFile::contents()), 30000);
        QCOMPARE(m_app->state(), QProcess::Running);
        // The program ends here, while its keyring's bus still exists.
        cleanup();
    }

    // The program without the library it loads the rest from (a broken installation) says
    // so and ends, whether started for the tray or for a command.
    void withoutItsLibrary_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("tray") << QStringList{};
        QTest::newRow("command") << QStringList{QStringLiteral("--version")};
    }
    void withoutItsLibrary()
    {
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        const QString alone = dir.filePath(QStringLiteral("dixo"));
        QVERIFY(QFile::copy(QStringLiteral(DIXO_BINARY), alone));
        QProcess process;
        process.start(alone, arguments);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 1);
        const QString error = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(error.contains(QStringLiteral("Dixo no puede arrancar: falta su biblioteca")), qPrintable(error));
    }

    // An engine's key stored or deleted by the command line reaches the running program at
    // once: it chooses its transcription engine again, without a restart.
    void setKeyReachesTheRunningProgram()
    {
        PrivateKeyring keyring(PrivateKeyring::Keyring::Unlocked);
        QVERIFY2(keyring.isReady(), qPrintable(keyring.error()));
        qputenv("DIXO_TRANSCRIPTION_ENGINE", "groq");
        const auto restore = qScopeGuard([] { qunsetenv("DIXO_TRANSCRIPTION_ENGINE"); });
        const QString missing = QStringLiteral("[DictationManager] Provider: nil (groq without API key)");
        QVERIFY(start());
        QTRY_VERIFY_WITH_TIMEOUT(LogFile::lines().contains(missing), 10000);
        LogFile::clear();

        const auto setKey = [](const QByteArray &input) {
            QProcess process;
            process.start(QStringLiteral(DIXO_BINARY), {QStringLiteral("account"), QStringLiteral("set-key"),
                                                        QStringLiteral("transcription")});
            process.write(input);
            process.closeWriteChannel();
            if (!process.waitForFinished(20000))
                process.kill();
            return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
        };
        QCOMPARE(setKey("canary-running-key\n"), QStringLiteral("Clave guardada.\n"));
        // The reload reads the keyring, which can take seconds on a loaded machine.
        QTRY_VERIFY2_WITH_TIMEOUT(
            LogFile::lines().contains(QStringLiteral("[DictationManager] Provider: OpenAICompatibleProvider loaded (groq)")),
            qPrintable(LogFile::contents()), 30000);
        QVERIFY(!LogFile::contents().contains(QStringLiteral("canary-running-key")));

        LogFile::clear();
        QCOMPARE(setKey("\n"), QStringLiteral("Clave borrada.\n"));
        QTRY_VERIFY2_WITH_TIMEOUT(LogFile::lines().contains(missing), qPrintable(LogFile::contents()), 30000);
        QCOMPARE(m_app->state(), QProcess::Running);
        // The program ends here, while its keyring's bus still exists.
        cleanup();
    }

    // With an XEmbed tray host the icon docks, and a right or a left click opens the menu.
    void inATray()
    {
        m_tray = std::make_unique<QProcess>();
        m_tray->start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                 QStringLiteral("right"), QStringLiteral("--widthtype"),
                                                 QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24")});
        QVERIFY(m_tray->waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(QStringLiteral("--class"), QStringLiteral("trayer")).isEmpty(), 10000);
        QVERIFY(start());
        QVERIFY(!LogFile::contents().contains(QStringLiteral("No system tray")));

        // The docked icon is the one visible window of ours.
        QStringList ours;
        QTRY_VERIFY_WITH_TIMEOUT((ours = visibleWindows(QStringLiteral("--class"), QStringLiteral("dixo"))).size() == 1,
                                 10000);
        const QRect icon = geometry(ours.first());
        QVERIFY2(icon.width() > 0 && icon.width() <= 48, qPrintable(QString::number(icon.width())));
        const QPoint centre = icon.center();
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(centre.x()),
                                                QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("3")})
                    .exitCode == 0);
        // The menu: a second window of ours, taller than the icon.
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(QStringLiteral("--class"), QStringLiteral("dixo")).size() == 2, 10000);
        bool menuSeen = false;
        for (const QString &window : visibleWindows(QStringLiteral("--class"), QStringLiteral("dixo")))
            menuSeen = menuSeen || geometry(window).height() > 100;
        QVERIFY(menuSeen);

        // Closed again, then a left click opens it too.
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}).exitCode == 0);
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(QStringLiteral("--class"), QStringLiteral("dixo")).size() == 1, 10000);
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(centre.x()),
                                                QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")})
                    .exitCode == 0);
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(QStringLiteral("--class"), QStringLiteral("dixo")).size() == 2, 10000);
    }
};

DIXO_DESKTOP_TEST_MAIN(TrayApplicationTest, dixo::test::PrivateDisplay::Options{})
#include "TrayApplicationTest.moc"
