/*
 * Runs the text injector and the `dixo inject` command against real windows of other processes on
 * an X11 display, and checks both what arrived there and what the clipboard holds afterwards.
 * Tests that call the injector directly go through a wrapper around the system platform: it notes
 * when the paste keys go out and uses the injector's own waits as hooks, for instance to let go of
 * a key or to copy as the user would. Tests of the command start the binary and compare its output
 * with what the target received. The tests share one display with its focus, clipboard and
 * keyboard, so those that paste wait for their target to be focused before sending anything.
 */
#include "support/TextInjectorPrinting.h"
#include "dictation/TextInjector.h"
#include "platform/AccessibilityTrust.h"
#include "platform/ActiveWindow.h"
#include "platform/Clipboard.h"
#include "platform/SyntheticKeyboard.h"
#include "support/DesktopTestMain.h"
#include "support/LogFile.h"
#include "support/PasteTarget.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>


using namespace dixo;
using namespace dixo::test;
using namespace std::chrono_literals;

namespace {

// The system keyboard, noting when the paste keys went out.
struct NotingKeyboard final : SyntheticKeyboard
{
    // Goes from false to true once and is never reset, so each injection needs a fresh keyboard.
    // The replaced wait reads it to tell polls before the paste keys from polls after them.
    bool posted = false;
    bool modifiersHeld() override { return systemSyntheticKeyboard().modifiersHeld(); }
    bool postPaste(PasteChord chord) override
    {
        // Set before the keys are sent, so it also holds when postPaste() returns false: it
        // records the attempt, not the success.
        posted = true;
        return systemSyntheticKeyboard().postPaste(chord);
    }
};

// The system platform, with the injector's waits after the paste keys replaced: the first
// lasts until the target has reported its paste, the others pass at once, so nothing waits
// for real there. Waits for real components (held keys, the window manager) stay real.
struct Injection
{
    // Held by reference: the target must outlive the injection.
    PasteTarget &target;
    // Runs at the second poll after the paste keys, when the target has already reported its
    // paste, and so stands for something happening just before the earlier text is put back.
    std::function<void()> beforeRestore;
    // Gets the number of the poll, starting at 1.
    std::function<void(int poll)> onModifierPoll;
    // Stays empty when the injection never gets as far as a poll after the paste keys.
    std::optional<QString> pasted;
    QString chord;
    // Counted only while onModifierPoll is set; without that hook it stays 0 even if the injector
    // polls.
    int modifierPolls = 0;
    NotingKeyboard keyboard;

    // Blocks until the injection has ended and returns its result. Without a window the injector
    // is given none to go back to, and the text is meant for whatever has the focus.
    TextInjector::Result run(const QString &text, std::optional<WindowId> window = std::nullopt)
    {
        TextInjector::Platform platform = TextInjector::systemPlatform();
        platform.keyboard = &keyboard;
        int pollsAfterPaste = 0;
        // The injector awaits this for every pause, so the duration tells which one it is. A
        // duration that matches no branch returns at once. The local counter can be captured by
        // reference because run() does not return before the injection is over.
        platform.wait = [this, &pollsAfterPaste](std::chrono::milliseconds duration) -> QCoro::Task<> {
            if (duration == TextInjector::kModifierPollInterval) {
                if (onModifierPoll)
                    onModifierPoll(++modifierPolls);
                co_await QCoro::sleepFor(duration);   // the keys are really held: look again later
            } else if (duration == TextInjector::kPollInterval && keyboard.posted) {
                ++pollsAfterPaste;
                if (pollsAfterPaste == 1)
                    pasted = target.waitForPaste(&chord);
                else if (pollsAfterPaste == 2 && beforeRestore)
                    beforeRestore();   // once the read was seen
                // This branch never suspends, so without this call the pending events of our
                // process would not be handled between two polls.
                QCoreApplication::processEvents();
            } else if (duration == TextInjector::kPollInterval) {
                co_await QCoro::sleepFor(duration);   // the window manager moves the focus
            }
        };
        // Turns an event loop until the coroutine is done, which the sleeps above need in order to
        // wake up.
        return QCoro::waitFor(TextInjector::inject(text, window, platform));
    }
};

// Waits for the process with our event loop turning: it may ask us for the clipboard.
bool finish(QProcess &process)
{
    QDeadlineTimer deadline(10000);
    // Waits in slices of 10 ms, because waitForFinished() does not turn our event loop: one long
    // wait would leave a clipboard request unanswered while the process waits for that very
    // answer.
    while (!process.waitForFinished(10)) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
    }
    return true;
}

} // namespace

class TestX11TextInjector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trustedWithXtestOutsideWayland()
    {
        QVERIFY(systemAccessibilityTrust().isProcessTrusted());
        qputenv("XDG_SESSION_TYPE", "wayland");
        // The answer is kept and checked only after the variable is back to x11: a failing QVERIFY
        // returns at once and would leave the later tests with a Wayland session.
        const bool trustedOnWayland = systemAccessibilityTrust().isProcessTrusted();
        qputenv("XDG_SESSION_TYPE", "x11");
        QVERIFY(!trustedOnWayland);
    }

    void pastesIntoAnotherProcess_data()
    {
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QString>("chord");
        QTest::addColumn<bool>("userCopies");
        QTest::addColumn<QString>("clipboardAfter");
        QTest::newRow("editor: Control+V, earlier text back")
            << QStringLiteral("Gedit") << QStringLiteral("ctrl+v") << false << QStringLiteral("earlier");
        QTest::newRow("terminal: Control+Shift+V") << QStringLiteral("Gnome-terminal") << QStringLiteral("ctrl+shift+v") << false
                                                   << QStringLiteral("earlier");
        // Same target and chord as the first row; only the copy made before the restore differs,
        // so "earlier" must not come back over it.
        QTest::newRow("user copied meanwhile: kept") << QStringLiteral("Gedit") << QStringLiteral("ctrl+v") << true
                                                     << QStringLiteral("copied by the user");
    }

    void pastesIntoAnotherProcess()
    {
        QFETCH(QString, windowClass);
        QFETCH(QString, chord);
        QFETCH(bool, userCopies);
        QFETCH(QString, clipboardAfter);

        PasteTarget target;
        QVERIFY(target.start(windowClass));
        QTRY_COMPARE(systemActiveWindow().focusedWindow(), std::optional<WindowId>(target.window()));
        systemClipboard().setText(QStringLiteral("earlier"));

        // The values follow the order of the fields in Injection, here and in the other tests, so
        // a new or moved field has to be matched in each of these lists.
        Injection injection{target, {}, {}, {}, {}, 0, {}};
        if (userCopies)
            injection.beforeRestore = [] { systemClipboard().setText(QStringLiteral("copied by the user")); };
        // The accents, the euro sign, the tab and the final line end must arrive unchanged, as the
        // comparison below is exact.
        const QString text = QStringLiteral("Dictado: ñandú, 3 €\tfin\n");
        QCOMPARE(injection.run(text), TextInjector::Result::pasted);
        QCOMPARE(injection.pasted, std::optional<QString>(text));
        QCOMPARE(injection.chord, chord);
        QCOMPARE(systemClipboard().text(), std::optional<QString>(clipboardAfter));
    }

    void waitsUntilHeldModifiersAreReleased()
    {
        PasteTarget target;
        QVERIFY(target.start());
        QTRY_COMPARE(systemActiveWindow().focusedWindow(), std::optional<WindowId>(target.window()));
        // Alt still down from the hot key: a Control+V now would be Control+Alt+V.
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("alt")}));
        Injection injection{target, {}, {}, {}, {}, 0, {}};
        // Polls 1 and 2 find Alt down; the third sends the release and then really sleeps, so a
        // later look can find the key up. Hence at least 3 polls, and more if the release takes
        // time to show.
        injection.onModifierPoll = [](int poll) {
            if (poll == 3)
                xdotool({QStringLiteral("keyup"), QStringLiteral("alt")});
        };
        QCOMPARE(injection.run(QStringLiteral("hola")), TextInjector::Result::pasted);
        QVERIFY(injection.modifierPolls >= 3);
        QCOMPARE(injection.pasted, std::optional<QString>(QStringLiteral("hola")));
        // The V arrived with Control (4) alone.
        QVERIFY2(target.lines().contains(QStringLiteral("key v 4")), qPrintable(target.lines().join(u'|')));
    }

    void focusGoesBackToARememberedWindow()
    {
        PasteTarget first;
        QVERIFY(first.start(QStringLiteral("FirstTarget")));
        QTRY_COMPARE(systemActiveWindow().focusedWindow(), std::optional<WindowId>(first.window()));
        PasteTarget second;
        QVERIFY(second.start(QStringLiteral("SecondTarget")));
        QTRY_COMPARE(systemActiveWindow().focusedWindow(), std::optional<WindowId>(second.window()));
        QCOMPARE(systemActiveWindow().windowClass(second.window()), QStringLiteral("SecondTarget"));
        QCOMPARE(systemActiveWindow().windowClass(first.window()), QStringLiteral("FirstTarget"));

        QVERIFY(systemActiveWindow().activate(first.window()));
        QTRY_COMPARE(systemActiveWindow().focusedWindow(), std::optional<WindowId>(first.window()));
        // A real key press shows that the keyboard input follows the activation, not just the
        // window that is announced as active.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("k")}));
        QVERIFY(first.waitFor(QStringLiteral("key k ")));
        QVERIFY(!systemActiveWindow().activate(0));
    }

    void platformSeesReadsChordsAndGoneWindows()
    {
        PasteTarget target;
        QVERIFY(target.start(QStringLiteral("XTerm")));
        QTRY_COMPARE(systemActiveWindow().focusedWindow(), std::optional<WindowId>(target.window()));
        QVERIFY(systemActiveWindow().exists(target.window()));
        QVERIFY(systemActiveWindow().hasFocus(target.window()));

        Clipboard &clipboard = systemClipboard();
        clipboard.setText(QStringLiteral("en las dos"), Selection::clipboard | Selection::primary);
        QCOMPARE(clipboard.text(Selection::primary), std::optional<QString>(QStringLiteral("en las dos")));
        // Our own read in the line above does not count: only reads by others do.
        QCOMPARE(clipboard.readCount(), 0);
        // Both selections hold the same text, so the result does not depend on which of them the
        // target reads for this chord.
        QVERIFY(systemSyntheticKeyboard().postPaste(PasteChord::shiftInsert));
        QString chord;
        QCOMPARE(target.waitForPaste(&chord), std::optional<QString>(QStringLiteral("en las dos")));
        QCOMPARE(chord, QStringLiteral("shift+insert"));
        QCOMPARE(clipboard.readCount(), 1);
        QVERIFY(systemSyntheticKeyboard().postPaste(PasteChord::controlV));
        QCOMPARE(target.waitForPaste(&chord), std::optional<QString>(QStringLiteral("en las dos")));
        QCOMPARE(clipboard.readCount(), 2);
        clipboard.setText(QStringLiteral("otra"));   // a new text: a new count
        QCOMPARE(clipboard.readCount(), 0);

        // Kept before stop(), since the checks below ask about the window after its process has
        // ended.
        const WindowId gone = target.window();
        target.stop();
        QTRY_VERIFY(!systemActiveWindow().exists(gone));
        QVERIFY(!systemActiveWindow().hasFocus(gone));
        QVERIFY(!systemActiveWindow().activate(gone));
    }

    void injectCommandPastesAndReports()
    {
        PasteTarget target;
        QVERIFY(target.start());
        QTRY_COMPARE(systemActiveWindow().focusedWindow(), std::optional<WindowId>(target.window()));
        QProcess dixo;
        dixo.start(QStringLiteral(DIXO_BINARY), {QStringLiteral("inject"), QStringLiteral("-")});
        dixo.write("línea uno\nlínea dos\n");
        // Ends the command's standard input. The text arrives without its last line end, while the
        // one between the two lines is kept.
        dixo.closeWriteChannel();
        // The command's own half-second waits run for real here.
        QCOMPARE(target.waitForPaste(), std::optional<QString>(QStringLiteral("línea uno\nlínea dos")));
        QVERIFY(dixo.waitForFinished(10000));
        QCOMPARE(dixo.exitCode(), 0);
        QCOMPARE(dixo.readAllStandardOutput(), QByteArray("pasted\n"));
    }

    // The keys reach no window that pastes: the command says so and the text stays on the
    // clipboard, served after the command has gone.
    void injectCommandWithNoFocusedWindowCopies()
    {
        // True when no window is named as focused, and also when one is named but does not really
        // hold the focus.
        const auto noFocus = [] {
            const std::optional<WindowId> focused = systemActiveWindow().focusedWindow();
            return !focused || !systemActiveWindow().hasFocus(*focused);
        };
        QTRY_VERIFY(noFocus());
        systemClipboard().setText(QStringLiteral("earlier"));
        QProcess dixo;
        dixo.start(QStringLiteral(DIXO_BINARY), {QStringLiteral("inject"), QStringLiteral("sin ventana")});
        // Our process owns "earlier" on the clipboard, so the wait must keep answering requests
        // for it.
        QVERIFY(finish(dixo));
        // Copying instead of pasting is no failure: the exit code is 0, and only the printed word
        // tells the two apart.
        QCOMPARE(dixo.exitCode(), 0);
        QCOMPARE(dixo.readAllStandardOutput(), QByteArray("copied\n"));
        QTRY_COMPARE(systemClipboard().text(), std::optional<QString>(QStringLiteral("sin ventana")));
        systemClipboard().setText(QStringLiteral("fin"));   // the background copy steps aside
    }

    // The window of the start was closed: the window manager still takes its activation,
    // but nothing may go into the window that has the focus now.
    void windowOfTheStartGoneCopiesOnly()
    {
        PasteTarget gone;
        QVERIFY(gone.start(QStringLiteral("Gedit")));
        QTRY_COMPARE(systemActiveWindow().focusedWindow(), std::optional<WindowId>(gone.window()));
        PasteTarget other;
        QVERIFY(other.start(QStringLiteral("Chromium")));
        QTRY_COMPARE(systemActiveWindow().focusedWindow(), std::optional<WindowId>(other.window()));
        const WindowId remembered = gone.window();
        gone.stop();
        QTRY_VERIFY(!systemActiveWindow().exists(remembered));

        // Empties the log so that the line found below can only come from this injection.
        LogFile::clear();
        Injection injection{other, {}, {}, {}, {}, 0, {}};
        QCOMPARE(injection.run(QStringLiteral("para la ventana cerrada"), remembered), TextInjector::Result::copied);
        // No paste keys were even tried, so the focused window could not have received them.
        QVERIFY(!injection.keyboard.posted);
        QCOMPARE(systemClipboard().text(), std::optional<QString>(QStringLiteral("para la ventana cerrada")));
        QVERIFY2(LogFile::lines().contains(
                     QStringLiteral("[TextInjector] inject() — copied to clipboard (the window of the start is gone)")),
                 qPrintable(LogFile::contents()));
        // That nothing arrives can only be shown by waiting a while: 300 ms here.
        QVERIFY(!other.waitFor(QStringLiteral("paste "), 300));
    }

    void injectCommandPastesIntoATerminal()
    {
        const QString st = QStandardPaths::findExecutable(QStringLiteral("st"));
        if (st.isEmpty())
            QSKIP("the st terminal (Debian stterm) is not installed");
        // Declared before the terminal, so it is removed after the terminal's process has been
        // ended, also when a check fails.
        QTemporaryDir dir;
        const QString received = dir.filePath(QStringLiteral("received"));
        const QString ready = dir.filePath(QStringLiteral("ready"));
        const QByteArray text = "echo 'dictado' | wc -c";
        // The shell in the terminal keeps exactly what arrives, without waiting for a line end;
        // it says when it reads, so a slow start cannot take the paste for a line of its own.
        QProcess terminal;
        // The markers are filled by number, not by position: %1 is the size in bytes, 22 for this
        // text, %2 the file for what arrives and %3 the file that says the shell is ready. head
        // stops by itself after those 22 bytes.
        terminal.start(st, {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                            QStringLiteral("stty -icanon; : > '%3'; head -c %1 > '%2'")
                                .arg(text.size())
                                .arg(received, ready)});
        QVERIFY(terminal.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(systemActiveWindow().windowClass(systemActiveWindow().focusedWindow().value_or(0)),
                                  QStringLiteral("st-256color"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready), 20000);

        QProcess dixo;
        dixo.start(QStringLiteral(DIXO_BINARY), {QStringLiteral("inject"), QString::fromUtf8(text)});
        QVERIFY(finish(dixo));
        QCOMPARE(dixo.readAllStandardOutput(), QByteArray("pasted\n"));
        // Gives an empty array while the file does not exist yet, so the comparison below simply
        // tries again.
        const auto contents = [&] {
            QFile file(received);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_COMPARE_WITH_TIMEOUT(contents(), text, 10000);
        terminal.kill();
        terminal.waitForFinished();
    }
};

// The parentheses around the options keep the comma inside the braces from splitting them into two
// macro arguments.
DIXO_DESKTOP_TEST_MAIN(TestX11TextInjector, (PrivateDisplay::Options{{}, true}))
#include "X11TextInjectorTest.moc"
