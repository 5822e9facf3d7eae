/*
 * Drives a DictationManager through whole dictations against a scripted service, a fake audio
 * capture and recording fakes of keys, sounds, windows and text insertion. A test prepares
 * sign-in, engine variables and history first, since make() builds the manager from what is there
 * at that moment, then acts through the manager, the panel's view model or the fakes. The fakes
 * are members the manager reaches by pointer, so cleanup() destroys the manager before it takes
 * the service down. A plain QCOMPARE after a call demands an effect that is there when the call
 * returns, while the QTRY_ forms run the event loop until an answer has arrived.
 */
#include "audio/AudioRecorder.h"
#include "common/UserDefaults.h"
#include "dictation/DictationManager.h"
#include "dictation/HotkeyService.h"
#include "history/HistoryStore.h"
#include "panel/StepScheduler.h"
#include "panel/TranscriptionPanelController.h"
#include "panel/TranscriptionViewModel.h"
#include "service/ImprovementInstructions.h"
#include "support/FakeAudioCapture.h"
#include "support/FakeDesktop.h"
#include "support/FakeDeviceCatalogue.h"
#include "support/Json.h"
#include "support/OpenAICompatibleEndpoints.h"
#include "support/ServiceFixture.h"
#include "support/TestRealtimeEndpoint.h"
#include "transcription/RealtimeTranscriptionService.h"
#include "transcription/ServerProvider.h"

#include <QJsonArray>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace dixo;
using namespace dixo::test;
using Kind = DictationState::Kind;

namespace {

// The focus as the window manager reports it; a window can vanish before the insert.
class ScriptedWindows final : public ActiveWindow
{
public:
    // What focusedWindow() reports. Tests set it to move the focus by hand, and a successful
    // activate() overwrites it.
    std::optional<WindowId> focused;
    // The windows asked for, in order, including requests that failed.
    QList<WindowId> activations;
    // Applies to whatever window is asked about: activate(), exists() and hasFocus() all answer
    // false while it is set.
    bool targetGone = false;

    std::optional<WindowId> focusedWindow() override { return focused; }
    QString windowClass(WindowId) override { return {}; }
    bool activate(WindowId window) override
    {
        // Recorded before the check for a vanished window, so a failed attempt leaves its trace
        // too.
        activations << window;
        if (targetGone)
            return false;
        // A successful activation moves the focus, so hasFocus() agrees with it afterwards.
        focused = window;
        return true;
    }
    bool exists(WindowId) override { return !targetGone; }
    // An empty focus equals no window id, so without a focus this is false for each window.
    bool hasFocus(WindowId window) override { return !targetGone && focused == window; }
};

} // namespace

// The controller with its real recorder (on a fake capture), streaming session, panel and
// service client, and recording fakes of the desktop.
class DictationManagerTest : public QObject
{
    Q_OBJECT

    ServiceFixture f;
    // Lives as long as the test object, not one test: files written by one test or data row are
    // still there for the next.
    QTemporaryDir m_dir;
    FakeKeyMonitors m_keys;
    FakeSoundPlayer m_sounds;
    FakeMicrophonePermission m_mic;
    // Read in two places: by the manager for its permission state and by the inject function in
    // make() to choose between pasting and copying.
    FakeAccessibilityTrust m_trust;
    ScriptedWindows m_windows;
    FakeDeviceCatalogue m_devices;
    // The clock of the panel's animation. It stands still until a test calls advance(), so a
    // reveal ends when the test says so and not after real time.
    ManualScheduler m_reveal;
    // Shared by the test and the capture inside the recorder. The recorder owns its capture, so
    // this state is how a test delivers audio, plants failures and reads the starts.
    std::shared_ptr<FakeAudioCapture::State> m_capture;
    // Not owned: it points into the HotkeyService given to the manager, so it may be used only
    // after make() and while that manager lives.
    FakeGlobalHotkey *m_hotkey = nullptr;
    // Grows together with m_targets: entry i of both belongs to the same insert.
    QStringList m_injected;
    QList<std::optional<WindowId>> m_targets;
    // Counts onStateChange calls; tests use it to prove that something was announced exactly once.
    int m_announcements = 0;
    // Null unless a test creates it, which must happen before make() because the raw pointer is
    // taken there.
    std::unique_ptr<HistoryStore> m_history;
    // Declared last so that it is destroyed first, before the members its environment points to.
    std::unique_ptr<DictationManager> m;

    // Builds the manager from the fakes and factories. Sign-in, engine variables and the history
    // must be ready before the call. The lambdas capture this and may run much later, for example
    // when a recording starts, so they read the members as they are then.
    void make()
    {
        DictationEnvironment env;
        env.auth = f.auth.get();
        env.keyMonitors = &m_keys;
        env.sounds = &m_sounds;
        env.microphone = &m_mic;
        env.accessibility = &m_trust;
        env.windows = &m_windows;
        env.history = m_history.get();
        // Short enough that live retranscription shows up within a test, and the measure for the
        // 100 ms wait that proves it has ended.
        env.retranscribeInterval = std::chrono::milliseconds(20);
        // Each recorder made here writes to the same path, which lets a test inspect the recorded
        // file afterwards.
        env.makeRecorder = [this] {
            return std::make_unique<AudioRecorder>(std::make_unique<FakeAudioCapture>(m_capture),
                                                   m_dir.filePath(QStringLiteral("dixo_recording.wav")));
        };
        env.makeRealtime = [this] { return std::make_unique<RealtimeTranscriptionService>(*f.auth); };
        env.makeHotkey = [this] {
            auto hotkey = std::make_unique<FakeGlobalHotkey>();
            // The raw pointer has to be taken before the move in the next line empties the
            // unique_ptr.
            m_hotkey = hotkey.get();
            return std::make_unique<HotkeyService>(std::move(hotkey));
        };
        // The panel gets the manual clock, so its animations move only through m_reveal.advance().
        env.makePanel = [this] { return std::make_unique<TranscriptionPanelController>(m_devices, &m_reveal); };
        // As the injector decides: a target that is gone only gets a copy.
        env.inject = [this](QString text, std::optional<WindowId> target) -> QCoro::Task<TextInjector::Result> {
            // Text and target are recorded before the outcome is decided, so an insert that ends
            // as a copy is seen as well.
            m_injected << text;
            m_targets << target;
            // The window is activated even without accessibility trust; trust then decides between
            // a paste and a copy.
            if (target && m_windows.activate(*target))
                co_return m_trust.trusted ? TextInjector::Result::pasted : TextInjector::Result::copied;
            // Reached with a target only when its activation failed, which makes the result a copy
            // even with trust. Without a target, trust alone decides. The condition groups as
            // (target || !trusted): window 4242 gone with trust gives copied, no target with trust
            // gives pasted.
            co_return target || !m_trust.trusted ? TextInjector::Result::copied : TextInjector::Result::pasted;
        };
        m = std::make_unique<DictationManager>(std::move(env));
        // Attached after construction, so announcements made inside the constructor are not
        // counted.
        m->onStateChange = [this] { ++m_announcements; };
    }

    // Null while there is no panel, so most uses need a started recording first. Ask again after a
    // panel was closed instead of keeping the pointer.
    TranscriptionViewModel *model() const { return m->panelController() ? m->panelController()->viewModel() : nullptr; }

    // Feeds buffers of 1024 samples at a constant level of 0.25; the default of three makes 3072
    // samples. It needs a running capture. A failed QVERIFY in here marks the test as failed but
    // returns only from this helper, so the calling test goes on.
    void speak(int buffers = 3)
    {
        for (int i = 0; i < buffers; ++i)
            QVERIFY(FakeAudioCapture::deliver(*m_capture, std::vector<float>(1024, 0.25f)));
    }

    // Compares whole lines, prefix included; a part of a line does not count. For a text that may
    // occur twice, count the lines instead.
    bool logHas(const QString &line) const { return LogFile::lines().contains(line); }
    // The literals hold characters such as … and —, so they must be read as UTF-8 to match the
    // log.
    QString line(const char *text) const { return QStringLiteral("[DictationManager] ") + QString::fromUtf8(text); }

private Q_SLOTS:
    // Gives each test the same start: microphone fake at its defaults, accessibility trusted,
    // window 4242 focused and the recording lists empty. Tests that need something else change it
    // before make().
    void init()
    {
        f.setUp();
        // A new object instead of a cleared one, so no failure, start or running flag of an
        // earlier test carries over.
        m_capture = std::make_shared<FakeAudioCapture::State>();
        m_keys.removed.clear();
        m_sounds.played.clear();
        m_mic = FakeMicrophonePermission();
        m_trust.trusted = true;
        // The window that has the focus when a recording starts; inserts are expected to go back
        // to this id.
        m_windows.focused = WindowId(4242);
        m_windows.activations.clear();
        m_windows.targetGone = false;
        m_injected.clear();
        m_targets.clear();
        m_announcements = 0;
        // A signed-in manager asks for the word numbers without being told to, so the answer is in
        // place for each test.
        f.service->setDefault(QStringLiteral("/api/words/stats"), ScriptedAnswer::json(200, J("{'total':1200,'week':85}")));
    }

    // Takes things down in the order of their dependencies: manager, history, settings and
    // variables, deferred deletions, and the service at the end.
    void cleanup()
    {
        // First, because the manager holds plain pointers to the history, the fakes and the
        // service's session.
        m.reset();
        m_history.reset();
        // A failed test leaves no engine behind for the next one.
        for (const char *key : {"live_retranscribe", "auto_improve"})
            UserDefaults::remove(QString::fromLatin1(key));
        // Environment variables belong to the process, so a leftover engine would change which
        // provider the next test gets.
        for (const char *name : {"DIXO_TRANSCRIPTION_ENGINE", "DIXO_TRANSCRIPTION_URL", "DIXO_IMPROVEMENT_ENGINE",
                                 "DIXO_IMPROVEMENT_URL"})
            qunsetenv(name);
        // Objects released with deleteLater() wait for an event loop. Delivering the deletions
        // here ends them while the service fixture is still up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        f.tearDown();
    }

    // A signed-in manager starts idle, without a panel, and with empty word numbers that are
    // filled once the service has answered.
    void construction()
    {
        f.signIn();
        m_trust.trusted = false;
        make();
        QCOMPARE(m->state(), DictationState::idle());
        QVERIFY(m->micPermissionGranted());
        QVERIFY(!m->accessibilityGranted());
        QVERIFY(!m->panelController());
        QVERIFY(dynamic_cast<ServerProvider *>(m->provider()));
        // Checked without waiting: the numbers are requested asynchronously, so right after
        // construction they still have their default value.
        QCOMPARE(m->wordStats(), WordStats{});
        QTRY_COMPARE(m->wordStats(), (WordStats{1200, 85}));
        // One announcement for the numbers that arrived, and none besides.
        QCOMPARE(m_announcements, 1);
        QVERIFY(logHas(line("Provider: ServerProvider loaded")));
        QVERIFY(logHas(line("Permissions — mic:true accessibility:false")));

        // A refresh is announced even when nothing changed.
        m->refreshWordStats();
        QTRY_COMPARE(m_announcements, 2);
    }

    // Neither signed in nor given another engine, the start is refused before anything is
    // noticeable: no panel, no sound, and the capture is not opened. The user gets the message in
    // the error state.
    void startWithoutProvider()
    {
        make();
        m->startRecording();
        QCOMPARE(m->state(), DictationState::error(QStringLiteral("Inicia sesión para dictar.")));
        QCOMPARE(m_announcements, 1);
        QVERIFY(!m->panelController());
        QVERIFY(m_sounds.played.isEmpty());
        QVERIFY(m_capture->starts.isEmpty());
        QVERIFY(logHas(line("startRecording: no provider (not logged in)")));
    }

    void microphonePermission_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("granted starts the recording") << true;
        QTest::newRow("refused") << false;
    }

    void microphonePermission()
    {
        QFETCH(bool, answer);
        f.signIn();
        // Not yet decided, so the start has to ask. The fake's answer is what the user would
        // choose.
        m_mic.status = MicrophoneAuthorization::notDetermined;
        m_mic.answer = answer;
        make();
        m->startRecording();
        QVERIFY(logHas(line("startRecording: no mic permission, requesting…")));
        QCOMPARE(m->state(), DictationState::idle());   // the answer arrives later
        // Waits for the log line because it comes with either answer. The checks after it do not
        // wait, so the permission, the state and the panel must be settled by the time the line is
        // seen.
        QTRY_VERIFY(logHas(line(answer ? "Mic permission: true" : "Mic permission: false")));
        QCOMPARE(m->micPermissionGranted(), answer);
        if (answer) {
            // The user need not press again: a granted permission continues the start that asked
            // for it.
            QCOMPARE(m->state(), DictationState::recording());
            QVERIFY(m->panelController());
        } else {
            QCOMPARE(m->state(), DictationState::error(QStringLiteral("Permiso de micrófono denegado.")));
            QVERIFY(!m->panelController());
        }
        QVERIFY(logHas(line(answer ? "Mic permission: true" : "Mic permission: false")));
    }

    // One key walks through idle, recording, ready and recording again. No audio is delivered, so
    // no answer about a recording is involved in the change to ready.
    void hotkeyToggles()
    {
        f.signIn();
        make();
        m_hotkey->press();
        QTRY_COMPARE(m->state(), DictationState::recording());
        QVERIFY(logHas(line("HOTKEY → toggleDictation, state=idle")));
        QCOMPARE(m_sounds.played, QStringList{QStringLiteral("Tink")});
        QVERIFY(m->panelController()->panel()->isVisible());

        m_hotkey->press();
        QTRY_COMPARE(m->state(), DictationState::ready());
        QVERIFY(logHas(line("HOTKEY → toggleDictation, state=recording")));
        QCOMPARE(m_sounds.played, (QStringList{QStringLiteral("Tink"), QStringLiteral("Pop")}));

        // From ready the same panel starts over, emptied.
        TranscriptionPanelController *panel = m->panelController();
        // Old text is planted because an empty text after the restart would otherwise prove
        // nothing.
        model()->setTranscriptionText(QStringLiteral("texto viejo"));
        m_hotkey->press();
        QTRY_COMPARE(m->state(), DictationState::recording());
        // Same pointer: starting from ready reuses the open panel and does not build a second one.
        QCOMPARE(m->panelController(), panel);
        QCOMPARE(model()->transcriptionText(), QString());
    }

    // The full signed-in path: live text from the realtime session, final transcription, word
    // count, automatic improvement, reveal, and insertion into the window that had the focus at
    // the start.
    void wholeDictation()
    {
        f.signIn();
        // The spaces around the text are deliberate. They show that the logged length and the
        // improvement request use the text as received: 2 + 4 + 1 + 5 + 1 = 13 characters.
        f.service->setDefault(QStringLiteral("/api/transcribe"), ScriptedAnswer::json(200, J("{'text':'  hola mundo '}")));
        f.service->setDefault(QStringLiteral("/api/improve"), ScriptedAnswer::json(200, J("{'text':'Hola, mundo.'}")));
        TestRealtimeEndpoint realtime(*f.service);
        // Queued before the recording starts, so the live text is waiting for the session once it
        // opens.
        realtime.enqueueText(J("{'type':'delta','text':'hola'}"));
        make();
        m->startRecording();
        QCOMPARE(m->state(), DictationState::recording());
        QTRY_COMPARE(model()->transcriptionText(), QStringLiteral("hola"));
        QVERIFY(logHas(line("Recording STARTED (Mistral realtime)")));
        QVERIFY(logHas(line("Stop monitors installed")));
        speak();
        QTRY_VERIFY(!model()->audioLevels().isEmpty());

        m->stopRecording();
        // stopRecording() returns with the state already ready while the final transcription is
        // still on its way; the panel shows the wait as its improving phase.
        QCOMPARE(m->state(), DictationState::ready());
        QVERIFY(!model()->isRecording());
        QCOMPARE(model()->magicPhase(), MagicPhase::improving);
        QVERIFY(logHas(line("Sending final audio to Mistral for definitive transcription…")));

        QTRY_VERIFY(logHas(line("Final transcription received (13 chars)")));
        QCOMPARE(f.service->requests(QStringLiteral("/api/transcribe")).size(), 1);
        QTRY_COMPARE(f.service->requests(QStringLiteral("/api/words")).size(), 1);
        // The spaces add no words: "  hola mundo " counts as 2.
        QCOMPARE(f.service->requests(QStringLiteral("/api/words"))[0].body, QByteArray("{\"wordCount\":2}"));

        QTRY_VERIFY(logHas(line("Text improved, playing animation")));
        QVERIFY(logHas(line("Improving text (style: dissolve, creativity: 3, mode: text)…")));
        // The improvement gets the final transcription, not the live text "hola", and gets it
        // untrimmed.
        QCOMPARE(ServiceFixture::bodyObject(f.service->requests(QStringLiteral("/api/improve"))[0])
                     .value(QStringLiteral("text")).toString(), QStringLiteral("  hola mundo "));
        QCOMPARE(m_sounds.played.last(), QStringLiteral("Glass"));
        // Runs the reveal to its end on the manual clock; the improved text is checked only after
        // that.
        m_reveal.advance(std::chrono::milliseconds(3000));
        QCOMPARE(model()->transcriptionText(), QStringLiteral("Hola, mundo."));

        // Insert: the panel closes first, then the text goes to the window of the start.
        m_windows.focused = WindowId(7);   // the user clicked somewhere else meanwhile
        model()->callInsertText(QStringLiteral("Hola, mundo."));
        // The state is idle as soon as the call returns, while the insertion itself finishes later
        // and is waited for.
        QCOMPARE(m->state(), DictationState::idle());
        QTRY_COMPARE(m_injected, QStringList{QStringLiteral("Hola, mundo.")});
        // The focus had moved to window 7, yet only 4242 is activated: the target was remembered
        // at the start of the recording.
        QCOMPARE(m_windows.activations, QList<WindowId>{4242});
        QTRY_COMPARE(m_sounds.played.last(), QStringLiteral("Purr"));
        QVERIFY(logHas(line("Text injected at cursor")));
        QVERIFY(logHas(line("Panel closed")));
    }

    // When the final transcription fails but live text exists, the failure is reported and the
    // live text is still improved, here in prompt mode. Without any text the improvement is left
    // out, as failedFinalTranscriptionIsShownAndCanBeRetried() shows.
    void promptModeImprovement()
    {
        f.signIn();
        f.service->setDefault(QStringLiteral("/api/transcribe"), ScriptedAnswer::json(500, "caído"));
        f.service->setDefault(QStringLiteral("/api/improve"), ScriptedAnswer::json(200, J("{'text':'x'}")));
        make();
        m->startRecording();
        // Only possible after the start, because the view model comes with the panel.
        model()->setPromptMode(true);
        model()->setTranscriptionText(QStringLiteral("texto en vivo"));
        // One buffer is enough to have audio to upload; with none, no transcription request is
        // sent and the failure could not occur.
        speak(1);
        m->stopRecording();
        QTRY_VERIFY(logHas(line("Final transcription failed: Error HTTP 500: caído")));
        QCOMPARE(m->state(), DictationState::error(QStringLiteral("No se pudo transcribir: Error HTTP 500: caído")));
        QTRY_COMPARE(f.service->requests(QStringLiteral("/api/improve")).size(), 1);
        QCOMPARE(ServiceFixture::bodyObject(f.service->requests(QStringLiteral("/api/improve"))[0]),
                 (QJsonObject{{QStringLiteral("text"), QStringLiteral("texto en vivo")},
                              {QStringLiteral("creativity"), 3},
                              {QStringLiteral("mode"), QStringLiteral("prompt")}}));
        // The mode is kept in the user defaults and cleanup() does not clear this key, so without
        // this line later tests would begin in prompt mode.
        UserDefaults::remove(QString::fromLatin1(TranscriptionViewModel::promptModeKey));
    }

    // A refused improvement puts the service's message into the error state, ends the improving
    // phase and leaves the text alone.
    void improvementFailureIsTheErrorState()
    {
        f.signIn();
        f.service->setDefault(QStringLiteral("/api/improve"), ScriptedAnswer::json(503, "ocupado"));
        make();
        m->startRecording();
        m->stopRecording();   // no audio: delivery runs at once with the live text
        QVERIFY(!f.service->requests(QStringLiteral("/api/transcribe")).size());
        // Set after the stop: the delivery has already run with an empty text, so the call below
        // is the improvement under test.
        model()->setTranscriptionText(QStringLiteral("algo"));
        m->improveText(MagicStyle::dissolve, 4, QStringLiteral("text"));
        QTRY_COMPARE(m->state(), DictationState::error(QStringLiteral("Error HTTP 503: ocupado")));
        QCOMPARE(model()->magicPhase(), MagicPhase::idle);
        QCOMPARE(model()->transcriptionText(), QStringLiteral("algo"));
        QVERIFY(logHas(line("Improve ERROR: Error HTTP 503: ocupado")));
    }

    // "Magia", undo and redo go the same way whether the service or an OpenAI-compatible chat
    // server improves: automatic improvement, a second one in prompt mode on the improved text,
    // a refused one that keeps the text, undo and redo across both, the last one in the history.
    void magicUndoAndRedo_data()
    {
        QTest::addColumn<bool>("service");
        QTest::newRow("the service") << true;
        QTest::newRow("chat completions") << false;
    }
    // Both rows run the same steps. The differences between the two servers are held in
    // improvePath, answerNext and lastAsked, so the checks further down are written once, in the
    // service's terms.
    void magicUndoAndRedo()
    {
        QFETCH(bool, service);
        std::unique_ptr<OpenAICompatibleEndpoints> api;
        std::unique_ptr<TestRealtimeEndpoint> realtime;
        if (service) {
            f.signIn();
            realtime = std::make_unique<TestRealtimeEndpoint>(*f.service);
            f.service->setDefault(QStringLiteral("/api/transcribe"), ScriptedAnswer::json(200, J("{'text':'hola mundo'}")));
        } else {
            // This row stays signed out. Both engines point at the same scripted server, and the
            // variables must be set before make().
            api = std::make_unique<OpenAICompatibleEndpoints>(*f.service);
            api->transcriptionText = QStringLiteral("hola mundo");
            qputenv("DIXO_TRANSCRIPTION_ENGINE", "custom");
            qputenv("DIXO_TRANSCRIPTION_URL", api->baseUrl().toUtf8());
            qputenv("DIXO_IMPROVEMENT_ENGINE", "custom");
            qputenv("DIXO_IMPROVEMENT_URL", api->baseUrl().toUtf8());
        }
        // Also the path on which the refusal is queued later, so that step works for both rows.
        const QString improvePath = service ? QStringLiteral("/api/improve") : api->chatPath();
        // Changes the answer for improvements still to come, so it has to be called before the
        // step that triggers one.
        const auto answerNext = [&](const QString &text) {
            if (service)
                f.service->setDefault(improvePath, ScriptedAnswer::json(200, QJsonDocument(QJsonObject{{QStringLiteral("text"), text}}).toJson()));
            else
                api->chatText = text;
        };
        // What the last improvement request asked for, in the service's terms.
        const auto lastAsked = [&] {
            // Needs at least one improvement request; last() on an empty list is not allowed.
            const QJsonObject body = ServiceFixture::bodyObject(f.service->requests(improvePath).last());
            if (service)
                return body;
            // A chat request carries no mode or creativity of its own. They are found by trying
            // the 2 × 5 combinations until both the system message and the temperature match, and
            // are then returned in the shape of a service request.
            const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
            const QString system = messages[0].toObject().value(QStringLiteral("content")).toString();
            for (const QString &mode : {QStringLiteral("text"), QStringLiteral("prompt")}) {
                for (int creativity = 1; creativity <= 5; ++creativity) {
                    if (system == ImprovementInstructions::forMode(mode, creativity)
                        && body.value(QStringLiteral("temperature")).toDouble() == ImprovementInstructions::temperature(creativity))
                        return QJsonObject{{QStringLiteral("text"), messages[1].toObject().value(QStringLiteral("content"))},
                                           {QStringLiteral("creativity"), creativity},
                                           {QStringLiteral("mode"), mode}};
                }
            }
            // No combination matched: an empty object differs from anything asked() builds, so the
            // comparison fails instead of passing by accident.
            return QJsonObject{};
        };
        // The order of the keys does not matter, since JSON objects compare by key and value.
        const auto asked = [](const char *text, int creativity, const char *mode) {
            return QJsonObject{{QStringLiteral("text"), QString::fromUtf8(text)},
                               {QStringLiteral("creativity"), creativity},
                               {QStringLiteral("mode"), QString::fromUtf8(mode)}};
        };
        // Counts instead of searching: the same line is written for each improvement, so only the
        // number tells the second from the first.
        const auto improvements = [this] { return LogFile::lines().count(line("Text improved, playing animation")); };
        m_history = std::make_unique<HistoryStore>(m_dir.filePath(QStringLiteral("magic-history.sqlite")));
        // Both data rows open the same file in m_dir, so the entry of the first row would
        // otherwise still be there in the second.
        m_history->removeAll();

        answerNext(QStringLiteral("Hola, mundo."));
        make();
        m->startRecording();
        speak(2);
        m->stopRecording();
        QTRY_COMPARE(improvements(), 1);
        // The automatic improvement asks with creativity 3 in text mode, the values used when the
        // user has chosen nothing.
        QCOMPARE(lastAsked(), asked("hola mundo", 3, "text"));
        m_reveal.advance(std::chrono::milliseconds(3000));
        QCOMPARE(model()->transcriptionText(), QStringLiteral("Hola, mundo."));

        // "Magia" again, as the panel's button asks: prompt mode, most creative.
        answerNext(QStringLiteral("Escribe un saludo al mundo."));
        // Goes through the view model's callback, which takes the style as an int.
        model()->callImproveText(int(MagicStyle::shimmer), 5, QStringLiteral("prompt"));
        QCOMPARE(model()->magicPhase(), MagicPhase::improving);
        QTRY_COMPARE(improvements(), 2);
        // The second improvement works on the improved text, not on the original transcription.
        QCOMPARE(lastAsked(), asked("Hola, mundo.", 5, "prompt"));
        QCOMPARE(model()->magicStyle(), MagicStyle::shimmer);
        m_reveal.advance(std::chrono::milliseconds(3000));
        QCOMPARE(model()->transcriptionText(), QStringLiteral("Escribe un saludo al mundo."));
        QCOMPARE(m_sounds.played.count(QStringLiteral("Glass")), 2);

        // Refused: the error state, the text as it was.
        f.service->enqueue(improvePath, ScriptedAnswer::json(503, "ocupado"));
        // The refusal was queued for one request and goes ahead of the default answer, which stays
        // as it was.
        model()->callImproveText(int(MagicStyle::dissolve), 2, QStringLiteral("text"));
        QTRY_COMPARE(m->state(), DictationState::error(QStringLiteral("Error HTTP 503: ocupado")));
        QCOMPARE(model()->magicPhase(), MagicPhase::idle);
        QCOMPARE(model()->transcriptionText(), QStringLiteral("Escribe un saludo al mundo."));

        // Three texts exist: the original, the first improvement and the second. Two undos
        // therefore reach the original; had the refused improvement added a step, the first undo
        // would not show "Hola, mundo.".
        model()->undo();
        QCOMPARE(model()->transcriptionText(), QStringLiteral("Hola, mundo."));
        model()->undo();
        QCOMPARE(model()->transcriptionText(), QStringLiteral("hola mundo"));
        QVERIFY(!model()->canUndo());
        model()->redo();
        model()->redo();
        QCOMPARE(model()->transcriptionText(), QStringLiteral("Escribe un saludo al mundo."));
        QVERIFY(!model()->canRedo());

        // Inserts what is on show after the redo, which is the second improvement.
        model()->callInsertText(model()->transcriptionText());
        QTRY_COMPARE(m_injected, QStringList{QStringLiteral("Escribe un saludo al mundo.")});
        QTRY_COMPARE(m_history->entries().size(), 1);
        const HistoryEntry kept = m_history->entries().first();
        // The entry pairs the original transcription with the text finally inserted; the
        // improvement in between is not in either field.
        QCOMPARE(kept.transcription, QStringLiteral("hola mundo"));
        QCOMPARE(kept.improved, std::optional<QString>(QStringLiteral("Escribe un saludo al mundo.")));
        QCOMPARE(kept.engine, service ? QStringLiteral("dixo") : QStringLiteral("custom"));
        // Only the chat row has these endpoints. What they refused is joined into the failure
        // message, so a malformed request explains itself.
        if (api)
            QVERIFY2(api->refusals.isEmpty(), qPrintable(api->refusals.join(u',')));
    }

    // While recording, one global and one local monitor listen for keys. Three quick presses, two
    // elsewhere and one here, must lead to a single stop, after which both monitors are gone.
    void stopKeys()
    {
        f.signIn();
        make();
        m->startRecording();
        QCOMPARE(m_keys.globalCount(), 1);
        QCOMPARE(m_keys.localCount(), 1);
        m_keys.typeElsewhere();
        m_keys.typeElsewhere();
        QVERIFY(m_keys.typeHere());   // swallowed while recording
        QTRY_COMPARE(m->state(), DictationState::ready());
        // Leaves time for a stop queued by the other presses, which would otherwise come after the
        // count and go unnoticed.
        QTest::qWait(20);
        QCOMPARE(LogFile::lines().count(line("Recording STOPPED")), 1);
        QCOMPARE(m_keys.globalCount(), 0);
        QCOMPARE(m_keys.localCount(), 0);
        // With the monitors removed the key is no longer swallowed and reaches the application.
        QVERIFY(!m_keys.typeHere());
    }

    // Closing the panel during a recording throws the dictation away. It ends the capture and the
    // key monitors but does not go through the normal stop, so nothing is logged as stopped and
    // nothing is uploaded.
    void closingThePanelWhileRecording()
    {
        f.signIn();
        make();
        m->startRecording();
        // Audio has to exist, or the missing upload at the end would prove nothing.
        speak(1);
        m->panelController()->close();
        QCOMPARE(m->state(), DictationState::idle());
        QVERIFY(!m->panelController());
        QVERIFY(!m_capture->running);
        QCOMPARE(m_keys.globalCount(), 0);
        QVERIFY(logHas(line("Panel closed")));
        QVERIFY(!logHas(line("Recording STOPPED")));
        QVERIFY(f.service->requests(QStringLiteral("/api/transcribe")).isEmpty());
    }

    void insertEdgeCases()
    {
        f.signIn();
        make();
        m->startRecording();
        // Without audio the panel stays open in its ready state, ready for an insert.
        m->stopRecording();
        model()->callInsertText(QStringLiteral("  \n"));
        QVERIFY(m->panelController());   // nothing to insert: the panel stays
        QVERIFY(m_injected.isEmpty());

        // The window of the start is gone: the text only goes onto the clipboard, untrimmed.
        m_windows.targetGone = true;
        // The spaces show the difference from the first case: blank text counts as nothing, but
        // text with content is passed on unchanged.
        model()->callInsertText(QStringLiteral(" texto "));
        QTRY_COMPARE(m_injected, QStringList{QStringLiteral(" texto ")});
        // The vanished window is still handed over as the target; it is the insertion that turns
        // it into a copy.
        QCOMPARE(m_targets, QList<std::optional<WindowId>>{WindowId(4242)});
        QTRY_VERIFY(logHas(line("Text copied to clipboard (not pasted)")));
        // Accessibility is trusted here, so the log must not blame the missing permission for the
        // copy.
        QVERIFY(!logHas(line("Text copied to clipboard (no accessibility)")));
    }

    // The answer to the first recording arrives during the second. It must not reach the new text,
    // the state or the word count.
    void lateFinalTranscriptionOfAnEarlierRecording()
    {
        f.signIn();
        ScriptedAnswer slow = ScriptedAnswer::json(200, J("{'text':'de la primera'}"));
        // Long enough for the second recording to start before the answer; a quick answer would
        // belong to the current dictation and be applied.
        slow.delay = std::chrono::milliseconds(300);
        f.service->enqueue(QStringLiteral("/api/transcribe"), slow);
        make();
        m->startRecording();
        speak(1);
        m->stopRecording();
        m->startRecording();
        QTRY_VERIFY(logHas(line("Final transcription of an earlier recording dropped")));
        QCOMPARE(model()->transcriptionText(), QString());
        QCOMPARE(m->state(), DictationState::recording());
        QVERIFY(f.service->requests(QStringLiteral("/api/words")).isEmpty());
    }

    // The same request in three situations: during a recording the capture is reopened on the new
    // device, when ready the device is only noted for the next start, and a device that cannot be
    // opened ends in the error state.
    void deviceChange()
    {
        f.signIn();
        make();
        model();   // no panel yet
        m->startRecording();
        model()->callDeviceChanged(7);
        QVERIFY(logHas(line("Device changed to 7")));
        // One start for the recording and a second for the switch.
        QCOMPARE(m_capture->starts.size(), 2);
        QCOMPARE(m_capture->starts.last().deviceId, 7u);
        QCOMPARE(m->state(), DictationState::recording());

        m->stopRecording();
        model()->callDeviceChanged(9);
        QCOMPARE(m->audioRecorder()->selectedDeviceID(), 9u);
        // Still 2: choosing a device while nothing is recorded does not open the microphone.
        QCOMPARE(m_capture->starts.size(), 2);

        m->startRecording();
        // Planted after the start, so that it hits the reopening on device 11 and not the
        // recording itself.
        m_capture->startFailure = QStringLiteral("el dispositivo no existe");
        model()->callDeviceChanged(11);
        QCOMPARE(m->state().kind, Kind::error);
        QVERIFY(LogFile::contents().contains(QStringLiteral("Device change ERROR: ")));
    }

    // With no live text to fall back on, a failed final transcription offers a retry. The message
    // appears in both the state and the panel, and the kept recording can be sent again.
    void failedFinalTranscriptionIsShownAndCanBeRetried()
    {
        f.signIn();
        // Queued for the first upload only; the retry gets the default answer set further down.
        f.service->enqueue(QStringLiteral("/api/transcribe"), ScriptedAnswer::json(503, "sin servicio"));
        // Improvements fail throughout, so the text checked after the retry can only come from the
        // transcription.
        f.service->setDefault(QStringLiteral("/api/improve"), ScriptedAnswer::json(500, "no"));
        qputenv("DIXO_TRANSCRIPTION_ENGINE", "dixo");
        make();
        m->startRecording();
        speak(2);
        m->stopRecording();
        QTRY_VERIFY(model()->canRetry());
        QVERIFY(model()->noticeIsFailure());
        QVERIFY2(model()->notice().startsWith(QStringLiteral("No se pudo transcribir: Error HTTP 503: sin servicio")),
                 qPrintable(model()->notice()));
        QCOMPARE(m->state().kind, Kind::error);
        QCOMPARE(m->state().message, model()->notice());
        QCOMPARE(model()->magicPhase(), MagicPhase::idle);
        QVERIFY(f.service->requests(QStringLiteral("/api/improve")).isEmpty());   // nothing to improve yet

        // The recording was kept: "Reintentar" sends the same file again.
        f.service->setDefault(QStringLiteral("/api/transcribe"), ScriptedAnswer::json(200, J("{'text':'segundo intento'}")));
        // Copied before the retry adds its own request to the list.
        const QByteArray firstUpload = f.service->requests(QStringLiteral("/api/transcribe")).first().body;
        model()->callRetryTranscription();
        // The retry clears the error at once, before the new answer arrives, and withdraws the
        // offer so the recording is not sent twice.
        QCOMPARE(m->state(), DictationState::ready());
        QVERIFY(!model()->canRetry());
        QTRY_COMPARE(model()->transcriptionText(), QStringLiteral("segundo intento"));
        const QList<RecordedRequest> uploads = f.service->requests(QStringLiteral("/api/transcribe"));
        // Equal sizes show that the whole recording went out again, not an empty or shortened one.
        QCOMPARE(uploads.last().body.size(), firstUpload.size());
        QVERIFY(logHas(line("Retrying the final transcription…")));
        qunsetenv("DIXO_TRANSCRIPTION_ENGINE");
    }

    // Text typed while the final transcription is under way wins over the server's answer. The
    // user gets a notice, and nothing is improved because the setting is off.
    void lateFinalTranscriptionKeepsTheUsersEdit()
    {
        f.signIn();
        ScriptedAnswer slow = ScriptedAnswer::json(200, J("{'text':'texto del servidor'}"));
        // Leaves time to edit the text between the stop and the answer.
        slow.delay = std::chrono::milliseconds(200);
        f.service->enqueue(QStringLiteral("/api/transcribe"), slow);
        // An improvement engine is configured, so it is the auto_improve setting and not a missing
        // engine that holds the improvement back.
        qputenv("DIXO_IMPROVEMENT_ENGINE", "custom");
        qputenv("DIXO_IMPROVEMENT_URL", "http://127.0.0.1:9/v1");
        // The switch is stored as the text "false", not as a boolean.
        UserDefaults::setString(QStringLiteral("auto_improve"), QStringLiteral("false"));
        make();
        m->startRecording();
        speak(1);
        m->stopRecording();
        model()->setTranscriptionText(QStringLiteral("lo que escribí"));   // typed while waiting
        QTRY_VERIFY(logHas(line("Final transcription not applied: the text was edited meanwhile")));
        QCOMPARE(model()->transcriptionText(), QStringLiteral("lo que escribí"));
        QVERIFY(!model()->notice().isEmpty());
        // An improvement would start after the answer, so the checks below need a moment in which
        // it could show itself.
        QTest::qWait(50);
        QCOMPARE(m->state(), DictationState::ready());   // no automatic improvement when turned off
        QVERIFY(f.service->requests(QStringLiteral("/api/improve")).isEmpty());
        UserDefaults::remove(QStringLiteral("auto_improve"));
        qunsetenv("DIXO_IMPROVEMENT_ENGINE");
        qunsetenv("DIXO_IMPROVEMENT_URL");
    }

    // A signed-out user with a custom engine dictates without live text, improvement or word count
    // on the service. Two dictations follow, one inserted and one closed, to see what the history
    // keeps of each.
    void engineWithoutLiveStream()
    {
        // Signed out, an OpenAI-compatible engine on this machine: no WebSocket, a hint instead.
        qputenv("DIXO_TRANSCRIPTION_ENGINE", "custom");
        // The scripted server plays the engine. It runs on this machine, which is why the provider
        // counts as loopback.
        qputenv("DIXO_TRANSCRIPTION_URL", (f.service->url().toString() + QStringLiteral("/v1")).toUtf8());
        f.service->setDefault(QStringLiteral("/v1/audio/transcriptions"), ScriptedAnswer::json(200, J("{'text':'local'}")));
        // Has to exist before make(), which hands its pointer to the manager.
        m_history = std::make_unique<HistoryStore>(m_dir.filePath(QStringLiteral("engine-history.sqlite")));
        make();
        QCOMPARE(m->providerChoice().engine, QStringLiteral("custom"));
        QVERIFY(m->providerChoice().loopback);
        m->startRecording();
        QCOMPARE(m->state(), DictationState::recording());
        QCOMPARE(model()->notice(), QStringLiteral("El texto aparecerá al terminar la grabación."));
        speak(2);
        m->stopRecording();
        QTRY_COMPARE(model()->transcriptionText(), QStringLiteral("local"));
        QVERIFY(f.service->requests(QStringLiteral("/api/transcribe/realtime")).isEmpty());
        QVERIFY(f.service->requests(QStringLiteral("/api/improve")).isEmpty());   // no improvement engine
        QCOMPARE(m->state(), DictationState::ready());

        // Inserted: the dictation is in the history, and the menu's numbers come from it.
        model()->callInsertText(model()->transcriptionText());
        QTRY_COMPARE(m_history->entries().size(), 1);
        const HistoryEntry kept = m_history->entries().first();
        QCOMPARE(kept.transcription, QStringLiteral("local"));
        QCOMPARE(kept.engine, QStringLiteral("custom"));
        // Window 4242 could be activated and accessibility is trusted, so the outcome is a paste
        // and not a copy.
        QCOMPARE(kept.outcome, QStringLiteral("pasted"));
        QCOMPARE(kept.improved, std::nullopt);
        // One inserted word, "local", gives 1 in total and 1 this week. The service's scripted
        // 1200 and 85 would show up here if the numbers still came from there.
        QTRY_COMPARE(m->wordStats(), (WordStats{1, 1}));
        QVERIFY(f.service->requests(QStringLiteral("/api/words")).isEmpty());

        // A dictation dropped by closing the panel is kept as "closed".
        m->startRecording();
        // Audio is needed again so that this dictation has a text when the panel is closed.
        speak(1);
        m->stopRecording();
        QTRY_COMPARE(model()->transcriptionText(), QStringLiteral("local"));
        m->panelController()->close();
        QTRY_COMPARE(m_history->entries().size(), 2);
        // The newest entry comes first in the list, so this is the closed dictation and not the
        // inserted one.
        QCOMPARE(m_history->entries().first().outcome, QStringLiteral("closed"));
        qunsetenv("DIXO_TRANSCRIPTION_ENGINE");
        qunsetenv("DIXO_TRANSCRIPTION_URL");
    }

    // With live_retranscribe set to "local", the audio so far is sent to the engine again and
    // again during the recording. After the stop there is the final upload and then silence.
    void localEngineRetranscribesWhileRecording()
    {
        qputenv("DIXO_TRANSCRIPTION_ENGINE", "custom");
        qputenv("DIXO_TRANSCRIPTION_URL", (f.service->url().toString() + QStringLiteral("/v1")).toUtf8());
        UserDefaults::setString(QStringLiteral("live_retranscribe"), QStringLiteral("local"));
        f.service->setDefault(QStringLiteral("/v1/audio/transcriptions"), ScriptedAnswer::json(200, J("{'text':'provisional'}")));
        make();
        m->startRecording();
        QCOMPARE(model()->notice(), QStringLiteral("Texto provisional: se transcribe de nuevo cada pocos segundos."));
        speak(3);
        QTRY_COMPARE(model()->transcriptionText(), QStringLiteral("provisional"));
        QCOMPARE(m->state(), DictationState::recording());
        // A lower bound only: with an interval of 20 ms more requests may already have been sent,
        // so later checks compare against it and do not expect an exact number.
        const qsizetype whileRecording = f.service->requests(QStringLiteral("/v1/audio/transcriptions")).size();
        QVERIFY(whileRecording >= 1);
        m->stopRecording();
        // The final upload follows (a live one may still have been on its way); then nothing more.
        QTRY_VERIFY(f.service->requests(QStringLiteral("/v1/audio/transcriptions")).size() >= whileRecording + 1);
        // "provisional" has 11 characters. Only after this line is the count of uploads expected
        // to stand still.
        QTRY_VERIFY(logHas(line("Final transcription received (11 chars)")));
        const qsizetype afterStop = f.service->requests(QStringLiteral("/v1/audio/transcriptions")).size();
        // Five intervals of 20 ms, in which a retranscription that had not been ended would add
        // requests.
        QTest::qWait(100);
        QCOMPARE(f.service->requests(QStringLiteral("/v1/audio/transcriptions")).size(), afterStop);
        UserDefaults::remove(QStringLiteral("live_retranscribe"));
        qunsetenv("DIXO_TRANSCRIPTION_ENGINE");
        qunsetenv("DIXO_TRANSCRIPTION_URL");
    }

    // An engine that needs a key but has none is reported when the recording starts, with the
    // place to enter it, and not after the user has spoken. No panel opens.
    void missingEngineKeyIsSaidAtStart()
    {
        qputenv("DIXO_TRANSCRIPTION_ENGINE", "openai");
        make();
        m->startRecording();
        QCOMPARE(m->state(), DictationState::error(QStringLiteral(
                                 "Falta la API key del motor de transcripción: guárdala en Ajustes → Motores.")));
        QVERIFY(!m->panelController());
        qunsetenv("DIXO_TRANSCRIPTION_ENGINE");
    }

    void recorderFailureAtStart()
    {
        f.signIn();
        // Counts for one start: the second start below succeeds without the test clearing it.
        m_capture->startFailure = QStringLiteral("sin micrófono");
        make();
        m->startRecording();
        QCOMPARE(m->state().kind, Kind::error);
        QVERIFY(LogFile::contents().contains(QStringLiteral("Recording ERROR: ")));
        // Monitors and the start sound come only after the microphone has opened, so a failed
        // start has neither to undo.
        QCOMPARE(m_keys.globalCount(), 0);
        QVERIFY(m_sounds.played.isEmpty());
        // The microphone opens before the panel: without one, no panel shows a recording.
        QVERIFY(!m->panelController());
        // The next start works from a clean state.
        m->startRecording();
        // Starting from the error state needs no reset in between.
        QCOMPARE(m->state(), DictationState::recording());
        QVERIFY(m->panelController());
    }

    // A lost microphone (the same path serves a dead sound server and a full disk) ends the
    // recording with its message in the panel and the menu; what was recorded is transcribed.
    void captureFaultStopsTheRecordingAndKeepsItsAudio()
    {
        // The fault comes while audio is already recorded, so there is something to keep. Stopping
        // goes the usual way with sound, removed monitors and upload, but ends in the error state.
        f.signIn();
        f.service->setDefault(QStringLiteral("/api/transcribe"), ScriptedAnswer::json(200, J("{'text':'hola mundo'}")));
        make();
        m->startRecording();
        speak();
        QVERIFY(FakeAudioCapture::loseDevice(*m_capture, QStringLiteral("Se perdió el micrófono: Entity killed")));
        const QString message
            = QStringLiteral("Se perdió el micrófono: Entity killed. La grabación se ha detenido y se conserva lo grabado.");
        // Still the error after the stop: the message must not be replaced by the ready state a
        // normal stop leaves.
        QTRY_COMPARE(m->state(), DictationState::error(message));
        QVERIFY(!m_capture->running);
        QVERIFY(!model()->isRecording());
        QCOMPARE(model()->notice(), message);
        QVERIFY(m_sounds.played.contains(QStringLiteral("Pop")));
        // The global and the local key monitor, each removed once.
        QCOMPARE(m_keys.removed.size(), 2);
        // "hola mundo" has 10 characters: the audio before the fault was transcribed although the
        // state shows an error.
        QTRY_VERIFY(logHas(line("Final transcription received (10 chars)")));
        QCOMPARE(f.service->requests(QStringLiteral("/api/transcribe")).size(), 1);
        QCOMPARE(model()->transcriptionText(), QStringLiteral("hola mundo"));
        // The next dictation starts normally.
        m->startRecording();
        QCOMPARE(m->state(), DictationState::recording());
    }

    // Another microphone in the middle of a recording: the audio so far and the live text stay,
    // the live session goes on.
    void deviceSwitchKeepsTheLiveText()
    {
        // Text, file and live session must all outlast a change of microphone, so each is checked:
        // the text right after the switch, the number of sessions, and the file size at the end.
        f.signIn();
        TestRealtimeEndpoint realtime(*f.service);
        realtime.enqueueText(J("{'type':'delta','text':'antes'}"));
        make();
        m->startRecording();
        QTRY_COMPARE(model()->transcriptionText(), QStringLiteral("antes"));
        speak();
        model()->callDeviceChanged(7);
        QCOMPARE(m->state(), DictationState::recording());
        QCOMPARE(model()->transcriptionText(), QStringLiteral("antes"));
        // Sent after the switch over the session opened before it; the text can only grow if that
        // session is still in use.
        realtime.sendText(J("{'type':'delta','text':' y después'}"));
        QTRY_COMPARE(model()->transcriptionText(), QStringLiteral("antes y después"));
        // A second session would mean that the switch had reconnected and lost the context of the
        // first.
        QCOMPARE(realtime.sessions().size(), 1);
        speak();
        m->stopRecording();
        // 1000 is WebSocket's code for a normal closure: stopping ends the session in an orderly
        // way.
        QTRY_COMPARE(realtime.sessions().first().closeCode, 1000);
        // A 44-byte WAV header, then six buffers of 1024 samples at 4 bytes: 44 + 24576 = 24620.
        // Three buffers come from before the switch and three from after it, so the file was
        // continued and not started over.
        QCOMPARE(QFileInfo(m_dir.filePath(QStringLiteral("dixo_recording.wav"))).size(), 44 + 6 * 1024 * 4);
    }
};

// Supplies main() with an application object and an event loop for the QTRY_ waits. The .moc file
// must be included after the class, because a Q_OBJECT class defined in a .cpp file gets its
// meta-object code from there.
QTEST_MAIN(DictationManagerTest)
#include "DictationManagerTest.moc"
