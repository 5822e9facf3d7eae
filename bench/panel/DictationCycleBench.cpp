// Memory of the tray program over repeated dictations: 20 dictations through the hot key
// (XTest presses of Control+Alt+Space), each recording 2 s from a PulseAudio pipe source
// with live text from the local test service's streaming endpoint, a final transcription
// and an improvement revealed in the panel, then the panel closed. RSS and threads after
// each, next to a baseline in the same run: a QQuickView with a small QML scene created,
// shown and deleted 20 times. Needs a display and a PulseAudio server (bench/panel/run.sh).
// The service runs in a child process (this program with --serve), so what it keeps of the
// requests it saw is not counted as the controller's memory.
//
// Usage: bench_dictation_cycle [DICTATIONS]

#include "audio/AudioRecorder.h"
#include "common/UserDefaults.h"
#include "dictation/DictationManager.h"
#include "dictation/HotkeyService.h"
#include "panel/QuickRenderer.h"
#include "panel/TranscriptionPanelController.h"
#include "panel/TranscriptionViewModel.h"
#include "support/FakeDesktop.h"
#include "support/FakeSecureStore.h"
#include "support/TestRealtimeEndpoint.h"
#include "support/TestService.h"
#include "transcription/RealtimeTranscriptionService.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTextStream>

#include <atomic>
#include <cmath>
#include <csignal>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace dixo;
using namespace dixo::test;

namespace {

// Both kinds of cycle are read with this, in MiB from the kernel's kB. A 0 means the value could
// not be read.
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

// The kernel shows one directory per thread under task, so this counts the main thread and those
// started by libraries too.
int threads()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Keeps timers, network and windows going while the bench waits, which a plain sleep would not. It
// polls instead of blocking, so it uses CPU time itself; only memory and threads are measured
// here.
void spin(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The condition is looked at before the deadline, so one that comes true in the last round still
// counts as reached, and one that is true already returns without handling events.
bool spinUntil(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A PulseAudio source that reads from a FIFO, and a thread that writes a tone into it. The module
// has to be there before the thread starts and until it has ended, which load() and the destructor
// see to.
class PipeMicrophone
{
public:
    bool load()
    {
        // For the whole process: a write to a pipe without a reader then returns an error instead
        // of ending the program.
        signal(SIGPIPE, SIG_IGN);
        m_fifo = m_dir.filePath(QStringLiteral("mic.fifo"));
        // The process id keeps two benches on one server from using the same source name.
        const QString name = QStringLiteral("dixo_bench_cycle_mic_%1").arg(QCoreApplication::applicationPid());
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"),
                    {QStringLiteral("load-module"), QStringLiteral("module-pipe-source"), QStringLiteral("source_name=") + name,
                     QStringLiteral("file=") + m_fifo, QStringLiteral("format=float32le"), QStringLiteral("rate=48000"),
                     QStringLiteral("channels=1")});
        // On failure m_module stays empty and the thread is not started, so the destructor has
        // nothing to undo.
        if (!pactl.waitForFinished(5000) || pactl.exitCode() != 0)
            return false;
        // pactl prints the index of the loaded module, which unload-module needs later.
        m_module = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
        QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), name});
        // Started last: feed() opens the FIFO without creating it, and the module has made it by
        // now.
        m_writer = std::thread([this] { feed(); });
        return true;
    }
    ~PipeMicrophone()
    {
        // The thread goes first and the module after it. The join is needed, as destroying a
        // std::thread that is still joinable ends the program. The directory with the FIFO is a
        // member, so it is removed after both.
        m_stop = true;
        if (m_writer.joinable())
            m_writer.join();
        if (!m_module.isEmpty())
            QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), m_module});
    }

private:
    void feed()
    {
        // Open for reading and writing, so that the open does not depend on a reader at the other
        // end. Non-blocking, so a full pipe can't hold the thread past a stop, and closed on exec,
        // so the child processes don't inherit it.
        const int fd = ::open(QFile::encodeName(m_fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        // 960 samples at 48000 per second are 20 ms, the same as the pause after each block.
        std::vector<float> block(960);
        quint64 n = 0;
        while (!m_stop) {
            for (float &sample : block) {
                // n runs on from block to block, so the tone has no jump where one block ends and
                // the next begins.
                const double t = double(n++) / 48000.0;
                sample = float(0.2 * std::sin(2 * M_PI * 220 * t));
            }
            // Waits 50 ms at most, so m_stop is looked at again soon even when nobody reads.
            pollfd ready{fd, POLLOUT, 0};
            // A full pipe drops the block: the source only needs to keep going.
            if (::poll(&ready, 1, 50) > 0 && ::write(fd, block.data(), block.size() * sizeof(float)) < 0)
                continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(fd);
    }

    QTemporaryDir m_dir;
    QString m_fifo;
    QString m_module;
    std::thread m_writer;
    // Set by the thread that destroys the object and read by the writer, hence atomic.
    std::atomic<bool> m_stop = false;
};

// Presses the three keys in order and releases them in reverse, so both modifiers are down for as
// long as Space is. It returns before the program has reacted; the caller has to wait for the
// effect.
void pressHotkey(Display *display)
{
    const KeySym chord[] = {XK_Control_L, XK_Alt_L, XK_space};
    for (const KeySym sym : chord)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), True, CurrentTime);
    for (int i = 2; i >= 0; --i)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, chord[i]), False, CurrentTime);
    // Xlib collects requests in a buffer. Without the flush the presses could stay there while the
    // bench waits for them.
    XFlush(display);
}

const QByteArray kBaselineQml = R"(
import QtQuick
Rectangle {
    width: 440; height: 520; color: "#ececec"
    Text { anchors.centerIn: parent; text: "Dixo" }
}
)";

// Each item is the whole text so far, not just the new word. The last one equals the final
// transcription that serve() answers with.
const QList<QByteArray> kLiveWords = {"hola", "hola mundo", "hola mundo, esto", "hola mundo, esto es una prueba"};

// The JSON is put together without escaping, so the words must not contain quotes or backslashes.
void enqueueLiveText(TestRealtimeEndpoint &realtime)
{
    for (const QByteArray &word : kLiveWords)
        realtime.enqueueText(QByteArray(R"({"type":"delta","text":")") + word + R"("})");
}

// The child process: the local test service with its answers, its address on standard output.
int serve(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestService service;
    service.setDefault(QStringLiteral("/api/transcribe"), ScriptedAnswer::json(200, R"({"text":"hola mundo, esto es una prueba"})"));
    // Different from the transcription, so the improvement changes the text in the panel.
    service.setDefault(QStringLiteral("/api/improve"), ScriptedAnswer::json(200, R"({"text":"Hola, mundo: esto es una prueba."})"));
    service.setDefault(QStringLiteral("/api/words"), ScriptedAnswer::json(200, "{}"));
    service.setDefault(QStringLiteral("/api/words/stats"), ScriptedAnswer::json(200, R"({"weekly":1,"total":1})"));
    TestRealtimeEndpoint realtime(service);
    // Every recording's stream gets the same live text.
    enqueueLiveText(realtime);
    QObject::connect(&realtime, &TestRealtimeEndpoint::sessionOpened, &realtime, [&realtime] { enqueueLiveText(realtime); });
    // The parent takes the first line as the address, so nothing else may be printed before it.
    QTextStream(stdout) << service.url().toString() << Qt::endl;
    // Ends with its parent: standard input closes.
    std::thread([] {
        // The read blocks, so it has a thread of its own beside the event loop. It returns 0 once
        // the parent closes the pipe or is gone, even if the parent crashed, and _exit then ends
        // the process without waiting for the loop.
        char byte;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
        ::_exit(0);
    }).detach();
    return app.exec();
}

// The child running serve(), ended when the bench is done.
struct ServiceProcess
{
    QProcess process;
    QByteArray url;

    bool start()
    {
        // Errors of the child show up in the bench's own error output, and standard output carries
        // the address alone.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve")});
        if (!process.waitForReadyRead(10000))
            return false;
        url = process.readLine().trimmed();
        return !url.isEmpty();
    }
    ~ServiceProcess()
    {
        // Closing the child's standard input is the signal serve() waits for. It is killed only if
        // it is still there after 3 s, and the last wait collects the ended process.
        process.closeWriteChannel();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(1000);
    }
};

// Threads with the same name are counted together, as in "name ×3", and the map puts the names in
// alphabetical order. A thread that ends between the listing and the open is left out.
QString threadNames()
{
    QMap<QString, int> counts;
    const QString tasks = QStringLiteral("/proc/self/task/");
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly))
            ++counts[QString::fromUtf8(comm.readAll().trimmed())];
    }
    QStringList names;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        names << (it.value() > 1 ? QStringLiteral("%1 ×%2").arg(it.key()).arg(it.value()) : it.key());
    return names.join(QStringLiteral(", "));
}

} // namespace

int main(int argc, char **argv)
{
    // Before the QGuiApplication, so the child doesn't connect to the display.
    if (argc > 1 && QByteArray(argv[1]) == "--serve")
        return serve(argc, argv);
    QGuiApplication app(argc, argv);
    // Text that is not a number gives 0, which becomes one dictation.
    const int dictations = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 20;
    // Before the first window, as Qt Quick settles on its renderer once. Baseline and panel then
    // use the same one.
    QuickRenderer::choose();
    QTextStream out(stdout);
    out << "| run | after | RSS MiB | threads |\n|---|---|---|---|\n";
    out << QStringLiteral("| both | start | %1 | %2 |\n").arg(rssMiB(), 0, 'f', 1).arg(threads());
    out.flush();

    {
        QTemporaryDir dir;
        QFile qml(dir.filePath(QStringLiteral("baseline.qml")));
        qml.open(QIODevice::WriteOnly);
        qml.write(kBaselineQml);
        qml.close();
        // As many rounds as there are dictations, so that growth per round can be compared.
        for (int i = 1; i <= dictations; ++i) {
            auto *view = new QQuickView;
            view->setSource(QUrl::fromLocalFile(qml.fileName()));
            view->show();
            spinUntil([view] { return view->isExposed(); }, 5000);
            spin(300);
            delete view;
            // Gives the event loop time to finish what the deletion left before the memory is
            // read.
            spin(200);
            if (i == 1 || i == 5 || i == 10 || i == dictations)
                out << QStringLiteral("| QQuickView created and deleted | %1 | %2 | %3 |\n").arg(i).arg(rssMiB(), 0, 'f', 1).arg(threads());
            out.flush();
        }
    }

    // Declared before the manager and so destroyed after it: the source is still there while the
    // recorder goes away.
    PipeMicrophone microphone;
    Display *display = XOpenDisplay(nullptr);
    // load() is not reached without a display, so no module is loaded in that case.
    if (!display || !microphone.load()) {
        QTextStream(stderr) << "needs a display and a PulseAudio server\n";
        return 1;
    }
    ServiceProcess service;
    if (!service.start()) {
        QTextStream(stderr) << "the test service did not start\n";
        return 1;
    }
    // The address is known only now, and the objects that use the service are created after this.
    qputenv("DIXO_SERVICE_URL", service.url);
    UserDefaults::remove(AuthService::emailKey);
    FakeSecureStore store;
    AuthService auth(store);
    store.write(AuthService::accessTokenKey, QStringLiteral("access-1"));
    store.write(AuthService::refreshTokenKey, QStringLiteral("refresh-1"));
    // auth was constructed before the tokens were written, so it has to read the store again.
    auth.reloadSession();

    FakeKeyMonitors keys;
    FakeSoundPlayer sounds;
    FakeMicrophonePermission mic;
    FakeAccessibilityTrust trust;
    FakeActiveWindow windows;
    QTemporaryDir recordings;
    // Starts from the real environment; what is not replaced below stays as system() sets it. The
    // fakes are passed as pointers, so they are declared before the manager and outlive it.
    DictationEnvironment env = DictationEnvironment::system();
    env.auth = &auth;
    env.keyMonitors = &keys;
    env.sounds = &sounds;
    env.microphone = &mic;
    env.accessibility = &trust;
    env.windows = &windows;
    env.makeRecorder = [&] {
        return std::make_unique<AudioRecorder>(AudioCapture::createSystem(), recordings.filePath(QStringLiteral("dixo_recording.wav")));
    };
    env.makeRealtime = [&] { return std::make_unique<RealtimeTranscriptionService>(auth); };
    // Reports the text as copied without doing anything, so no other window receives it.
    env.inject = [](QString, std::optional<WindowId>) -> QCoro::Task<TextInjector::Result> {
        co_return TextInjector::Result::copied;
    };
    DictationManager manager(std::move(env));
    spin(500);

    for (int i = 1; i <= dictations; ++i) {
        pressHotkey(display);
        // The 2 s are counted from when recording has really begun, not from the key press. On
        // failure main returns instead of exiting, so the destructors still end the service and
        // unload the module.
        if (!spinUntil([&] { return manager.state().is(DictationState::Kind::recording); }, 5000)) {
            QTextStream(stderr) << "dictation " << i << " did not start: " << manager.stateText() << "\n";
            return 1;
        }
        spin(2000);
        pressHotkey(display);
        TranscriptionPanelController *panel = manager.panelController();
        // Waits for the improvement to be in use and the sparkles to be gone. Without a panel the
        // condition stays false and the wait runs out, so the panel is used below only when it
        // exists.
        const bool revealed = spinUntil([&] {
            return panel && panel->viewModel()->magicUsed() && !panel->viewModel()->showSparkles();
        }, 15000);
        if (!revealed) {
            QTextStream(stderr) << "dictation " << i << " was not improved\n";
            return 1;
        }
        spin(800);
        panel->close();
        // Closing goes on in the event loop, so the reading waits for it.
        spin(1500);
        // With the default of 20 there are rows after 1, 5, 10 and 20; a run of five or fewer
        // prints each one.
        if (i == 1 || i == 5 || i == 10 || i == dictations || dictations <= 5)
            out << QStringLiteral("| dictation through the hot key | %1 | %2 | %3 |\n").arg(i).arg(rssMiB(), 0, 'f', 1).arg(threads());
        out.flush();
    }
    // Idle as the tray program is between dictations: what stays is what the user pays for.
    spin(35000);
    out << QStringLiteral("| idle 35 s after the last dictation | %1 | %2 | %3 |\n").arg(dictations).arg(rssMiB(), 0, 'f', 1).arg(threads());
    out << "threads: " << threadNames() << "\n";
    out.flush();
    XCloseDisplay(display);
    return 0;
}
