/*
 * Records from a virtual microphone on a private PulseAudio daemon and checks what the recorder
 * does without a microphone and when the daemon dies halfway. init() starts a daemon for each test
 * and cleanup() ends it; PULSE_SERVER, set in the test's own process, leads the recorder and the
 * device catalogue to it. Sound enters through a FIFO that a pipe source reads, so a test writes
 * known samples and compares them with the finished WAV file. The server has to be up before a
 * microphone is loaded, and a microphone before a recording can start.
 */
#include "audio/AudioRecorder.h"
#include "platform/AudioCapture.h"
#include "support/LogFile.h"
#include "support/PipeSourceFifo.h"
#include "support/WavFileReader.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <thread>

#include <sys/stat.h>

using namespace dixo;
using dixo::test::WavFileContents;

namespace {

// A sound server of this test's own, so that it can be left without a microphone and be
// killed in the middle of a recording. Ended however the test ends.
class PrivateSoundServer
{
public:
    explicit PrivateSoundServer(const QString &directory) : m_directory(directory) {}
    ~PrivateSoundServer() { kill(); }

    // True once the daemon answers `pactl info`, since a process that has merely started may not
    // have its socket yet. The loop asks up to 100 times with 50 ms between, so about 5 s of
    // waiting on top of the time the pactl runs take.
    bool start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The daemon puts its native socket under XDG_RUNTIME_DIR, at pulse/native, which is the
        // path address() builds; the two have to stay in step.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_directory);
        env.insert(QStringLiteral("HOME"), m_directory);
        env.remove(QStringLiteral("PULSE_SERVER"));
        // Alone on the bus: the shared server holds the well-known name there.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // -n skips the default configuration script, so the modules come from the -L options here.
        // The null sink brings a monitor source but no real input, and --exit-idle-time=-1 keeps
        // the daemon up while no client is connected.
        m_process.start(QStringLiteral("pulseaudio"),
                        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                         QStringLiteral("--disallow-exit"), QStringLiteral("--log-level=error"),
                         QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix"), QStringLiteral("-L"),
                         QStringLiteral("module-null-sink sink_name=onlyspeakers rate=48000")});
        if (!m_process.waitForStarted(5000))
            return false;
        for (int i = 0; i < 100; ++i) {
            if (pactl({QStringLiteral("info")}))
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    void kill()
    {
        // A test may kill the server itself and the destructor calls this again, so a process that
        // is not running is left alone.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString address() const { return QStringLiteral("unix:") + m_directory + QStringLiteral("/pulse/native"); }

    // Runs one pactl command against this server and waits up to 10 s for it to end. True needs a
    // normal end with exit code 0; out, when given, is filled on failure too.
    bool pactl(const QStringList &args, QString *out = nullptr) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), address());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("pactl"), args);
        const bool ok = process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
                        && process.exitCode() == 0;
        if (out)
            *out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        return ok;
    }

private:
    QString m_directory;
    QProcess m_process;
};

} // namespace

class SoundServerLossTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<PrivateSoundServer> m_server;
    QString m_fifo;

    QString file() const { return m_dir.filePath(QStringLiteral("dixo_recording.wav")); }

    // Also called in the middle of a test to replace a dead server: the directory stays the same,
    // so the new daemon listens at the address the old one had.
    bool startServer()
    {
        const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        m_server = std::make_unique<PrivateSoundServer>(runtime);
        qputenv("PULSE_SERVER", m_server->address().toUtf8());
        return m_server->start();
    }

    bool loadMicrophone()
    {
        m_fifo = m_dir.filePath(QStringLiteral("mic.fifo"));
        // A FIFO left by a killed server could still be at this path.
        QFile::remove(m_fifo);
        return m_server->pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                                QStringLiteral("source_name=lossmic"), QStringLiteral("file=") + m_fifo,
                                QStringLiteral("format=float32le"), QStringLiteral("rate=48000"),
                                QStringLiteral("channels=1")});
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("command -v pulseaudio >/dev/null")}) != 0)
            QSKIP("pulseaudio is not installed");
        QVERIFY(m_dir.isValid());
        ::signal(SIGPIPE, SIG_IGN);
    }
    void init()
    {
        test::LogFile::clear();
        QVERIFY(startServer());
    }
    void cleanup() { m_server.reset(); }

    // Only the speakers' monitor: no recording starts, for the default and for a stale id.
    void withoutAMicrophoneNothingIsRecorded_data()
    {
        QTest::addColumn<bool>("staleId");
        QTest::newRow("default device") << false;
        QTest::newRow("a device that is gone") << true;
    }
    void withoutAMicrophoneNothingIsRecorded()
    {
        QFETCH(bool, staleId);
        quint32 gone = 0;
        if (staleId) {
            QVERIFY(loadMicrophone());
            QCOMPARE(InputDeviceCatalogue::system().availableInputDevices().size(), 1);
            gone = InputDeviceCatalogue::system().availableInputDevices().first().id;
            // Unloading the module takes the source away while the id read above stays in gone,
            // which makes it stale.
            QVERIFY(m_server->pactl({QStringLiteral("unload-module"), QStringLiteral("module-pipe-source")}));
        }
        QVERIFY(InputDeviceCatalogue::system().availableInputDevices().isEmpty());
        AudioRecorder recorder(AudioCapture::createSystem(), file());
        recorder.setSelectedDeviceID(gone);
        QString description;
        try {
            recorder.startRecording();
        } catch (const AudioCaptureError &error) {
            description = error.description();
        }
        QCOMPARE(description, QStringLiteral("No se encontró ningún micrófono."));
        QVERIFY(!recorder.isRecording());
        QCOMPARE(recorder.stopRecording(), std::nullopt);
        QCOMPARE(InputDeviceCatalogue::system().defaultInputDeviceId(), 0u);
    }

    void deadServerStopsTheRecordingAndKeepsWhatWasRecorded()
    {
        QVERIFY(loadMicrophone());
        AudioRecorder recorder(AudioCapture::createSystem(), file());
        std::atomic<quint64> frames = 0;
        recorder.onAudioBuffer = [&](const AudioBuffer &buffer) { frames += buffer.frameLength; };
        QStringList failures;
        recorder.onCaptureFailed = [&](const QString &message) { failures << message; };
        recorder.startRecording();
        // 9600 samples are 0.2 s at 48000 Hz. The ramp repeats every 100 samples, from 0 to 99 /
        // 200 = 0.495, so a dropped sample changes what is read back from the file.
        std::vector<float> samples(9600);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(i % 100) / 200.0f;
        bool written = false;
        std::thread writer([&] { written = test::writeToFifo(m_fifo, samples); });
        writer.join();
        QVERIFY(written);
        // Waits until the recorder has seen all the samples before the kill; those still inside
        // the server would die with it.
        QTRY_COMPARE(frames.load(), quint64(samples.size()));

        m_server->kill();
        // The wait runs the event loop, and exactly one report is expected for one lost
        // connection.
        QTRY_COMPARE(failures.size(), 1);
        QVERIFY2(failures.first().startsWith(u"Se perdió la conexión con el servidor de sonido: ")
                     && failures.first().endsWith(u". La grabación se ha detenido y se conserva lo grabado."),
                 qPrintable(failures.first()));
        QVERIFY(!recorder.isRecording());
        // The failure already ended the recording, yet this call still has to return the path of
        // the kept file.
        QCOMPARE(recorder.stopRecording(), std::optional(file()));
        const auto wav = WavFileContents::read(file());
        QVERIFY(wav && wav->isConsistent());
        QVERIFY(wav->samples == samples);

        // Without a server a start fails at once and says so; with one again, recording works
        // on a new connection.
        try {
            recorder.startRecording();
            QFAIL("started without a sound server");
        } catch (const AudioCaptureError &error) {
            QVERIFY2(error.description().startsWith(u"No se pudo conectar con el servidor de sonido: "),
                     qPrintable(error.description()));
        }
        QVERIFY(InputDeviceCatalogue::system().availableInputDevices().isEmpty());
        QVERIFY(startServer());
        QVERIFY(loadMicrophone());
        // The callback set at the start still adds to this counter, so it has to begin again at 0
        // for the 480 samples (10 ms) below.
        frames = 0;
        recorder.startRecording();
        std::thread again([&] { written = test::writeToFifo(m_fifo, std::vector<float>(480, 0.5f)); });
        again.join();
        QVERIFY(written);
        QTRY_COMPARE(frames.load(), quint64(480));
        QVERIFY(recorder.stopRecording());
    }
};

QTEST_GUILESS_MAIN(SoundServerLossTest)
#include "SoundServerLossTest.moc"
