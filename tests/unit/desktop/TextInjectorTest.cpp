/*
 * Runs TextInjector::inject() against fakes on a virtual clock and checks what ends up on the
 * clipboard, which paste keys were sent and when the earlier contents came back. Each test builds
 * a Desk, fills in clipboard, focus and modifier state, and often wraps the paste handler to take
 * a snapshot or schedule later events. The injector's waits move the clock and fire those events,
 * so minutes of waiting take no real time. Outcomes are then read from the fakes, the recorded
 * waits and the log.
 */
#include "support/TextInjectorPrinting.h"
#include "dictation/TextInjector.h"
#include "support/FakeDesktop.h"
#include "support/LogFile.h"

#include <QTest>

#include <qcoro/qcorotask.h>


using namespace dixo;
using namespace dixo::test;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Makes the type known to Qt's meta-type system for the data columns, where a row must tell "no
// text at all" from an empty string.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// An empty optional: the clipboard holds no text. This is a different case from a clipboard
// holding QString().
const std::optional<QString> kNoText;
constexpr WindowId kTarget = 7;
// Also used as the plain "some other window"; it counts as a dialog of the target only once it is
// entered in dialogOwners.
constexpr WindowId kDialog = 8;

// The fakes of one injection on a virtual clock: every wait passes at once and moves the
// clock on. The focused window reads the clipboard when the paste keys reach it, unless
// `readsOnPaste` is false; `at` runs things at given times (a second read, a focus change).
struct Desk
{
    // platform() hands out pointers to these four fakes, so the Desk must outlive the injection.
    FakeAccessibilityTrust trust;
    FakeClipboard clipboard;
    FakeSyntheticKeyboard keyboard;
    FakeActiveWindow windows;
    QList<milliseconds> waits;
    milliseconds now{0};
    // Both times stay empty until the event happens, so dereference them only after a paste or a
    // read is known to have taken place.
    std::optional<milliseconds> pastedAt;
    std::optional<milliseconds> lastReadAt;
    bool readsOnPaste = true;
    // Sorted by time, so begin() is the next event due. There is one action per time: a second
    // assignment to the same key replaces the first.
    std::map<milliseconds, std::function<void()>> at;

    // The handler captures `this`, so a Desk must not be copied or moved once built. Tests that
    // need their own onPaste keep this one and call it from theirs; otherwise the paste time and
    // the target's read would not be recorded.
    Desk()
    {
        windows.focused = kTarget;
        keyboard.onPaste = [this] {
            pastedAt = now;
            // With no focused window the keys reach nobody, so the read counter stays as it was.
            if (readsOnPaste && windows.focused)
                read();
        };
    }

    // A read leaves the contents alone and shows up only as a higher counter and a new time.
    void read()
    {
        ++clipboard.reads;
        lastReadAt = now;
    }

    TextInjector::Platform platform()
    {
        TextInjector::Platform p;
        p.trust = &trust;
        p.clipboard = &clipboard;
        p.keyboard = &keyboard;
        p.windows = &windows;
        // Runs the due events on the way to the end of the wait. Waiting 200 ms from 0 with an
        // event at 150 sets the clock to 150, runs the event, then sets the clock to 200. An event
        // sees its own time in `now`, not the end of the wait.
        p.wait = [this](milliseconds duration) -> QCoro::Task<> {
            waits << duration;
            const milliseconds until = now + duration;
            while (!at.empty() && at.begin()->first <= until) {
                now = at.begin()->first;
                // Moved out and erased before the call, because the action may itself add entries
                // to `at`. One that is due within the same wait is picked up by this loop.
                auto action = std::move(at.begin()->second);
                at.erase(at.begin());
                action();
            }
            // Needed even when no event was due, or time would stand still and limits measured on
            // this clock would not be reached.
            now = until;
            co_return;
        };
        return p;
    }

    // Blocks until the coroutine has finished, so tests can look at the final state straight away.
    // Without a target the call asks for no particular window.
    TextInjector::Result inject(const QString &text, std::optional<WindowId> target = std::nullopt)
    {
        return QCoro::waitFor(TextInjector::inject(text, target, platform()));
    }
};

// Picks out the injector's lines and cuts off the prefix, so the data rows can list the bare
// messages.
QStringList injectorLines()
{
    QStringList lines = LogFile::lines();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QString &l) { return !l.startsWith(u"[TextInjector] "); }),
                lines.end());
    for (QString &line : lines)
        line.remove(0, int(qstrlen("[TextInjector] ")));
    return lines;
}

} // namespace

class TestTextInjector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { LogFile::clear(); }

    // Each row gives the starting clipboard and the behaviour of target and user, followed by the
    // result, the final clipboard and the complete log expected.
    void inject_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("targetReads");
        QTest::addColumn<std::optional<QString>>("previous");
        // An empty string means that the user copies nothing.
        QTest::addColumn<QString>("userCopy");   // copied by the user after the target's read
        QTest::addColumn<int>("result");
        QTest::addColumn<std::optional<QString>>("clipboardAfter");
        QTest::addColumn<QStringList>("log");

        const QString text = QStringLiteral("  Hola, ¿qué tal?\n");
        const QStringList pastedLog{QStringLiteral("inject() — accessibility=true"),
                                    QStringLiteral("inject() — paste simulated")};
        // No paste keys are sent in this case, so the `targetReads` value has no effect. The
        // earlier text is given up, since the user still has to paste the dictated text by hand.
        QTest::newRow("not trusted: copied, nothing restored")
            << false << true << std::optional<QString>(QStringLiteral("earlier")) << QString()
            << int(TextInjector::Result::copied) << std::optional<QString>(text)
            << QStringList{QStringLiteral("inject() — accessibility=false"),
                           QStringLiteral("inject() — copied to clipboard (no accessibility)")};
        // There was nothing to put back, so the dictated text remains although it was pasted.
        QTest::newRow("trusted, empty clipboard: the text stays")
            << true << true << kNoText << QString() << int(TextInjector::Result::pasted) << std::optional<QString>(text)
            << pastedLog;
        QTest::newRow("trusted, earlier text: restored")
            << true << true << std::optional<QString>(QStringLiteral("earlier")) << QString()
            << int(TextInjector::Result::pasted) << std::optional<QString>(QStringLiteral("earlier")) << pastedLog;
        // Guards against treating an empty string like a missing one: it was clipboard text and
        // must return.
        QTest::newRow("trusted, empty earlier text: restored")
            << true << true << std::optional<QString>(QString()) << QString() << int(TextInjector::Result::pasted)
            << std::optional<QString>(QString()) << pastedLog;
        // The clipboard no longer holds the injected text when the restore is due, so writing
        // "earlier" would destroy the user's newer copy.
        QTest::newRow("trusted, user copied meanwhile: left alone")
            << true << true << std::optional<QString>(QStringLiteral("earlier")) << QStringLiteral("the user's copy")
            << int(TextInjector::Result::pasted) << std::optional<QString>(QStringLiteral("the user's copy"))
            << pastedLog + QStringList{QStringLiteral("inject() — clipboard changed meanwhile, not restored")};
        // The paste keys reached no window that pastes: the text must not be lost.
        QTest::newRow("nobody reads: copied, the text stays, nothing restored")
            << true << false << std::optional<QString>(QStringLiteral("earlier")) << QString()
            << int(TextInjector::Result::copied) << std::optional<QString>(text)
            << pastedLog + QStringList{QStringLiteral("inject() — copied to clipboard (no window read it after the paste keys)")};
    }

    void inject()
    {
        QFETCH(bool, trusted);
        QFETCH(bool, targetReads);
        QFETCH(std::optional<QString>, previous);
        QFETCH(QString, userCopy);
        QFETCH(int, result);
        QFETCH(std::optional<QString>, clipboardAfter);
        QFETCH(QStringList, log);

        const QString text = QStringLiteral("  Hola, ¿qué tal?\n");
        Desk desk;
        desk.trust.trusted = trusted;
        desk.readsOnPaste = targetReads;
        desk.clipboard.contents = previous;
        std::optional<QString> atPaste;
        // The capture copies the Desk's handler before the assignment replaces it. The snapshot
        // comes before the call, so it holds what the target is about to read.
        desk.keyboard.onPaste = [&, pasteHandler = desk.keyboard.onPaste] {
            atPaste = desk.clipboard.contents;
            pasteHandler();
            // Placed after the target's read and before the restore: with the paste at 200 ms, the
            // user's copy lands at 300 ms.
            if (!userCopy.isEmpty())
                desk.at[desk.now + 100ms] = [&] { desk.clipboard.contents = userCopy; };
        };

        QCOMPARE(int(desk.inject(text)), result);
        // Trust is asked for once per injection, whichever branch follows.
        QCOMPARE(desk.trust.asked, 1);
        QCOMPARE(desk.clipboard.contents, clipboardAfter);
        QCOMPARE(injectorLines(), log);
        if (trusted) {
            // No modifier is held in these rows, so the paste happens right after the first wait.
            QCOMPARE(desk.pastedAt, std::optional<milliseconds>(TextInjector::kWaitBeforePaste));
            QCOMPARE(desk.keyboard.pastes, QList<PasteChord>{PasteChord::controlV});
            // The text goes in exactly as given, and it is what the paste finds.
            QCOMPARE(atPaste, std::optional<QString>(text));
            // A target that ignores the keys is given time before the text counts as copied.
            if (!targetReads)
                QVERIFY(desk.now >= *desk.pastedAt + TextInjector::kPasteConfirmLimit);
            // Only CLIPBOARD: PRIMARY is the user's selection and is left alone.
            QVERIFY(!desk.clipboard.primary);
        } else {
            // Without trust the text is written once and the call returns, with neither waits nor
            // keys.
            QVERIFY(desk.waits.isEmpty());
            QVERIFY(desk.keyboard.pastes.isEmpty());
            QCOMPARE(desk.clipboard.writes, QStringList{text});
        }
    }

    // Maps window classes to the chord expected for them. The chord travels as an int and is cast
    // back to PasteChord in the test.
    void pasteChordFollowsTheFocusedWindow_data()
    {
        QTest::addColumn<std::optional<WindowId>>("focused");
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<int>("chord");
        QTest::newRow("text editor") << std::optional<WindowId>(kTarget) << QStringLiteral("Gedit")
                                     << int(PasteChord::controlV);
        QTest::newRow("st") << std::optional<WindowId>(kTarget) << QStringLiteral("st-256color")
                            << int(PasteChord::controlShiftV);
        QTest::newRow("gnome terminal") << std::optional<WindowId>(kTarget) << QStringLiteral("Gnome-terminal")
                                        << int(PasteChord::controlShiftV);
        // The class is matched without regard to case.
        QTest::newRow("class case differs") << std::optional<WindowId>(kTarget) << QStringLiteral("KONSOLE")
                                            << int(PasteChord::controlShiftV);
        // The whole name has to match; a substring match would wrongly send Control+Shift+V here.
        QTest::newRow("name only contains a terminal's") << std::optional<WindowId>(kTarget)
                                                         << QStringLiteral("NotKonsoleAtAll") << int(PasteChord::controlV);
        // Control+V there inserts the next key verbatim, or scrolls (Emacs).
        QTest::newRow("xterm") << std::optional<WindowId>(kTarget) << QStringLiteral("XTerm")
                               << int(PasteChord::shiftInsert);
        QTest::newRow("urxvt") << std::optional<WindowId>(kTarget) << QStringLiteral("URxvt")
                               << int(PasteChord::shiftInsert);
        QTest::newRow("gvim") << std::optional<WindowId>(kTarget) << QStringLiteral("Gvim") << int(PasteChord::shiftInsert);
        QTest::newRow("emacs") << std::optional<WindowId>(kTarget) << QStringLiteral("Emacs")
                               << int(PasteChord::shiftInsert);
        // With no class to look up, the chord falls back to Control+V.
        QTest::newRow("no focused window") << std::optional<WindowId>() << QString() << int(PasteChord::controlV);
    }

    void pasteChordFollowsTheFocusedWindow()
    {
        QFETCH(std::optional<WindowId>, focused);
        QFETCH(QString, windowClass);
        QFETCH(int, chord);
        Desk desk;
        desk.windows.focused = focused;
        // A window without focus has no id to file the class under, and dereferencing an empty
        // optional is undefined.
        if (focused)
            desk.windows.classes.insert(*focused, windowClass);
        // CLIPBOARD and PRIMARY start with different texts, so a mix-up of the two during the
        // restore would show.
        desk.clipboard.contents = QStringLiteral("copiado antes");
        desk.clipboard.primary = QStringLiteral("seleccionado antes");
        std::optional<QString> primaryAtPaste;
        // PRIMARY has to be looked at during the paste, since afterwards it holds the user's
        // selection again in every row.
        desk.keyboard.onPaste = [&, pasteHandler = desk.keyboard.onPaste] {
            primaryAtPaste = desk.clipboard.primary;
            pasteHandler();
        };
        desk.inject(QStringLiteral("ls -la"));
        QCOMPARE(desk.keyboard.pastes, QList<PasteChord>{PasteChord(chord)});
        // Shift+Insert reads PRIMARY in some of these: the text is on both, and both come back.
        const bool both = PasteChord(chord) == PasteChord::shiftInsert;
        QCOMPARE(primaryAtPaste,
                 std::optional<QString>(both ? QStringLiteral("ls -la") : QStringLiteral("seleccionado antes")));
        // Holds for both kinds of chord: restored after Shift+Insert, never touched after the
        // others.
        QCOMPARE(desk.clipboard.primary, std::optional<QString>(QStringLiteral("seleccionado antes")));
        if (focused)
            QCOMPARE(desk.clipboard.contents, std::optional<QString>(QStringLiteral("copiado antes")));
        else   // nothing had the focus, so nothing read it: the text stays for the user
            QCOMPARE(desk.clipboard.contents, std::optional<QString>(QStringLiteral("ls -la")));
    }

    void waitsForHeldModifiers_data()
    {
        // `heldPolls` is how many looks at the keyboard find a modifier down, and `modifierWaits`
        // is how many pauses should follow from that.
        QTest::addColumn<int>("heldPolls");
        QTest::addColumn<int>("modifierWaits");
        QTest::addColumn<bool>("gaveUp");
        QTest::newRow("nothing held") << 0 << 0 << false;
        // Three looks find a key down and each costs one pause; the next look finds none, and the
        // paste goes out.
        QTest::newRow("released after 3 looks") << 3 << 3 << false;
        // About a second at most, then the paste goes out anyway.
        QTest::newRow("held for good") << 1000 << 50 << true;
    }

    // Checks that the paste is held back while the user still has modifier keys down, but not for
    // ever.
    void waitsForHeldModifiers()
    {
        QFETCH(int, heldPolls);
        QFETCH(int, modifierWaits);
        QFETCH(bool, gaveUp);
        Desk desk;
        desk.keyboard.heldPolls = heldPolls;
        // -1 marks a paste handler that has not run, which no real count can be mistaken for.
        int pollsAtPaste = -1;
        qsizetype waitsAtPaste = -1;
        desk.keyboard.onPaste = [&, pasteHandler = desk.keyboard.onPaste] {
            pollsAtPaste = desk.keyboard.polls;
            // Marks where the pauses before the paste end. Those after it belong to confirming the
            // read and restoring, and are not this test's concern.
            waitsAtPaste = desk.waits.size();
            pasteHandler();
        };
        QCOMPARE(desk.inject(QStringLiteral("x")), TextInjector::Result::pasted);

        // Builds the pauses up to the paste: for 3 held looks, 200 ms followed by three poll
        // intervals.
        QList<milliseconds> expected{200ms};
        for (int i = 0; i < modifierWaits; ++i)
            expected << TextInjector::kModifierPollInterval;
        QCOMPARE(desk.waits.mid(0, waitsAtPaste), expected);
        QCOMPARE(desk.keyboard.pastes.size(), 1);
        QCOMPARE(pollsAtPaste, desk.keyboard.polls);   // no look at the keys after the paste
        QCOMPARE(injectorLines().contains(QStringLiteral("inject() — modifier keys still held, pasting anyway")), gaveUp);
    }

    // The earlier text comes back only once the target has finished reading ours: a
    // terminal's "paste this?" dialog reads again when the user answers it.
    void restoreWaitsForTheLastRead_data()
    {
        QTest::addColumn<milliseconds>("secondReadAt");   // after the paste keys; 0: none
        QTest::addColumn<milliseconds>("focusAwayFor");   // another window has it; 0: never
        QTest::addColumn<bool>("dialog");                 // that window is a dialog of the target
        QTest::addColumn<bool>("restored");
        QTest::newRow("one read") << 0ms << 0ms << false << true;
        QTest::newRow("a second read soon after") << 250ms << 0ms << false << true;
        // The dialog takes the focus 10 ms after the paste and gives it back at 8000 ms; the
        // target reads again at 8020 ms. A restore before that would make it paste "earlier"
        // instead of the dictation.
        QTest::newRow("confirmation dialog answered after 8 s") << 8020ms << 8000ms << true << true;
        // The focus stays away for ten minutes, which is meant to outlast the injector's own
        // limit, so it gives up and leaves the dictated text.
        QTest::newRow("dialog never answered") << 0ms << milliseconds(10min) << true << false;
        // The user moved on to another window: nothing more to wait for.
        QTest::newRow("focus moved to another window") << 0ms << milliseconds(10min) << false << true;
    }

    void restoreWaitsForTheLastRead()
    {
        QFETCH(milliseconds, secondReadAt);
        QFETCH(milliseconds, focusAwayFor);
        QFETCH(bool, dialog);
        QFETCH(bool, restored);
        Desk desk;
        // This entry is all that separates the "dialog never answered" row from the "focus moved"
        // row; the focus changes are the same.
        if (dialog)
            desk.windows.dialogOwners.insert(kDialog, kTarget);
        desk.clipboard.contents = QStringLiteral("earlier");
        std::optional<QString> atSecondRead;
        desk.keyboard.onPaste = [&, pasteHandler = desk.keyboard.onPaste] {
            pasteHandler();
            const milliseconds paste = desk.now;
            // These actions run after this handler has returned, so they may refer to the test's
            // locals but not to `paste`, which is only used to work out the keys.
            if (focusAwayFor > 0ms) {
                desk.at[paste + 10ms] = [&] { desk.windows.focused = kDialog; };
                desk.at[paste + focusAwayFor] = [&] { desk.windows.focused = kTarget; };
            }
            if (secondReadAt > 0ms) {
                desk.at[paste + secondReadAt] = [&] {
                    // Shows what the target would get on its second read, which must still be the
                    // dictated text.
                    atSecondRead = desk.clipboard.contents;
                    desk.read();
                };
            }
        };
        std::optional<milliseconds> restoredAt;
        // Notes the first write that brings the earlier text back. Later writes of the same text
        // must not move the time, as the quiet period is measured from it.
        desk.clipboard.onWrite = [&] {
            if (desk.clipboard.contents == QStringLiteral("earlier") && !restoredAt)
                restoredAt = desk.now;
        };
        QCOMPARE(desk.inject(QStringLiteral("línea 1\nlínea 2")), TextInjector::Result::pasted);
        if (secondReadAt > 0ms)
            QCOMPARE(atSecondRead, std::optional<QString>(QStringLiteral("línea 1\nlínea 2")));
        QCOMPARE(desk.clipboard.contents,
                 std::optional<QString>(restored ? QStringLiteral("earlier") : QStringLiteral("línea 1\nlínea 2")));
        if (restored) {
            // The grace period after the last read, not much more.
            QVERIFY(restoredAt);
            // Measured from the last read, not from the paste, so a second read 250 ms later
            // pushes the restore back by as much. The 50 ms on top leaves room for the steps in
            // which the injector polls.
            const milliseconds quiet = *restoredAt - *desk.lastReadAt;
            QVERIFY2(quiet >= TextInjector::kWaitBeforeRestore && quiet <= TextInjector::kWaitBeforeRestore + 50ms,
                     qPrintable(QString::number(quiet.count())));
        } else {
            // Giving up is right only after the full limit has passed since the paste.
            QVERIFY(desk.now >= *desk.pastedAt + TextInjector::kRestoreLimit);
            QVERIFY(injectorLines().contains(QStringLiteral("inject() — the target's dialog stayed open, clipboard not restored")));
        }
    }

    // The window that had the focus when the dictation started.

    // A clipboard manager that copied our text sets it again after the restore (late, on a
    // busy machine): the earlier text is put back again, and a copy the user makes wins.
    void restoreOutlastsAClipboardManager_data()
    {
        QTest::addColumn<QString>("setLater");   // what another client sets 200 ms after the restore
        QTest::addColumn<QString>("left");
        QTest::newRow("manager puts our text back") << QStringLiteral("dictado") << QStringLiteral("earlier");
        QTest::newRow("user copies something") << QStringLiteral("mío") << QStringLiteral("mío");
    }

    // Plays another client that changes the clipboard 200 ms after the restore, and checks who has
    // the last word.
    void restoreOutlastsAClipboardManager()
    {
        QFETCH(QString, setLater);
        QFETCH(QString, left);
        Desk desk;
        desk.clipboard.contents = QStringLiteral("earlier");
        // Lets the other client act once. The second restore is also a write of "earlier" and
        // would otherwise schedule the next change, without end.
        bool scheduled = false;
        desk.clipboard.onWrite = [&] {
            if (desk.clipboard.contents != QStringLiteral("earlier") || scheduled)
                return;
            scheduled = true;
            // If this sets "dictado", the injector's own text is back and must be replaced by
            // "earlier" again. If it sets "mío", the text is the user's and stays.
            desk.at[desk.now + 200ms] = [&] { desk.clipboard.contents = setLater; };
        };
        QCOMPARE(desk.inject(QStringLiteral("dictado")), TextInjector::Result::pasted);
        // Without this, a restore that never happened could let the test pass without the other
        // client having acted.
        QVERIFY(scheduled);
        // Whatever is still to come happens too (the injection may be over before it).
        for (auto &[when, action] : std::exchange(desk.at, {}))
            action();
        QCOMPARE(desk.clipboard.contents, std::optional<QString>(left));
    }
    // Covers an injection meant for one given window: whether it still has the focus, still
    // exists, and accepts the focus when asked. `reason` is empty in rows that paste and is not
    // looked at there.
    void targetWindow_data()
    {
        QTest::addColumn<bool>("focusedAtStart");   // still focused when the text arrives
        QTest::addColumn<bool>("gone");
        QTest::addColumn<bool>("takesFocus");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("reason");
        QTest::newRow("still focused") << true << false << true << int(TextInjector::Result::pasted) << QString();
        QTest::newRow("focus given back") << false << false << true << int(TextInjector::Result::pasted) << QString();
        // A window manager takes the activation of a closed window without complaint.
        QTest::newRow("closed meanwhile") << false << true << true << int(TextInjector::Result::copied)
                                          << QStringLiteral("inject() — copied to clipboard (the window of the start is gone)");
        // The activation is requested but the focus stays elsewhere, so sending the keys would
        // paste into the wrong window.
        QTest::newRow("never takes the focus")
            << false << false << false << int(TextInjector::Result::copied)
            << QStringLiteral("inject() — copied to clipboard (the window of the start did not take the focus)");
    }

    void targetWindow()
    {
        QFETCH(bool, focusedAtStart);
        QFETCH(bool, gone);
        QFETCH(bool, takesFocus);
        QFETCH(int, result);
        QFETCH(QString, reason);
        Desk desk;
        desk.clipboard.contents = QStringLiteral("earlier");
        desk.windows.focused = focusedAtStart ? kTarget : kDialog;   // e.g. the panel
        desk.windows.activationMovesFocus = takesFocus;
        if (gone)
            desk.windows.gone << kTarget;
        QCOMPARE(int(desk.inject(QStringLiteral("para la ventana"), kTarget)), result);
        // Activation is asked for just once, and only when it can help: not for a window that
        // already has the focus, nor for one that is gone.
        QCOMPARE(desk.windows.activations,
                 focusedAtStart || gone ? QList<WindowId>{} : QList<WindowId>{kTarget});
        if (result == int(TextInjector::Result::pasted)) {
            QCOMPARE(desk.keyboard.pastes.size(), 1);
            QCOMPARE(desk.clipboard.contents, std::optional<QString>(QStringLiteral("earlier")));
        } else {
            // Nothing goes into whatever window has the focus now; the text waits on the clipboard.
            QVERIFY(desk.keyboard.pastes.isEmpty());
            QCOMPARE(desk.clipboard.contents, std::optional<QString>(QStringLiteral("para la ventana")));
            // On failure this prints all of the injector's lines, which shows the reason that was
            // logged instead.
            QVERIFY2(injectorLines().contains(reason), qPrintable(injectorLines().join(u'|')));
        }
    }
};

// Defines main(), so this test needs an executable of its own; the other test of TextInjector uses
// the same class name and has its own main() too.
QTEST_GUILESS_MAIN(TestTextInjector)
#include "TextInjectorTest.moc"
