/*
 * Covers the state behind the panel: the level history, the flags that enable buttons, undo and
 * redo, the stored prompt mode, the device choice and the callbacks. Each test builds its own
 * Fixture, in which the view model takes its devices from a fake catalogue and its time from a
 * hand-driven scheduler. Tests that need a finished improvement call improve(), which starts a
 * reveal and runs the clock past its end. The prompt mode setting lives outside the fixture in
 * UserDefaults, so init() removes it before each test and a second Fixture can read what the first
 * one wrote.
 */
#include "common/UserDefaults.h"
#include "panel/StepScheduler.h"
#include "panel/TranscriptionViewModel.h"
#include "support/FakeDeviceCatalogue.h"

#include <QSignalSpy>
#include <QTest>

using namespace dixo;
using dixo::test::FakeDeviceCatalogue;

namespace {

// A view model whose reveal runs on a hand-driven clock.
struct Fixture
{
    // The catalogue and the scheduler are declared before the model because it is constructed from
    // them; members are destroyed in reverse order, so both also outlive it.
    FakeDeviceCatalogue devices;
    ManualScheduler scheduler;
    TranscriptionViewModel model{devices, &scheduler};

    // An improvement as the dictation controller delivers it, run to its end.
    void improve(const QString &text)
    {
        model.playMagicAnimation(MagicStyle::dissolve, text);
        // Five seconds is longer than the whole reveal, so the text is swapped, the phase is idle
        // and magicUsed is set on return.
        scheduler.advance(std::chrono::seconds(5));
    }
};

const QString kPromptModeKey = QLatin1String(TranscriptionViewModel::promptModeKey);

} // namespace

class TranscriptionViewModelTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so a prompt mode written by
    // one test cannot leak into the next.
    void init() { UserDefaults::remove(kPromptModeKey); }

    void startsWithTheInitialValues()
    {
        // Must be written before the Fixture is built, because the model is expected to hold the
        // stored value from the start.
        UserDefaults::setString(kPromptModeKey, QStringLiteral("true"));
        Fixture f;
        // The history has its full length of 50 zeros from the outset, so views never meet a
        // shorter list.
        QCOMPARE(f.model.audioLevels(), QList<double>(50, 0.0));
        QCOMPARE(f.model.creativityLevel(), 3.0);
        QCOMPARE(f.model.magicStyle(), MagicStyle::dissolve);
        QCOMPARE(f.model.magicPhase(), MagicPhase::idle);
        QCOMPARE(f.model.dissolveOpacity(), 1.0);
        QVERIFY(f.model.promptMode());
        QVERIFY(!f.model.isRecording());
        // The device list waits for the first reset.
        QCOMPARE(f.devices.listCalls, 0);
        QVERIFY(f.model.availableDevices().isEmpty());
    }

    void promptModeDefaultsToFalse()
    {
        Fixture f;
        // With nothing stored the mode is false, and the key stays absent; a stored "false" would
        // be a different state.
        QVERIFY(!f.model.promptMode());
        // Reading the setting does not write it back.
        QVERIFY(!UserDefaults::string(kPromptModeKey));
    }

    void pushLevel_data()
    {
        QTest::addColumn<float>("level");
        QTest::addColumn<double>("stored");
        // A level is multiplied by 5 and capped at 1: 0.1 gives 0.5, while 0.3 would give 1.5 and
        // is stored as 1. Expected values are worked out in float and then widened, as a double
        // calculation could differ in the last digits and fail the comparison.
        QTest::newRow("0.1 times five") << 0.1f << double(0.1f * 5.0f);
        QTest::newRow("0.3 capped") << 0.3f << 1.0;
        QTest::newRow("0.2 exactly one") << 0.2f << double(std::min(0.2f * 5.0f, 1.0f));
        QTest::newRow("above one capped") << 7.0f << 1.0;
        // Only the upper end is limited: -0.1 is stored as -0.5, not raised to 0.
        QTest::newRow("negative kept") << -0.1f << double(-0.1f * 5.0f);
        QTest::newRow("zero") << 0.0f << 0.0;
    }

    void pushLevel()
    {
        QFETCH(float, level);
        QFETCH(double, stored);
        Fixture f;
        QSignalSpy changed(&f.model, &TranscriptionViewModel::audioLevelsChanged);
        f.model.pushLevel(level);
        // A push replaces the oldest entry instead of growing the list, and announces itself once.
        QCOMPARE(f.model.audioLevels().size(), 50);
        QCOMPARE(f.model.audioLevels().last(), stored);
        QCOMPARE(changed.count(), 1);
    }

    void levelsStayAtFiftyNewestLast()
    {
        Fixture f;
        // Of 120 pushes the last 50 remain, numbers 71 to 120. They are stored as 0.355 up to 0.6,
        // so none reaches the cap and each value stays distinguishable.
        for (int i = 1; i <= 120; ++i)
            f.model.pushLevel(float(i) / 1000.0f);
        const QList<double> levels = f.model.audioLevels();
        QCOMPARE(levels.size(), 50);
        QCOMPARE(levels.first(), double(std::min(71.0f / 1000.0f * 5.0f, 1.0f)));
        QCOMPARE(levels.last(), double(std::min(120.0f / 1000.0f * 5.0f, 1.0f)));
        // The pushed levels rise, so a sorted list proves that order is kept from oldest to
        // newest, not just that the two ends are right.
        QVERIFY(std::is_sorted(levels.cbegin(), levels.cend()));
    }

    void hasTextAndCanUseMagic_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<MagicPhase>("phase");
        QTest::addColumn<bool>("hasText");
        QTest::addColumn<bool>("canUseMagic");
        const auto idle = MagicPhase::idle;
        QTest::newRow("empty") << QString() << false << idle << false << false;
        // Whitespace alone does not count as text, so it enables neither flag.
        QTest::newRow("three spaces") << QStringLiteral("   ") << false << idle << false << false;
        QTest::newRow("newline and tab") << QStringLiteral("\n\t") << false << idle << false << false;
        // Improving needs real text, no recording and the idle phase; the rows after this one each
        // break at least one of these conditions.
        QTest::newRow("text") << QStringLiteral(" hola ") << false << idle << true << true;
        QTest::newRow("text while recording") << QStringLiteral("hola") << true << idle << true << false;
        QTest::newRow("text while improving") << QStringLiteral("hola") << false << MagicPhase::improving << true << false;
        QTest::newRow("text while animating") << QStringLiteral("hola") << false << MagicPhase::animating << true << false;
        QTest::newRow("blank while improving") << QStringLiteral(" ") << false << MagicPhase::improving << false << false;
    }

    void hasTextAndCanUseMagic()
    {
        QFETCH(QString, text);
        QFETCH(bool, recording);
        QFETCH(MagicPhase, phase);
        Fixture f;
        // Created before the setters run, so that it counts each move of the flag from its
        // starting value of false.
        QSignalSpy magicChanged(&f.model, &TranscriptionViewModel::canUseMagicChanged);
        f.model.setTranscriptionText(text);
        f.model.setIsRecording(recording);
        f.model.setMagicPhase(phase);
        QTEST(f.model.hasText(), "hasText");
        QTEST(f.model.canUseMagic(), "canUseMagic");
        // The views hear of every move of the flag.
        QCOMPARE(magicChanged.count() % 2 == 1, f.model.canUseMagic());
    }

    void magicUsedIsClearedOnlyByItsEvents_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("clears");
        QTest::newRow("undo") << "undo" << true;
        QTest::newRow("another creativity step") << "creativity" << true;
        QTest::newRow("same creativity") << "same creativity" << false;
        QTest::newRow("tab switch") << "tab" << true;
        QTest::newRow("same tab") << "same tab" << false;
        QTest::newRow("reset") << "reset" << true;
        QTest::newRow("editing by hand") << "edit" << false;
        QTest::newRow("phase change") << "phase" << false;
    }

    void magicUsedIsClearedOnlyByItsEvents()
    {
        QFETCH(QString, event);
        QFETCH(bool, clears);
        Fixture f;
        f.model.setTranscriptionText(QStringLiteral("A"));
        f.improve(QStringLiteral("B"));
        // Confirms the starting point; without it the rows that expect clearing would pass even if
        // the improvement had never set the flag.
        QVERIFY(f.model.magicUsed());
        QVERIFY(!f.model.canUseMagic());
        // The "same" rows assign the values a new model already has, creativity 3 and prompt mode
        // false, so they show that an assignment without a change keeps the flag.
        if (event == QLatin1String("undo"))
            f.model.undo();
        else if (event == QLatin1String("creativity"))
            f.model.setCreativityLevel(4.0);
        else if (event == QLatin1String("same creativity"))
            f.model.setCreativityLevel(3.0);
        else if (event == QLatin1String("tab"))
            f.model.setPromptMode(true);
        else if (event == QLatin1String("same tab"))
            f.model.setPromptMode(false);
        else if (event == QLatin1String("reset"))
            f.model.reset();
        else if (event == QLatin1String("edit"))
            f.model.setTranscriptionText(QStringLiteral("B, editado"));
        else if (event == QLatin1String("phase"))
        {
            // Goes there and back, so the phase is idle again and only the effect on magicUsed
            // remains to be seen.
            f.model.setMagicPhase(MagicPhase::improving);
            f.model.setMagicPhase(MagicPhase::idle);
        }
        QCOMPARE(f.model.magicUsed(), !clears);
    }

    void undoAndRedoAcrossTwoImprovements()
    {
        Fixture f;
        f.model.setTranscriptionText(QStringLiteral("A"));
        f.improve(QStringLiteral("B"));
        f.improve(QStringLiteral("C"));
        // The stack holds the texts that were replaced, oldest first; the current text C is not on
        // it.
        QCOMPARE(f.model.undoStack(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));

        // Undo takes the last entry, B, and puts the text it replaces on the redo stack, so from
        // here both directions are open.
        f.model.undo();
        QCOMPARE(f.model.transcriptionText(), QStringLiteral("B"));
        QVERIFY(f.model.canUndo());
        QVERIFY(f.model.canRedo());
        f.model.undo();
        QCOMPARE(f.model.transcriptionText(), QStringLiteral("A"));
        QVERIFY(!f.model.canUndo());
        f.model.undo(); // empty: nothing happens
        QCOMPARE(f.model.transcriptionText(), QStringLiteral("A"));

        // Redo retraces the same path, A to B to C, and refills the undo stack on the way.
        f.model.redo();
        QCOMPARE(f.model.transcriptionText(), QStringLiteral("B"));
        f.model.redo();
        QCOMPARE(f.model.transcriptionText(), QStringLiteral("C"));
        QVERIFY(f.model.canUndo());
        QVERIFY(!f.model.canRedo());
        f.model.redo(); // empty: nothing happens
        QCOMPARE(f.model.transcriptionText(), QStringLiteral("C"));
    }

    void newImprovementEmptiesRedo()
    {
        Fixture f;
        f.model.setTranscriptionText(QStringLiteral("A"));
        f.improve(QStringLiteral("B"));
        f.model.undo();
        QVERIFY(f.model.canRedo());
        // After the undo the text is A with B waiting in redo. A new improvement starts another
        // branch, so B is dropped and A is the single undo entry.
        f.improve(QStringLiteral("C"));
        QVERIFY(!f.model.canRedo());
        QVERIFY(f.model.redoStack().isEmpty());
        QCOMPARE(f.model.undoStack(), QStringList{QStringLiteral("A")});
    }

    void resetKeepsTheUndoHistory()
    {
        Fixture f;
        f.model.setTranscriptionText(QStringLiteral("A"));
        f.improve(QStringLiteral("B"));
        f.model.setCreativityLevel(5.0);
        f.model.reset();
        QCOMPARE(f.model.transcriptionText(), QString());
        // Reset prepares a new dictation: the text is emptied and the model counts as recording,
        // while history, creativity and the last improved text survive.
        QVERIFY(f.model.isRecording());
        QVERIFY(f.model.canUndo());
        QCOMPARE(f.model.creativityLevel(), 5.0);
        QCOMPARE(f.model.improvedText(), QStringLiteral("B"));
        f.model.undo();
        QCOMPARE(f.model.transcriptionText(), QStringLiteral("A"));
        QVERIFY(f.model.canRedo());
        // Undo saves whatever text is current, even the empty one left by the reset, so redo can
        // return to it.
        QCOMPARE(f.model.redoStack(), QStringList{QString()});
    }

    void resetClearsLevelsAndReveal()
    {
        Fixture f;
        f.model.pushLevel(0.1f);
        // Phase and sparkles are set by hand, so the reset is tested on the state itself and not
        // on queued steps.
        f.model.setMagicPhase(MagicPhase::improving);
        f.model.setShowSparkles(true);
        f.model.reset();
        QCOMPARE(f.model.audioLevels(), QList<double>(50, 0.0));
        QCOMPARE(f.model.magicPhase(), MagicPhase::idle);
        QVERIFY(!f.model.showSparkles());
    }

    void promptModeIsWrittenOnEveryAssignment()
    {
        Fixture f;
        // Sets magicUsed, so that the assignments below can show which of them clears it.
        f.improve(QStringLiteral("B"));
        QSignalSpy changed(&f.model, &TranscriptionViewModel::promptModeChanged);

        // Writing and announcing are separate: assigning the value already held still stores it,
        // but sends no signal and counts as no tab switch.
        f.model.setPromptMode(false); // unchanged: still written, magicUsed kept
        // The setting is stored as the text "true" or "false"; the optional tells a stored value
        // from an absent key.
        QCOMPARE(UserDefaults::string(kPromptModeKey), std::optional(QStringLiteral("false")));
        QVERIFY(f.model.magicUsed());
        QCOMPARE(changed.count(), 0);

        f.model.setPromptMode(true);
        QCOMPARE(UserDefaults::string(kPromptModeKey), std::optional(QStringLiteral("true")));
        QCOMPARE(changed.count(), 1);
        QVERIFY(!f.model.magicUsed());

        // A new panel reads it back.
        Fixture again;
        // The second model shares nothing with the first but the stored setting, so the value must
        // have come from there.
        QVERIFY(again.model.promptMode());
    }

    void refreshDevices_data()
    {
        QTest::addColumn<quint32>("selected");
        QTest::addColumn<quint32>("defaultId");
        QTest::addColumn<quint32>("expected");
        // A selection is kept while its device is listed, even when the default is another one;
        // otherwise the default takes its place. With devices 3 and 7 listed, 7 stays 7, while 9
        // and 0 become 3.
        QTest::newRow("selected device still present") << 7u << 3u << 7u;
        QTest::newRow("selected device unplugged") << 9u << 3u << 3u;
        QTest::newRow("nothing selected yet") << 0u << 3u << 3u;
        // Id 0 means no device: the vanished 9 becomes 0 and not the first device in the list.
        QTest::newRow("no default device") << 9u << 0u << 0u;
    }

    void refreshDevices()
    {
        QFETCH(quint32, selected);
        QFETCH(quint32, defaultId);
        Fixture f;
        f.devices.devices = {{3, QStringLiteral("Integrado")}, {7, QStringLiteral("USB")}};
        f.devices.defaultId = defaultId;
        f.model.setSelectedDeviceID(selected);
        QSignalSpy listChanged(&f.model, &TranscriptionViewModel::availableDevicesChanged);
        f.model.refreshDevices();
        QTEST(f.model.selectedDeviceID(), "expected");
        QCOMPARE(f.model.availableDevices(), f.devices.devices);
        QCOMPARE(listChanged.count(), 1);
        // Reads the list through the property system, where each device appears as a map with the
        // keys id and name.
        const QVariantList entries = f.model.property("availableDevices").toList();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(1).toMap().value(QStringLiteral("id")).toUInt(), 7u);
        QCOMPARE(entries.at(1).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("USB"));
    }

    void resetReadsTheDevicesAgain()
    {
        Fixture f;
        f.devices.devices = {{3, QStringLiteral("Integrado")}};
        f.devices.defaultId = 3;
        f.model.reset();
        QCOMPARE(f.model.selectedDeviceID(), 3u);
        // Device 3 is gone and 5 is the new default, so the second reset must both read the list
        // again and drop the old selection.
        f.devices.devices = {{5, QStringLiteral("USB")}};
        f.devices.defaultId = 5;
        f.model.reset();
        // One listing for each reset and none from construction.
        QCOMPARE(f.devices.listCalls, 2);
        QCOMPARE(f.model.selectedDeviceID(), 5u);
    }

    void unsetCallbacksDoNothingSetOnesAreCalled()
    {
        Fixture f;
        // Unset: nothing happens, nothing crashes.
        f.model.callStopRecording();
        f.model.callStartRecording();
        f.model.callInsertText(QStringLiteral("x"));
        f.model.callImproveText(2, 3, QStringLiteral("text"));
        f.model.callDeviceChanged(4);
        f.model.callClose();

        // Each callback appends a tagged entry, so one comparison at the end checks which were
        // called, in what order and with which arguments.
        QStringList calls;
        f.model.onStopRecording = [&] { calls << QStringLiteral("stop"); };
        f.model.onStartRecording = [&] { calls << QStringLiteral("start"); };
        f.model.onInsertText = [&](const QString &text) { calls << QStringLiteral("insert:") + text; };
        f.model.onImproveText = [&](MagicStyle style, int creativity, const QString &mode) {
            calls << QStringLiteral("improve:%1:%2:%3").arg(magicStyleName(style)).arg(creativity).arg(mode);
        };
        f.model.onDeviceChanged = [&](quint32 id) { calls << QStringLiteral("device:%1").arg(id); };
        f.model.onClose = [&] { calls << QStringLiteral("close"); };
        f.model.callStopRecording();
        f.model.callStartRecording();
        f.model.callInsertText(QStringLiteral("x"));
        // The style arrives as a raw number: 2 becomes dissolve before the callback sees it.
        f.model.callImproveText(2, 3, QStringLiteral("prompt"));
        // 9 matches no style, so the callback is not called and no entry for it appears in the
        // expected list.
        f.model.callImproveText(9, 3, QStringLiteral("prompt")); // no such style
        f.model.callDeviceChanged(4);
        f.model.callClose();
        QCOMPARE(calls, (QStringList{QStringLiteral("stop"), QStringLiteral("start"), QStringLiteral("insert:x"),
                                     QStringLiteral("improve:dissolve:3:prompt"), QStringLiteral("device:4"),
                                     QStringLiteral("close")}));
    }

    void magicStyleRawValues()
    {
        QCOMPARE(magicStyleFromRawValue(0), std::optional(MagicStyle::typewriter));
        QCOMPARE(magicStyleFromRawValue(2), std::optional(MagicStyle::dissolve));
        // Raw values run from 0 to 2; numbers on either side give nullopt instead of being clamped
        // to the nearest style.
        QCOMPARE(magicStyleFromRawValue(3), std::nullopt);
        QCOMPARE(magicStyleFromRawValue(-1), std::nullopt);
        QCOMPARE(allMagicStyles.front(), MagicStyle::typewriter);
        QCOMPARE(magicStyleName(MagicStyle::shimmer), QStringLiteral("shimmer"));
    }

};

QTEST_GUILESS_MAIN(TranscriptionViewModelTest)
#include "TranscriptionViewModelTest.moc"
