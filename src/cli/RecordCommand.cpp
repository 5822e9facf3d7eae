#include "audio/AudioRecorder.h"
#include "cli/CliCommand.h"
#include "common/Error.h"
#include "dictation/DictationSession.h"
#include "dictation/ProviderSelection.h"
#include "history/HistoryStore.h"
#include "service/AuthService.h"
#include "transcription/RealtimeTranscriptionService.h"
#include "transcription/TranscriptionProvider.h"

#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace dixo::cli {

namespace {

// Ctrl+C reaches the event loop through a pipe: the handler itself may only write(2).
int g_interruptPipe[2] = {-1, -1};

void onInterrupt(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(g_interruptPipe[1], &byte, 1);
    errno = saved;
}

struct Options
{
    quint32 device = 0;
    std::optional<double> seconds;
};

std::optional<Options> parse(const QStringList &args, QString *reason)
{
    Options options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if ((arg == u"--device" || arg == u"--seconds") && i + 1 < args.size()) {
            bool ok = false;
            const QString value = args[++i];
            if (arg == u"--device") {
                options.device = value.toUInt(&ok);
                if (!ok || options.device == 0) {
                    *reason = QStringLiteral("--device takes a device id from \"dixo devices\"");
                    return std::nullopt;
                }
            } else {
                const double seconds = value.toDouble(&ok);
                if (!ok || !(seconds > 0) || seconds > 24 * 3600) {
                    *reason = QStringLiteral("--seconds takes a positive number of seconds");
                    return std::nullopt;
                }
                options.seconds = seconds;
            }
            continue;
        }
        *reason = QStringLiteral("usage: dixo record [--device ID] [--seconds N]");
        return std::nullopt;
    }
    return options;
}

// Shows the live text on standard error as it grows.
class LiveText
{
public:
    void update(const QString &text)
    {
        QTextStream err(stderr);
        if (text.startsWith(m_shown)) {
            err << QStringView(text).mid(m_shown.size());
        } else {
            err << '\n' << text;
        }
        err.flush();
        m_shown = text;
    }
    void end()
    {
        if (!m_shown.isEmpty())
            QTextStream(stderr) << '\n';
    }
    const QString &text() const { return m_shown; }

private:
    QString m_shown;
};

} // namespace

QCoro::Task<int> runRecord(QStringList args)
{
    QString reason;
    const std::optional<Options> options = parse(args, &reason);
    if (!options)
        co_return usageError(reason);

    AuthService &auth = AuthService::shared();
    const ProviderChoice choice = chooseProvider(auth);
    if (!choice.provider)
        co_return failure(choice.unavailable);

    AudioRecorder recorder;
    RealtimeTranscriptionService realtime(auth);
    DictationSession session(recorder, &realtime);
    LiveText live;
    session.onLiveText = [&](const QString &text) { live.update(text); };
    const bool streaming = choice.engine == u"dixo";
    try {
        session.start(options->device, streaming);
    } catch (const Error &error) {
        co_return failure(error.description());
    }

    // One timer ends the recording: the time limit, Enter, or the first Ctrl+C.
    QTimer stop;
    stop.setSingleShot(true);
    if (options->seconds)
        stop.start(std::chrono::milliseconds(qint64(*options->seconds * 1000)));

    std::unique_ptr<QSocketNotifier> enter;
    if (::isatty(STDIN_FILENO) == 1 || ::lseek(STDIN_FILENO, 0, SEEK_CUR) < 0) {
        enter = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(enter.get(), &QSocketNotifier::activated, &stop, [&] {
            char bytes[256];
            const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
            if (got <= 0) {
                enter->setEnabled(false);   // end of input: only the other ways remain
            } else if (memchr(bytes, '\n', size_t(got))) {
                stop.start(0);
            }
        });
    }

    int interrupts = 0;
    std::unique_ptr<QSocketNotifier> interrupt;
    if (::pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        interrupt = std::make_unique<QSocketNotifier>(g_interruptPipe[0], QSocketNotifier::Read);
        QObject::connect(interrupt.get(), &QSocketNotifier::activated, &stop, [&] {
            char byte;
            while (::read(g_interruptPipe[0], &byte, 1) == 1) {
                if (++interrupts >= 2) {
                    QTextStream(stderr) << "\nCancelado.\n";
                    std::_Exit(130);
                }
                stop.start(0);
            }
        });
        struct sigaction action{};
        action.sa_handler = &onInterrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
    }

    printErr(options->seconds ? QStringLiteral("Grabando… (Enter o Ctrl+C para terminar antes)")
                              : QStringLiteral("Grabando… (Enter o Ctrl+C para terminar)"));
    co_await qCoro(&stop, &QTimer::timeout);

    const std::optional<QString> file = session.stop();
    live.end();
    const QString liveText = live.text();

    QString text = liveText;
    std::optional<QString> problem;
    if (file) {
        printErr(QStringLiteral("Transcribiendo…"));
        const FinalTranscription outcome = co_await DictationSession::transcribe(choice.provider, *file, liveText);
        text = outcome.text;
        problem = outcome.failure;
    } else {
        problem = QStringLiteral("No se grabó ningún sonido.");
    }

    if (interrupt) {
        ::signal(SIGINT, SIG_DFL);
        interrupt.reset();
        ::close(g_interruptPipe[0]);
        ::close(g_interruptPipe[1]);
    }

    if (problem)
        printErr(*problem);
    if (!text.trimmed().isEmpty()) {
        printOut(text);
        HistoryEntry entry;
        entry.time = QDateTime::currentDateTime();
        entry.duration = session.durationSeconds();
        entry.engine = choice.engine;
        entry.transcription = text;
        entry.outcome = QStringLiteral("printed");
        HistoryStore history;
        history.add(std::move(entry));
    }   // the live text, when the final transcription failed
    co_return problem ? kExitFailure : kExitOk;
}

} // namespace dixo::cli
