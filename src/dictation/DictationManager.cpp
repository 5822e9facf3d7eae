/*
 * Runs a dictation from the key press to the delivered text. startRecording opens the microphone
 * and then the panel, stopRecording hands the audio file to a final transcription,
 * afterTranscription opens the history entry and may start an improvement, and copyText closes the
 * panel and injects the text. The slow steps are coroutines that outlive their caller, so after
 * each wait they check that the manager still exists and, where the panel's text is concerned,
 * that m_recording is still the number they were given. The pending history entry is moved out
 * before it is written, so each ending of a dictation records it once at most.
 */
#include "dictation/DictationManager.h"

#include "audio/AudioInputDevice.h"
#include "audio/AudioRecorder.h"
#include "common/DiagnosticLog.h"
#include "common/EngineSettings.h"
#include "common/Error.h"
#include "common/FreedMemory.h"
#include "dictation/DictationSession.h"
#include "dictation/HotkeyService.h"
#include "dictation/ProviderSelection.h"
#include "dictation/WordCount.h"
#include "history/HistoryStore.h"
#include "panel/TranscriptionPanelController.h"
#include "panel/TranscriptionViewModel.h"
#include "platform/AccessibilityTrust.h"
#include "platform/Clipboard.h"
#include "platform/MicrophonePermission.h"
#include "platform/PanelShell.h"
#include "platform/SoundPlayer.h"
#include "transcription/RealtimeTranscriptionService.h"
#include "transcription/TranscriptionProvider.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QWindow>

namespace dixo {

namespace {

const LogChannel managerLog{QStringLiteral("DictationManager")};

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The text a task produced, or the user-facing description of why it failed.
struct TextOutcome
{
    std::optional<QString> text;
    QString failure;
};

// Turns the two ways a task can end into one value, so the caller needs no try block around its
// own wait. An Error is caught first because its description() is meant for the user; other
// standard exceptions give their what() text.
QCoro::Task<TextOutcome> settle(QCoro::Task<QString> task)
{
    TextOutcome outcome;
    try {
        outcome.text = co_await std::move(task);
    } catch (const Error &error) {
        outcome.failure = error.description();
    } catch (const std::exception &error) {
        outcome.failure = QString::fromUtf8(error.what());
    }
    co_return outcome;
}

// handle() is tested before winId() because winId() would create a native window for a QWindow
// that has none yet.
bool isOwnWindow(WindowId window)
{
    const auto windows = QGuiApplication::allWindows();
    return std::any_of(windows.begin(), windows.end(),
                       [&](QWindow *own) { return own->handle() && WindowId(own->winId()) == window; });
}

} // namespace

// Gathers everything the manager needs from outside, so that another environment can be passed to
// its constructor instead. The pointers refer to shared objects that the manager does not own,
// while each make function returns a new object that it does.
DictationEnvironment DictationEnvironment::system()
{
    DictationEnvironment env;
    env.auth = &AuthService::shared();
    env.keyMonitors = &systemKeyMonitors();
    env.sounds = &systemSoundPlayer();
    env.microphone = &systemMicrophonePermission();
    env.accessibility = &systemAccessibilityTrust();
    env.windows = &systemActiveWindow();
    env.history = &HistoryStore::shared();
    env.makeRecorder = [] { return std::make_unique<AudioRecorder>(); };
    env.makeRealtime = [] { return std::make_unique<RealtimeTranscriptionService>(AuthService::shared()); };
    env.makeHotkey = [] { return std::make_unique<HotkeyService>(); };
    env.makePanel = [] { return std::make_unique<TranscriptionPanelController>(InputDeviceCatalogue::system()); };
    // Writes the clipboard only where showing the panel takes the focus. copyText calls this
    // before it closes the panel, while that focus is still there.
    env.offerWhileFocused = [](const QString &text) {
        if (systemPanelShell().takesFocusOnShow())
            systemClipboard().setText(text, Selection::clipboard);
    };
    env.inject = [](QString text, std::optional<WindowId> target) -> QCoro::Task<TextInjector::Result> {
        co_return co_await TextInjector::inject(std::move(text), target);
    };
    return env;
}

DictationManager::DictationManager(DictationEnvironment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment))
{
    m_memoryRelease.setSingleShot(true);
    m_memoryRelease.setInterval(kMemoryReleaseDelay);
    connect(&m_memoryRelease, &QTimer::timeout, this, [this] {
        // A dictation started meanwhile still needs its memory: the next close gives it back.
        if (!m_panelController)
            FreedMemory::giveBack();
    });
    reloadProvider();
    checkPermissions();
    m_audioRecorder = m_env.makeRecorder();
    m_realtimeTranscription = m_env.makeRealtime();
    // The session works on the recorder and the realtime service made just above, through a
    // reference and a raw pointer, so both must exist before it.
    m_session = std::make_unique<DictationSession>(*m_audioRecorder, m_realtimeTranscription.get());
    m_hotkeyService = m_env.makeHotkey();

    // The callbacks below are held by other objects, so each goes through this guarded pointer,
    // which becomes null when the manager is destroyed.
    QPointer<DictationManager> self(this);
    auto hotkeyAction = [self] {
        if (!self)
            return;
        self->log(QStringLiteral("HOTKEY → toggleDictation, state=") + self->m_state.toString());
        self->toggleDictation();
    };
    m_hotkeyService->onHotkeyPressed = hotkeyAction;
    m_hotkeyService->onLost = [self] {
        if (self)
            Q_EMIT self->shortcutHintChanged();
    };
    _hotkeyAction = hotkeyAction;

    // A lost microphone, a dead sound server or a full disk ends the recording: what was
    // recorded goes on to its final transcription, and the message shows in panel and menu.
    m_session->onCaptureFailed = [self](const QString &message) {
        if (!self || !self->m_state.is(DictationState::Kind::recording))
            return;
        self->log(QStringLiteral("Recording stopped by a fault: ") + message);
        // The order matters: stopRecording clears the panel's notice and sets the state to ready,
        // so the failure message and the error state have to come after it or they would be wiped
        // out.
        self->stopRecording();
        if (self->m_panelController)
            self->m_panelController->viewModel()->showFailure(message, false);
        self->setState(DictationState::error(message));
    };

    // Opening the history or asking the service is nothing a caller of this constructor
    // (the tray icon's menu, a test) needs to wait for.
    QMetaObject::invokeMethod(this, [this] { refreshWordStats(); }, Qt::QueuedConnection);
}

// An entry still open is written as closed before the members go. The session is dropped while the
// recorder it refers to still exists, and onClose is cleared so that a panel closing during
// destruction does not call back into a half-destroyed manager.
DictationManager::~DictationManager()
{
    removeStopMonitors();
    _hotkeyAction = nullptr;
    finishEntry(QStringLiteral("closed"));
    m_session.reset();
    if (m_panelController && m_panelController->viewModel())
        m_panelController->viewModel()->onClose = nullptr;
}

void DictationManager::log(const QString &message) const
{
    managerLog(message);
}

// The new state is stored before anyone is told, so the slots and onStateChange already read the
// new value.
void DictationManager::setState(DictationState state)
{
    m_state = std::move(state);
    Q_EMIT stateChanged();
    if (onStateChange)
        onStateChange();
}

// Idle, ready and error all fall to the default, so a press after a failure simply starts a new
// recording.
void DictationManager::toggleDictation()
{
    switch (m_state.kind) {
    case DictationState::Kind::recording:
        stopRecording();
        break;
    case DictationState::Kind::injecting:
        log(QStringLiteral("toggleDictation: ignoring, state=injecting"));
        break;
    default:
        startRecording();
        break;
    }
}

// Both choices are read from the members when a step starts, so a call here affects the next step.
// A transcription or improvement already running holds its own shared pointer and finishes with
// the engine it began with.
void DictationManager::reloadProvider()
{
    m_providerChoice = chooseProvider(*m_env.auth);
    m_improverChoice = chooseImprover(*m_env.auth);
}

QString DictationManager::shortcutHint() const
{
    return m_hotkeyService ? m_hotkeyService->bindingHint() : QString();
}

// Reads both permissions without asking the user for anything; the asking is done by
// requestMicPermission when a recording needs it.
void DictationManager::checkPermissions()
{
    m_micPermissionGranted = m_env.microphone->authorizationStatus() == MicrophoneAuthorization::authorized;
    m_accessibilityGranted = m_env.accessibility->isProcessTrusted();
    Q_EMIT permissionsChanged();
    log(QStringLiteral("Permissions — mic:") + flag(m_micPermissionGranted) + QStringLiteral(" accessibility:")
        + flag(m_accessibilityGranted));
}

void DictationManager::requestMicPermission()
{
    QPointer<DictationManager> self(this);
    m_env.microphone->requestAccess([self](bool granted) {
        // The answer may come on any thread; everything it changes lives on the main thread.
        QMetaObject::invokeMethod(
            qApp,
            [self, granted] {
                if (!self)
                    return;
                self->log(QStringLiteral("Mic permission: ") + flag(granted));
                // Must be set before startRecording, which would otherwise find the permission
                // missing and ask again.
                self->m_micPermissionGranted = granted;
                Q_EMIT self->permissionsChanged();
                if (granted)
                    self->startRecording();
                else
                    self->setState(DictationState::error(QStringLiteral("Permiso de micrófono denegado.")));
            },
            Qt::QueuedConnection);
    });
}

void DictationManager::rememberTargetWindow()
{
    // Starting again from the panel (its record button) keeps the window found the first time.
    const auto focused = m_env.windows->focusedWindow();
    // Three cases: another program's window becomes the target, one of our own windows leaves the
    // earlier target in place, and no focused window clears it, so that text is not sent to a
    // window from an earlier dictation.
    if (focused && !isOwnWindow(*focused))
        m_targetWindow = focused;
    else if (!focused)
        m_targetWindow.reset();
}

// Builds the panel and connects its buttons to the manager. handlePanelClose gives the controller
// up, so the next recording comes through here again and connects a new view model.
void DictationManager::createPanelController()
{
    m_panelController = m_env.makePanel();
    TranscriptionViewModel *model = m_panelController->viewModel();
    QPointer<DictationManager> self(this);
    model->onStopRecording = [self] {
        if (self)
            self->stopRecording();
    };
    model->onInsertText = [self](const QString &text) {
        if (self)
            self->copyText(text);
    };
    model->onClose = [self] {
        if (self)
            self->handlePanelClose();
    };
    model->onStartRecording = [self] {
        if (self)
            self->startRecording();
    };
    model->onImproveText = [self](MagicStyle style, int creativity, const QString &mode) {
        if (self)
            self->improveText(style, creativity, mode);
    };
    model->onDeviceChanged = [self](quint32 deviceId) {
        if (self)
            self->handleDeviceChanged(deviceId);
    };
    model->onRetryTranscription = [self] {
        if (self)
            self->retryTranscription();
    };
}

// Starts a recording unless one is running. A missing permission, a missing provider or a
// microphone that does not open each return before the recording number, the pending entry or the
// panel is touched, so an earlier text stays as it was.
void DictationManager::startRecording()
{
    if (m_state.is(DictationState::Kind::recording))
        return;
    if (!m_micPermissionGranted) {
        log(QStringLiteral("startRecording: no mic permission, requesting…"));
        requestMicPermission();
        return;
    }
    if (!m_providerChoice.provider) {
        log(QStringLiteral("startRecording: no provider (not logged in)"));
        setState(DictationState::error(m_providerChoice.unavailable));
        return;
    }

    QPointer<DictationManager> self(this);
    // Set before the session starts so that its first reports have a receiver. Until the panel
    // exists, levels and live text are dropped here.
    m_session->onLevel = [self](float level) {
        if (self && self->m_panelController)
            self->m_panelController->viewModel()->pushLevel(level);
    };
    m_session->onLiveText = [self](const QString &text) {
        if (self && self->m_panelController)
            self->m_panelController->viewModel()->setTranscriptionText(text);
    };
    // The live stream is the service's; other engines give the text when the recording ends.
    const bool live = m_providerChoice.engine == u"dixo";
    // The microphone opens first, before the panel is built or shown, so that the first words
    // are not lost; without a microphone no panel shows a recording.
    const quint32 device = m_panelController ? m_panelController->viewModel()->selectedDeviceID()
                                             : m_audioRecorder->selectedDeviceID();
    try {
        m_session->start(device, live);
    } catch (const Error &error) {
        setState(DictationState::error(error.description()));
        log(QStringLiteral("Recording ERROR: ") + error.description());
        return;
    }
    // Only now what may wait on the history's disk or the display server: the microphone
    // is already open. The panel has not shown yet, so the focus is still the user's window.
    // A new recording over a finished one: the earlier text is gone from the panel.
    finishEntry(QStringLiteral("closed"));
    // Makes every answer still on its way out of date. If a transcription was started as recording
    // 4 and this makes it 5, its later comparison of 4 with 5 fails and its text is dropped
    // instead of landing in the new panel text.
    ++m_recording;
    m_failedProvider.reset();
    m_wordsReported = false;
    rememberTargetWindow();
    if (!m_panelController)
        createPanelController();
    TranscriptionViewModel *model = m_panelController->viewModel();
    // Needed because a panel that stayed open still shows the previous recording's text.
    model->reset();
    m_panelController->setAccessibilityTrusted(m_env.accessibility->isProcessTrusted());
    m_panelController->show();
    // Without the live stream there are two ways to go: either the settings allow the unfinished
    // recording to be transcribed again and again for a provisional text, or the panel says that
    // the text comes at the end.
    if (!live && EngineSettings::retranscribeLive(m_providerChoice.loopback)) {
        model->showHint(QStringLiteral("Texto provisional: se transcribe de nuevo cada pocos segundos."));
        m_session->retranscribeWhileRecording(m_providerChoice.provider, m_env.retranscribeInterval);
    } else if (!live) {
        model->showHint(QStringLiteral("El texto aparecerá al terminar la grabación."));
    }

    setState(DictationState::recording());
    installStopMonitors();
    m_env.sounds->play(QStringLiteral("Tink"));
    log(QStringLiteral("Recording STARTED (Mistral realtime)"));
}

// Ends the recording and moves on to the final text. With a provider and a file the work continues
// in runFinalTranscription, which calls afterTranscription itself; otherwise that is called here,
// with whatever text the panel already has.
void DictationManager::stopRecording()
{
    removeStopMonitors();
    const std::optional<QString> file = m_session->stop();
    if (m_panelController) {
        m_panelController->viewModel()->setIsRecording(false);
        m_panelController->viewModel()->clearNotice();
    }
    setState(DictationState::ready());
    m_env.sounds->play(QStringLiteral("Pop"));
    log(QStringLiteral("Recording STOPPED"));

    if (m_providerChoice.provider && file) {
        if (m_panelController)
            m_panelController->viewModel()->setMagicPhase(MagicPhase::improving);
        log(QStringLiteral("Sending final audio to Mistral for definitive transcription…"));
        // The text as it stands now is the reference for spotting edits: if the panel shows
        // anything else when the answer arrives, the user has typed.
        const QString shown = m_panelController ? m_panelController->viewModel()->transcriptionText() : QString();
        runFinalTranscription(m_providerChoice.provider, *file, shown, m_recording);
        return;
    }
    afterTranscription();
}

// Sends the last recording's file through the final transcription again. It needs a file, an open
// panel and no running recording, and returns without a word if one of them is missing.
void DictationManager::retryTranscription()
{
    const std::optional<QString> &file = m_session->recordingFile();
    if (m_state.is(DictationState::Kind::recording) || !file || !m_panelController)
        return;
    // A provider chosen since (a key stored, a sign-in) is the one to try.
    std::shared_ptr<TranscriptionProvider> provider =
        m_providerChoice.provider ? m_providerChoice.provider : m_failedProvider;
    if (!provider)
        return;
    TranscriptionViewModel *model = m_panelController->viewModel();
    model->clearNotice();
    model->setMagicPhase(MagicPhase::improving);
    setState(DictationState::ready());
    log(QStringLiteral("Retrying the final transcription…"));
    // The recording number is unchanged, so the retry counts as the same recording: it updates the
    // same history entry and does not report its words a second time.
    runFinalTranscription(provider, *file, model->transcriptionText(), m_recording);
}

// The arguments are taken by value because the coroutine runs on after its caller has returned,
// and a new recording may replace the session's file name in the meantime.
QCoro::Task<void> DictationManager::runFinalTranscription(std::shared_ptr<TranscriptionProvider> provider,
                                                          QString file, QString shownText, quint64 recording)
{
    QPointer<DictationManager> self(this);
    const FinalTranscription outcome
        = co_await DictationSession::transcribe(provider, file, shownText, m_session->wasCut());
    // Nothing of the manager, not even its log, may be used before this test, since it may have
    // been destroyed during the wait.
    if (!self)
        co_return;
    if (recording != m_recording) {
        // A newer recording owns the panel now; its own final text will follow.
        log(QStringLiteral("Final transcription of an earlier recording dropped"));
        co_return;
    }
    // Closing the panel does not change the recording number, so this point can be reached without
    // a panel. The text is then not shown anywhere, and afterTranscription finds an empty one and
    // adds nothing to the history.
    TranscriptionViewModel *model = m_panelController ? m_panelController->viewModel() : nullptr;
    if (model)
        model->setMagicPhase(MagicPhase::idle);
    if (outcome.failure) {
        log(QStringLiteral("Final transcription failed: ") + *outcome.failure);
        // Kept so that retryTranscription still has an engine to use if the current choice is
        // empty by then.
        m_failedProvider = provider;
        const QString message = QStringLiteral("No se pudo transcribir: ") + *outcome.failure;
        if (model)
            model->showFailure(message, true);
        setState(DictationState::error(message));
        // The live text, if any, still counts and may still be improved.
        afterTranscription(!m_wordsReported);
        co_return;
    }
    m_failedProvider.reset();
    // Relies on finalText being set whenever failure is not.
    const QString &text = *outcome.finalText;
    if (outcome.liveTextKept) {
        log(QStringLiteral("Final transcription of a cut recording is shorter than the live text: live text kept"));
    } else if (!text.trimmed().isEmpty()) {
        log(QStringLiteral("Final transcription received (%1 chars)").arg(countCharacters(text)));
        if (model && model->transcriptionText() != shownText) {
            // The user typed into the editor while it was on its way: their text stays.
            log(QStringLiteral("Final transcription not applied: the text was edited meanwhile"));
            model->showHint(QStringLiteral("Se conservó tu edición; la transcripción final no se aplicó."));
        } else if (model) {
            model->setTranscriptionText(text);
        }
    }
    // The flag is set when words are first reported and cleared by a new recording, so a retry
    // passes false here and the same dictation is not counted twice.
    afterTranscription(!m_wordsReported);
}

// Takes the text from the panel rather than from the transcription's result, so live text that was
// kept and edits by the user are counted and stored as they stand.
void DictationManager::afterTranscription(bool reportWords)
{
    const QString text = m_panelController ? m_panelController->viewModel()->transcriptionText() : QString();
    const qsizetype words = countWords(text);
    if (words > 0 && reportWords) {
        m_wordsReported = true;
        runWordReport(words);
    }
    if (!text.trimmed().isEmpty()) {
        // The entry is created once per dictation. A later pass, such as a retry, replaces its
        // text and word count but keeps the first time, duration and engine.
        if (!m_entry) {
            m_entry = HistoryEntry{};
            m_entry->time = QDateTime::currentDateTime();
            m_entry->duration = m_session->durationSeconds();
            m_entry->engine = m_providerChoice.engine;
        }
        m_entry->transcription = text;
        m_entry->words = words;
    }
    // This also runs after a failed transcription, when live text may be left to improve;
    // improveText returns by itself if the panel is gone or empty.
    if (m_improverChoice.available && EngineSettings::autoImprove()) {
        const bool prompt = m_panelController && m_panelController->viewModel()->promptMode();
        improveText(MagicStyle::dissolve, 3, prompt ? QStringLiteral("prompt") : QStringLiteral("text"));
    }
}

QCoro::Task<void> DictationManager::runWordReport(qint64 count)
{
    QPointer<DictationManager> self(this);
    AuthService &auth = *m_env.auth;
    // The statistics are refreshed only after this wait, so the new request goes out once the
    // report has finished.
    co_await auth.reportWords(count);
    if (self)
        self->refreshWordStats();
}

void DictationManager::refreshWordStats()
{
    runWordStatsRefresh();
}

QCoro::Task<void> DictationManager::runWordStatsRefresh()
{
    QPointer<DictationManager> self(this);
    WordStats stats;
    // Signed out, the numbers come from the local history at once. With a token, or with no
    // history to read, the service is asked and the coroutine may be suspended.
    if (!m_env.auth->accessToken() && m_env.history) {
        const LocalWordStats local = m_env.history->wordStats();
        stats = WordStats{local.total, local.week};
    } else {
        stats = co_await m_env.auth->fetchWordStats();
    }
    if (!self)
        co_return;
    m_wordStats = stats;
    Q_EMIT wordStatsChanged();
    if (onStateChange)
        onStateChange();
}

// Improves the text now in the panel. The text is copied and sent along with the recording number,
// so typing during the wait does not change what is being improved.
void DictationManager::improveText(MagicStyle style, int creativity, const QString &mode)
{
    if (!m_panelController)
        return;
    TranscriptionViewModel *model = m_panelController->viewModel();
    if (!model->hasText())
        return;
    const QString text = model->transcriptionText();
    model->setMagicPhase(MagicPhase::improving);
    model->setMagicStyle(style);
    log(QStringLiteral("Improving text (style: %1, creativity: %2, mode: %3)…")
            .arg(magicStyleName(style), QString::number(creativity), mode));
    runImprovement(text, style, creativity, mode, m_recording);
}

QCoro::Task<void> DictationManager::runImprovement(QString text, MagicStyle style, int creativity, QString mode,
                                                   quint64 recording)
{
    QPointer<DictationManager> self(this);
    // Guarded apart from the manager, because the panel may be closed and its model deleted while
    // the manager lives on. The panel must exist at this point, which improveText has checked.
    QPointer<TranscriptionViewModel> model = m_panelController->viewModel();
    // A local copy keeps the improver alive through the wait even if reloadProvider replaces the
    // choice.
    const std::shared_ptr<TextImprover> improver = m_improverChoice.improver;
    const auto [improved, failure] = co_await settle(improver->improve(text, creativity, mode));
    if (!self)
        co_return;
    if (recording != m_recording) {
        // The panel was emptied for a newer recording; this answer belongs to the old text.
        log(QStringLiteral("Improvement of an earlier recording dropped"));
        co_return;
    }
    if (improved) {
        // The entry may already be gone if the text was delivered during the wait; the improvement
        // is then not added to the history.
        if (m_entry)
            m_entry->improved = *improved;
        if (model)
            model->playMagicAnimation(style, *improved);
        m_env.sounds->play(QStringLiteral("Glass"));
        log(QStringLiteral("Text improved, playing animation"));
        co_return;
    }
    if (model)
        model->setMagicPhase(MagicPhase::idle);
    log(QStringLiteral("Improve ERROR: ") + failure);
    setState(DictationState::error(failure));
}

// Delivers the text the user accepted. The steps are ordered: offer it while the panel may still
// have the focus, take the history entry out, close the panel, and only then inject, so that the
// panel is not in the way of the target window.
void DictationManager::copyText(const QString &text)
{
    if (text.trimmed().isEmpty())
        return;
    if (m_env.offerWhileFocused)
        m_env.offerWhileFocused(text);
    // Taking the entry out leaves m_entry empty, so runDelivery alone decides its outcome.
    std::optional<HistoryEntry> entry = std::exchange(m_entry, std::nullopt);
    if (!entry) {
        // A text typed or pasted into the panel without a recording is a dictation too.
        entry = HistoryEntry{};
        entry->time = QDateTime::currentDateTime();
        entry->engine = m_providerChoice.engine;
        entry->transcription = text;
    }
    // While this is set, handlePanelClose does not finish an entry as closed.
    m_delivering = true;
    if (m_panelController && m_panelController->panel() && m_panelController->panel()->isVisible())
        m_panelController->close();
    m_delivering = false;
    runDelivery(text, std::move(entry));
}

// Inserts a text without a recording or a panel. The target is the window focused at this moment,
// not the one from the last dictation, and one of our own windows counts as none. No entry is
// passed on, so the history gets no second record.
void DictationManager::insertAgain(const QString &text)
{
    if (text.trimmed().isEmpty())
        return;
    m_targetWindow = m_env.windows->focusedWindow();
    if (m_targetWindow && isOwnWindow(*m_targetWindow))
        m_targetWindow.reset();
    runDelivery(text, std::nullopt);
}

// Writes the pending entry with the given outcome and leaves none behind. A new recording, the
// closing of the panel and the destructor all call it, and whichever comes second finds nothing to
// do.
void DictationManager::finishEntry(const QString &outcome)
{
    if (!m_entry)
        return;
    HistoryEntry entry = std::move(*m_entry);
    m_entry.reset();
    entry.outcome = outcome;
    writeEntry(std::move(entry));
}

void DictationManager::writeEntry(HistoryEntry entry)
{
    if (!m_env.history)
        return;
    m_env.history->add(std::move(entry));
    // Signed out, the menu's statistics come from the history.
    if (!m_env.auth->accessToken())
        refreshWordStats();
}

// Injects the text, then records how it went. The entry travels with the coroutine instead of
// staying in m_entry, so a dictation started during the wait can open its own without mixing the
// two.
QCoro::Task<void> DictationManager::runDelivery(QString text, std::optional<HistoryEntry> entry)
{
    QPointer<DictationManager> self(this);
    // The injector gives the focus back to the window of the start (the panel may have taken it).
    const TextInjector::Result result = co_await m_env.inject(text, m_targetWindow);
    if (!self)
        co_return;
    m_env.sounds->play(QStringLiteral("Purr"));
    // The paste mechanism may have been granted or refused since launch (a portal's dialog).
    if (const bool trusted = m_env.accessibility->isProcessTrusted(); trusted != m_accessibilityGranted) {
        m_accessibilityGranted = trusted;
        Q_EMIT permissionsChanged();
    }
    bool withoutPaste = false;
    if (result == TextInjector::Result::pasted)
        log(QStringLiteral("Text injected at cursor"));
    else if (!m_env.accessibility->isProcessTrusted()) {
        // Only this case leads to copiedWithoutPaste: the text was not pasted and the permission
        // is missing. With the permission in place, a text that was merely copied is logged and
        // nothing more.
        log(QStringLiteral("Text copied to clipboard (no accessibility)"));
        withoutPaste = true;
    } else   // the injector's own line names the reason
        log(QStringLiteral("Text copied to clipboard (not pasted)"));
    if (entry) {
        // Every result other than copied is recorded as pasted.
        entry->outcome = result == TextInjector::Result::copied ? QStringLiteral("copied") : QStringLiteral("pasted");
        writeEntry(std::move(*entry));
    }
    if (withoutPaste)
        Q_EMIT copiedWithoutPaste();
}

void DictationManager::handlePanelClose()
{
    removeStopMonitors();
    // Closing during a recording discards it: abandon is called in place of stopRecording, so no
    // final transcription is started.
    if (m_state.is(DictationState::Kind::recording))
        m_session->abandon();
    m_failedProvider.reset();
    if (!m_delivering)
        finishEntry(QStringLiteral("closed"));
    // The panel controller is inside its own close sequence: let it finish before it goes.
    if (m_panelController)
        m_panelController.release()->deleteLater();
    if (!m_state.is(DictationState::Kind::injecting))
        setState(DictationState::idle());
    log(QStringLiteral("Panel closed"));
    // Once the panel and what the dictation drew are gone, the allocator's free pages go back
    // to the system instead of staying with the process until the next dictation.
    m_memoryRelease.start();
}

void DictationManager::handleDeviceChanged(quint32 deviceId)
{
    log(QStringLiteral("Device changed to %1").arg(deviceId));
    if (!m_state.is(DictationState::Kind::recording)) {
        // Without a recording there is nothing to restart; the choice is only stored for the next
        // one.
        m_audioRecorder->setSelectedDeviceID(deviceId);
        return;
    }
    // The recording and its live text go on: the recorder appends in the first device's format.
    try {
        m_session->restartWithDevice(deviceId);
    } catch (const Error &error) {
        // The state leaves recording here but the key monitors stay installed. Their callbacks
        // test the state, so keys pass through until the next start, stop or close removes them.
        setState(DictationState::error(error.description()));
        log(QStringLiteral("Device change ERROR: ") + error.description());
        return;
    }
}

void DictationManager::installStopMonitors()
{
    // A pair left from a failed device switch would otherwise stay active and unreferenced.
    removeStopMonitors();
    QPointer<DictationManager> self(this);
    // This callback returns nothing and so only watches; the local one below can also hold the key
    // back.
    m_globalKeyMonitor = m_env.keyMonitors->addGlobalMonitorForKeyDown([self](const KeyDownEvent &) {
        if (self && self->m_state.is(DictationState::Kind::recording))
            self->postStop();
    });
    m_localKeyMonitor = m_env.keyMonitors->addLocalMonitorForKeyDown([self](const KeyDownEvent &) {
        if (self && self->m_state.is(DictationState::Kind::recording)) {
            self->postStop();
            // The key that stops the recording is used up here, so it does not also act on the
            // panel. Once the state has changed, keys pass as usual.
            return KeyDisposition::discard;
        }
        return KeyDisposition::pass;
    });
    log(QStringLiteral("Stop monitors installed"));
}

// Each handle is cleared once its monitor is removed, so this can be called repeatedly and with
// nothing installed, as starting, stopping, closing and destruction all do.
void DictationManager::removeStopMonitors()
{
    if (m_globalKeyMonitor) {
        m_env.keyMonitors->removeMonitor(*m_globalKeyMonitor);
        m_globalKeyMonitor.reset();
    }
    if (m_localKeyMonitor) {
        m_env.keyMonitors->removeMonitor(*m_localKeyMonitor);
        m_localKeyMonitor.reset();
    }
}

// The stop is queued because the caller is inside a key monitor's callback, and stopRecording
// removes those very monitors.
void DictationManager::postStop()
{
    // Several keys before the first stop runs make one stop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_state.is(DictationState::Kind::recording))
                stopRecording();
        },
        Qt::QueuedConnection);
}

} // namespace dixo
