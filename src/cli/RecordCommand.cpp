/*
 * Records from the microphone until something stops it, then prints the final text and adds it to
 * the history. Every normal way to stop goes through one single-shot timer, on which the coroutine
 * waits, so the steps after the wait run once and in one place. While recording, live text goes to
 * standard error, leaving standard output for the result. That live text is also kept as the
 * starting value of the result and is handed to the final transcription.
 */
#include "audio/AudioRecorder.h"
#include "cli/CliCommand.h"
#include "common/Error.h"
#include "common/UnixSignalBridge.h"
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

struct Options
{
    // 0 means that no --device was given; parse() refuses a typed 0, so the two cannot be
    // confused.
    quint32 device = 0;
    std::optional<double> seconds;
};

// Returns nullopt with the reason filled in at the first bad argument; on success the reason is
// left untouched.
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
                // Written as !(seconds > 0) so that NaN is refused too, since any comparison with
                // it is false. The limit of one day gives at most 86400000 ms, which fits the
                // timer's int interval.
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
    // Writes only the new tail when the text extends what is shown: after "hola", "hola mundo"
    // adds " mundo". A text that changes earlier words cannot be appended to, so it is printed
    // whole on a new line.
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
        // Closes the unfinished live line so the next message starts on its own; with nothing
        // shown there is no line to close.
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
    // One timer ends the recording: the time limit, Enter, a signal, or a fault of the capture.
    QTimer stop;
    stop.setSingleShot(true);
    std::optional<QString> captureFailure;
    session.onCaptureFailed = [&](const QString &message) {
        captureFailure = message;
        // Restarting the timer with 0 replaces a time limit still pending, and the timeout is
        // delivered by the event loop, not from inside this callback.
        stop.start(0);
    };
    const bool streaming = choice.engine == u"dixo";
    try {
        session.start(options->device, streaming);
    } catch (const Error &error) {
        co_return failure(error.description());
    }

    // Without --seconds the timer stays idle until one of the other causes starts it. A value of
    // 1.5 gives 1500 ms.
    if (options->seconds)
        stop.start(std::chrono::milliseconds(qint64(*options->seconds * 1000)));

    std::unique_ptr<QSocketNotifier> enter;
    // Watches a terminal, or input that cannot seek, such as a pipe. A regular file is always
    // ready to read, so waiting for Enter on it would mean nothing.
    if (::isatty(STDIN_FILENO) == 1 || ::lseek(STDIN_FILENO, 0, SEEK_CUR) < 0) {
        enter = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(enter.get(), &QSocketNotifier::activated, &stop, [&] {
            char bytes[256];
            const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
            if (got <= 0) {
                // At end of input the descriptor stays readable, so an enabled notifier would fire
                // again and again.
                enter->setEnabled(false);   // end of input: only the other ways remain
            } else if (memchr(bytes, '\n', size_t(got))) {
                stop.start(0);
            }
        });
    }

    // Ctrl+C ends the recording and transcribes it; a second one cancels. Logout or shutdown
    // (SIGTERM, SIGHUP) end it at once: the file is completed and the live text printed.
    int interrupts = 0;
    // 0 until SIGTERM or SIGHUP arrives; then the signal number, which sets the exit code by shell
    // custom: 128 + 15 = 143 for SIGTERM.
    int terminatedBy = 0;
    UnixSignalBridge unixSignals({SIGINT, SIGTERM, SIGHUP});
    QObject::connect(&unixSignals, &UnixSignalBridge::received, &stop, [&](int number) {
        if (number != SIGINT) {
            terminatedBy = number;
        } else if (++interrupts >= 2) {
            QTextStream(stderr) << "\nCancelado.\n";
            // Leaves at once, without running destructors. The handler stays connected during the
            // final transcription, so a second Ctrl+C also cancels there; 130 is 128 + 2, the
            // number of SIGINT.
            std::_Exit(130);
        }
        stop.start(0);
    });

    printErr(options->seconds ? QStringLiteral("Grabando… (Enter o Ctrl+C para terminar antes)")
                              : QStringLiteral("Grabando… (Enter o Ctrl+C para terminar)"));
    co_await qCoro(&stop, &QTimer::timeout);

    // Must come before the transcription, which reads the file this call returns; no value means
    // there is no file to transcribe.
    const std::optional<QString> file = session.stop();
    live.end();
    const QString liveText = live.text();
    if (captureFailure)
        printErr(*captureFailure);
    if (terminatedBy != 0) {
        printErr(QStringLiteral("Grabación interrumpida: el archivo queda completo, sin transcripción final."));
        if (!liveText.trimmed().isEmpty())
            printOut(liveText);
        co_return 128 + terminatedBy;
    }

    QString text = liveText;
    std::optional<QString> problem;
    if (file) {
        printErr(QStringLiteral("Transcribiendo…"));
        const FinalTranscription outcome
            = co_await DictationSession::transcribe(choice.provider, *file, liveText, session.wasCut());
        text = outcome.text;
        problem = outcome.failure;
    } else if (!captureFailure) {
        // Said only when the capture reported no fault, since that fault already explains the
        // missing file.
        problem = QStringLiteral("No se grabó ningún sonido.");
    }
    if (captureFailure && !problem)
        problem = captureFailure;   // said already; the exit status tells it too

    if (problem && problem != captureFailure)
        printErr(*problem);
    // Runs even when there is a problem, so whatever text was obtained is printed and kept.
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
    // A problem gives exit code 1 even if text was printed, so a script can tell a partial result
    // from a full one.
    co_return problem ? kExitFailure : kExitOk;
}

} // namespace dixo::cli
