// CPU cost of the transcription panel while it is on screen: the breathing glow alone, a
// recording (levels arriving every 20 ms, waveform and pulsing dot), the sparkle overlay over
// a changing waveform, and what is left once the panel is closed (main-loop wake-ups).

#include "audio/AudioInputDevice.h"
#include "panel/TranscriptionPanelController.h"
#include "panel/TranscriptionViewModel.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTextStream>
#include <QTimer>

#include <cmath>
#include <ctime>
#include <functional>

using namespace dixo;

namespace {

// A fixed catalogue with a single microphone, so the panel does not depend on the audio hardware
// of the machine. The id in the list and the default id must stay equal, or the default would name
// a device that is not listed.
class OneDevice final : public InputDeviceCatalogue
{
public:
    QList<AudioInputDevice> availableInputDevices() const override { return {{1, QStringLiteral("Micrófono")}}; }
    quint32 defaultInputDeviceId() const override { return 1; }
};

// Counts the CPU time of all threads of the process, so rendering done off the main thread is
// included. Only the difference between two calls means anything.
double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Lets events run without measuring them. processEvents does not wait when nothing is pending, so
// this loop burns CPU until the deadline; it must stay outside the measured intervals, where
// measure() sleeps in a real event loop instead.
void spin(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct Result
{
    double cpuPercent;
    double framesPerSecond;
    double cpuMsPerFrame;
    double wakeupsPerSecond;
};

// Runs the event loop for `ms`, counting frames of `window` and wake-ups of the main loop.
Result measure(QQuickWindow *window, int ms)
{
    int frames = 0;
    int wakeups = 0;
    QMetaObject::Connection frameConnection;
    if (window)
        frameConnection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    auto *dispatcher = QAbstractEventDispatcher::instance();
    // The dispatcher emits awake when it returns from waiting, so this counts how often something
    // rouses the main loop, even if no frame follows.
    const auto wakeConnection = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] { ++wakeups; });

    const double cpuStart = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = processCpuSeconds() - cpuStart;

    QObject::disconnect(frameConnection);
    QObject::disconnect(wakeConnection);
    // With 0.2 s of CPU over 4 s and 240 frames this gives 5 %, 60 frames/s and 0.83 ms per frame.
    // Several busy threads can push the percentage above 100. Without frames the cost per frame is
    // reported as 0 rather than divided by zero.
    return {100.0 * cpu / seconds, frames / seconds, frames ? 1000.0 * cpu / frames : 0.0, wakeups / seconds};
}

void report(QTextStream &out, const char *name, const Result &r)
{
    out << QStringLiteral("%1  cpu %2 % of one core   %3 frames/s   %4 ms cpu/frame   %5 wake-ups/s\n")
               .arg(QLatin1String(name), -34)
               .arg(r.cpuPercent, 5, 'f', 1)
               .arg(r.framesPerSecond, 5, 'f', 1)
               .arg(r.cpuMsPerFrame, 5, 'f', 2)
               .arg(r.wakeupsPerSecond, 6, 'f', 1);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 4;
    const int ms = seconds * 1000;
    QTextStream out(stdout);

    OneDevice devices;
    auto controller = std::make_unique<TranscriptionPanelController>(devices);
    TranscriptionViewModel &model = *controller->viewModel();
    model.reset();
    controller->show();
    QQuickWindow *window = controller->panel();
    spin(1000); // first frames, shader compilation, icon loading

    // Levels as the capture delivers them: one per 20 ms buffer.
    int tick = 0;
    QTimer levels;
    levels.setTimerType(Qt::PreciseTimer);
    QObject::connect(&levels, &QTimer::timeout, [&] {
        ++tick;
        // The fast sine gives a peak about every 10 ticks (0.2 s) and the slow one swells over
        // about 90 ticks (1.8 s). The factor in brackets runs from 0.2 to 1, so levels stay
        // between 0.02 and 0.17; tick 5 gives about 0.13.
        model.pushLevel(float(0.02 + 0.15 * std::abs(std::sin(tick * 0.3)) * (0.6 + 0.4 * std::sin(tick * 0.07))));
    });

    model.setIsRecording(false);
    model.setTranscriptionText(QStringLiteral("Un texto que espera en el panel."));
    spin(300);
    report(out, "idle with text (glow breathing)", measure(window, ms));

    model.reset();
    model.setTranscriptionText(QStringLiteral("Texto en directo mientras se habla"));
    spin(300);
    report(out, "recording, no levels yet", measure(window, ms));
    // The timer keeps firing inside the event loop of measure(), through this case and the first
    // sparkle case.
    levels.start(20);
    report(out, "recording (levels every 20 ms)", measure(window, ms));

    model.setShowSparkles(true);
    report(out, "sparkles over a changing waveform", measure(window, ms));
    levels.stop();

    model.setIsRecording(false);
    report(out, "sparkles, still waveform", measure(window, ms));
    model.setShowSparkles(false);

    // The order matters: the level timer, which writes to the model, is already stopped, and the
    // controller goes before the last measurement. That one gets no window, so its frame figures
    // are 0 and only CPU and wake-ups count.
    controller->close();
    spin(300);
    controller.reset();
    spin(300);
    report(out, "after the panel closed", measure(nullptr, ms));
    return 0;
}
