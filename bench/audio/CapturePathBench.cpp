// bench_capture_path: what the capture thread does per second of audio — the WAV append, the
// level, the conversion to 16 kHz and the chunking for the live session — next to the same
// conversion done by the sox command line.
//
//   bench_capture_path                          time table for every input format, sox alongside
//   bench_capture_path path RATE CHANNELS SECS  the path alone, for
//                                               valgrind --tool=callgrind --toggle-collect='runCapturePath*'
//   bench_capture_path input RATE CHANNELS SECS FILE   the same input as a float WAV, for sox
//   bench_capture_path process SECS              the whole recording process: the sound server's
//                                               capture of the default source, the WAV, the live
//                                               stream to DIXO_SERVICE_URL (a socket thread),
//                                               the main thread; for callgrind on all threads
//   bench_capture_path feed FIFO RATE CHANNELS SECS    speech-like input into a pipe source,
//                                               paced in real time
//   bench_capture_path sink [normal|deaf|flood] a WebSocket service that takes the stream and
//                                               discards it (normal), reads nothing after the
//                                               handshake (deaf), or sends 300 deltas of 1 MB
//                                               (flood); prints its port, ends at EOF
//
// capture_path_callgrind.sh runs the instruction counts; capture_process_callgrind.sh the
// whole-process ones.

#include "audio/AudioRecorder.h"
#include "platform/SecureStore.h"
#include "service/AuthService.h"
#include "support/TestRealtimeEndpoint.h"
#include "audio/WavWriter.h"
#include "platform/AudioCapture.h"
#include "transcription/AudioStreamConverter.h"
#include "transcription/RealtimeTranscriptionService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

using namespace dixo;

namespace {

constexpr quint32 kFramesPerBuffer = 1024;

// Hands buffers to the recorder on the calling thread, as the sound server's thread would.
class BenchCapture final : public AudioCapture
{
public:
    explicit BenchCapture(AudioFormat format) : m_format(format) {}
    QList<AudioInputDevice> inputDevices() override { return {}; }
    quint32 defaultInputDeviceId() override { return 0; }
    AudioFormat nativeFormat(quint32) override { return m_format; }
    void start(quint32, const AudioFormat &, quint32, Handlers handlers) override { m_handlers = std::move(handlers); }
    void stop() override { m_handlers = {}; }
    bool isRunning() const override { return bool(m_handlers.onBuffer); }
    void push(const AudioBuffer &buffer) { m_handlers.onBuffer(buffer); }

private:
    AudioFormat m_format;
    Handlers m_handlers;
};

// The live session's share of the capture thread, step for step as sendAudioChunk does it:
// under one lock, convert and collect; queue a chunk of at least 3200 bytes to the socket thread.
class StreamSink
{
public:
    explicit StreamSink(QObject *socketThreadContext) : m_socketThreadContext(socketThreadContext) {}

    void send(const AudioBuffer &buffer)
    {
        std::lock_guard lock(m_mutex);
        if (!m_converter)
            m_converter = AudioStreamConverter::create(buffer.format);
        const auto converted = m_converter->convert(buffer);
        if (!converted)
            return;
        m_pending += *converted;
        if (m_pending.size() < RealtimeTranscriptionService::minChunkSize)
            return;
        QByteArray chunk = std::exchange(m_pending, {});
        m_bytes += chunk.size();
        QMetaObject::invokeMethod(
            m_socketThreadContext, [chunk = std::move(chunk)] { Q_UNUSED(chunk); }, Qt::QueuedConnection);
    }
    qint64 bytesSent() const { return m_bytes; }

private:
    std::mutex m_mutex;
    QObject *m_socketThreadContext;
    std::unique_ptr<AudioStreamConverter> m_converter;
    QByteArray m_pending;
    qint64 m_bytes = 0;
};

// Speech-like input: a few partials and some noise, interleaved.
std::vector<float> makeInput(const AudioFormat &format, double seconds)
{
    const auto frames = size_t(format.sampleRate * seconds);
    std::vector<float> samples(frames * format.channelCount);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / format.sampleRate;
        const double voice = 0.3 * std::sin(2 * std::numbers::pi * 180 * t) + 0.15 * std::sin(2 * std::numbers::pi * 720 * t)
                             + 0.05 * std::sin(2 * std::numbers::pi * 2900 * t);
        for (quint32 c = 0; c < format.channelCount; ++c)
            samples[i * format.channelCount + c] = float(voice) + noise(random);
    }
    return samples;
}

// The measured part: every captured buffer through the recorder's tap.
[[gnu::noinline]] void runCapturePath(BenchCapture &capture, const AudioFormat &format, const std::vector<float> &input)
{
    const size_t frames = input.size() / format.channelCount;
    for (size_t at = 0; at + kFramesPerBuffer <= frames; at += kFramesPerBuffer)
        capture.push(AudioBuffer{format, input.data() + at * format.channelCount, kFramesPerBuffer});
}

struct PathRun
{
    qint64 nanoseconds = 0;
    qint64 bytesSent = 0;
};

PathRun measurePath(const AudioFormat &format, const std::vector<float> &input, const QString &dir)
{
    QThread socketThread;   // never started: queued chunks wait there, as they would briefly
    QObject socketThreadContext;
    socketThreadContext.moveToThread(&socketThread);
    StreamSink sink(&socketThreadContext);

    auto capture = std::make_unique<BenchCapture>(format);
    BenchCapture *raw = capture.get();
    AudioRecorder recorder(std::move(capture), QDir(dir).filePath(QStringLiteral("bench.wav")));
    recorder.onAudioBuffer = [&sink](const AudioBuffer &buffer) { sink.send(buffer); };
    recorder.onAudioLevel = [](float) {};
    recorder.startRecording();

    QElapsedTimer timer;
    timer.start();
    runCapturePath(*raw, format, input);
    const qint64 elapsed = timer.nsecsElapsed();
    recorder.stopRecording();
    // Drop the level posts that piled up for this thread.
    QCoreApplication::removePostedEvents(nullptr);
    return {elapsed, sink.bytesSent()};
}

bool writeInput(const AudioFormat &format, double seconds, const QString &path)
{
    QFile::remove(path);
    const std::vector<float> input = makeInput(format, seconds);
    auto writer = WavWriter::create(path, format);
    writer->append(AudioBuffer{format, input.data(), quint32(input.size() / format.channelCount)});
    writer->finish();
    return !writer->failed();
}

// Wall time of the sox command for this input.
qint64 soxNanoseconds(const QString &input, const QString &output)
{
    QElapsedTimer timer;
    timer.start();
    QProcess sox;
    sox.start(QStringLiteral("sox"), {input, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                      QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                                      QStringLiteral("signed"), output});
    if (!sox.waitForFinished(120000) || sox.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed();
}

// Gain of the converter at `frequency`, in dB, once the filter has settled, for a nearly
// full-scale sine. An output that rounds to silence gives none: more than 90 dB down, since one
// step of the 16-bit output is already 90 dB below full scale.
std::optional<double> gainDb(double rate, double frequency)
{
    constexpr float amplitude = 0.99f;
    const AudioFormat format{rate, 1};
    auto converter = AudioStreamConverter::create(format);
    const auto frames = size_t(rate * 2);
    std::vector<float> input(frames);
    for (size_t i = 0; i < frames; ++i)
        input[i] = amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    std::vector<qint16> out;
    for (size_t at = 0; at + kFramesPerBuffer <= frames; at += kFramesPerBuffer) {
        if (auto piece = converter->convert(AudioBuffer{format, input.data() + at, kFramesPerBuffer})) {
            const auto *values = reinterpret_cast<const qint16 *>(piece->constData());
            out.insert(out.end(), values, values + piece->size() / 2);
        }
    }
    double sum = 0;
    const size_t skip = 1600;
    for (size_t i = skip; i < out.size(); ++i)
        sum += double(out[i]) * out[i];
    if (sum == 0)
        return std::nullopt;
    const double rms = std::sqrt(sum / double(out.size() - skip)) / 32768.0;
    return 20 * std::log10(rms / (amplitude / std::sqrt(2.0)));
}

QByteArray describeGain(std::optional<double> gain)
{
    return gain ? QByteArray::number(*gain, 'f', 2) + " dB" : QByteArray("silent (< -90 dB)");
}

const AudioFormat kFormats[] = {{48000, 1}, {48000, 2}, {44100, 1}, {44100, 2}};

int timeTable()
{
    QTemporaryDir dir;
    constexpr double seconds = 60;
    std::printf("Capture-thread path per second of audio (1024-frame buffers; best of 5 runs of %.0f s)\n", seconds);
    std::printf("%-16s %14s %14s %10s %12s\n", "input", "path us/s", "sox us/s", "path/sox", "sent B/s");
    for (const AudioFormat &format : kFormats) {
        const std::vector<float> input = makeInput(format, seconds);
        PathRun best{std::numeric_limits<qint64>::max(), 0};
        for (int run = 0; run < 5; ++run) {
            const PathRun result = measurePath(format, input, dir.path());
            if (result.nanoseconds < best.nanoseconds)
                best = result;
        }
        // sox: a long and a short input, so that its start-up cancels out.
        const QString longInput = dir.filePath(QStringLiteral("long.wav"));
        const QString shortInput = dir.filePath(QStringLiteral("short.wav"));
        writeInput(format, seconds, longInput);
        writeInput(format, 1, shortInput);
        qint64 soxLong = std::numeric_limits<qint64>::max(), soxShort = std::numeric_limits<qint64>::max();
        for (int run = 0; run < 3; ++run) {
            soxLong = std::min(soxLong, soxNanoseconds(longInput, dir.filePath(QStringLiteral("out.raw"))));
            soxShort = std::min(soxShort, soxNanoseconds(shortInput, dir.filePath(QStringLiteral("out.raw"))));
        }
        const double pathPerSecond = double(best.nanoseconds) / seconds / 1000.0;
        const double soxPerSecond = soxLong > 0 ? double(soxLong - soxShort) / (seconds - 1) / 1000.0 : NAN;
        std::printf("%6.0f Hz %d ch   %14.1f %14.1f %10.3f %12.0f\n", format.sampleRate, int(format.channelCount),
                    pathPerSecond, soxPerSecond, pathPerSecond / soxPerSecond, double(best.bytesSent) / seconds);
    }
    std::printf("\nConverter response (0.99 amplitude sine in, level out relative to it)\n");
    for (double rate : {48000.0, 44100.0}) {
        std::printf("%6.0f Hz: 1 kHz %s, 7 kHz %s, 9 kHz %s\n", rate, describeGain(gainDb(rate, 1000)).constData(),
                    describeGain(gainDb(rate, 7000)).constData(), describeGain(gainDb(rate, 9000)).constData());
    }
    return 0;
}

// An account that is signed in for the bench only.
class BenchStore final : public SecureStore
{
public:
    std::optional<QString> read(const QString &name) override
    {
        return name == AuthService::accessTokenKey ? std::optional(QStringLiteral("bench-token")) : std::nullopt;
    }
    bool write(const QString &, const QString &) override { return true; }
    bool remove(const QString &) override { return true; }
};

// The recording process as `dixo record` runs it, with nothing else: capture of the default
// source, the WAV file, the live stream.
int runProcess(double seconds)
{
    QTemporaryDir dir;
    BenchStore store;
    AuthService auth(store);
    RealtimeTranscriptionService realtime(auth);
    AudioRecorder recorder(AudioCapture::createSystem(), QDir(dir.path()).filePath(QStringLiteral("bench.wav")));
    recorder.onAudioBuffer = [&realtime](const AudioBuffer &buffer) { realtime.sendAudioChunk(buffer); };
    try {
        recorder.startRecording();
    } catch (const AudioCaptureError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.description()));
        return 1;
    }
    realtime.start();
    // Only the recording counts, not the start-up: every thread of the process from here on.
    const auto cpu = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec
               + usage.ru_stime.tv_usec;
    };
    CALLGRIND_ZERO_STATS;
    const qint64 before = cpu();
    QTimer::singleShot(std::chrono::milliseconds(qint64(seconds * 1000)), QCoreApplication::instance(),
                       &QCoreApplication::quit);
    QCoreApplication::exec();
    const qint64 used = cpu() - before;
    CALLGRIND_DUMP_STATS_AT("recording");
    realtime.stop();
    recorder.stopRecording();
    std::printf("cpu_us %lld\n", static_cast<long long>(used));
    return 0;
}

int runFeed(const QString &fifo, const AudioFormat &format, double seconds)
{
    const std::vector<float> input = makeInput(format, seconds);
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    // 10 ms at a time, on a real-time schedule.
    const size_t step = size_t(format.sampleRate / 100) * format.channelCount;
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0, n = 0; at < input.size(); at += step, ++n) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * n));
        const size_t count = std::min(step, input.size() - at);
        if (::write(fd, input.data() + at, count * sizeof(float)) < 0)
            break;
    }
    ::close(fd);
    return 0;
}

int runSink(const QString &kind)
{
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0)
            QCoreApplication::quit();
    });
    if (kind == u"deaf") {
        test::MisbehavingRealtimeServer deaf(test::MisbehavingRealtimeServer::Behaviour::ReadNothing);
        std::printf("%d\n", deaf.url().port());
        std::fflush(stdout);
        return QCoreApplication::exec();
    }
    QWebSocketServer server(QStringLiteral("bench"), QWebSocketServer::NonSecureMode);
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    std::printf("%d\n", int(server.serverPort()));
    std::fflush(stdout);
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    const bool flood = kind == u"flood";
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        while (QWebSocket *socket = server.nextPendingConnection()) {
            sockets.emplace_back(socket);
            if (flood) {
                // Just under the client's message limit, each.
                const QString delta = QStringLiteral("{\"type\":\"delta\",\"text\":\"%1\"}").arg(QString(1000000, u'a'));
                for (int i = 0; i < 300; ++i)
                    socket->sendTextMessage(delta);
            }
        }
    });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return timeTable();
    if (args.size() == 2 && args[0] == u"process")
        return runProcess(args[1].toDouble());
    if (args.size() == 5 && args[0] == u"feed")
        return runFeed(args[1], AudioFormat{args[2].toDouble(), args[3].toUInt()}, args[4].toDouble());
    if (!args.isEmpty() && args.size() <= 2 && args[0] == u"sink")
        return runSink(args.value(1, QStringLiteral("normal")));
    if (args.size() >= 4 && (args[0] == u"path" || args[0] == u"input")) {
        const AudioFormat format{args[1].toDouble(), args[2].toUInt()};
        const double seconds = args[3].toDouble();
        if (args[0] == u"input")
            return args.size() == 5 && writeInput(format, seconds, args[4]) ? 0 : 1;
        QTemporaryDir dir;
        const PathRun run = measurePath(format, makeInput(format, seconds), dir.path());
        std::printf("%lld ns, %lld bytes sent\n", static_cast<long long>(run.nanoseconds),
                    static_cast<long long>(run.bytesSent));
        return 0;
    }
    std::fprintf(stderr, "usage: bench_capture_path [path|input RATE CHANNELS SECONDS [FILE] | process SECONDS |"
                         " feed FIFO RATE CHANNELS SECONDS | sink]\n");
    return 2;
}
