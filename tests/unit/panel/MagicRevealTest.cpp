/*
 * Plays the reveal that swaps a transcription for its improved text and checks each stage on a
 * clock moved by hand. The view model queues its delayed steps on the scheduler it is given, so
 * time passes only through advance() and a test can stop one millisecond short of a step. Later
 * tests break in on a running reveal with a reset, a cancel, a second reveal or destruction, and
 * expect nothing of the old one to show. The last test leaves the view model out and runs the real
 * scheduler on the event loop.
 */
#include "panel/StepScheduler.h"
#include "panel/TranscriptionViewModel.h"
#include "support/FakeDeviceCatalogue.h"

#include <QSignalSpy>
#include <QTest>

using namespace dixo;
using namespace std::chrono_literals;
using dixo::test::FakeDeviceCatalogue;

namespace {

// The state of a reveal copied at one moment, so that a group of checks reads the same instant
// even after the model moves on.
struct Snapshot
{
    QString text;
    MagicPhase phase;
    bool sparkles;
    bool sparklesAnimated;
    double opacity;
    bool opacityAnimated;
    bool magicUsed;
};

Snapshot snapshot(const TranscriptionViewModel &m)
{
    // Filled by position, so this order must follow the fields of Snapshot; swapping two of the
    // bools would still compile.
    return {m.transcriptionText(), m.magicPhase(), m.showSparkles(), m.showSparklesAnimated(),
            m.dissolveOpacity(), m.dissolveOpacityAnimated(), m.magicUsed()};
}

} // namespace

class MagicRevealTest : public QObject
{
    Q_OBJECT

private slots:
    void timeline_data()
    {
        QTest::addColumn<MagicStyle>("style");
        QTest::newRow("dissolve") << MagicStyle::dissolve;
        QTest::newRow("typewriter runs the same reveal") << MagicStyle::typewriter;
        QTest::newRow("shimmer runs the same reveal") << MagicStyle::shimmer;
    }

    void timeline()
    {
        QFETCH(MagicStyle, style);
        FakeDeviceCatalogue devices;
        ManualScheduler clock;
        TranscriptionViewModel m(devices, &clock);
        m.setTranscriptionText(QStringLiteral("A"));
        m.setMagicPhase(MagicPhase::improving);

        m.playMagicAnimation(style, QStringLiteral("B"));
        // 0 s: old text fading out (animated), sparkles on at once, undo offered.
        Snapshot s = snapshot(m);
        QCOMPARE(s.text, QStringLiteral("A"));
        QCOMPARE(s.phase, MagicPhase::animating);
        QVERIFY(s.sparkles);
        QVERIFY(!s.sparklesAnimated);
        QCOMPARE(s.opacity, 0.0);
        QVERIFY(s.opacityAnimated);
        QCOMPARE(m.magicStyle(), style);
        QCOMPARE(m.improvedText(), QStringLiteral("B"));
        // The old text goes onto the undo stack when the reveal starts, not when the text is
        // swapped, so undo is on offer from the first moment.
        QCOMPARE(m.undoStack(), QStringList{QStringLiteral("A")});
        QVERIFY(m.canUndo());

        // Stopping at 549 ms and then moving 1 ms pins the swap to 550 ms exactly; a step that
        // came early would fail the first check, a late one the second.
        clock.advance(549ms);
        QCOMPARE(m.transcriptionText(), QStringLiteral("A"));
        clock.advance(1ms);
        // 0.55 s: the improved text fades in.
        s = snapshot(m);
        QCOMPARE(s.text, QStringLiteral("B"));
        QCOMPARE(s.opacity, 1.0);
        QVERIFY(s.opacityAnimated);
        QCOMPARE(s.phase, MagicPhase::animating);

        // 550 + 749 = 1299 ms, the last moment of the animating phase; the next millisecond ends
        // it.
        clock.advance(749ms);
        QCOMPARE(m.magicPhase(), MagicPhase::animating);
        clock.advance(1ms);
        // 1.3 s: editable again, improve spent, undo offered.
        s = snapshot(m);
        QCOMPARE(s.phase, MagicPhase::idle);
        QVERIFY(s.magicUsed);
        QVERIFY(s.sparkles);
        QVERIFY(m.canUndo());
        QVERIFY(!m.canRedo());
        QVERIFY(!m.canUseMagic());

        // 1300 + 1499 = 2799 ms: the sparkles outlast the animating phase by 1.5 s and are still
        // on just before their end.
        clock.advance(1499ms);
        QVERIFY(m.showSparkles());
        clock.advance(1ms);
        // 2.8 s: sparkles fade away.
        QVERIFY(!m.showSparkles());
        QVERIFY(m.showSparklesAnimated());
        // The sparkle step is the last one, so a finished reveal leaves nothing queued.
        QCOMPARE(clock.pendingCount(), 0);

        // Undo does more than bring the text back: it clears magicUsed, which together with the
        // idle phase and the non-empty text makes improving possible again.
        m.undo();
        QCOMPARE(m.transcriptionText(), QStringLiteral("A"));
        QVERIFY(!m.magicUsed());
        QVERIFY(m.canUseMagic());
    }

    void opacityJumpsToOneBeforeFadingOut()
    {
        FakeDeviceCatalogue devices;
        ManualScheduler clock;
        TranscriptionViewModel m(devices, &clock);
        // Starts invisible, so that the jump to 1 is a real change of value and can be seen in the
        // recorded list.
        m.setDissolveOpacity(0.0);
        QList<std::pair<double, bool>> changes;
        // Both values are read while the signal is being delivered, so the animated flag must
        // already be right when the opacity change is announced.
        connect(&m, &TranscriptionViewModel::dissolveOpacityChanged, this,
                [&] { changes.append({m.dissolveOpacity(), m.dissolveOpacityAnimated()}); });
        m.playMagicAnimation(MagicStyle::dissolve, QStringLiteral("B"));
        // The extra parentheses keep the commas of the type and the braces from splitting the
        // macro's arguments.
        QCOMPARE(changes, (QList<std::pair<double, bool>>{{1.0, false}, {0.0, true}}));
    }

    void revealOfTheSameTextStillCounts()
    {
        FakeDeviceCatalogue devices;
        ManualScheduler clock;
        TranscriptionViewModel m(devices, &clock);
        m.setTranscriptionText(QStringLiteral("A"));
        m.playMagicAnimation(MagicStyle::dissolve, QStringLiteral("A"));
        // 1300 ms is the moment at which magicUsed is set, so the clock goes just that far.
        clock.advance(1300ms);
        QCOMPARE(m.undoStack(), QStringList{QStringLiteral("A")});
        QVERIFY(m.magicUsed());
    }

    void emptyImprovedTextDisablesImproveAndInsert()
    {
        FakeDeviceCatalogue devices;
        ManualScheduler clock;
        TranscriptionViewModel m(devices, &clock);
        m.setTranscriptionText(QStringLiteral("A"));
        m.playMagicAnimation(MagicStyle::dissolve, QString());
        clock.advance(1300ms);
        // Improving is now ruled out twice, by the missing text and by magicUsed.
        QVERIFY(!m.hasText());
        QVERIFY(!m.canUseMagic());
    }

    // Steps of a reveal that something overtook must not land on what came after it.
    void overtakenStepsDoNothing_data()
    {
        // Times count from the start of the first reveal: 300 lies before the swap at 550, 800
        // between the swap and the end at 1300, and 2000 before the sparkles go at 2800.
        QTest::addColumn<int>("atMs");
        QTest::addColumn<QString>("by");
        QTest::newRow("reset during fade-out") << 300 << "reset";
        QTest::newRow("reset during fade-in") << 800 << "reset";
        QTest::newRow("reset while sparkles linger") << 2000 << "reset";
        QTest::newRow("cancel (panel closed) during fade-out") << 300 << "cancel";
        QTest::newRow("new reveal during fade-in") << 800 << "reveal";
    }

    void overtakenStepsDoNothing()
    {
        QFETCH(int, atMs);
        QFETCH(QString, by);
        FakeDeviceCatalogue devices;
        ManualScheduler clock;
        TranscriptionViewModel m(devices, &clock);
        m.setTranscriptionText(QStringLiteral("A"));
        m.playMagicAnimation(MagicStyle::dissolve, QStringLiteral("B"));
        clock.advance(std::chrono::milliseconds(atMs));

        if (by == QLatin1String("reset")) {
            m.reset();
            // Stands for fresh dictation after the reset; a surviving 0.55 s step would overwrite
            // it with B, and a surviving 1.3 s step would set magicUsed.
            m.setTranscriptionText(QStringLiteral("texto en directo"));
            clock.advance(5s);
            QCOMPARE(m.transcriptionText(), QStringLiteral("texto en directo"));
            QCOMPARE(m.magicPhase(), MagicPhase::idle);
            QVERIFY(!m.magicUsed());
            QVERIFY(!m.showSparkles());
        } else if (by == QLatin1String("cancel")) {
            m.cancelReveal();
            // Cancelling has to empty the queue at once, not merely make the steps harmless when
            // they come due.
            QCOMPARE(clock.pendingCount(), 0);
        } else {
            // Begins at 800 ms on the clock, so its own swap is due at 1350 and its end at 2100.
            m.playMagicAnimation(MagicStyle::dissolve, QStringLiteral("C"));
            // The first reveal's 1.3 s step would end the second one's at 0.5 s.
            clock.advance(std::chrono::milliseconds(1300 - atMs));
            QCOMPARE(m.magicPhase(), MagicPhase::animating);
            clock.advance(5s);
            QCOMPARE(m.transcriptionText(), QStringLiteral("C"));
            QCOMPARE(m.magicPhase(), MagicPhase::idle);
        }
    }

    void destroyedViewModelLeavesNoSteps()
    {
        FakeDeviceCatalogue devices;
        ManualScheduler clock;
        {
            // The inner scope ends the model while the clock lives on, so the queue can still be
            // examined afterwards.
            TranscriptionViewModel m(devices, &clock);
            m.playMagicAnimation(MagicStyle::dissolve, QStringLiteral("B"));
            // Changes are due at 0.55, 1.3 and 2.8 s but two steps are queued, so a running step
            // must schedule what remains.
            QCOMPARE(clock.pendingCount(), 2);
        }
        QCOMPARE(clock.pendingCount(), 0);
        clock.advance(5s); // would touch a dead object if anything were left
    }

    // The application's own scheduler: real main-loop timers, gone when cancelled.
    void mainLoopSchedulerRunsAndCancels()
    {
        MainLoopScheduler scheduler;
        int ran = 0;
        scheduler.schedule(0ms, [&] { ++ran; });
        scheduler.schedule(0ms, [&] { ++ran; });
        // Even a zero delay waits for the event loop, so neither step has run yet; QTRY_COMPARE
        // then spins the loop until both have.
        QCOMPARE(scheduler.pendingCount(), 2);
        QTRY_COMPARE(ran, 2);
        // Adds 10 rather than 1, so a step that escaped cancelling would show as 12.
        scheduler.schedule(0ms, [&] { ran += 10; });
        scheduler.cancelAll();
        QCOMPARE(scheduler.pendingCount(), 0);
        QTest::qWait(20); // a cancelled zero-delay step would have run by now
        QCOMPARE(ran, 2);
    }
};

QTEST_GUILESS_MAIN(MagicRevealTest)
#include "MagicRevealTest.moc"
