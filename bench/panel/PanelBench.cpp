// CPU and memory of the open panel during a recording: the real recorder capturing from a
// PulseAudio pipe source (levels into the waveform) and live text growing by one word per
// update at a given rate, as the streaming session delivers it (the whole text each time).
// The first and the last window of a long recording are measured; the updates between them
// are pushed faster than real time (--speedup) through the same path, so the last window
// sees the text and the memory of the full length. Then the panel with a text waiting.
// Next to it, in the same process and renderer: a 440x520 QML window with one 30 fps
// animation. Needs a display and a PulseAudio server (bench/panel/run.sh starts both).
//
// Usage: bench_panel [--rate UPDATES_PER_S] [--minutes M] [--window S] [--speedup X]

#include "audio/AudioInputDevice.h"
#include "audio/AudioRecorder.h"
#include "panel/QuickRenderer.h"
#include "panel/TranscriptionPanelController.h"
#include "panel/TranscriptionViewModel.h"

#include <QQmlProperty>
#include <QQuickItem>

#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <csignal>
#include <ctime>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace dixo;

namespace {

// User and system time of all threads together, the bench's own writer thread included. Only the
// difference between two readings is of use.
double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// CPU seconds of this process's threads with the given name (the render thread).
double threadCpuSeconds(const QString &name)
{
    double total = 0;
    // The kernel counts thread times in clock ticks. At the usual 100 per second one tick is 10
    // ms, or 0.05 % of a 20 s window.
    const long ticks = sysconf(_SC_CLK_TCK);
    // Only threads alive at this moment are added up, so a difference makes sense only for a
    // thread that lives through both readings.
    for (const QString &tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Linux cuts thread names to 15 characters, so a longer name would not match.
        // "QSGRenderThread" is exactly 15.
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || QString::fromUtf8(comm.readAll()).trimmed() != name)
            continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromUtf8(stat.readAll());
        // The second field is the thread's name in parentheses and may itself contain spaces or
        // parentheses, so the line is split only after the last one. Index 0 is then the third
        // field of the file, and 11 and 12 are the fields 14 and 15, user and system time.
        const QStringList fields = line.mid(line.lastIndexOf(u')') + 2).split(u' ');
        if (fields.size() > 12)
            total += (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(ticks);
    }
    return total;
}

// In MiB from the kernel's kB, and 0 when the value can't be read.
double rssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Polls for events without blocking, so it uses CPU time itself. It is for the pauses between
// measurements; measure() has a loop of its own.
void spin(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The percentages are of one core, so several busy threads can go past 100, and the render
// thread's share is part of cpuPercent as well. measure() fills the fields by position, so their
// order matters.
struct Sample
{
    double cpuPercent = 0;
    double renderPercent = 0;
    double fps = 0;
    double rss = 0;
};

// Runs the event loop for the given time and turns the counters' growth into rates. Memory is the
// value at the end, not a mean. Without a window fps stays 0.
Sample measure(QQuickWindow *window, int ms)
{
    int frames = 0;
    QMetaObject::Connection counting;
    // With the threaded render loop this signal comes from the render thread. A direct connection
    // counts it there, where a queued one would wake the GUI thread for each frame and add to the
    // CPU time being measured.
    if (window)
        counting = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { ++frames; }, Qt::DirectConnection);
    const double cpu = processCpuSeconds();
    const double render = threadCpuSeconds(QStringLiteral("QSGRenderThread"));
    QElapsedTimer wall;
    wall.start();
    // exec() sleeps while there is nothing to do. The polling of spin() would show up as CPU time
    // here.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    // The timer can fire late, so the rates use the time that really passed: 1 s of CPU over 20 s
    // is 5 %.
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    // The connected lambda refers to local variables, so it must not stay connected after the
    // return.
    QObject::disconnect(counting);
    return {100.0 * (processCpuSeconds() - cpu) / seconds,
            100.0 * (threadCpuSeconds(QStringLiteral("QSGRenderThread")) - render) / seconds, frames / seconds, rssMiB()};
}

// A microphone of the bench's own: a pipe source fed in real time with something like speech.
class PipeMicrophone
{
public:
    // Loads the source, makes it the server's default and only then starts the writer, which needs
    // the FIFO the module creates. Returns false when pactl fails or takes longer than 5 s, and
    // leaves nothing for the destructor to undo.
    bool load()
    {
        signal(SIGPIPE, SIG_IGN);
        m_fifo = m_dir.filePath(QStringLiteral("mic.fifo"));
        const QString name = QStringLiteral("dixo_bench_mic_%1").arg(QCoreApplication::applicationPid());
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"),
                    {QStringLiteral("load-module"), QStringLiteral("module-pipe-source"), QStringLiteral("source_name=") + name,
                     QStringLiteral("file=") + m_fifo, QStringLiteral("format=float32le"), QStringLiteral("rate=48000"),
                     QStringLiteral("channels=1")});
        if (!pactl.waitForFinished(5000) || pactl.exitCode() != 0)
            return false;
        m_module = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
        QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), name});
        m_writer = std::thread([this] { feed(); });
        return true;
    }
    // The writer ends before its source is unloaded, and the FIFO's directory, a member, goes
    // last.
    ~PipeMicrophone()
    {
        m_stop = true;
        if (m_writer.joinable())
            m_writer.join();
        if (!m_module.isEmpty())
            QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), m_module});
    }

private:
    // Delivers each block whole and keeps to the clock, so the recorder gets sound at the speed of
    // a real microphone.
    void feed()
    {
        const int fd = ::open(QFile::encodeName(m_fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        std::vector<float> block(960); // 20 ms
        quint64 n = 0;
        QElapsedTimer clock;
        clock.start();
        qint64 sent = 0;
        while (!m_stop) {
            for (float &sample : block) {
                const double t = double(n++) / 48000.0;
                // A 220 Hz tone whose loudness rises and falls about every 1.5 s, up to 0.2, so
                // the levels sent to the waveform keep changing.
                sample = float(0.2 * std::abs(std::sin(2.1 * t)) * std::sin(2 * M_PI * 220 * t));
            }
            const char *bytes = reinterpret_cast<const char *>(block.data());
            // 3840 bytes. The pipe may take only a part: after 1000 bytes the pointer moves on and
            // 2840 are left for the next round.
            size_t left = block.size() * sizeof(float);
            while (left > 0 && !m_stop) {
                pollfd ready{fd, POLLOUT, 0};
                // The pipe is full. Waiting 50 ms at a time lets the loop notice m_stop even if
                // nobody reads.
                if (::poll(&ready, 1, 50) <= 0)
                    continue;
                const ssize_t written = ::write(fd, bytes, left);
                // A failed write changes neither the pointer nor the rest, so the same bytes are
                // tried again.
                if (written > 0) {
                    bytes += written;
                    left -= size_t(written);
                }
            }
            sent += 20;
            // Measured against the start, so small delays don't add up: with 1000 ms sent after
            // 985 ms it sleeps 15 ms. When it is behind, the next blocks follow without a pause
            // until it has caught up.
            const qint64 ahead = sent - clock.elapsed();
            if (ahead > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(ahead));
        }
        ::close(fd);
    }

    QTemporaryDir m_dir;
    QString m_fifo;
    QString m_module;
    std::thread m_writer;
    std::atomic<bool> m_stop = false;
};

// The timer moves the circle about 30 times a second. x goes from 20 to 374 in 60 steps and starts
// over, so the circle stays inside the window and the load is even.
const QByteArray kBaselineQml = R"(
import QtQuick
Rectangle {
    width: 440; height: 520; color: "#ececec"
    Rectangle {
        id: box; width: 40; height: 40; radius: 20; color: "#af52de"; y: 240
        property int step: 0
        x: 20 + (step % 60) * 6
    }
    Timer { interval: 33; repeat: true; running: true; onTriggered: box.step++ }
}
)";

// Words of different lengths, some with accents. main goes through them in order and starts again
// at the end.
QStringList words()
{
    return QStringLiteral("hola marta quería contarte que mañana llego un poco más tarde a la reunión porque tengo "
                          "que pasar antes por el médico así que empezad sin mí y luego me ponéis al día")
        .split(u' ');
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("rate"), QStringLiteral("live updates per second"), QStringLiteral("n"), QStringLiteral("3")},
                       {QStringLiteral("minutes"), QStringLiteral("length of the recording"), QStringLiteral("m"), QStringLiteral("10")},
                       {QStringLiteral("window"), QStringLiteral("seconds per measured window"), QStringLiteral("s"), QStringLiteral("20")},
                       {QStringLiteral("speedup"), QStringLiteral("how much faster the middle runs"), QStringLiteral("x"), QStringLiteral("10")},
                       {QStringLiteral("label"), QStringLiteral("name of this run"), QStringLiteral("text"), QStringLiteral("default")}});
    parser.process(app);
    const double rate = parser.value(QStringLiteral("rate")).toDouble();
    const int windowMs = parser.value(QStringLiteral("window")).toInt() * 1000;
    // At least 1, so the middle part is not slower than real time.
    const double speedup = std::max(1.0, parser.value(QStringLiteral("speedup")).toDouble());
    // With the defaults, 10 minutes at 3 per second, 1800 updates.
    const int totalUpdates = int(parser.value(QStringLiteral("minutes")).toDouble() * 60 * rate);
    const QString label = parser.value(QStringLiteral("label"));
    // Before the first window, as Qt Quick settles on its renderer once for the process.
    QuickRenderer::choose();
    QTextStream out(stdout);
    const auto row = [&](const QString &what, const Sample &s) {
        out << QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |\n")
                   .arg(label, what)
                   .arg(s.cpuPercent, 0, 'f', 1)
                   .arg(s.renderPercent, 0, 'f', 1)
                   .arg(s.fps, 0, 'f', 1)
                   .arg(s.rss, 0, 'f', 1);
        out.flush();
    };

    {
        // In a block of its own, so the window is gone before the panel is measured.
        QQuickView baseline;
        baseline.setColor(Qt::white);
        QTemporaryDir dir;
        QFile qml(dir.filePath(QStringLiteral("baseline.qml")));
        qml.open(QIODevice::WriteOnly);
        qml.write(kBaselineQml);
        qml.close();
        baseline.setSource(QUrl::fromLocalFile(qml.fileName()));
        baseline.show();
        // Loading the scene and drawing the first frames stay out of the measurement.
        spin(1000);
        row(QStringLiteral("baseline window, one 30 fps animation"), measure(&baseline, windowMs));
    }
    spin(500);

    PipeMicrophone microphone;
    if (!microphone.load()) {
        QTextStream(stderr) << "no pipe source: is a PulseAudio server running?\n";
        return 1;
    }
    QTemporaryDir recordings;
    AudioRecorder recorder(AudioCapture::createSystem(), recordings.filePath(QStringLiteral("dixo_recording.wav")));
    TranscriptionPanelController controller(InputDeviceCatalogue::system());
    TranscriptionViewModel &model = *controller.viewModel();
    // Setting the variable runs the panel without levels, which shows by comparison what they
    // cost.
    if (!qEnvironmentVariableIsSet("DIXO_BENCH_NO_LEVELS"))
        recorder.onAudioLevel = [&model](float level) { model.pushLevel(level); };
    model.reset();
    controller.show();
    QQuickWindow *window = controller.panel();
    // Replaces the waveform's source with nothing and its levels with 50 equal values, so the
    // recording goes on with a waveform that gets no new data.
    if (qEnvironmentVariableIsSet("DIXO_BENCH_FREEZE_WAVEFORM")) {
        if (auto *waveform = controller.content()->findChild<QObject *>(QStringLiteral("waveform"))) {
            QQmlProperty(waveform, QStringLiteral("source")).write(QVariant::fromValue<QObject *>(nullptr));
            QQmlProperty(waveform, QStringLiteral("levels")).write(QVariant::fromValue(QList<double>(50, 0.3)));
        }
    }
    recorder.setSelectedDeviceID(model.selectedDeviceID());
    recorder.startRecording();
    // Time for the capture to start and the panel to appear before the first window is measured.
    spin(1500);

    const QStringList vocabulary = words();
    QString text;
    int updates = 0;
    QTimer live;
    // Qt's default timers may be off by about 5 %, which would change the update rate.
    live.setTimerType(Qt::PreciseTimer);
    QObject::connect(&live, &QTimer::timeout, [&] {
        // The timer keeps running, but the text stops growing at the planned length.
        if (updates >= totalUpdates)
            return;
        // The first update gives "hola", the second "hola marta". The remainder starts the list
        // again after its last word.
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + vocabulary.at(updates % vocabulary.size());
        ++updates;
        model.setTranscriptionText(text);
    });
    // At 3 updates per second the interval is 333 ms.
    live.start(int(1000.0 / rate));
    const Sample first = measure(window, windowMs);
    row(QStringLiteral("recording, %1 updates/s, first %2 s").arg(rate).arg(windowMs / 1000), first);

    // The middle of the recording, faster than real time.
    const int lastWindowUpdates = int(rate * windowMs / 1000.0);
    // At ten times the speed 33 ms instead of 333. An interval of 0 would fire on each pass of the
    // event loop, so 1 ms is the least.
    live.setInterval(std::max(1, int(1000.0 / (rate * speedup))));
    // With the defaults this runs until update 1740, so the text still grows at the normal rate in
    // the last window. In a short recording the count may be reached already and the loop is
    // skipped.
    while (updates < totalUpdates - lastWindowUpdates)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    live.setInterval(int(1000.0 / rate));
    const Sample last = measure(window, windowMs);
    row(QStringLiteral("recording, %1 updates/s, last %2 s (%3 updates, %4 chars)")
            .arg(rate).arg(windowMs / 1000).arg(updates).arg(text.size()),
        last);
    live.stop();
    recorder.stopRecording();
    // The callback refers to the controller's model, and the controller, declared later, is
    // destroyed before the recorder.
    recorder.onAudioLevel = nullptr;

    model.setIsRecording(false);
    spin(1000);
    row(QStringLiteral("text waiting, \"Magia\" breathing"), measure(window, windowMs));
    // After an improvement the button is disabled: nothing moves.
    model.playMagicAnimation(MagicStyle::dissolve, text + QStringLiteral("."));
    // Lets the animation run out, so that the last row shows the panel at rest.
    spin(4500);
    row(QStringLiteral("text waiting, nothing animating"), measure(window, windowMs));
    return 0;
}
