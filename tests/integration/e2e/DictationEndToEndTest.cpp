/*
 * Drives the real dictation program through its hot key, panel, tray icon and history on a private
 * X display, and checks what reaches another program's text field. Sound comes from a PulseAudio
 * daemon fed by a thread, while the HTTP and realtime endpoints live in this process and answer
 * only as its event loop turns, so waits are written to keep it turning. Progress is read from
 * outside: log lines, windows found by xdotool, pixels, recorded requests. initTestCase builds
 * display, keyring, microphone and service in that order, and the second test relies on the tray
 * and history the first one leaves.
 */
#include "PrivateKeyring.h"

#include "support/Json.h"
#include "support/LogFile.h"
#include "support/OpenAICompatibleEndpoints.h"
#include "support/PasteTarget.h"
#include "support/PrivateDisplay.h"
#include "support/TestRealtimeEndpoint.h"
#include "support/TestService.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None

using namespace dixo::test;

namespace {

const QString kEmail = QStringLiteral("ana@example.com");
const QString kPassword = QStringLiteral("e2e-Pa55word");
// The two texts have the same six words and differ only in punctuation, so an assertion on either
// one shows whether the transcription or the improvement arrived at that point.
const QString kFinalText = QStringLiteral("Hola mundo, esto es una prueba.");
const QString kImprovedText = QStringLiteral("Hola, mundo: esto es una prueba.");

struct Run
{
    // Stays -1 for a command that did not start, timed out or crashed, so a comparison with 0
    // fails in each of those cases.
    int exitCode = -1;
    QString out;
};

// Runs a short command without blocking this process's event loop (the service lives here).
Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env = {},
        const QByteArray &input = {})
{
    QProcess process;
    // An empty environment means "inherit this process's", not "start with no variables".
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    // The spy is connected before the start, and its wait() runs an event loop.
    // QProcess::waitForFinished() would block instead, and a child that calls the test service
    // would then wait for an answer that cannot come.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return {};
    process.write(input);
    // Gives the child end-of-file once the input is written; a command that reads standard input
    // to its end would hang until the timeout without it.
    process.closeWriteChannel();
    if (!finished.wait(20000)) {
        process.kill();
        process.waitForFinished(2000);
        return {};
    }
    // exitCode() means something only after a normal exit, so a crash is turned into -1 here.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

// Window ids, one string per match. `how` is the xdotool search option (--class or --name) and
// `pattern` a regular expression. No match and a failed command both give an empty list, which
// lets callers simply poll until the size is right.
QStringList visibleWindows(const QString &how, const QString &pattern)
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), how, pattern})
        .out.split(u'\n', Qt::SkipEmptyParts);
}

// Where a window is on the screen. (xdotool's own answer is off by the frame under a
// reparenting window manager.)
QRect geometry(const QString &window)
{
    // A null name makes Xlib use the DISPLAY variable. Each call opens and closes a connection of
    // its own, so no X state is carried from one poll to the next.
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    const Window id = window.toULong();
    XWindowAttributes attributes{};
    int x = 0;
    int y = 0;
    Window child = 0;
    QRect rect;
    // The window's own corner (0,0) is translated to root coordinates, because the x and y in the
    // attributes are relative to the parent, which may be a window manager's frame. If either call
    // fails the rectangle stays null.
    if (XGetWindowAttributes(display, id, &attributes)
        && XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        rect = QRect(x, y, attributes.width, attributes.height);
    XCloseDisplay(display);
    return rect;
}

// How far to the right the panel's text area shows text in the primary colour (the
// "Escuchando..." placeholder is lighter); -1 when none.
int textExtent(const QString &panel)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
    // The strip covers rows 120 to 319 and the full 440 pixels of the panel's width. XGetImage
    // needs it to lie inside the window, so these numbers must follow the panel's size.
    constexpr int kTop = 120;
    constexpr int kHeight = 200;
    int extent = -1;
    if (XImage *image = XGetImage(display, panel.toULong(), 0, kTop, 440, kHeight, AllPlanes, ZPixmap)) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < 440; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                // Dark means each of the three colour bytes is below 80: 0x303030 (48 each)
                // counts, 0x909090 (144 each) does not. The shifts expect red in bits 16 to 23,
                // green in 8 to 15 and blue in 0 to 7. An all-black panel therefore gives 439, the
                // last column, not -1.
                if (((pixel >> 16) & 0xff) < 80 && ((pixel >> 8) & 0xff) < 80 && (pixel & 0xff) < 80)
                    extent = std::max(extent, x);
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return extent;
}

// Moves and clicks in a single xdotool call, in screen coordinates; button 1 is the left one and 3
// the right one. True says only that xdotool succeeded, so callers still have to watch for the
// effect.
bool click(const QPoint &point, int button = 1)
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(point.x()),
                                           QString::number(point.y()), QStringLiteral("click"), QString::number(button)})
               .exitCode == 0;
}

// The lines of the log that start with one of the prefixes, in the order they were written.
QStringList linesStartingWith(const QStringList &prefixes)
{
    QStringList found;
    for (const QString &line : LogFile::lines()) {
        for (const QString &prefix : prefixes) {
            if (line.startsWith(prefix)) {
                // Stores the prefix and not the line, so variable endings drop out and the result
                // can be compared with the list of prefixes itself. The break counts a line once,
                // for the first prefix that fits; a line logged twice still appears twice.
                found << prefix;
                break;
            }
        }
    }
    return found;
}

// Looks through the whole log, so a line from an earlier run of the program would satisfy it too.
// That is why each test clears the log before it starts the program.
bool logHas(const QString &prefix)
{
    const QStringList lines = LogFile::lines();
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(prefix); });
}

// The X clipboard as another program reads it.
QString clipboardText()
{
    return run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}).out;
}

// Owns the X clipboard with a text until another program takes it (xclip in the foreground).
class ClipboardOwner
{
public:
    ~ClipboardOwner()
    {
        // xclip ends by itself once another program takes the clipboard, so there may be nothing
        // left to kill.
        if (m_xclip.state() != QProcess::NotRunning) {
            m_xclip.kill();
            m_xclip.waitForFinished(2000);
        }
    }
    // With -quiet xclip stays in the foreground; otherwise it would fork, and m_xclip would no
    // longer be the process that holds the clipboard.
    bool start(const QByteArray &text)
    {
        m_xclip.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                QStringLiteral("-i")});
        if (!m_xclip.waitForStarted(5000))
            return false;
        m_xclip.write(text);
        m_xclip.closeWriteChannel();
        QDeadlineTimer deadline(5000);
        // A started xclip does not own the selection yet. Reading the text back through a second
        // xclip proves that it does, so true means other programs already see this text.
        while (clipboardText() != QString::fromUtf8(text)) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(50);
        }
        return true;
    }

private:
    QProcess m_xclip;
};

} // namespace

// A microphone for the whole test: a sound server of the test's own whose only input is a
// pipe source, fed in real time from a thread. A pipe source with no writer blocks its
// readers, so the writer runs from before the program starts until after it has quit.
class PipeMicrophone
{
public:
    explicit PipeMicrophone(const QString &dir) : m_dir(dir) {}
    // Runs after an explicit stop() as well, which is harmless: the thread is no longer joinable,
    // the descriptor is -1 and the daemon is not running.
    ~PipeMicrophone() { stop(); }

    // The socket's path is set in start(), so the address is of use only after that call.
    QString server() const { return QStringLiteral("unix:") + m_socket; }
    QString error() const { return m_error; }

    // Brings up the daemon, waits until it answers, makes the pipe source the default, opens the
    // FIFO and only then starts the writer; each step needs the one before. On false, error() says
    // which step failed, and the destructor ends a daemon that did start.
    bool start()
    {
        const QString runtime = QDir(m_dir).filePath(QStringLiteral("pulse-runtime"));
        QDir().mkpath(runtime);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        m_socket = QDir(m_dir).filePath(QStringLiteral("pulse.socket"));
        m_fifo = QDir(m_dir).filePath(QStringLiteral("mic.fifo"));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Runtime directory and home are moved into the test's directory so the daemon shares no
        // state with the user's own PulseAudio. An inherited PULSE_SERVER would point at some
        // other server, so it goes too.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("HOME"), m_dir);
        env.remove(QStringLiteral("PULSE_SERVER"));
        m_daemon.setProcessEnvironment(env);
        m_daemon.setStandardOutputFile(QProcess::nullDevice());
        m_daemon.setStandardErrorFile(QDir(m_dir).filePath(QStringLiteral("pulseaudio.log")));
        // -n skips the default configuration, so the modules given with -L are the only ones
        // loaded. Without daemonizing, the server stays a direct child that stop() can terminate,
        // and an idle time of -1 keeps it alive while no client is connected. The source's format,
        // rate and channel count must match what feed() writes.
        m_daemon.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--disallow-exit"), QStringLiteral("--use-pid-file=no"),
                        QStringLiteral("--disable-shm"), QStringLiteral("-L"),
                        QStringLiteral("module-native-protocol-unix socket=") + m_socket, QStringLiteral("-L"),
                        QStringLiteral("module-null-sink sink_name=e2e_speakers rate=48000"), QStringLiteral("-L"),
                        QStringLiteral("module-pipe-source source_name=e2e_mic file=%1 format=float32le rate=48000 "
                                       "channels=1")
                            .arg(m_fifo)});
        if (!m_daemon.waitForStarted(5000)) {
            m_error = QStringLiteral("pulseaudio did not start");
            return false;
        }
        QDeadlineTimer deadline(10000);
        // A started process is not yet a listening server, so it is asked until it answers. The
        // loop gives up early if the daemon has died, rather than sitting out the ten seconds.
        while (pactl({QStringLiteral("info")}) != 0) {
            if (deadline.hasExpired() || m_daemon.state() == QProcess::NotRunning) {
                m_error = QStringLiteral("pulseaudio did not answer");
                return false;
            }
            QTest::qWait(50);
        }
        // The program under test is given only the server's address, so the source it should
        // record from has to be the default. The command also fails if the pipe source was not
        // loaded.
        if (pactl({QStringLiteral("set-default-source"), QStringLiteral("e2e_mic")}) != 0) {
            m_error = QStringLiteral("no pipe source");
            return false;
        }
        // The source holds the reading end open from now on.
        m_writerFd = ::open(QFile::encodeName(m_fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Opening a FIFO for writing with O_NONBLOCK fails at once when nobody has it open for
        // reading, so an error here also tells that the source is not there. The same flag keeps
        // later writes from blocking.
        if (m_writerFd < 0) {
            m_error = QStringLiteral("cannot open the pipe source's FIFO");
            return false;
        }
        // Started last because the thread uses m_writerFd without a lock: the descriptor must be
        // set before and stay unchanged while it runs.
        m_writer = std::thread([this] { feed(); });
        return true;
    }

    // The thread is joined before the descriptor is closed; otherwise it could write to a closed
    // number, or to another file that had been given the same one. m_stop is not set back, so a
    // stopped microphone cannot be started again.
    void stop()
    {
        m_stop = true;
        if (m_writer.joinable())
            m_writer.join();
        if (m_writerFd >= 0)
            ::close(m_writerFd);
        m_writerFd = -1;
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(5000)) {
                m_daemon.kill();
                m_daemon.waitForFinished(2000);
            }
        }
    }

    qint64 framesWritten() const { return m_framesWritten; }

private:
    // Runs pactl against this server by name, whatever the environment says, and returns its exit
    // code, or -1 if it did not start or finish within five seconds. It blocks the event loop,
    // which is fine here because pactl talks to the daemon and not to the test service.
    int pactl(const QStringList &args) const
    {
        QProcess process;
        process.start(QStringLiteral("pactl"), QStringList{QStringLiteral("-s"), server()} + args);
        if (!process.waitForFinished(5000))
            return -1;
        return process.exitCode();
    }

    // A 220 Hz tone in 10 ms blocks at the pace of a real microphone. A source that is not
    // reading leaves the FIFO full: those blocks are dropped, never waited for.
    void feed()
    {
        constexpr int kRate = 48000;
        // 480 frames, which is 10 ms at 48000 Hz and 1920 bytes of mono float samples.
        constexpr int kBlock = kRate / 100;
        std::vector<float> block(kBlock);
        qint64 frame = 0;
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            // The frame number runs on from block to block, so the sine continues without a jump
            // at the block edges. 0.3 keeps it well inside the float range of -1 to 1.
            for (int i = 0; i < kBlock; ++i)
                block[size_t(i)] = 0.3f * float(std::sin(2.0 * M_PI * 220.0 * double(frame + i) / kRate));
            frame += kBlock;
            const char *bytes = reinterpret_cast<const char *>(block.data());
            size_t left = block.size() * sizeof(float);
            while (left > 0 && !m_stop) {
                pollfd ready{m_writerFd, POLLOUT, 0};
                // Waits at most 20 ms for room in the FIFO, then gives up the rest of the block.
                // This also bounds how long stop() waits for the thread.
                if (::poll(&ready, 1, 20) <= 0)
                    break;
                const ssize_t written = ::write(m_writerFd, bytes, left);
                // initTestCase ignores SIGPIPE, so a reader that has gone shows up here as a
                // failed write; with the default action the signal would end the whole test
                // process.
                if (written <= 0)
                    break;
                // A write may take only part of the block, so the pointer and the remainder move
                // on by what was really accepted.
                bytes += written;
                left -= size_t(written);
            }
            if (left == 0)
                m_framesWritten += kBlock;
            // Advances from the planned time and not from the current one, so small delays do not
            // add up. After a late block sleep_until returns at once until the schedule is caught
            // up.
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    }

    QString m_dir;
    QString m_socket;
    QString m_fifo;
    QString m_error;
    QProcess m_daemon;
    int m_writerFd = -1;
    std::thread m_writer;
    // Set by the main thread and read by the writer thread, hence atomic.
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_framesWritten{0};
};

// The user's first dictation, from the hot key to the improved text in another program's
// text field, with every piece real except the service.
class DictationEndToEndTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared in the order they are built, so that implicit destruction would run the other way
    // round. The realtime endpoint is made from *m_service and must go before it. Members stay
    // null when initTestCase stops at a failed check.
    std::unique_ptr<PrivateDisplay> m_display;
    std::unique_ptr<PrivateKeyring> m_keyring;
    std::unique_ptr<PipeMicrophone> m_microphone;
    std::unique_ptr<TestService> m_service;
    std::unique_ptr<TestRealtimeEndpoint> m_realtime;
    std::unique_ptr<QProcess> m_tray;
    std::unique_ptr<QProcess> m_app;

    // Follows the two service addresses to the same local endpoint. It dereferences m_service and
    // m_microphone, so it can be called only once initTestCase has made both, and the microphone
    // must be started for its address to be complete.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DIXO_SERVICE_URL"), m_service->url().toString());
        env.insert(QStringLiteral("DIXO_MISTRAL_URL"), m_service->url().toString());
        env.insert(QStringLiteral("PULSE_SERVER"), m_microphone->server());
        // The recording is a file in the runtime directory: one of this test's own.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
        return env;
    }

    // Asks the process to end, kills it after five seconds, and leaves the pointer null. A null
    // pointer or a process that has already ended is accepted, so cleanup can call it whatever the
    // tests got to.
    static void stopProcess(std::unique_ptr<QProcess> &process)
    {
        if (process && process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(2000);
            }
        }
        process.reset();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("runtime")));
        // A runtime directory is expected to be accessible to its owner only.
        QVERIFY(::chmod(QFile::encodeName(m_dir.filePath(QStringLiteral("runtime"))).constData(), 0700) == 0);
        ::signal(SIGPIPE, SIG_IGN);
        // The display comes first and is made current before anything that may need it is started,
        // since child processes inherit this process's environment.
        m_display = std::make_unique<PrivateDisplay>(PrivateDisplay::Options{{}, true});
        QVERIFY(m_display->isRunning());
        m_display->makeCurrent();
        m_keyring = std::make_unique<PrivateKeyring>(PrivateKeyring::Keyring::Unlocked);
        QVERIFY2(m_keyring->isReady(), qPrintable(m_keyring->error()));
        m_microphone = std::make_unique<PipeMicrophone>(m_dir.path());
        QVERIFY2(m_microphone->start(), qPrintable(m_microphone->error()));
        m_service = std::make_unique<TestService>();
        m_realtime = std::make_unique<TestRealtimeEndpoint>(*m_service);
    }

    // The program and the tray go first, while the things they use still exist. The microphone has
    // to outlive the program, whose reads would block without a writer. Qt Test calls this after a
    // failed initTestCase too, hence the null check.
    void cleanupTestCase()
    {
        stopProcess(m_app);
        stopProcess(m_tray);
        m_realtime.reset();
        m_service.reset();
        if (m_microphone)
            m_microphone->stop();
        m_microphone.reset();
        m_keyring.reset();
        m_display.reset();
    }

    // Follows one dictation stage by stage. Since the program is another process, each stage waits
    // for a visible sign (a log line, a window or a request) before the next input is sent; an
    // input sent too early could be lost.
    void firstDictationReachesTheFocusedTextField()
    {
        LogFile::clear();
        // One fixed answer per path. The transcription and the improvement return different texts,
        // so the later checks can tell which of them was passed on.
        m_service->setDefault(QStringLiteral("/api/auth/login"),
                              ScriptedAnswer::json(200, J("{'accessToken':'e2e-access','refreshToken':'e2e-refresh'}")));
        m_service->setDefault(QStringLiteral("/api/words/stats"), ScriptedAnswer::json(200, J("{'total':1234,'week':56}")));
        m_service->setDefault(QStringLiteral("/api/words"), ScriptedAnswer::json(200, J("{'ok':true}")));
        m_service->setDefault(QStringLiteral("/api/transcribe"),
                              ScriptedAnswer::json(200, QJsonDocument(QJsonObject{{QStringLiteral("text"), kFinalText}})
                                                            .toJson(QJsonDocument::Compact)));
        m_service->setDefault(QStringLiteral("/api/improve"),
                              ScriptedAnswer::json(200, QJsonDocument(QJsonObject{{QStringLiteral("text"), kImprovedText}})
                                                            .toJson(QJsonDocument::Compact)));

        // Sign in from the command line, as the README tells a new user.
        const Run login = run(QStringLiteral(DIXO_BINARY), {QStringLiteral("account"), QStringLiteral("login"), kEmail},
                              environment(), kPassword.toUtf8() + "\n");
        QCOMPARE(login.exitCode, 0);
        const auto logins = m_service->requests(QStringLiteral("/api/auth/login"));
        QCOMPARE(logins.size(), 1);
        // The password was given on standard input with a newline after it; the body must hold the
        // password alone, without that line end.
        const QJsonObject loginBody = QJsonDocument::fromJson(logins[0].body).object();
        QCOMPARE(loginBody.value(QStringLiteral("email")).toString(), kEmail);
        QCOMPARE(loginBody.value(QStringLiteral("password")).toString(), kPassword);

        // The tray host, then the program as the desktop starts it.
        m_tray = std::make_unique<QProcess>();
        m_tray->setStandardOutputFile(QProcess::nullDevice());
        m_tray->setStandardErrorFile(QProcess::nullDevice());
        m_tray->start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                 QStringLiteral("right"), QStringLiteral("--widthtype"),
                                                 QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24")});
        QVERIFY(m_tray->waitForStarted(5000));
        // The tray window must be there before the program starts, because the program looks for a
        // tray to dock its icon in; the check for "No system tray" below depends on this.
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(QStringLiteral("--class"), QStringLiteral("trayer")).isEmpty(), 10000);

        m_app = std::make_unique<QProcess>();
        m_app->setProcessEnvironment(environment());
        m_app->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app->start(QStringLiteral(DIXO_BINARY), {});
        QVERIFY(m_app->waitForStarted(5000));
        // Before this line is logged the key combination would reach no one. The space after the 0
        // makes the prefix match that status alone and not a longer one beginning with 0.
        QTRY_VERIFY_WITH_TIMEOUT(logHas(QStringLiteral("[HotkeyService] RegisterEventHotKey status: 0 ")), 15000);
        QStringList icon;
        // The assignment inside the condition keeps the list from the last poll, so the icon's id
        // is at hand later for opening the menu.
        QTRY_VERIFY_WITH_TIMEOUT((icon = visibleWindows(QStringLiteral("--class"), QStringLiteral("dixo"))).size() == 1,
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_service->requests(QStringLiteral("/api/words/stats")).isEmpty(), 10000);
        QVERIFY(!LogFile::contents().contains(QStringLiteral("No system tray")));

        // The text field of another program has the focus.
        PasteTarget editor;
        // The field must have the focus before the hot key is pressed, since the focused field is
        // where the text has to end up.
        QVERIFY(editor.start());
        QVERIFY(editor.waitFor(QStringLiteral("focus in")));

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+space")}));
        // The recording is ended later by a key press, which the program can notice only once
        // these monitors are in place.
        QTRY_VERIFY_WITH_TIMEOUT(logHas(QStringLiteral("[DictationManager] Stop monitors installed")), 10000);
        QStringList panels;
        QTRY_VERIFY_WITH_TIMEOUT(
            (panels = visibleWindows(QStringLiteral("--name"), QStringLiteral("^Dixo$"))).size() == 1, 10000);
        // The microphone's sound reaches the live session.
        QTRY_VERIFY_WITH_TIMEOUT(m_realtime->sessions().size() == 1 && m_realtime->sessions().first().audio().size() > 3200,
                                 10000);
        // The token comes from the sign-in, which ran as a separate process, so this also shows
        // that the program found the session that command stored.
        QVERIFY(m_realtime->sessions().first().requestUrl.query().contains(QStringLiteral("token=e2e-access")));

        // The live text grows with the service's deltas; the final transcription replaces it.
        // (A panel not yet drawn is black.)
        QTRY_COMPARE_WITH_TIMEOUT(textExtent(panels.first()), -1, 10000);
        // The strip has just been seen without a dark pixel, so the next ones come from this delta
        // and not from a panel still being drawn.
        m_realtime->sendText(J("{'type':'delta','text':'Ola'}"));
        int extent = -1;
        QTRY_VERIFY_WITH_TIMEOUT((extent = textExtent(panels.first())) > 0, 5000);
        m_realtime->sendText(J("{'type':'delta','text':' mundo esto'}"));
        // Asks for clear growth, not a pixel or two: if the first delta reached column 60, the
        // second has to pass column 100.
        QTRY_VERIFY_WITH_TIMEOUT(textExtent(panels.first()) > extent + 40, 5000);

        // Any key in the editor stops the recording.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("x")}));
        QTRY_VERIFY_WITH_TIMEOUT(logHas(QStringLiteral("[DictationManager] Recording STOPPED")), 10000);
        // 1000 is the WebSocket code for a normal closure: the program has to end the session
        // itself, not just drop the connection.
        QTRY_COMPARE_WITH_TIMEOUT(m_realtime->sessions().first().closeCode, 1000, 10000);
        QVERIFY(m_realtime->sessions().first().audio().size() > 0);
        // The improvement follows the transcription, so once this is logged both requests have
        // been made and can be read below without polling.
        QTRY_VERIFY_WITH_TIMEOUT(logHas(QStringLiteral("[DictationManager] Text improved, playing animation")), 15000);

        // The final recording went up as a WAV in a multipart form.
        const auto uploads = m_service->requests(QStringLiteral("/api/transcribe"));
        QCOMPARE(uploads.size(), 1);
        QVERIFY(uploads[0].header("Content-Type").startsWith("multipart/form-data; boundary="));
        const QByteArray &form = uploads[0].body;
        // A WAV file begins with "RIFF", a four-byte size and then "WAVE", hence the offset of 8.
        // It is searched for because the form's own headers come before it.
        const qsizetype riff = form.indexOf("RIFF");
        QVERIFY(riff >= 0 && form.mid(riff + 8, 4) == "WAVE");
        // At least a tenth of a second of the microphone's float samples.
        const qsizetype data = form.indexOf("data", riff);
        QVERIFY(data > riff);
        // The four bytes after the "data" tag hold the length of the samples that follow.
        const QByteArray size = form.mid(data + 4, 4);
        QCOMPARE(size.size(), 4);
        // The length is little-endian: 00 4B 00 00 gives 0x4B00, or 19200. Going through quint8
        // first keeps bytes from 0x80 up from being sign-extended into the higher bits.
        const quint32 dataBytes = quint32(quint8(size[0])) | quint32(quint8(size[1])) << 8
                                  | quint32(quint8(size[2])) << 16 | quint32(quint8(size[3])) << 24;
        // 48000 samples a second of 4 bytes each, divided by 10, makes 19200 bytes.
        QVERIFY2(dataBytes >= 48000 * 4 / 10, qPrintable(QString::number(dataBytes)));
        QCOMPARE(uploads[0].header("Authorization"), QByteArray("Bearer e2e-access"));

        // The improvement worked on the final text, not on the live one.
        const auto improvements = m_service->requests(QStringLiteral("/api/improve"));
        QCOMPARE(improvements.size(), 1);
        const QJsonObject improveBody = QJsonDocument::fromJson(improvements[0].body).object();
        QCOMPARE(improveBody.value(QStringLiteral("text")).toString(), kFinalText);
        // The creativity and mode sent here are the same ones the "Improving text" line of the
        // expected log names.
        QCOMPARE(improveBody.value(QStringLiteral("creativity")).toInt(), 3);
        QCOMPARE(improveBody.value(QStringLiteral("mode")).toString(), QStringLiteral("text"));

        // The insert button is enabled once the improved text is revealed: click it until the
        // panel goes.
        const QRect panel = geometry(panels.first());
        // textExtent's strip and the button's position below are both fixed offsets into a panel
        // of this size, so a changed layout should fail here first.
        QCOMPARE(panel.size(), QSize(440, 520));
        // QRect::bottom() is the last row inside the rectangle. A panel at (100, 50) has its
        // bottom at 569 and its centre at x 319, so the click goes to (319, 541).
        const QPoint insertButton(panel.center().x(), panel.bottom() - 28);
        QDeadlineTimer deadline(15000);
        while (!logHas(QStringLiteral("[DictationManager] Panel closed")) && !deadline.hasExpired()) {
            QVERIFY(click(insertButton));
            QTest::qWait(250);
        }
        // The loop also ends at its deadline, so this tells a closed panel from a timeout.
        QVERIFY(logHas(QStringLiteral("[DictationManager] Panel closed")));

        QString chord;
        const std::optional<QString> pasted = editor.waitForPaste(&chord, 10000);
        // A paste that does not come leaves the optional empty and fails here as well. What has to
        // arrive is the improved text, not the transcription.
        QCOMPARE(pasted, std::optional<QString>(kImprovedText));
        QCOMPARE(chord, QStringLiteral("ctrl+v"));
        QTRY_VERIFY_WITH_TIMEOUT(logHas(QStringLiteral("[DictationManager] Text injected at cursor")), 5000);

        // The final text's words counted, then the statistics fetched again for the menu.
        const auto words = m_service->requests(QStringLiteral("/api/words"));
        QCOMPARE(words.size(), 1);
        // Hola, mundo, esto, es, una, prueba: six words.
        QCOMPARE(QJsonDocument::fromJson(words[0].body).object(), QJsonObject({{QStringLiteral("wordCount"), 6}}));
        QTRY_VERIFY_WITH_TIMEOUT(m_service->requests(QStringLiteral("/api/words/stats")).size() >= 2, 5000);
        const auto all = m_service->requests();
        // Takes the first word report and the last statistics request. With the requests login,
        // stats, transcribe, improve, words, stats they would be 4 and 5. The statistics fetched
        // at startup alone would leave `refreshed` below `reported`, and a missing request leaves
        // -1; both fail.
        qsizetype reported = -1;
        qsizetype refreshed = -1;
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (all[i].path == u"/api/words" && reported < 0)
                reported = i;
            if (all[i].path == u"/api/words/stats")
                refreshed = i;
        }
        QVERIFY(reported >= 0 && refreshed > reported);

        // The menu opens from the docked icon.
        QVERIFY(click(geometry(icon.first()).center(), 3));
        // The icon and its menu share a window class and are told apart by height: the tray is 24
        // pixels high, the menu more than 100. Once seen, the flag stays set for later polls.
        bool menuSeen = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString &window : visibleWindows(QStringLiteral("--class"), QStringLiteral("dixo")))
                    menuSeen = menuSeen || geometry(window).height() > 100;
                return menuSeen;
            }(),
            10000);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));

        // Each of these must be logged exactly once and in this order; lines with other beginnings
        // are ignored. The length in the transcription line is that of kFinalText, 31 characters.
        const QStringList expected{
            QStringLiteral("[DictationManager] Stop monitors installed"),
            QStringLiteral("[DictationManager] Recording STARTED (Mistral realtime)"),
            QStringLiteral("[DictationManager] Recording STOPPED"),
            QStringLiteral("[DictationManager] Sending final audio to Mistral for definitive transcription…"),
            QStringLiteral("[DictationManager] Final transcription received (%1 chars)").arg(kFinalText.size()),
            QStringLiteral("[DictationManager] Improving text (style: dissolve, creativity: 3, mode: text)…"),
            QStringLiteral("[DictationManager] Text improved, playing animation"),
            QStringLiteral("[DictationManager] Panel closed"),
            QStringLiteral("[DictationManager] Text injected at cursor"),
        };
        QCOMPARE(linesStartingWith(expected), expected);

        // Nothing secret in the log.
        const QString log = LogFile::contents();
        // The log was cleared before the sign-in, so whatever that command logged is searched too.
        for (const QString &secret : {QStringLiteral("e2e-access"), QStringLiteral("e2e-refresh"), kPassword})
            QVERIFY(!log.contains(secret));
    }

    // Signed out, with a transcription and an improvement server of one's own: the same road,
    // the entry then in the history.
    void signedOutWithOwnEngines()
    {
        // The running program has to go before the log is cleared and a new one is started with
        // other settings; its old hot key line would otherwise satisfy the wait below. The tray
        // from the first test stays up and is used again.
        stopProcess(m_app);
        LogFile::clear();
        QCOMPARE(run(QStringLiteral(DIXO_BINARY), {QStringLiteral("account"), QStringLiteral("logout")}, environment(), {})
                     .exitCode,
                 0);
        OpenAICompatibleEndpoints engines(*m_service);
        engines.transcriptionText = kFinalText;
        engines.chatText = kImprovedText;
        QProcessEnvironment env = environment();
        // These are set on a copy of the usual environment, so both engines point at the local
        // endpoints for this test only.
        env.insert(QStringLiteral("DIXO_TRANSCRIPTION_ENGINE"), QStringLiteral("custom"));
        env.insert(QStringLiteral("DIXO_TRANSCRIPTION_URL"), engines.baseUrl());
        env.insert(QStringLiteral("DIXO_IMPROVEMENT_ENGINE"), QStringLiteral("custom"));
        env.insert(QStringLiteral("DIXO_IMPROVEMENT_URL"), engines.baseUrl());

        m_app = std::make_unique<QProcess>();
        m_app->setProcessEnvironment(env);
        m_app->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app->start(QStringLiteral(DIXO_BINARY), {});
        QVERIFY(m_app->waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(logHas(QStringLiteral("[HotkeyService] RegisterEventHotKey status: 0 ")), 15000);
        QVERIFY(logHas(QStringLiteral("[DictationManager] Provider: OpenAICompatibleProvider loaded (custom)")));

        PasteTarget editor;
        QVERIFY(editor.start());
        QVERIFY(editor.waitFor(QStringLiteral("focus in")));
        // The endpoint still holds the session of the first test, so what is checked later is that
        // the number has not grown.
        const qsizetype sessionsBefore = m_realtime->sessions().size();
        // Asks the command line program each time, as a user would. A failed command or unreadable
        // output gives an empty array, so a poll simply tries again.
        const auto historyNow = [&] {
            const Run listed = run(QStringLiteral(DIXO_BINARY), {QStringLiteral("history"), QStringLiteral("--json")}, env, {});
            return listed.exitCode == 0 ? QJsonDocument::fromJson(listed.out.toUtf8()).array() : QJsonArray();
        };
        // The earlier dictations' entries are there already; this one's comes after the paste.
        const qsizetype entriesBefore = historyNow().size();

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+space")}));
        QTRY_VERIFY_WITH_TIMEOUT(logHas(QStringLiteral("[DictationManager] Stop monitors installed")), 10000);
        QStringList panels;
        QTRY_VERIFY_WITH_TIMEOUT(
            (panels = visibleWindows(QStringLiteral("--name"), QStringLiteral("^Dixo$"))).size() == 1, 10000);
        QTest::qWait(500);   // some microphone sound
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("x")}));
        QTRY_VERIFY_WITH_TIMEOUT(logHas(QStringLiteral("[DictationManager] Recording STOPPED")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(logHas(QStringLiteral("[DictationManager] Text improved, playing animation")), 15000);
        QCOMPARE(m_realtime->sessions().size(), sessionsBefore);   // no live stream without the service
        QVERIFY2(engines.refusals.isEmpty(), qPrintable(engines.refusals.join(QStringLiteral("; "))));
        QCOMPARE(engines.transcriptionFields.size(), 1);
        QCOMPARE(engines.chatBodies.size(), 1);
        // The second message of the chat request has to carry the transcription unchanged.
        QCOMPARE(engines.chatBodies[0].value(QStringLiteral("messages")).toArray()[1].toObject()
                     .value(QStringLiteral("content")).toString(), kFinalText);

        const QRect panel = geometry(panels.first());
        const QPoint insertButton(panel.center().x(), panel.bottom() - 28);
        QDeadlineTimer deadline(15000);
        while (!logHas(QStringLiteral("[DictationManager] Panel closed")) && !deadline.hasExpired()) {
            QVERIFY(click(insertButton));
            QTest::qWait(250);
        }
        // If the panel never closed, the loop above has merely run out of time, and the missing
        // paste is what fails the test.
        QString chord;
        QCOMPARE(editor.waitForPaste(&chord, 10000), std::optional<QString>(kImprovedText));
        QTRY_VERIFY_WITH_TIMEOUT(logHas(QStringLiteral("[DictationManager] Text injected at cursor")), 5000);

        // The dictation is in the history, as `dixo history --json` prints it.
        QJsonArray history;
        // Polled because the entry is written after the paste. Comparing with the earlier count
        // allows for whatever the history held before and still demands exactly one new entry.
        QTRY_VERIFY_WITH_TIMEOUT((history = historyNow()).size() == entriesBefore + 1, 5000);
        const QJsonObject newest = history.first().toObject();
        QCOMPARE(newest.value(QStringLiteral("engine")).toString(), QStringLiteral("custom"));
        QCOMPARE(newest.value(QStringLiteral("transcription")).toString(), kFinalText);
        QCOMPARE(newest.value(QStringLiteral("improved")).toString(), kImprovedText);
        QCOMPARE(newest.value(QStringLiteral("outcome")).toString(), QStringLiteral("pasted"));
        QVERIFY(newest.value(QStringLiteral("duration")).toDouble() > 0);
        QVERIFY(QDateTime::fromString(newest.value(QStringLiteral("time")).toString(), Qt::ISODate).isValid());

        // The running program's history window lists it too: opened from the tray menu, searched
        // as a user types (capitals, no accents), its first entry copied.
        ClipboardOwner marker;
        // Puts a different text on the clipboard first; otherwise the improved text left there by
        // the paste could satisfy the last comparison without anything being copied.
        QVERIFY(marker.start("antes de copiar"));
        QStringList icons;
        QTRY_VERIFY_WITH_TIMEOUT(!(icons = visibleWindows(QStringLiteral("--class"), QStringLiteral("dixo"))).isEmpty(), 5000);
        // The lowest window of the class is taken as the docked icon, in case others are visible
        // too. The wait above ensures the list is not empty, so the iterator can be dereferenced.
        const auto icon = std::min_element(icons.begin(), icons.end(), [](const QString &a, const QString &b) {
            return geometry(a).height() < geometry(b).height();
        });
        QVERIFY(click(geometry(*icon).center(), 3));
        // The menu adds a window to those counted before the click. The arrow keys must wait for
        // it, or they would go to whatever has the focus.
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(QStringLiteral("--class"), QStringLiteral("dixo")).size() > icons.size(), 10000);
        // From the bottom: "Salir", "Ajustes…", "Historial…".
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Up"),
                         QStringLiteral("Return")}));
        QStringList windows;
        // The anchors matter: the dictation panel is found by the title "Dixo" alone, the history
        // window by its full title.
        QTRY_VERIFY_WITH_TIMEOUT(
            (windows = visibleWindows(QStringLiteral("--name"), QStringLiteral("^Dixo — Historial$"))).size() == 1, 10000);
        const QRect window = geometry(windows.first());
        QVERIFY(click(window.topLeft() + QPoint(60, 30)));   // the search field
        // With the colon these words occur only in the improved text, as the transcription has
        // "mundo, esto"; a hit therefore shows that improved texts are searched.
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("MUNDO: ESTO")}));
        QTest::qWait(600);   // the search runs once typing pauses
        // Two tabs move the focus on from the search field and space presses the control that then
        // has it; the clipboard shows whether it was the copy button.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")}));
        QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), kImprovedText, 5000);
    }
};

// A guiless main creates only a QCoreApplication, so this process needs no display before
// initTestCase has made one, yet still has the event loop the test service depends on.
QTEST_GUILESS_MAIN(DictationEndToEndTest)
#include "DictationEndToEndTest.moc"
