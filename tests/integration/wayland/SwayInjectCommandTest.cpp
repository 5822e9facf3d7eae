/*
 * Runs `dixo inject` as a process of its own in a sway session and checks what it prints, what
 * reaches a window and what the clipboard holds afterwards. InjectCommand starts the program and
 * keeps its log, while copy() and pasted() go through wl-copy and wl-paste, so the clipboard is
 * seen as other clients see it. Two tests cover the results `pasted` and `copied`. The third
 * starts no command: it builds a DictationManager in this process, on the real platform but with
 * fake audio, and counts log lines. The helpers use the shared session pointer unchecked, so it
 * must be set before a test runs.
 */
#include "audio/AudioRecorder.h"
#include "dictation/DictationManager.h"
#include "dictation/HotkeyService.h"
#include "panel/TranscriptionPanelController.h"
#include "platform/linux/LinuxPlatform.h"
#include "service/AuthService.h"
#include "support/FakeAudioCapture.h"
#include "support/FakeDesktop.h"
#include "support/FakeDeviceCatalogue.h"
#include "support/FakeSecureStore.h"
#include "support/LogFile.h"
#include "support/SwaySession.h"
#include "transcription/RealtimeTranscriptionService.h"
#include "WaylandTestClient.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace dixo;
using namespace dixo::test;

namespace {

SwaySession *session = nullptr;

// A file that cannot be opened gives the same empty array as an empty one, so a test can poll a
// file that is still to be written.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `dixo inject` as a user runs it, with a log of its own.
struct InjectCommand
{
    // The directory goes when the command object does, and the log with it, so log() has to be
    // called before then. It is declared before the process and therefore outlives it.
    QTemporaryDir dir;
    QProcess process;

    // Its log and how it ended, for a failure's explanation.
    QString log()
    {
        // The last two texts go into one arg() call, which fills both places in a single pass; in
        // separate calls a "%3" inside the standard error would itself be replaced. Reading the
        // standard error also empties it, so a second call shows only what has come since.
        return QStringLiteral("exit %1, stderr: %2\n%3")
            .arg(process.exitCode())
            .arg(QString::fromUtf8(process.readAllStandardError()), QString::fromUtf8(contents(dir.filePath(QStringLiteral("dixo.log")))));
    }

    // Its standard output, once it has ended (the test's event loop turning meanwhile).
    std::optional<QByteArray> run(const QString &text)
    {
        QProcessEnvironment env = session->clientEnvironment();
        env.insert(QStringLiteral("DIXO_LOG_FILE"), dir.filePath(QStringLiteral("dixo.log")));
        process.setProcessEnvironment(env);
        // The text is an argument of its own and passes through no shell, so spaces and symbols in
        // it need no quoting.
        process.start(QStringLiteral(DIXO_BINARY), {QStringLiteral("inject"), text});
        return runServing(process, 20000);
    }
};

// What the clipboard holds for the session's other clients.
std::optional<QString> pasted()
{
    // wl-paste adds a line break of its own by default, which would spoil the exact comparisons.
    const std::optional<QByteArray> out = session->run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
    return out ? std::optional<QString>(QString::fromUtf8(*out)) : std::nullopt;
}

// Polls until another client can read the text, so that the next step starts from a known
// clipboard. A failed check marks the test as failed but returns only from this helper.
void copy(const QString &text)
{
    QVERIFY(session->run(QStringLiteral("wl-copy"), {text}));
    QTRY_COMPARE(pasted(), std::optional<QString>(text));
}

} // namespace

class TestSwayInjectCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The command pastes into a real window and says so; what the user had copied comes back
    // and stays after the command has gone.
    void pastesIntoAWindowAndReports_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::newRow("text field") << false;
        QTest::newRow("foot, Control+Shift+V") << true;
    }

    void pastesIntoAWindowAndReports()
    {
        QFETCH(bool, terminal);
        const QString text = QStringLiteral("dictado en sway: ñ €");
        QTemporaryDir dir;
        const QString received = dir.filePath(QStringLiteral("received"));
        QProcess *window = nullptr;
        // Only the text client reports in lines; for the terminal this stays empty and the
        // received file is looked at instead.
        std::optional<ClientLines> lines;
        if (terminal) {
            // The terminal's program keeps the paste as typed input, byte for byte.
            window = session->start(QStringLiteral("foot"), {QStringLiteral("sh"), QStringLiteral("-c"),
                                                             QStringLiteral("stty raw -echo; exec cat > '%1'").arg(received)});
            // No --app-id is given, so the window keeps the name "foot". The paste chord depends
            // on that name.
            QVERIFY(session->waitForFocus(QStringLiteral("foot")));
            // The shell opens the file when it comes to cat, after stty has run, so once the file
            // exists the terminal is already raw and without echo.
            QTRY_VERIFY(QFile::exists(received));
        } else {
            window = session->start(QStringLiteral(DIXO_WAYLAND_TEXT_CLIENT), {});
            lines.emplace(window);
            QVERIFY(lines->waitFor(QStringLiteral("ready")));
            QVERIFY(session->waitForFocus(QStringLiteral("dixo-text-client")));
        }
        // Copied only now, just before the command, as the text that has to come back at the end.
        copy(QStringLiteral("copiado antes"));

        InjectCommand dixo;
        const std::optional<QByteArray> out = dixo.run(text);
        QVERIFY2(out, qPrintable(dixo.log()));
        QCOMPARE(*out, QByteArray("pasted\n"));
        if (terminal) {
            // Polled, because the command can end before the terminal has handed the text to cat
            // and cat has written it.
            QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(contents(received)), text, 10000);
        } else {
            // The client reports the field's content in hex, which fromHex turns back into text,
            // so no character of it can break the line.
            const std::optional<QString> field = lines->waitFor(QStringLiteral("text"));
            QVERIFY(field);
            QCOMPARE(fromHex(*field), text);
        }
        // Not polled: the earlier text has to be back by the time the command has ended.
        QCOMPARE(pasted(), std::optional<QString>(QStringLiteral("copiado antes")));
        window->kill();
        window->waitForFinished(3000);
    }

    // No window has the focus: nothing reads the text, the command says `copied` and the text
    // is still on the clipboard after it has ended, until something else is copied.
    void nothingReadsCopiesAndKeepsServing()
    {
        // The window of the test before may take a moment to vanish after its kill, and while it
        // had the focus it could still read the text.
        QTRY_COMPARE(session->focusedAppId(), QString());
        copy(QStringLiteral("copiado antes"));
        InjectCommand dixo;
        const std::optional<QByteArray> out = dixo.run(QStringLiteral("sin ventana"));
        QVERIFY2(out, qPrintable(dixo.log()));
        QCOMPARE(*out, QByteArray("copied\n"));
        QCOMPARE(dixo.process.readAllStandardError(), QByteArray());
        QVERIFY2(dixo.log().contains(QStringLiteral("no window read it after the paste keys")), qPrintable(dixo.log()));
        // The command's own process has ended, and a Wayland selection needs a living client to
        // serve it, so this read is answered by something the command left running.
        QCOMPARE(pasted(), std::optional<QString>(QStringLiteral("sin ventana")));
        copy(QStringLiteral("después"));   // the background copy steps aside
        QCOMPARE(pasted(), std::optional<QString>(QStringLiteral("después")));
    }

    // Keys typed into other applications never reach a Wayland client: the controller says so
    // once in a run, however many recordings install their stop monitors.
    void unseenStopKeysAreLoggedOncePerRun()
    {
        LinuxPlatform platform(SessionFacts::detect(), [] {
            LinuxPlatform::Registry registry;
            registerMechanisms(registry);
            return registry;
        }());
        // Without this choice the message looked for below would have no cause.
        QCOMPARE(platform.choices().stopKeys, QStringLiteral("in-application only"));
        // The store is empty, so nobody is signed in; the key leaves a provider to choose all the
        // same.
        qputenv("MISTRAL_API_KEY", "test");
        FakeSecureStore store;
        AuthService auth(store);
        FakeSoundPlayer sounds;
        FakeMicrophonePermission microphone;
        FakeDeviceCatalogue devices;
        // The state is shared because makeRecorder builds a new capture at each call, and all of
        // them must see the same microphone.
        auto capture = std::make_shared<FakeAudioCapture::State>();
        capture->devices = {AudioInputDevice{1, QStringLiteral("Micrófono")}};
        capture->defaultDevice = 1;
        QTemporaryDir dir;
        DictationEnvironment env;
        env.auth = &auth;
        env.keyMonitors = &platform.keyMonitors();
        env.sounds = &sounds;
        env.microphone = &microphone;
        env.accessibility = &platform.accessibilityTrust();
        env.windows = &platform.activeWindow();
        // The factories refer to the locals above, so those have to outlive the manager that calls
        // them.
        env.makeRecorder = [&] {
            return std::make_unique<AudioRecorder>(std::make_unique<FakeAudioCapture>(capture),
                                                   dir.filePath(QStringLiteral("dixo_recording.wav")));
        };
        env.makeRealtime = [&] { return std::make_unique<RealtimeTranscriptionService>(auth); };
        env.makeHotkey = [&] { return std::make_unique<HotkeyService>(platform.createHotkey()); };
        env.makePanel = [&] { return std::make_unique<TranscriptionPanelController>(devices); };
        env.inject = [](QString, std::optional<WindowId>) -> QCoro::Task<TextInjector::Result> {
            co_return TextInjector::Result::copied;
        };
        // Drops what building the platform has logged, so that only lines from the recordings are
        // counted.
        LogFile::clear();
        {
            // The inner block destroys the manager before the log is read, so anything it logs on
            // its way out is counted too.
            DictationManager manager(std::move(env));
            // Three rounds tell once per run from once per recording: a message tied to each start
            // would appear three times.
            for (int recording = 0; recording < 3; ++recording) {
                manager.startRecording();
                QVERIFY2(manager.state().is(DictationState::Kind::recording), qPrintable(manager.stateText()));
                manager.stopRecording();
            }
        }
        qunsetenv("MISTRAL_API_KEY");
        // The filter keeps each matching line, so comparing with a list of one checks the wording
        // and the count together.
        const QStringList said = LogFile::lines().filter(QStringLiteral("Stop keys typed into other applications"));
        QCOMPARE(said, QStringList{QStringLiteral("[Platform] Stop keys typed into other applications cannot be seen on "
                                                  "Wayland; the hot key, the panel's keys and its stop button still stop")});
    }
};

DIXO_SWAY_TEST_MAIN(TestSwayInjectCommand, QGuiApplication, session)

#include "SwayInjectCommandTest.moc"
