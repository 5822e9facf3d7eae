/*
 * Records from a virtual PulseAudio microphone through AudioRecorder and checks the WAV it leaves
 * on disk against the samples that were sent. initTestCase loads the pipe source once, and init
 * builds a fresh recorder for each test and reloads the source if an earlier test removed it.
 * Tests that send audio follow one order: start, write to the FIFO, wait until the buffer callback
 * has counted the expected frames, then stop. Stopping before that count is reached could cut off
 * audio still on its way through the server.
 */
#include "audio/AudioRecorder.h"
#include "platform/AudioCapture.h"
#include "support/LogFile.h"
#include "support/PipeSourceFifo.h"
#include "support/WavFileReader.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <thread>

#ifdef DIXO_HAVE_SNDFILE
#include <sndfile.h>
#endif
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dixo;
using dixo::test::WavFileContents;

namespace {

// Sets ok to true only if pactl ended within ten seconds, normally and with code 0. The trimmed
// output matters for load-module, which prints the module index that unload-module needs later.
QString pactl(const QStringList &args, bool *ok = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), args);
    const bool finished = process.waitForFinished(10000);
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Values climb from start in steps of 1/2000 and begin again after 1000 samples: with start -0.25,
// index 0 gives -0.25, index 999 gives 0.2495 and index 1000 gives -0.25 again. A lost or shifted
// sample therefore shows up in a comparison, which silence would hide.
std::vector<float> ramp(size_t count, float start)
{
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = start + float(i % 1000) / 2000.0f;
    return samples;
}


} // namespace

// A PulseAudio pipe source stands in for a microphone: what the test writes into its FIFO is
// what a recording captures, sample for sample.
class PulseCaptureTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Module index as printed by pactl. Empty means no microphone is loaded, which init takes as
    // the sign to load one.
    QString m_module;
    QString m_fifo;
    // Counts loads so that a reloaded source gets a new FIFO path, mic1.fifo and then mic2.fifo,
    // and never meets a leftover of the previous one.
    int m_generation = 0;
    std::unique_ptr<AudioRecorder> m_recorder;
    // Atomic because the buffer callback adds to it while the test thread polls it.
    std::atomic<quint64> m_framesCaptured = 0;
    // Latches to true if a buffer callback ever runs on the application's main thread, where slow
    // work could hold up capture.
    std::atomic<bool> m_bufferOnMainThread = false;

    // Names of this process's own, so that runs side by side do not record each other.
    const QString m_sourceName = QStringLiteral("dixo_test_mic_%1").arg(QCoreApplication::applicationPid());
    // Kept free of spaces because it is passed unquoted inside source_properties. It is also the
    // name by which microphoneId finds the device.
    const QString m_description = QStringLiteral("DixoTestMic%1").arg(QCoreApplication::applicationPid());

    QString file() const { return m_dir.filePath(QStringLiteral("dixo_recording.wav")); }

    // The source uses mono float at 48 kHz, the format of the test samples, so exact comparison is
    // possible. It also becomes the server's default source, which the tests that pick no valid
    // device depend on.
    bool loadMicrophone()
    {
        m_fifo = m_dir.filePath(QStringLiteral("mic%1.fifo").arg(++m_generation));
        bool ok = false;
        m_module = pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                          QStringLiteral("source_name=") + m_sourceName, QStringLiteral("file=") + m_fifo,
                          QStringLiteral("format=float32le"), QStringLiteral("rate=48000"), QStringLiteral("channels=1"),
                          QStringLiteral("source_properties=device.description=") + m_description},
                         &ok);
        if (ok)
            pactl({QStringLiteral("set-default-source"), m_sourceName});
        return ok;
    }

    // Clearing the index makes a second call harmless and lets init notice that the source is
    // gone.
    void unloadMicrophone()
    {
        if (!m_module.isEmpty())
            pactl({QStringLiteral("unload-module"), m_module});
        m_module.clear();
    }

    // Returns 0 when the microphone is not listed. That value is free for this use because
    // catalogue ids are expected to be nonzero.
    quint32 microphoneId() const
    {
        for (const AudioInputDevice &device : InputDeviceCatalogue::system().availableInputDevices()) {
            if (device.name == m_description)
                return device.id;
        }
        return 0;
    }

    // Writes into the FIFO from a thread of its own, as a second party would.
    [[nodiscard]] bool speak(const std::vector<float> &samples)
    {
        // A plain bool is enough, since join orders the writer's store before the read. True says
        // the FIFO took the samples, not that the recorder has seen them, so callers also wait on
        // m_framesCaptured.
        bool done = false;
        std::thread writer([this, &samples, &done] { done = test::writeToFifo(m_fifo, samples); });
        writer.join();
        return done;
    }

    // The callback is installed before any recording starts, so the count covers the first buffer
    // too. It counts frames, which equal samples in mono.
    void makeRecorder()
    {
        m_recorder = std::make_unique<AudioRecorder>(AudioCapture::createSystem(), file());
        m_framesCaptured = 0;
        m_recorder->onAudioBuffer = [this](const AudioBuffer &buffer) {
            m_bufferOnMainThread = m_bufferOnMainThread || QThread::currentThread() == QCoreApplication::instance()->thread();
            m_framesCaptured += buffer.frameLength;
        };
    }

private Q_SLOTS:
    void initTestCase()
    {
        bool ok = false;
        pactl({QStringLiteral("info")}, &ok);
        // A skip in initTestCase skips the whole class, so a machine without a sound server
        // reports no failures.
        if (!ok)
            QSKIP("no PulseAudio server (run the tests through scripts/with-test-services.sh)");
        QVERIFY(m_dir.isValid());
        // A write into a FIFO whose source went away must fail, not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        QVERIFY(loadMicrophone());
    }
    void cleanupTestCase() { unloadMicrophone(); }

    void init()
    {
        // The log is emptied first, so lines found later come from the current test.
        test::LogFile::clear();
        if (m_module.isEmpty())
            QVERIFY(loadMicrophone());
        makeRecorder();
    }
    void cleanup() { m_recorder.reset(); }

    void catalogueListsInputsButNotMonitors()
    {
        const QList<AudioInputDevice> devices = InputDeviceCatalogue::system().availableInputDevices();
        const quint32 id = microphoneId();
        QVERIFY(id != 0);
        for (const AudioInputDevice &device : devices) {
            QVERIFY(device.id != 0);
            QVERIFY2(!device.name.contains(QStringLiteral("Monitor")), qPrintable(device.name));
        }
        // The null sink's monitor is the server's source 0; it is no input device.
        QVERIFY(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}).contains(u"nullsink.monitor"));
        // Holds because loadMicrophone made this source the default.
        QCOMPARE(InputDeviceCatalogue::system().defaultInputDeviceId(), id);
        QVERIFY(AudioRecorder::availableInputDevices().contains(AudioInputDevice{id, m_description}));
    }

    void capturedSamplesArriveInTheFileExactly()
    {
        m_recorder->setSelectedDeviceID(microphoneId());
        m_recorder->startRecording();
        const std::vector<float> samples = ramp(48000 / 2, -0.25f);
        QVERIFY(speak(samples));
        // Waits for 24000 frames, half a second at 48 kHz, before the stop.
        QTRY_COMPARE(m_framesCaptured.load(), quint64(samples.size()));
        QVERIFY(!m_bufferOnMainThread);
        QCOMPARE(m_recorder->stopRecording(), std::optional(file()));

        const auto wav = WavFileContents::read(file());
        QVERIFY(wav && wav->isConsistent());
        QCOMPARE(wav->sampleRate, 48000u);
        QCOMPARE(wav->channels, 1);
        QVERIFY(wav->samples == samples);
        // Masks three permission bits and expects none of them: group read, other read and other
        // write.
        QCOMPARE(QFileInfo(file()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), QFileDevice::Permissions());
        QVERIFY(test::LogFile::lines().contains(QStringLiteral("[AudioRecorder] Native format: 48000.0Hz, 1ch")));

        // Standard readers take it for what it is.
#ifdef DIXO_HAVE_SNDFILE
        SF_INFO info{};
        SNDFILE *sound = sf_open(QFile::encodeName(file()).constData(), SFM_READ, &info);
        QVERIFY2(sound, sf_strerror(nullptr));
        QCOMPARE(info.samplerate, 48000);
        QCOMPARE(info.channels, 1);
        QCOMPARE(info.frames, sf_count_t(samples.size()));
        // Equality, not a bit test: the container must be plain WAV and the samples 32-bit float.
        QCOMPARE(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        std::vector<float> read(samples.size());
        QCOMPARE(sf_readf_float(sound, read.data(), sf_count_t(read.size())), sf_count_t(read.size()));
        sf_close(sound);
        QVERIFY(read == samples);
#endif
        // Comes after the other checks, so a missing soxi marks the test as skipped only once
        // those have passed.
        if (QStandardPaths::findExecutable(QStringLiteral("soxi")).isEmpty())
            QSKIP("soxi is not installed");
        QProcess soxi;
        soxi.start(QStringLiteral("soxi"), {file()});
        QVERIFY(soxi.waitForFinished(10000));
        QCOMPARE(soxi.exitCode(), 0);
        const QString soxInfo = QString::fromUtf8(soxi.readAllStandardOutput());
        QVERIFY2(soxInfo.contains(QStringLiteral("Sample Rate    : 48000")), qPrintable(soxInfo));
        QVERIFY2(soxInfo.contains(QStringLiteral("Channels       : 1")), qPrintable(soxInfo));
        QVERIFY2(soxInfo.contains(QStringLiteral("24000 samples")), qPrintable(soxInfo));
        QVERIFY2(soxInfo.contains(QStringLiteral("32-bit Floating Point PCM")), qPrintable(soxInfo));
    }

    void stopWithNothingCapturedGivesNothing()
    {
        m_recorder->startRecording();
        QCOMPARE(m_recorder->stopRecording(), std::nullopt);
        // The file exists even though no path is returned: 44 bytes are the WAV header with no
        // sample data behind it.
        QCOMPARE(QFileInfo(file()).size(), 44);
    }

    void switchingTheDeviceKeepsTheEarlierAudio()
    {
        m_recorder->setSelectedDeviceID(microphoneId());
        m_recorder->startRecording();
        std::vector<float> expected = ramp(4800, 0.1f);
        QVERIFY(speak(expected));
        // The first block must be captured before the switch, or part of it could be lost with the
        // old stream.
        QTRY_COMPARE(m_framesCaptured.load(), quint64(4800));
        m_recorder->restartWithDevice(microphoneId());
        QVERIFY(m_recorder->isRecording());
        const std::vector<float> after = ramp(2400, -0.5f);
        QVERIFY(speak(after));
        // The counter runs on across the restart because the recorder and its callback stay the
        // same: 4800 + 2400 = 7200.
        QTRY_COMPARE(m_framesCaptured.load(), quint64(4800 + 2400));
        QVERIFY(m_recorder->stopRecording());
        expected.insert(expected.end(), after.begin(), after.end());
        const auto wav = WavFileContents::read(file());
        QVERIFY(wav && wav->isConsistent());
        QVERIFY(wav->samples == expected);
    }

    // A device of another format after the switch: the server converts it to the first one's,
    // so the file stays one WAV in one format.
    void switchToAStereoDeviceAppendsInTheFirstFormat()
    {
        const QString stereoFifo = m_dir.filePath(QStringLiteral("stereo.fifo"));
        const QString stereoName = m_sourceName + QStringLiteral("_stereo");
        bool ok = false;
        const QString module = pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                                      QStringLiteral("source_name=") + stereoName, QStringLiteral("file=") + stereoFifo,
                                      QStringLiteral("format=float32le"), QStringLiteral("rate=44100"),
                                      QStringLiteral("channels=2")},
                                     &ok);
        QVERIFY(ok);
        // Runs on early returns from failed checks too, so the extra source does not stay on the
        // shared server.
        const auto unload = qScopeGuard([&] { pactl({QStringLiteral("unload-module"), module}); });
        quint32 stereoId = 0;
        for (const QString &line : pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}).split(u'\n')) {
            // The second tab-separated column is the source name and the first its index. The
            // device id is that index plus one, so index 3 becomes id 4 and 0 stays free for "not
            // found".
            if (line.section(u'\t', 1, 1) == stereoName)
                stereoId = line.section(u'\t', 0, 0).toUInt() + 1;
        }
        QVERIFY(stereoId != 0);

        m_recorder->setSelectedDeviceID(microphoneId());
        m_recorder->startRecording();
        QVERIFY(speak(ramp(4800, 0.1f)));
        QTRY_COMPARE(m_framesCaptured.load(), quint64(4800));
        m_recorder->restartWithDevice(stereoId);
        // Interleaved stereo: 44100 floats are 22050 frames, half a second at 44.1 kHz.
        std::vector<float> stereo(2 * 44100 / 2, 0.25f);
        bool done = false;
        std::thread writer([&] { done = test::writeToFifo(stereoFifo, stereo); });
        writer.join();
        QVERIFY(done);
        // Half a second at 44.1 kHz becomes about half a second at 48 kHz, mono.
        QTRY_VERIFY(m_framesCaptured.load() >= quint64(4800 + 23000));
        QVERIFY(m_recorder->stopRecording());
        const auto wav = WavFileContents::read(file());
        QVERIFY(wav && wav->isConsistent());
        QCOMPARE(wav->sampleRate, 48000u);
        QCOMPARE(wav->channels, 1);
        // Only the part before the switch is compared exactly, since resampled values cannot be
        // predicted bit for bit.
        QVERIFY(std::equal(wav->samples.begin(), wav->samples.begin() + 4800, ramp(4800, 0.1f).begin()));
    }

    void staleDeviceFallsBackToTheDefault()
    {
        // An id that is meant to match no device. The samples still arrive because the pipe source
        // is the server's default.
        m_recorder->setSelectedDeviceID(0xFFFF);
        m_recorder->startRecording();
        QVERIFY(speak(ramp(960, 0.0f)));
        QTRY_COMPARE(m_framesCaptured.load(), quint64(960));
        QVERIFY(m_recorder->stopRecording());
    }

    void unpluggedDeviceLeavesAValidFile()
    {
        QStringList failures;
        m_recorder->onCaptureFailed = [&](const QString &message) { failures << message; };
        m_recorder->setSelectedDeviceID(microphoneId());
        m_recorder->startRecording();
        const std::vector<float> samples = ramp(9600, -0.1f);
        QVERIFY(speak(samples));
        QTRY_COMPARE(m_framesCaptured.load(), quint64(samples.size()));
        // Removing the module takes the source away in mid-recording, as pulling out a real
        // microphone would. The next init loads a new one.
        unloadMicrophone();
        QTRY_VERIFY(!test::LogFile::lines().filter(u"[AudioRecorder] Input device lost during recording: Se perdió el micrófono: ").isEmpty());
        // Readable before the stop already.
        QVERIFY(WavFileContents::read(file())->isConsistent());
        // Polling keeps the event loop running while the failure is awaited. Exactly one report is
        // expected for one lost device.
        QTRY_COMPARE(failures.size(), 1);
        QVERIFY2(failures.first().startsWith(u"Se perdió el micrófono: ")
                     && failures.first().endsWith(u". La grabación se ha detenido y se conserva lo grabado."),
                 qPrintable(failures.first()));
        QVERIFY(!m_recorder->isRecording());
        // The recorder has already stopped by itself, yet this call must still hand over the path
        // of the kept audio.
        QCOMPARE(m_recorder->stopRecording(), std::optional(file()));
        const auto wav = WavFileContents::read(file());
        QVERIFY(wav && wav->isConsistent());
        QVERIFY(wav->samples == samples);
    }
};

// Uses a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(PulseCaptureTest)
#include "PulseCaptureTest.moc"
