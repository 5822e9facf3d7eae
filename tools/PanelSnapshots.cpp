// Renders the transcription panel in each situation it can be in (recording, final
// transcription running, text waiting, improvement running, reveal, after a reveal) and
// writes one PNG per situation into the folder given. Needs a display (Xvfb will do).

#include "EventLoopWaits.h"
#include "audio/AudioInputDevice.h"
#include "panel/StepScheduler.h"
#include "panel/TranscriptionPanelController.h"
#include "panel/TranscriptionViewModel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QTextStream>

#include <cmath>
#include <functional>

using namespace dixo;
using namespace std::chrono_literals;

namespace {

// A fixed list in place of the machine's own microphones, so the pictures do not depend on the
// hardware. main() creates it ahead of the loop, so it outlives each controller that is given it.
class ExampleDevices final : public InputDeviceCatalogue
{
public:
    QList<AudioInputDevice> availableInputDevices() const override
    {
        return {{2, QStringLiteral("Micrófono interno")}, {5, QStringLiteral("Auriculares USB")}};
    }
    // Has to be one of the ids in the list above; 2 is the built-in microphone.
    quint32 defaultInputDeviceId() const override { return 2; }
};

const QString kLiveText = QStringLiteral(
    "Hola Marta, quería contarte que mañana llego un poco más tarde a la reunión porque tengo que pasar");
// Begins with exactly the words of kLiveText and goes on from there, as a final transcription
// completes the live one. Keep the two in step when editing either.
const QString kFinalText = QStringLiteral(
    "Hola Marta, quería contarte que mañana llego un poco más tarde a la reunión porque tengo que pasar "
    "antes por el médico, así que empezad sin mí y luego me ponéis al día.");
const QString kImprovedText = QStringLiteral(
    "Hola, Marta:\n\nMañana llegaré un poco más tarde a la reunión, porque antes tengo que pasar por el "
    "médico. Empezad sin mí y luego me ponéis al día.");

using tools::spin;
using tools::waitUntil;

// Something like speech: a few syllables of varying loudness.
void pushSpeechLevels(TranscriptionViewModel &model)
{
    for (int i = 0; i < TranscriptionViewModel::levelCount; ++i) {
        // The first factor makes a syllable about every 7 samples, the second lets the loudness
        // swell between 0.2 and 1 over about 48, so the product stays within 0 and 1. The level
        // pushed is then 0.015 to 0.175: i = 0 gives 0.015, i = 3 about 0.17. No random numbers,
        // so each run draws the same bars.
        const double envelope = std::abs(std::sin(i * 0.45)) * (0.6 + 0.4 * std::sin(i * 0.13 + 1.0));
        model.pushLevel(static_cast<float>(0.015 + 0.16 * envelope));
    }
}

struct Situation
{
    const char *fileName;
    // Sets the model up; may advance the reveal's clock.
    std::function<void(TranscriptionViewModel &, ManualScheduler &)> setUp;
};

// Built on the first call and shared afterwards. Entries do not build on one another, because
// main() gives each a new clock and controller; a new picture needs only a new entry here.
const QList<Situation> &situations()
{
    static const QList<Situation> all{
        {"panel-recording.png",
         [](TranscriptionViewModel &m, ManualScheduler &) {
             // The one entry that leaves the recording flag as main() set the model up; the others
             // turn it off.
             m.setTranscriptionText(kLiveText);
             pushSpeechLevels(m);
         }},
        {"panel-final-transcription.png",
         [](TranscriptionViewModel &m, ManualScheduler &) {
             pushSpeechLevels(m);
             m.setTranscriptionText(kLiveText);
             m.setIsRecording(false);
             // Same phase as in panel-improving.png; what differs is the text, still the live one
             // here.
             m.setMagicPhase(MagicPhase::improving);
         }},
        {"panel-idle-with-text.png",
         [](TranscriptionViewModel &m, ManualScheduler &) {
             pushSpeechLevels(m);
             m.setIsRecording(false);
             m.setTranscriptionText(kFinalText);
         }},
        {"panel-improving.png",
         [](TranscriptionViewModel &m, ManualScheduler &) {
             pushSpeechLevels(m);
             m.setIsRecording(false);
             m.setTranscriptionText(kFinalText);
             m.setMagicPhase(MagicPhase::improving);
         }},
        {"panel-reveal.png",
         [](TranscriptionViewModel &m, ManualScheduler &clock) {
             pushSpeechLevels(m);
             m.setIsRecording(false);
             m.setTranscriptionText(kFinalText);
             m.setMagicPhase(MagicPhase::improving);
             m.playMagicAnimation(MagicStyle::dissolve, kImprovedText);
             clock.advance(600ms); // the improved text is fading in
         }},
        {"panel-after-reveal.png",
         [](TranscriptionViewModel &m, ManualScheduler &clock) {
             pushSpeechLevels(m);
             m.setIsRecording(false);
             m.setTranscriptionText(kFinalText);
             m.playMagicAnimation(MagicStyle::dissolve, kImprovedText);
             // The clock moves only after the reveal has been started, and far beyond the 600 ms
             // used for the picture in mid-reveal.
             clock.advance(5s);
         }},
    };
    return all;
}

} // namespace

int main(int argc, char **argv)
{
    // Comes before the argument check because Qt takes its own options, such as -platform, out of
    // argc and argv; what is left should be the program name and the folder.
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: dixo-panel-snapshots OUTDIR\n";
        return 2;
    }
    const QDir outDir(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(outDir.absolutePath())) {
        err << "cannot create " << outDir.absolutePath() << "\n";
        return 1;
    }

    ExampleDevices devices;
    for (const Situation &situation : situations()) {
        // Declared before the controller, which holds on to its address, and so destroyed after
        // it.
        ManualScheduler clock;
        TranscriptionPanelController controller(devices, &clock);
        controller.setAccessibilityTrusted(true);
        TranscriptionViewModel &model = *controller.viewModel();
        model.reset();
        controller.show();
        auto *window = qobject_cast<QQuickView *>(controller.panel());
        // The null checks come first, so the wait of up to 5 s only starts with a loaded panel.
        if (!window || !window->rootObject() || !waitUntil([window] { return window->isExposed(); }, 5s)) {
            err << "the panel did not appear\n";
            return 1;
        }
        // Must follow reset(), which would otherwise undo the situation.
        situation.setUp(model, clock);
        // Sparkles at a fixed moment, so the pictures do not change from run to run.
        if (QObject *sparkles = window->findChild<QObject *>(QStringLiteral("sparkleCanvas"))) {
            sparkles->setProperty("live", false);
            sparkles->setProperty("time", 812.4);
        }
        // Let the fades (0.5 s) and the layout settle.
        spin(800ms);
        const QImage image = window->grabWindow();
        const QString path = outDir.filePath(QString::fromLatin1(situation.fileName));
        // The .png suffix of the file name selects the format.
        if (image.isNull() || !image.save(path)) {
            err << "cannot write " << path << "\n";
            return 1;
        }
        // The temporary stream flushes at the end of the statement, so each path appears as soon
        // as its picture is written.
        QTextStream(stdout) << path << "\n";
        controller.close();
        spin(50ms);
    }
    return 0;
}
