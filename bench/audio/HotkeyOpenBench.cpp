// bench_hotkey_open: from the hot key's action to the moment the sound server has our capture
// stream (its source-output), next to `parecord` from exec to the same moment, in one run.
// Three flows for Dixo: the first dictation of the run, the normal flow (the panel is closed
// after each dictation and made again), and the panel kept open. Also counts the sound-server
// connections the process holds while recording.
//
// Needs a display (Xvfb will do) and a PulseAudio server; run it as
//   scripts/with-test-services.sh build/dev/bench/audio/bench_hotkey_open [ROUNDS]

#include "dictation/DictationManager.h"
#include "dictation/HotkeyService.h"
#include "panel/TranscriptionPanelController.h"
#include "platform/linux/PulseConnection.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dixo;
using Clock = std::chrono::steady_clock;

namespace {

// A connection of the bench's own that notes when a new source-output appears.
class SourceOutputWatch
{
public:
    SourceOutputWatch()
    {
        PulseConnection::Lock lock(m_connection);
        pa_context_set_subscribe_callback(m_connection.context(), &SourceOutputWatch::event, this);
        m_connection.await(pa_context_subscribe(m_connection.context(), PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT,
                                                &SourceOutputWatch::done, this));
    }
    ~SourceOutputWatch()
    {
        PulseConnection::Lock lock(m_connection);
        pa_context_set_subscribe_callback(m_connection.context(), nullptr, nullptr);
    }
    quint64 count() const { return m_count; }
    Clock::time_point last() const { return Clock::time_point(Clock::duration(m_last.load())); }

    // Waits (running the event loop) for a source-output after `before` had been seen.
    bool waitForNew(quint64 before, int timeoutMs = 5000) const
    {
        QDeadlineTimer deadline(timeoutMs);
        while (m_count.load() == before && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        return m_count.load() != before;
    }

private:
    static void event(pa_context *, pa_subscription_event_type_t type, uint32_t, void *self)
    {
        auto *watch = static_cast<SourceOutputWatch *>(self);
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW) {
            watch->m_last = Clock::now().time_since_epoch().count();
            ++watch->m_count;
        }
    }
    static void done(pa_context *, int, void *self)
    {
        pa_threaded_mainloop_signal(static_cast<SourceOutputWatch *>(self)->m_connection.mainloop(), 0);
    }

    PulseConnection m_connection;
    std::atomic<quint64> m_count = 0;
    std::atomic<Clock::rep> m_last = 0;
};

QString pactl(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), args);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Sound-server clients whose process is this one, with their names.
int ownConnections(QStringList *names)
{
    const QString pid = QStringLiteral("application.process.id = \"%1\"").arg(QCoreApplication::applicationPid());
    int count = 0;
    for (const QString &client : pactl({QStringLiteral("list"), QStringLiteral("clients")}).split(QStringLiteral("Client #"))) {
        if (!client.contains(pid))
            continue;
        ++count;
        const qsizetype at = client.indexOf(QStringLiteral("application.name = \""));
        if (at >= 0)
            *names << client.mid(at + 20).section(u'"', 0, 0);
    }
    return count;
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Stats
{
    std::vector<double> values;
    void print(const char *what) const
    {
        if (values.empty()) {
            std::printf("%-44s %8s\n", what, "—");
            return;
        }
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        std::printf("%-44s %8.2f %8.2f %8.2f %6zu\n", what, sorted[sorted.size() / 2], sorted.front(), sorted.back(),
                    sorted.size());
    }
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;

    QTemporaryDir dir;
    // A microphone of the bench's own, fed with silence as fast as it takes it.
    const QString fifo = dir.filePath(QStringLiteral("mic.fifo"));
    const QString source = QStringLiteral("dixo_bench_mic_%1").arg(QCoreApplication::applicationPid());
    const QString module = pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                                  QStringLiteral("source_name=") + source, QStringLiteral("file=") + fifo,
                                  QStringLiteral("format=float32le"), QStringLiteral("rate=48000"),
                                  QStringLiteral("channels=1")});
    if (module.isEmpty()) {
        std::fprintf(stderr, "no PulseAudio server (run through scripts/with-test-services.sh)\n");
        return 1;
    }
    pactl({QStringLiteral("set-default-source"), source});
    std::atomic<bool> feeding = true;
    std::thread feeder([&] {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
        std::vector<float> silence(480);
        while (fd >= 0 && feeding) {
            if (::write(fd, silence.data(), silence.size() * sizeof(float)) < 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd >= 0)
            ::close(fd);
    });

    // A provider that needs no account; the final transcription then fails fast, unseen.
    qputenv("MISTRAL_API_KEY", "bench");
    qputenv("DIXO_MISTRAL_URL", "http://127.0.0.1:9");
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

    SourceOutputWatch watch;
    Stats first, normal, panelOpen, parecord;
    int connectionsWhileRecording = -1;
    QStringList clientNames;
    {
        DictationManager manager;
        const auto dictate = [&](Stats &into, bool closePanel) {
            const quint64 before = watch.count();
            const Clock::time_point pressed = Clock::now();
            _hotkeyAction();
            if (!watch.waitForNew(before))
                return;
            into.values.push_back(ms(watch.last() - pressed));
            QCoreApplication::processEvents();
            if (connectionsWhileRecording < 0)
                connectionsWhileRecording = ownConnections(&clientNames);
            _hotkeyAction();   // stop
            QDeadlineTimer settle(300);
            while (!settle.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (closePanel && manager.panelController())
                manager.panelController()->close();
            QDeadlineTimer closed(200);
            while (!closed.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        };
        dictate(first, true);
        for (int i = 0; i < rounds; ++i)
            dictate(normal, true);
        for (int i = 0; i < rounds; ++i)
            dictate(panelOpen, false);
    }
    for (int i = 0; i < rounds; ++i) {
        const quint64 before = watch.count();
        QProcess recorder;
        const Clock::time_point started = Clock::now();
        recorder.start(QStringLiteral("parecord"),
                       {QStringLiteral("--raw"), QStringLiteral("--device=") + source, QStringLiteral("/dev/null")});
        if (watch.waitForNew(before))
            parecord.values.push_back(ms(watch.last() - started));
        recorder.terminate();
        recorder.waitForFinished(5000);
    }
    feeding = false;
    pactl({QStringLiteral("unload-module"), module});
    feeder.join();

    std::printf("Hot key → capture stream open at the sound server, ms (median, min, max, runs)\n");
    first.print("dixo: first dictation of the run");
    normal.print("dixo: panel closed after each dictation");
    panelOpen.print("dixo: panel kept open");
    parecord.print("parecord: exec → stream open");
    // The bench's own watch is one of the process's clients; libcanberra's sound player keeps one
    // of its own for the start and stop sounds.
    std::printf("sound-server connections of Dixo while recording: %d (its own watch not counted); clients: %s\n",
                connectionsWhileRecording - 1, qPrintable(clientNames.join(QStringLiteral(", "))));
    std::fflush(stdout);
    return 0;
}
