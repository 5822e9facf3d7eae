// Stop → final text of a batch transcription (the provider's upload and answer) for a short
// and a ten-minute WAV, next to curl uploading the same file to the same server in the same
// run; then the peak RSS of `dixo transcribe` against a normal answer, an endless body and a
// body that arrives at 1 byte/s. The server is the test service, in a child process.
#include "support/TaskRunner.h"
#include "support/TestService.h"
#include "transcription/MistralProvider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

using namespace dixo;
using namespace dixo::test;

namespace {

// Runs in the child started with --serve. The path prefix selects the behaviour: a client given
// the plain address gets a normal answer, one given the address plus /endless or /slow gets the
// difficult bodies.
int serve()
{
    TestService service;
    service.setDefault(QStringLiteral("/v1/audio/transcriptions"), ScriptedAnswer::json(200, "{\"text\":\"hola\"}"));
    service.setDefault(QStringLiteral("/endless/v1/audio/transcriptions"),
                       ScriptedAnswer::with(ScriptedAnswer::Behaviour::EndlessChunked));
    ScriptedAnswer slow = ScriptedAnswer::with(ScriptedAnswer::Behaviour::Trickle);
    slow.trickleInterval = std::chrono::milliseconds(1000);
    service.setDefault(QStringLiteral("/slow/v1/audio/transcriptions"), slow);
    // The address line doubles as the ready signal main() waits for. Standard output is a pipe
    // here and therefore buffered, so without the flush the line would stay in this process while
    // exec() runs.
    std::printf("%s\n", qPrintable(service.url().toString()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Writes a file of exactly `bytes` bytes, provided that is at least the 16 of the header. Only the
// start resembles a WAV; the rest is filler, since the bench needs the size and not the sound. For
// 640 KiB, 655344 bytes remain after the header and go out in one partial block; 115 MiB takes 115
// writes, the last one 16 bytes short.
QString writeWav(const QString &path, qint64 bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray header("RIFF....WAVEfmt ");
    file.write(header);
    const QByteArray block(1 << 20, '\x01');
    qint64 left = bytes - header.size();
    while (left > 0) {
        const qint64 n = std::min<qint64>(left, block.size());
        file.write(block.constData(), n);
        left -= n;
    }
    return path;
}

// Takes a copy, so sorting leaves the caller's samples in order. The list must not be empty, which
// main() ensures with at least one round. An even count yields the upper middle value: 1, 2, 3, 4
// gives 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Uses curl's own total time, which leaves out starting the process. The answer body goes to
// /dev/null, so standard output holds nothing but that number.
double curlSeconds(const QString &url, const QString &wav)
{
    QProcess curl;
    // "Expect:" off: the test service does not answer 100-continue, and curl would wait 1 s.
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-H"), QStringLiteral("Expect:"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                        QStringLiteral("-w"), QStringLiteral("%{time_total}"), QStringLiteral("-F"),
                                        QStringLiteral("model=voxtral-mini-latest"), QStringLiteral("-F"),
                                        QStringLiteral("file=@") + wav + QStringLiteral(";filename=audio.wav;type=audio/wav"),
                                        url + QStringLiteral("/v1/audio/transcriptions")});
    curl.waitForFinished(600000);
    return curl.readAllStandardOutput().toDouble();
}

// The clock starts after the provider is built and stops when its task has finished. A failure
// still returns the elapsed time, so a message on stderr means that the row does not describe a
// successful transcription.
double dixoSeconds(const QString &url, const QString &wav)
{
    QUrl endpoint(url + QStringLiteral("/v1/audio/transcriptions"));
    MistralProvider provider(QStringLiteral("bench-key"), QStringLiteral("voxtral-mini-latest"), endpoint);
    QElapsedTimer clock;
    clock.start();
    const auto outcome = run(provider.transcribe(wav));
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (!outcome.value)
        std::fprintf(stderr, "transcribe failed: %s\n", qPrintable(outcome.error.value_or(QString())));
    return seconds;
}

struct ChildRun
{
    long peakKiB = 0;
    double seconds = 0;
    // Stays -1 if the program could not be started, and is also -1 if a signal ended it; in the
    // latter case the time and peak are filled in.
    int exitCode = -1;
};

// Spawns the program directly instead of through QProcess because wait4 reports the resource use
// of this one child. Totals over all children would mix in the server and curl.
ChildRun runDixo(const QString &mistralBase, const QString &wav, const QString &logFile)
{
    QByteArray base = "DIXO_MISTRAL_URL=" + mistralBase.toUtf8();
    std::vector<QByteArray> env;
    for (char **e = environ; *e; ++e) {
        // Inherited values are dropped before the bench's own are added, since with a name present
        // twice it would be unclear which one the program reads.
        if (!QByteArray(*e).startsWith("DIXO_MISTRAL_URL=") && !QByteArray(*e).startsWith("MISTRAL_API_KEY=")
            && !QByteArray(*e).startsWith("DIXO_SERVICE_URL=") && !QByteArray(*e).startsWith("DIXO_LOG_FILE="))
            env.emplace_back(*e);
    }
    env.push_back(base);
    env.push_back("DIXO_LOG_FILE=" + logFile.toLocal8Bit());
    env.push_back("MISTRAL_API_KEY=bench-key");
    env.push_back("DIXO_SERVICE_URL=http://127.0.0.1:9");   // signed out: the Mistral path
    std::vector<char *> envp;
    // These pointers lead into the buffers held by `env`, so the loop must go by reference and
    // `env` must not change from here until the spawn.
    for (auto &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    QByteArray binary(DIXO_BINARY), command("transcribe"), file = wav.toLocal8Bit();
    char *argv[] = {binary.data(), command.data(), file.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The program's output is discarded so that it cannot land in the middle of the Markdown table
    // on this process's standard output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    ChildRun result;
    if (posix_spawn(&pid, binary.constData(), &actions, nullptr, argv, envp.data()) != 0)
        return result;
    int status = 0;
    struct rusage usage {};
    // The server runs in another process: this process may block here.
    ::wait4(pid, &status, 0, &usage);
    posix_spawn_file_actions_destroy(&actions);
    result.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    // Linux gives ru_maxrss in KiB; main() divides by 1024 to print MiB.
    result.peakKiB = usage.ru_maxrss;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The same executable plays both roles, so this check comes before the first argument is read
    // as a number of rounds.
    if (app.arguments().contains(QStringLiteral("--serve")))
        return serve();
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;

    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve")});
    if (!server.waitForReadyRead(10000))
        return 1;
    const QString url = QString::fromUtf8(server.readLine()).trimmed();

    QTemporaryDir dir;
    const QString small = writeWav(dir.filePath(QStringLiteral("short.wav")), 640 * 1024);
    const QString large = writeWav(dir.filePath(QStringLiteral("ten-minutes.wav")), qint64(115) * 1024 * 1024);
    QTextStream out(stdout);

    out << "Stop -> final text (median of " << rounds << ", ms)\n\n";
    out << "| WAV | Dixo provider | curl | Dixo / curl |\n|---|---|---|---|\n";
    for (const auto &[name, wav] : {std::pair{QStringLiteral("0.64 MB"), small}, std::pair{QStringLiteral("115 MB"), large}}) {
        std::vector<double> ours, theirs;
        dixoSeconds(url, wav);   // warm-up: page cache, first connection
        curlSeconds(url, wav);
        // The two clients take turns, so a slow spell of the machine affects both series and
        // distorts their ratio less.
        for (int i = 0; i < rounds; ++i) {
            ours.push_back(dixoSeconds(url, wav) * 1000);
            theirs.push_back(curlSeconds(url, wav) * 1000);
        }
        out << "| " << name << " | " << QString::number(median(ours), 'f', 1) << " | "
            << QString::number(median(theirs), 'f', 1) << " | " << QString::number(median(ours) / median(theirs), 'f', 2)
            << " |\n";
        out.flush();
    }

    out << "\nPeak RSS of `dixo transcribe` (size cap of an answer: 16 MiB)\n\n| Answer | WAV | Peak RSS (MiB) | Time (s) | Exit |\n|---|---|---|---|---|\n";
    struct Case
    {
        const char *name;
        const char *prefix;
        bool large;
    };
    // The normal answer is run with both files to show whether peak memory grows with the upload.
    // The difficult bodies use the short file, so the upload adds little to what the answer costs.
    for (const Case &c : {Case{"normal answer", "", false}, Case{"normal answer", "", true},
                          Case{"endless chunked body", "/endless", false}, Case{"1 byte/s body", "/slow", false}}) {
        const char *name = c.name;
        const ChildRun child = runDixo(url + QString::fromLatin1(c.prefix), c.large ? large : small,
                                       dir.filePath(QStringLiteral("dixo.log")));
        out << "| " << name << " | " << (c.large ? "115 MB" : "0.64 MB");
        out << " | " << QString::number(double(child.peakKiB) / 1024.0, 'f', 1) << " | "
            << QString::number(child.seconds, 'f', 2) << " | " << child.exitCode << " |\n";
        out.flush();
    }
    // The server's event loop has no end of its own, so it is killed, then waited for so that it
    // is gone before its QProcess is destroyed.
    server.kill();
    server.waitForFinished();
    return 0;
}
