/*
 * Checks TextInjector::inject() by the exact list of waits it asks for, along with the clipboard,
 * the paste chord and the log. A Desk bundles the fakes and turns each wait into a list entry plus
 * an optional hook, so nothing really sleeps. Tests set the state first, call inject(), which
 * returns once the coroutine is done, and then compare what the fakes recorded. There is no clock
 * here: a test that must act at a certain moment recognises the wait by its length.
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

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The clipboard holds no text, as opposed to holding an empty string.
const std::optional<QString> kNoText;

// The fakes of one injection, with waits that pass at once and are written down.
struct Desk
{
    // The Platform built below points at these members, so the Desk has to stay in place until the
    // injection is over.
    FakeAccessibilityTrust trust;
    FakeClipboard clipboard;
    FakeSyntheticKeyboard keyboard;
    FakeActiveWindow windows;
    QList<std::chrono::milliseconds> waits;
    // Optional hook for things that happen while the injector waits. It stays empty in most tests,
    // hence the check before the call, as calling an empty std::function throws.
    std::function<void(std::chrono::milliseconds)> duringWait;

    TextInjector::Platform platform()
    {
        TextInjector::Platform p;
        p.trust = &trust;
        p.clipboard = &clipboard;
        p.keyboard = &keyboard;
        p.windows = &windows;
        p.wait = [this](std::chrono::milliseconds duration) -> QCoro::Task<> {
            // Noted before the hook runs, so a hook that looks at `waits` finds the current one as
            // the last entry.
            waits << duration;
            if (duringWait)
                duringWait(duration);
            co_return;
        };
        return p;
    }

    // Each call builds a fresh Platform over the same fakes, so their state and records carry on
    // from one injection to the next.
    TextInjector::Result inject(const QString &text) { return QCoro::waitFor(TextInjector::inject(text, platform())); }
};

// Drops other components' lines and the prefix, leaving the bare messages the rows are written in.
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
    // The log is shared by all tests, and inject() compares it as a whole, so leftovers would make
    // it fail.
    void init() { LogFile::clear(); }

    void inject_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<std::optional<QString>>("previous");
        // Left empty in rows where the user copies nothing.
        QTest::addColumn<QString>("userCopy");   // copied by the user during the last wait
        QTest::addColumn<int>("result");
        QTest::addColumn<std::optional<QString>>("clipboardAfter");
        QTest::addColumn<QStringList>("log");

        const QString text = QStringLiteral("  Hola, ¿qué tal?\n");
        // The two lines common to all rows that paste; a row with more to report appends to them.
        const QStringList pastedLog{QStringLiteral("inject() — accessibility=true"),
                                    QStringLiteral("inject() — paste simulated")};
        // The text is left for the user to paste by hand, so the earlier contents are not brought
        // back.
        QTest::newRow("not trusted: copied, nothing restored")
            << false << std::optional<QString>(QStringLiteral("earlier")) << QString() << int(TextInjector::Result::copied)
            << std::optional<QString>(text)
            << QStringList{QStringLiteral("inject() — accessibility=false"),
                           QStringLiteral("inject() — copied to clipboard (no accessibility)")};
        QTest::newRow("trusted, empty clipboard: the text stays")
            << true << kNoText << QString() << int(TextInjector::Result::pasted) << std::optional<QString>(text)
            << pastedLog;
        QTest::newRow("trusted, earlier text: restored")
            << true << std::optional<QString>(QStringLiteral("earlier")) << QString() << int(TextInjector::Result::pasted)
            << std::optional<QString>(QStringLiteral("earlier")) << pastedLog;
        // An empty string counts as contents and is restored, unlike the missing text in the row
        // with `kNoText`.
        QTest::newRow("trusted, empty earlier text: restored")
            << true << std::optional<QString>(QString()) << QString() << int(TextInjector::Result::pasted)
            << std::optional<QString>(QString()) << pastedLog;
        // The restore gives way to a copy made in the meantime and logs that it did.
        QTest::newRow("trusted, user copied meanwhile: left alone")
            << true << std::optional<QString>(QStringLiteral("earlier")) << QStringLiteral("the user's copy")
            << int(TextInjector::Result::pasted) << std::optional<QString>(QStringLiteral("the user's copy"))
            << pastedLog + QStringList{QStringLiteral("inject() — clipboard changed meanwhile, not restored")};
    }

    void inject()
    {
        QFETCH(bool, trusted);
        QFETCH(std::optional<QString>, previous);
        QFETCH(QString, userCopy);
        QFETCH(int, result);
        QFETCH(std::optional<QString>, clipboardAfter);
        QFETCH(QStringList, log);

        const QString text = QStringLiteral("  Hola, ¿qué tal?\n");
        Desk desk;
        desk.trust.trusted = trusted;
        desk.clipboard.contents = previous;
        std::optional<QString> atPaste;
        // Taken at the moment of the paste, because by the end the clipboard may hold the restored
        // text again.
        desk.keyboard.onPaste = [&] { atPaste = desk.clipboard.contents; };
        // Waits are told apart by length alone: 200 ms before the paste, 300 ms after it. The
        // user's copy therefore arrives between paste and restore, and this would break if both
        // waits had the same length.
        desk.duringWait = [&](std::chrono::milliseconds duration) {
            if (duration == TextInjector::kWaitBeforeRestore && !userCopy.isEmpty())
                desk.clipboard.contents = userCopy;
        };

        QCOMPARE(int(desk.inject(text)), result);
        QCOMPARE(desk.trust.asked, 1);
        QCOMPARE(desk.clipboard.contents, clipboardAfter);
        QCOMPARE(injectorLines(), log);
        if (trusted) {
            // The list is compared whole, so an additional wait fails the test too. The
            // parentheses protect the comma from the macro.
            QCOMPARE(desk.waits, (QList<std::chrono::milliseconds>{200ms, 300ms}));
            QCOMPARE(desk.keyboard.pastes, QList<PasteChord>{PasteChord::controlV});
            // The text goes in exactly as given, and it is what the paste finds.
            QCOMPARE(atPaste, std::optional<QString>(text));
        } else {
            // Without trust there is nothing to wait for: one write, no keys.
            QVERIFY(desk.waits.isEmpty());
            QVERIFY(desk.keyboard.pastes.isEmpty());
            QCOMPARE(desk.clipboard.writes, QStringList{text});
        }
    }

    void pasteChordFollowsTheFocusedWindow_data()
    {
        QTest::addColumn<std::optional<WindowId>>("focused");
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<int>("chord");
        QTest::newRow("text editor") << std::optional<WindowId>(7) << QStringLiteral("Gedit") << int(PasteChord::controlV);
        QTest::newRow("st") << std::optional<WindowId>(7) << QStringLiteral("st-256color") << int(PasteChord::controlShiftV);
        QTest::newRow("xterm pastes on neither") << std::optional<WindowId>(7) << QStringLiteral("XTerm")
                                                 << int(PasteChord::controlV);
        QTest::newRow("gnome terminal") << std::optional<WindowId>(7) << QStringLiteral("Gnome-terminal")
                                        << int(PasteChord::controlShiftV);
        // Upper case must still match, so the comparison ignores case.
        QTest::newRow("class case differs") << std::optional<WindowId>(7) << QStringLiteral("KONSOLE")
                                            << int(PasteChord::controlShiftV);
        // Containing a terminal's name is not enough; this one gets the ordinary chord.
        QTest::newRow("name only contains a terminal's") << std::optional<WindowId>(7) << QStringLiteral("NotKonsoleAtAll")
                                                         << int(PasteChord::controlV);
        // No window means no class, and the ordinary chord is used.
        QTest::newRow("no focused window") << std::optional<WindowId>() << QString() << int(PasteChord::controlV);
    }

    void pasteChordFollowsTheFocusedWindow()
    {
        QFETCH(std::optional<WindowId>, focused);
        QFETCH(QString, windowClass);
        QFETCH(int, chord);
        Desk desk;
        desk.windows.focused = focused;
        // The class is filed under the window's id, which exists only if something has the focus.
        if (focused)
            desk.windows.classes.insert(*focused, windowClass);
        desk.inject(QStringLiteral("ls -la"));
        QCOMPARE(desk.keyboard.pastes, QList<PasteChord>{PasteChord(chord)});
    }

    void waitsForHeldModifiers_data()
    {
        // `heldPolls` counts the looks that find a modifier down; `modifierWaits` counts the poll
        // pauses expected in return.
        QTest::addColumn<int>("heldPolls");
        QTest::addColumn<int>("modifierWaits");
        QTest::addColumn<bool>("gaveUp");
        QTest::newRow("nothing held") << 0 << 0 << false;
        QTest::newRow("released after 3 looks") << 3 << 3 << false;
        // About a second at most, then the paste goes out anyway.
        QTest::newRow("held for good") << 1000 << 50 << true;
    }

    void waitsForHeldModifiers()
    {
        QFETCH(int, heldPolls);
        QFETCH(int, modifierWaits);
        QFETCH(bool, gaveUp);
        Desk desk;
        // The fake reports a held modifier for this many looks, then reports none.
        desk.keyboard.heldPolls = heldPolls;
        int pollsAtPaste = -1;
        desk.keyboard.onPaste = [&] { pollsAtPaste = desk.keyboard.polls; };
        QCOMPARE(desk.inject(QStringLiteral("x")), TextInjector::Result::pasted);

        // For 3 held looks the full list is 200 ms, three poll intervals, 300 ms. With 1000 it
        // stops at 50 intervals, which shows that the polling is capped.
        QList<std::chrono::milliseconds> expected{200ms};
        for (int i = 0; i < modifierWaits; ++i)
            expected << TextInjector::kModifierPollInterval;
        expected << 300ms;
        QCOMPARE(desk.waits, expected);
        QCOMPARE(desk.keyboard.pastes.size(), 1);
        QCOMPARE(pollsAtPaste, desk.keyboard.polls);   // no look at the keys after the paste
        QCOMPARE(injectorLines().contains(QStringLiteral("inject() — modifier keys still held, pasting anyway")), gaveUp);
    }
};

// Brings its own main(), so it has to be built as a separate program from the other test class of
// the same name.
QTEST_GUILESS_MAIN(TestTextInjector)
#include "test_text_injector.moc"
