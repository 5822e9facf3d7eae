/*
 * Starts the built dixo binary as a child process and judges it by its exit code, its standard
 * output and error, the WAV it leaves and the requests it sends. The servers it talks to live in
 * the test process, so the event loop has to keep turning while a child waits for an answer;
 * record and login therefore wait with QTest::qWait and QSignalSpy. environment() points the child
 * at those servers and at a private runtime directory. Keyring and microphone last for the whole
 * class, while init builds new servers for each test, so recorded requests and sessions start out
 * empty.
 */
#include "PrivateKeyring.h"

#include "support/Json.h"
#include "support/OpenAICompatibleEndpoints.h"
#include "support/PipeSourceFifo.h"
#include "support/SmallTmpfs.h"
#include "support/WavFileReader.h"
#include "support/TestRealtimeEndpoint.h"
#include "support/TestService.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dixo::test;


// `dixo record` as a user runs it: a pipe source for a microphone, a local service for the
// live and the final transcription, a keyring of its own for the account.
class RecordCommandTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateKeyring> m_keyring;
    std::unique_ptr<TestService> m_service;
    std::unique_ptr<TestRealtimeEndpoint> m_realtime;
    QTemporaryDir m_dir;
    // Becomes XDG_RUNTIME_DIR of the child, where it writes the recording. The full-disk test
    // swaps it for a while.
    QString m_runtime;
    QString m_module;
    QString m_fifo;
    // Variables of one test, on top of the common ones.
    QProcessEnvironment m_extra;
    const QString m_sourceName = QStringLiteral("dixo_record_mic_%1").arg(QCoreApplication::applicationPid());

    // Built anew on each call, because the service URL, the runtime directory and the extra
    // variables change between tests. m_service must exist by then, which init sees to.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DIXO_SERVICE_URL"), m_service->url().toString());
        env.insert(QStringLiteral("DIXO_MISTRAL_URL"), m_service->url().toString());
        // A runtime directory of this test's own, so the recording is no other test's file;
        // the sound server is still the shared one.
        env.insert(QStringLiteral("PULSE_SERVER"),
                   qEnvironmentVariable("PULSE_SERVER", QStringLiteral("unix:") + qEnvironmentVariable("XDG_RUNTIME_DIR")
                                                            + QStringLiteral("/pulse/native")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        // Inserted last, so a test's own variables win over the common ones.
        for (const QString &key : m_extra.keys())
            env.insert(key, m_extra.value(key));
        return env;
    }

    // An empty result stands for failure, and callers test for that instead of an exit code.
    static QString pactl(const QStringList &args)
    {
        QProcess process;
        process.start(QStringLiteral("pactl"), args);
        process.waitForFinished(10000);
        return process.exitCode() == 0 ? QString::fromUtf8(process.readAllStandardOutput()).trimmed() : QString();
    }

    // Fills the FIFO with a ramp from -0.25 to just under 0.25 that repeats every 480 samples, 10
    // ms at 48 kHz. The join makes the call block until the writer has finished.
    [[nodiscard]] bool speak(int frames)
    {
        std::vector<float> samples(static_cast<size_t>(frames));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(i % 480) / 960.0f - 0.25f;
        bool done = false;
        std::thread writer([this, &samples, &done] { done = writeToFifo(m_fifo, samples); });
        writer.join();
        return done;
    }

    struct Run
    {
        // Stays -1 when the program could not be started, a value none of the tests expects.
        int exitCode = -1;
        QString out;
        QString err;
    };

    enum class End { Enter, Terminate };

    // Starts `dixo record`, speaks once recording runs (after the live text, with `waitForLive`),
    // waits until the live session has audio, then presses Enter or sends SIGTERM.
    Run record(const QStringList &extra = {}, int frames = 48000 / 2, End end = End::Enter, bool waitForLive = false)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        // Connected before the start so that the exit signal is recorded however early it comes.
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(DIXO_BINARY), QStringList{QStringLiteral("record")} + extra);
        if (!process.waitForStarted(5000))
            return {};
        QString err;
        // "Grabando" on standard error shows that recording runs. "Hola mundo" appears later, once
        // both scripted deltas have arrived.
        const QString awaited = waitForLive ? QStringLiteral("Hola mundo") : QStringLiteral("Grabando");
        // The event loop runs meanwhile: the local service answers the live session's handshake.
        for (int i = 0; i < 500 && !err.contains(awaited); ++i) {
            QTest::qWait(20);
            // Reading drains the pipe, so the pieces are collected here and the rest is appended
            // at the end.
            err += QString::fromUtf8(process.readAllStandardError());
        }
        if (!speak(frames))
            qWarning("the pipe source did not take the samples");
        if (m_realtime) {
            // Waits up to about two seconds for audio to reach the live session, so that the stop
            // does not overtake it. A run without a live session uses up this time and then
            // continues.
            for (int i = 0; i < 100 && m_realtime->binaryMessageCount() == 0; ++i)
                QTest::qWait(20);
        }
        // A newline on standard input is the Enter key that ends the recording; terminate sends
        // SIGTERM.
        if (end == End::Enter)
            process.write("\n");
        else
            process.terminate();
        // The wait runs the event loop, which lets the local service answer the final upload. A
        // child still running after 30 seconds is killed so that it cannot hang the test.
        if (!finished.wait(30000))
            process.kill();
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                err + QString::fromUtf8(process.readAllStandardError())};
    }

    // Returned as text because it goes straight onto the command line: source index 4 gives "5".
    // Empty when the source is not listed.
    QString microphoneDevice()
    {
        // The device id is the server's source index plus one.
        for (const QString &line : pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}).split(u'\n')) {
            if (line.section(u'\t', 1, 1) == m_sourceName)
                return QString::number(line.section(u'\t', 0, 0).toUInt() + 1);
        }
        return {};
    }

    // Signs in through the real command, with the login answer scripted on the service. Must run
    // after init, which creates that service.
    void login()
    {
        m_service->setDefault(QStringLiteral("/api/auth/login"),
                              ScriptedAnswer::json(200, J("{'accessToken':'rec-access','refreshToken':'rec-refresh'}")));
        QProcess process;
        process.setProcessEnvironment(environment());
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(DIXO_BINARY),
                      {QStringLiteral("account"), QStringLiteral("login"), QStringLiteral("ana@example.com")});
        process.write("secreto\n");
        // Closing the channel gives the child an end of file after the password, so it cannot wait
        // for more input.
        process.closeWriteChannel();
        // QProcess::waitForFinished would block the event loop, and the service in this process
        // could not answer the login request.
        QVERIFY(finished.wait(30000));
        QCOMPARE(process.exitCode(), 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (pactl({QStringLiteral("info")}).isEmpty())
            QSKIP("no PulseAudio server (run the tests through scripts/with-test-services.sh)");
        m_keyring = std::make_unique<PrivateKeyring>(PrivateKeyring::Keyring::Unlocked);
        QVERIFY2(m_keyring->isReady(), qPrintable(m_keyring->error()));
        QVERIFY(m_dir.isValid());
        ::signal(SIGPIPE, SIG_IGN);
        m_runtime = m_dir.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(m_runtime));
        // A runtime directory is expected to be open to its owner alone, and mkpath leaves the
        // mode to the umask.
        QVERIFY(::chmod(QFile::encodeName(m_runtime).constData(), 0700) == 0);
        m_fifo = m_dir.filePath(QStringLiteral("mic.fifo"));
        // The source is not made the default, so the recording tests pass its id with --device.
        m_module = pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                          QStringLiteral("source_name=") + m_sourceName, QStringLiteral("file=") + m_fifo,
                          QStringLiteral("format=float32le"), QStringLiteral("rate=48000"), QStringLiteral("channels=1")});
        QVERIFY(!m_module.isEmpty());
    }
    void cleanupTestCase()
    {
        if (!m_module.isEmpty())
            pactl({QStringLiteral("unload-module"), m_module});
    }

    void init()
    {
        m_service = std::make_unique<TestService>();
        // Attached to the service, so it is created after it and released before it in cleanup.
        m_realtime = std::make_unique<TestRealtimeEndpoint>(*m_service);
    }
    void cleanup()
    {
        m_extra.clear();
        m_realtime.reset();
        m_service.reset();
    }

    // The rows cover the choice between the two texts. A usable final text is printed, a blank one
    // gives way to the live text with exit code 0, and a failed request prints the live text with
    // exit code 1.
    void signedInShowsLiveTextAndPrintsTheFinalText_data()
    {
        QTest::addColumn<int>("finalStatus");
        QTest::addColumn<QByteArray>("finalBody");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("final text wins") << 200 << J("{'text':'Texto final.'}") << "Texto final.\n" << 0;
        QTest::newRow("blank final text") << 200 << J("{'text':'  '}") << "Hola mundo\n" << 0;
        // The live text is still printed, but the failure is not reported as success.
        QTest::newRow("final transcription fails") << 500 << J("{'error':'boom'}") << "Hola mundo\n" << 1;
    }
    void signedInShowsLiveTextAndPrintsTheFinalText()
    {
        QFETCH(int, finalStatus);
        QFETCH(QByteArray, finalBody);
        QFETCH(QString, printed);
        QFETCH(int, exitCode);
        login();
        m_service->setDefault(QStringLiteral("/api/transcribe"), ScriptedAnswer::json(finalStatus, finalBody));
        // Queued before the child starts, so the deltas are ready when the live session opens.
        // Joined they read "Hola mundo"; the space belongs to the second one.
        m_realtime->enqueueText(J("{'type':'delta','text':'Hola'}"));
        m_realtime->enqueueText(J("{'type':'delta','text':' mundo'}"));

        const QString device = microphoneDevice();
        QVERIFY(!device.isEmpty());
        const Run run = record({QStringLiteral("--device"), device});
        QCOMPARE(run.exitCode, exitCode);
        // Standard output carries the result and nothing else, so it can be piped. The live text
        // goes to standard error.
        QCOMPARE(run.out, printed);
        QVERIFY2(run.err.contains(u"Hola mundo"), qPrintable(run.err));

        QTRY_COMPARE(m_realtime->sessions().size(), 1);
        // 1000 is the WebSocket code for a normal closure. It is polled because the server may
        // notice the close after the child has exited.
        QTRY_COMPARE(m_realtime->sessions().first().closeCode, 1000);
        QVERIFY(!m_realtime->sessions().first().audio().isEmpty());

        // The recording is a private float WAV in the runtime directory.
        const QString wav = QDir(m_runtime).filePath(QStringLiteral("dixo_recording.wav"));
        struct stat info{};
        // lstat does not follow links, so mode and size belong to the entry itself and a symbolic
        // link would not pass for the file.
        QCOMPARE(::lstat(QFile::encodeName(wav).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        // 44 header bytes plus 24000 mono samples of 4 bytes make 96044.
        QCOMPARE(info.st_size, 44 + 24000 * 4);
        const QList<RecordedRequest> uploads = m_service->requests(QStringLiteral("/api/transcribe"));
        QCOMPARE(uploads.size(), 1);
        // RIFF is the marker a WAV file begins with, so the upload carried the recording itself.
        QVERIFY(uploads.first().body.contains("RIFF"));
    }

    // Logout or shutdown in the middle of a recording: the file is complete and the live text
    // is not lost; nothing is uploaded any more.
    void terminationCompletesTheFileAndPrintsTheLiveText()
    {
        login();
        m_realtime->enqueueText(J("{'type':'delta','text':'Hola'}"));
        m_realtime->enqueueText(J("{'type':'delta','text':' mundo'}"));
        const QString device = microphoneDevice();
        QVERIFY(!device.isEmpty());
        // Waits for the live text before speaking, because the signal must find text that could be
        // lost.
        const Run run = record({QStringLiteral("--device"), device}, 48000 / 2, End::Terminate, true);
        // The shell convention for death by signal: 128 + 15 = 143.
        QCOMPARE(run.exitCode, 128 + SIGTERM);
        QCOMPARE(run.out, QStringLiteral("Hola mundo\n"));
        QVERIFY2(run.err.contains(u"Grabación interrumpida"), qPrintable(run.err));
        const auto wav = WavFileContents::read(QDir(m_runtime).filePath(QStringLiteral("dixo_recording.wav")));
        QVERIFY(wav && wav->isConsistent());
        QCOMPARE(wav->samples.size(), size_t(48000 / 2));
        QVERIFY(m_service->requests(QStringLiteral("/api/transcribe")).isEmpty());
        QTRY_COMPARE(m_realtime->sessions().first().closeCode, 1000);
    }

    // A full disk stops the recording with a message; what fitted is a valid WAV that still
    // goes to the final transcription, whose shorter text does not replace the live text.
    void fullDiskKeepsAValidFileAndTheLongerLiveText()
    {
        SmallTmpfs disk(QStringLiteral("size=64k,mode=0700"));
        if (!disk.isMounted())
            QSKIP("mounting a tmpfs needs root");
        login();
        const QString savedRuntime = std::exchange(m_runtime, disk.path());
        // Declared after the disk, so it runs first on leaving and puts the path back before the
        // disk goes away.
        const auto restore = qScopeGuard([&] { m_runtime = savedRuntime; });
        m_service->setDefault(QStringLiteral("/api/transcribe"), ScriptedAnswer::json(200, J("{'text':'Hola'}")));
        m_realtime->enqueueText(J("{'type':'delta','text':'Hola'}"));
        m_realtime->enqueueText(J("{'type':'delta','text':' mundo'}"));
        const QString device = microphoneDevice();
        QVERIFY(!device.isEmpty());
        // One second of audio needs 48000 * 4 = 192000 bytes, about three times what the 64 KiB
        // disk holds.
        const Run run = record({QStringLiteral("--device"), device}, 48000, End::Enter, true);
        QVERIFY2(run.err.contains(u"El disco está lleno: la grabación se ha detenido y se conserva lo grabado."),
                 qPrintable(run.err));
        // The text is printed, but the cut recording still counts as a failure.
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QStringLiteral("Hola mundo\n"));
        const auto wav = WavFileContents::read(disk.filePath(QStringLiteral("dixo_recording.wav")));
        QVERIFY(wav && wav->isConsistent());
        // At most (65536 - 44) / 4 = 16373 samples fit. The lower bound shows that a useful part
        // was kept, the upper one that the disk did fill up.
        QVERIFY(wav->samples.size() > 4000 && wav->samples.size() < 48000);
        const QList<RecordedRequest> uploads = m_service->requests(QStringLiteral("/api/transcribe"));
        QCOMPARE(uploads.size(), 1);
        QVERIFY(uploads.first().body.contains("RIFF"));
    }

    // Signed out, an OpenAI-compatible server as the engine: no live stream, the final text
    // printed and kept in the history as "printed".
    void otherEngineIsKeptInTheHistory()
    {
        OpenAICompatibleEndpoints api(*m_service);
        QTemporaryDir data;
        m_extra.insert(QStringLiteral("DIXO_TRANSCRIPTION_ENGINE"), QStringLiteral("custom"));
        m_extra.insert(QStringLiteral("DIXO_TRANSCRIPTION_URL"), api.baseUrl());
        // A data directory of its own keeps the history to the one entry made here. The variable
        // stays in m_extra, so the history command below reads the same place.
        m_extra.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        const QString device = microphoneDevice();
        QVERIFY(!device.isEmpty());
        const Run run = record({QStringLiteral("--device"), device});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, api.transcriptionText + u'\n');
        QCOMPARE(api.transcriptionFields.size(), 1);
        QVERIFY2(api.refusals.isEmpty(), qPrintable(api.refusals.join(u',')));
        // The realtime endpoint is there but must see no connection with this engine.
        QVERIFY(m_realtime->sessions().isEmpty());

        QProcess history;
        history.setProcessEnvironment(environment());
        history.start(QStringLiteral(DIXO_BINARY), {QStringLiteral("history"), QStringLiteral("--json")});
        QVERIFY(history.waitForFinished(30000));
        QCOMPARE(history.exitCode(), 0);
        const QJsonArray entries = QJsonDocument::fromJson(history.readAllStandardOutput()).array();
        QCOMPARE(entries.size(), 1);
        const QJsonObject entry = entries.first().toObject();
        QCOMPARE(entry.value(QStringLiteral("outcome")).toString(), QStringLiteral("printed"));
        QCOMPARE(entry.value(QStringLiteral("engine")).toString(), QStringLiteral("custom"));
        QCOMPARE(entry.value(QStringLiteral("transcription")).toString(), api.transcriptionText);
        // isNull is false for a missing key, so the entry has to contain "improved" with an
        // explicit null.
        QVERIFY(entry.value(QStringLiteral("improved")).isNull());
        QVERIFY(entry.value(QStringLiteral("duration")).toDouble() > 0);
    }

    void withoutAnyProviderNothingIsRecorded()
    {
        QProcess process;
        QProcessEnvironment env = environment();
        // A key inherited from the caller's environment would count as a provider and let the
        // recording start.
        env.remove(QStringLiteral("MISTRAL_API_KEY"));
        process.setProcessEnvironment(env);
        // Removes an account that earlier tests may have left in the shared keyring. Its exit code
        // is not checked; it just has to end before record starts.
        process.start(QStringLiteral(DIXO_BINARY), {QStringLiteral("account"), QStringLiteral("logout")});
        QVERIFY(process.waitForFinished(30000));
        process.start(QStringLiteral(DIXO_BINARY), {QStringLiteral("record"), QStringLiteral("--seconds"), QStringLiteral("5")});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        // The whole of standard error is compared, so a "Grabando" line before the refusal would
        // fail the test.
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()).trimmed(), QStringLiteral("Inicia sesión para dictar."));
    }

    // Device 0 is refused because ids are source indexes plus one and so begin at 1.
    void badArgumentsAreUsageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("device 0") << QStringList{"record", "--device", "0"};
        QTest::newRow("device not a number") << QStringList{"record", "--device", "mic"};
        QTest::newRow("no seconds") << QStringList{"record", "--seconds", "0"};
        QTest::newRow("stray argument") << QStringList{"record", "now"};
        QTest::newRow("missing value") << QStringList{"record", "--seconds"};
    }
    void badArgumentsAreUsageErrors()
    {
        QFETCH(QStringList, args);
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(DIXO_BINARY), args);
        QVERIFY(process.waitForFinished(30000));
        // Code 2 marks a wrong command line and differs from the 1 of a run that failed.
        QCOMPARE(process.exitCode(), 2);
    }
};

// The QCoreApplication set up here supplies the event loop on which the local servers depend.
QTEST_GUILESS_MAIN(RecordCommandTest)
#include "RecordCommandTest.moc"
