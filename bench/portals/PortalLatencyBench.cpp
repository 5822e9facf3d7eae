// Hot key and insert latency of the real dictation controller per desktop family, side by side
// in one run, X11 first as the baseline. Each family runs in a child process of its own (its
// compositor, bus and portal; or an X server), with the platform Dixo chooses there, a capture
// that delivers nothing and an engine that fails at once (nothing is sent anywhere):
//   hot key → recording:   a real Control+Alt+Space on the display until the controller's state
//                          is "recording" (microphone open, panel shown). X11: XTEST into the key
//                          grab; KDE: kwin's fake input (a helper process), kglobalaccel and the
//                          GlobalShortcuts portal's Activated; sway: a virtual keyboard (wtype)
//                          into the binding that runs `dixo toggle`, which reaches the controller
//                          over D-Bus. GNOME 43 has neither (its custom shortcuts need
//                          gnome-settings-daemon): there the recording starts as `dixo toggle` does.
//   insert → text received: the panel's insert action until a real client reports the text,
//                          through the platform's own paste (XTEST on X11, the RemoteDesktop
//                          portal on KDE and GNOME, the virtual keyboard on sway), with the
//                          injector's own waits (0.2 s before the keys).
// Usage: bench_portal_latency [RUNS]          (the children: --family x11|sway|kde|gnome RUNS)
#include "audio/AudioRecorder.h"
#include "dictation/DictationManager.h"
#include "dictation/HotkeyService.h"
#include "panel/TranscriptionPanelController.h"
#include "panel/TranscriptionViewModel.h"
#include "platform/SingleInstance.h"
#include "platform/linux/LinuxPlatform.h"
#include "service/AuthService.h"
#include "support/DesktopPortalSession.h"
#include "support/FakeAudioCapture.h"
#include "support/FakeDesktop.h"
#include "support/FakeDeviceCatalogue.h"
#include "support/FakeSecureStore.h"
#include "support/IsolatedSessionBus.h"
#include "support/LogFile.h"
#include "support/PasteTarget.h"
#include "support/PrivateDisplay.h"
#include "support/SwaySession.h"
#include "transcription/RealtimeTranscriptionService.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMap>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace dixo;
using namespace dixo::test;
using Clock = std::chrono::steady_clock;

namespace {

const char kHotkeyPath[] = "hot key → recording";
const char kInsertPath[] = "insert → text received";

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double ms(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// One line per measured path for the parent to put in its table.
void report(const char *family, const char *path, const std::vector<double> &values, const QString &note)
{
    QTextStream(stdout) << "RESULT\t" << family << '\t' << path << '\t'
                        << (values.empty() ? QStringLiteral("n/a") : QString::number(median(values), 'f', 1)) << '\t'
                        << values.size() << '\t' << note << Qt::endl;
}

bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// The next line of the client starting with `prefix`, the event loop turning.
std::optional<QString> lineOf(QProcess *process, const QString &prefix, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        while (process->canReadLine()) {
            const QString line = QString::fromUtf8(process->readLine()).trimmed();
            if (line.startsWith(prefix))
                return line.mid(prefix.size()).trimmed();
        }
        QTest::qWait(1);
    }
    return std::nullopt;
}

// Reads the text client's lines until its field ends with `text` (it prints the field in hex).
bool waitForText(QProcess *client, const QString &text)
{
    const QString expected = QString::fromLatin1(text.toUtf8().toHex());
    while (const std::optional<QString> line = lineOf(client, QStringLiteral("text"), 5000)) {
        if (line->endsWith(expected))
            return true;
    }
    return false;
}

// The application of a family's child, which passes it no arguments of its own.
struct BenchApp
{
    int argc = 1;
    char name[6] = "bench";
    char *argv[2] = {name, nullptr};
    QGuiApplication app{argc, argv};
};

// On Wayland it is never destroyed, and the child ends without the destructors of statics:
// Qt 6.4's Wayland client corrupts the heap when it goes.
BenchApp &waylandApp()
{
    static BenchApp *app = new BenchApp;
    return *app;
}

// The program's dictation controller with the platform of the session (hot key, stop keys, the
// window of the start, paste, clipboard, panel), a fake capture, and a Mistral engine at an
// address where nothing listens, so that the final transcription fails at once and the panel
// waits with the text the bench inserts.
class Controller
{
public:
    Controller()
    {
        qputenv("MISTRAL_API_KEY", "bench");
        qputenv("DIXO_MISTRAL_URL", "http://127.0.0.1:9");
        m_capture->devices = {AudioInputDevice{1, QStringLiteral("Micrófono")}};
        m_capture->defaultDevice = 1;
        DictationEnvironment env = DictationEnvironment::system();
        env.auth = &m_auth;
        env.sounds = &m_sounds;
        env.microphone = &m_microphone;
        env.history = nullptr;
        env.makeRecorder = [this] {
            return std::make_unique<AudioRecorder>(std::make_unique<FakeAudioCapture>(m_capture),
                                                   m_dir.filePath(QStringLiteral("dixo_recording.wav")));
        };
        env.makeRealtime = [this] { return std::make_unique<RealtimeTranscriptionService>(m_auth); };
        env.makePanel = [this] { return std::make_unique<TranscriptionPanelController>(m_devices); };
        m_manager = std::make_unique<DictationManager>(std::move(env));
        QObject::connect(m_manager.get(), &DictationManager::stateChanged, [this] {
            if (m_manager->state().is(DictationState::Kind::recording)) {
                m_startedAt = Clock::now();
                ++m_starts;
            }
        });
    }

    DictationManager &manager() { return *m_manager; }
    bool hotkeyBound() const { return m_manager->hotkeyService() && m_manager->hotkeyService()->hotKeyRef(); }

    // Milliseconds from `press` to the state "recording", or none.
    std::optional<double> timeToRecording(const std::function<void()> &press, int timeoutMs = 5000)
    {
        const int before = m_starts;
        const Clock::time_point pressed = Clock::now();
        press();
        if (!spinUntil([&] { return m_starts != before; }, timeoutMs))
            return std::nullopt;
        return ms(m_startedAt - pressed);
    }

    // Stops the recording and waits for its final transcription, if any, to fail.
    bool stop()
    {
        m_manager->stopRecording();
        return spinUntil(
            [&] {
                const TranscriptionPanelController *panel = m_manager->panelController();
                return panel && !m_manager->state().is(DictationState::Kind::recording)
                       && !panel->viewModel()->isImproving();
            },
            5000);
    }

    // Milliseconds from the panel's insert action to `arrived`, or none; returns once the
    // delivery is over (clipboard restored, "Purr").
    std::optional<double> timeToArrival(const QString &text, const std::function<bool()> &arrived)
    {
        TranscriptionPanelController *panel = m_manager->panelController();
        if (!panel)
            return std::nullopt;
        const qsizetype purrs = m_sounds.played.count(QStringLiteral("Purr"));
        const Clock::time_point clicked = Clock::now();
        panel->viewModel()->callInsertText(text);
        const bool received = arrived();
        const Clock::time_point at = Clock::now();
        spinUntil([&] { return m_sounds.played.count(QStringLiteral("Purr")) > purrs; }, 10000);
        return received ? std::optional<double>(ms(at - clicked)) : std::nullopt;
    }

private:
    QTemporaryDir m_dir;
    FakeSecureStore m_store;
    AuthService m_auth{m_store};
    FakeSoundPlayer m_sounds;
    FakeMicrophonePermission m_microphone;
    FakeDeviceCatalogue m_devices;
    std::shared_ptr<FakeAudioCapture::State> m_capture = std::make_shared<FakeAudioCapture::State>();
    std::unique_ptr<DictationManager> m_manager;
    Clock::time_point m_startedAt;
    int m_starts = 0;
};

struct Family
{
    const char *name;
    // Presses the hot key; none where the desktop has no way to bind it for us.
    std::function<void()> press;
    // After the recording started, before the insert (GNOME: the panel has the focus).
    std::function<bool()> beforeInsert = [] { return true; };
    // Waits until the target reports the text.
    std::function<bool(const QString &)> arrived;
    QString hotkeyNote;
    QString insertNote;
};

// `runs` dictations after one that is not counted (the first panel loads its scene).
void measure(Controller &controller, const Family &family, int runs)
{
    std::vector<double> hotkey;
    std::vector<double> insert;
    for (int i = -1; i < runs; ++i) {
        std::optional<double> toRecording;
        if (family.press)
            toRecording = controller.timeToRecording(family.press);
        // As "dixo toggle" does, when there is no hot key or its press did not arrive.
        if (!controller.manager().state().is(DictationState::Kind::recording)
            && !controller.timeToRecording([] { _hotkeyAction(); }))
            break;
        if (i >= 0 && toRecording)
            hotkey.push_back(*toRecording);
        if (!controller.stop() || !family.beforeInsert())
            break;
        const QString text = QStringLiteral("x%1").arg(i + 1);
        const std::optional<double> toText = controller.timeToArrival(text, [&] { return family.arrived(text); });
        if (i >= 0 && toText)
            insert.push_back(*toText);
    }
    report(family.name, kHotkeyPath, hotkey, family.hotkeyNote);
    report(family.name, kInsertPath, insert, family.insertNote);
}

// Waits until the RemoteDesktop portal's keyboard session runs, answering the permission
// dialog with `answer` meanwhile.
bool grantRemoteDesktop(const std::function<void()> &answer)
{
    const auto started = [] {
        return LogFile::contents().contains(QStringLiteral("RemoteDesktop portal: keyboard session started"));
    };
    for (int attempt = 0; attempt < 10 && !started(); ++attempt) {
        if (spinUntil(started, 1500))
            break;
        answer();
    }
    return spinUntil(started, 5000);
}

void unavailable(const char *family, const QString &why)
{
    report(family, kHotkeyPath, {}, why);
    report(family, kInsertPath, {}, why);
}

int x11(int runs)
{
    static IsolatedSessionBus bus;
    bus.makeCurrent();
    static PrivateDisplay display(PrivateDisplay::Options{{}, true});
    if (!display.isRunning()) {
        unavailable("X11", QStringLiteral("no X server"));
        return 0;
    }
    display.makeCurrent();
    BenchApp app;
    static_cast<void>(LinuxPlatform::instance().choices());
    Display *x = XOpenDisplay(nullptr);
    PasteTarget target;
    if (!target.start()) {
        unavailable("X11", QStringLiteral("the paste target did not start"));
        return 0;
    }
    Controller controller;
    Family family{"X11", nullptr, [] { return true; }, nullptr, QStringLiteral("key grab"), QStringLiteral("XTEST")};
    if (controller.hotkeyBound()) {
        family.press = [x] {
            const KeyCode chord[] = {XKeysymToKeycode(x, XK_Control_L), XKeysymToKeycode(x, XK_Alt_L),
                                     XKeysymToKeycode(x, XK_space)};
            for (const KeyCode code : chord)
                XTestFakeKeyEvent(x, code, True, CurrentTime);
            for (int i = 2; i >= 0; --i)
                XTestFakeKeyEvent(x, chord[i], False, CurrentTime);
            XFlush(x);
        };
    }
    family.arrived = [&](const QString &text) { return target.waitForPaste(nullptr, 5000) == text; };
    measure(controller, family, runs);
    XCloseDisplay(x);
    return 0;
}

int sway(int runs)
{
    SwaySession session;
    if (!session.isRunning()) {
        unavailable("sway", session.failure());
        return 0;
    }
    session.makeCurrent();
    qputenv("QT_QPA_PLATFORM", "wayland");   // the panel on the compositor, as Dixo's
    waylandApp();
    static_cast<void>(LinuxPlatform::instance().choices());

    // The binding runs `dixo toggle`, which asks the running instance over D-Bus, which runs
    // the hot key's action, as in the program.
    SingleInstance instance;
    instance.onToggle = [] {
        if (_hotkeyAction)
            _hotkeyAction();
    };
    const QString dixo = session.shareProgram(QStringLiteral(DIXO_BINARY), {QStringLiteral(DIXO_MODULE)});
    const bool bound = instance.claim() && !dixo.isEmpty()
                       && session.swaymsg({QStringLiteral("bindsym Ctrl+Mod1+space exec '%1' toggle").arg(dixo)});
    QProcess *client = session.start(QStringLiteral(DIXO_WAYLAND_TEXT_CLIENT), {});
    if (!lineOf(client, QStringLiteral("ready"), 15000) || !session.waitForFocus(QStringLiteral("dixo-text-client"))) {
        unavailable("sway", QStringLiteral("text client not ready"));
        return 0;
    }
    Controller controller;
    Family family{"sway", nullptr, [] { return true; }, nullptr,
                  QStringLiteral("binding → dixo toggle (incl. the wtype and dixo processes)"),
                  QStringLiteral("virtual keyboard, data-control clipboard")};
    if (bound) {
        // Not waited for: the event loop must turn to see the toggle come in.
        auto chord = std::make_shared<QProcess>();
        chord->setProcessEnvironment(session.clientEnvironment());
        family.press = [chord] {
            chord->waitForFinished(3000);   // the previous press's, long over
            chord->start(QStringLiteral("wtype"), {QStringLiteral("-M"), QStringLiteral("ctrl"), QStringLiteral("-M"),
                                                   QStringLiteral("alt"), QStringLiteral("-k"), QStringLiteral("space"),
                                                   QStringLiteral("-m"), QStringLiteral("alt"), QStringLiteral("-m"),
                                                   QStringLiteral("ctrl")});
        };
    }
    family.arrived = [&](const QString &text) { return waitForText(client, text); };
    measure(controller, family, runs);
    return 0;
}

int kde(int runs)
{
    KdeSession session;
    if (!session.isRunning()) {
        unavailable("KDE", session.failure());
        return 0;
    }
    session.makeCurrent();
    waylandApp();
    // As in the program: the platform first (its paste session asks for the keyboard), then
    // the controller binds the hot key.
    static_cast<void>(LinuxPlatform::instance().choices());
    Controller controller;
    if (!grantRemoteDesktop([&] { session.pressKeys({28}); })) {   // Enter: the dialog's default button
        unavailable("KDE", QStringLiteral("the RemoteDesktop permission was not granted"));
        return 0;
    }
    QProcess *client = session.start(QStringLiteral(DIXO_WAYLAND_TEXT_CLIENT), {});
    if (!lineOf(client, QStringLiteral("ready"), 15000)) {
        unavailable("KDE", QStringLiteral("text client not ready"));
        return 0;
    }
    Family family{"KDE", nullptr, [] { return true; }, nullptr,
                  QStringLiteral("GlobalShortcuts portal (incl. the fake-input process)"),
                  QStringLiteral("RemoteDesktop portal, data-control clipboard")};
    if (controller.hotkeyBound()) {
        family.press = [&] { session.pressChord({29, 56}, 57); };
        // The shortcut daemon takes its first press a while after the binding.
        QDeadlineTimer ready(15000);
        while (!controller.timeToRecording(family.press, 1500) && !ready.hasExpired()) {
        }
        if (controller.manager().state().is(DictationState::Kind::recording))
            controller.stop();
        else
            family.press = nullptr;
    }
    family.arrived = [&](const QString &text) { return waitForText(client, text); };
    measure(controller, family, runs);
    return 0;
}

int gnome(int runs)
{
    GnomeSession session;
    if (!session.isRunning()) {
        unavailable("GNOME", session.failure());
        return 0;
    }
    session.makeCurrent();
    waylandApp();
    session.pressKeysyms({});   // the compositor drops a new keyboard's first keys
    static_cast<void>(LinuxPlatform::instance().choices());
    // "Allow remote interaction", then Share.
    if (!grantRemoteDesktop([&] {
            session.pressKeysyms({0xff09, 0x20});
            QTest::qWait(500);
            session.pressChord(0xffe9, 0x73);
        })) {
        unavailable("GNOME", QStringLiteral("the RemoteDesktop permission was not granted"));
        return 0;
    }
    QProcess *client = session.start(QStringLiteral(DIXO_WAYLAND_TEXT_CLIENT), {});
    if (!lineOf(client, QStringLiteral("ready"), 15000)) {
        unavailable("GNOME", QStringLiteral("text client not ready"));
        return 0;
    }
    Controller controller;
    Family family{"GNOME", nullptr, nullptr, nullptr,
                  QStringLiteral("no GlobalShortcuts portal in GNOME 43; \"dixo toggle\" is bound in the desktop"),
                  QStringLiteral("RemoteDesktop portal; clipboard set while the panel has the focus")};
    // The panel is a normal window here: the clipboard is offered while it has the focus.
    family.beforeInsert = [&controller] {
        return spinUntil(
            [&] {
                const TranscriptionPanelController *panel = controller.manager().panelController();
                return panel && panel->panel() && QGuiApplication::focusWindow() == static_cast<QWindow *>(panel->panel());
            },
            5000);
    };
    family.arrived = [&](const QString &text) { return waitForText(client, text); };
    measure(controller, family, runs);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--family") == 0) {
        const int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 20;
        const QByteArray family = argv[2];
        if (family == "x11")
            return x11(runs);
        const int code = family == "kde" ? kde(runs) : family == "gnome" ? gnome(runs) : sway(runs);
        std::fflush(nullptr);
        std::_Exit(code);
    }
    const QString runs = QString::fromLatin1(argc > 1 ? argv[1] : "20");
    // The desktops' settings (kglobalaccel's shortcuts among them) and each family's log go to
    // a directory of the run.
    QTemporaryDir dir;
    const QStringList families = {QStringLiteral("X11"), QStringLiteral("sway"), QStringLiteral("KDE"), QStringLiteral("GNOME")};
    QMap<QString, QMap<QString, QString>> medians;   // path → family → "median (runs)"
    QStringList notes;
    for (const QString &family : families) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("DIXO_LOG_FILE"), dir.filePath(family + QStringLiteral(".log")));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--family"), family.toLower(), runs});
        child.waitForFinished(300000);
        for (const QString &line : QString::fromUtf8(child.readAllStandardOutput()).split(u'\n')) {
            const QStringList fields = line.split(u'\t');
            if (fields.size() < 6 || fields.first() != u"RESULT")
                continue;
            medians[fields.at(2)][fields.at(1)] = fields.at(3) == u"n/a" ? QStringLiteral("n/a")
                                                                          : QStringLiteral("%1 (%2)").arg(fields.at(3), fields.at(4));
            if (!fields.at(5).isEmpty())
                notes << QStringLiteral("%1, %2: %3").arg(fields.at(1), fields.at(2), fields.at(5));
        }
    }
    QTextStream out(stdout);
    out << "Median ms (runs), real dictation controller, one run:\n\n| path | " << families.join(QStringLiteral(" | "))
        << " |\n|---|---|---|---|---|\n";
    for (const char *path : {kHotkeyPath, kInsertPath}) {
        out << "| " << path;
        for (const QString &family : families)
            out << " | " << medians.value(QString::fromUtf8(path)).value(family, QStringLiteral("—"));
        out << " |\n";
    }
    out << '\n';
    for (const QString &note : notes)
        out << "- " << note << '\n';
    return 0;
}
