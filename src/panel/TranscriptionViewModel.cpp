/*
 * Keeps the panel's state behind change signals and plays the timed reveal of an improved text.
 * Setters store a value and signal it when it differs; those that feed canUseMagic go through
 * changingMagicInputs. playMagicAnimation saves the old text for undo, then queues scheduler steps
 * that swap the text and end the phase; reset and a newer reveal cancel such steps first. User
 * actions come in through the call methods, which forward to the callbacks that are set.
 */
#include "panel/TranscriptionViewModel.h"

#include "common/UserDefaults.h"
#include "panel/StepScheduler.h"

#include <QVariantMap>

#include <algorithm>

namespace dixo {

using namespace std::chrono_literals;

namespace {

QList<double> silentLevels()
{
    return QList<double>(TranscriptionViewModel::levelCount, 0.0);
}

// A missing value counts as off, and so does any text other than exactly "true" or "1".
// setPromptMode writes "true" or "false".
bool storedPromptMode()
{
    const auto stored = UserDefaults::string(QLatin1String(TranscriptionViewModel::promptModeKey));
    return stored && (*stored == QLatin1String("true") || *stored == QLatin1String("1"));
}

} // namespace

// m_ownScheduler must stay declared before m_scheduler: members are initialised in declaration
// order, and the raw pointer is taken from the owned one when no scheduler is passed.
TranscriptionViewModel::TranscriptionViewModel(const InputDeviceCatalogue &devices, StepScheduler *scheduler,
                                               QObject *parent)
    : QObject(parent)
    , m_devices(devices)
    , m_ownScheduler(scheduler ? nullptr : std::make_unique<MainLoopScheduler>())
    , m_scheduler(scheduler ? scheduler : m_ownScheduler.get())
    , m_audioLevels(silentLevels())
    , m_promptMode(storedPromptMode())
{
}

// Pending steps capture `this`: they must never outlive the view model, also when the
// scheduler is someone else's.
TranscriptionViewModel::~TranscriptionViewModel()
{
    m_scheduler->cancelAll();
}

// Repacks the devices as maps with "id" and "name", a form QML can read without knowing the C++
// type.
QVariantList TranscriptionViewModel::availableDeviceEntries() const
{
    QVariantList entries;
    entries.reserve(m_availableDevices.size());
    for (const AudioInputDevice &device : m_availableDevices)
        entries.append(QVariantMap{{QStringLiteral("id"), device.id}, {QStringLiteral("name"), device.name}});
    return entries;
}

bool TranscriptionViewModel::hasText() const
{
    // What trimmed() would leave, without copying a long transcript on every change.
    return std::any_of(m_transcriptionText.cbegin(), m_transcriptionText.cend(), [](QChar c) { return !c.isSpace(); });
}

bool TranscriptionViewModel::canUseMagic() const
{
    return hasText() && !m_isRecording && m_magicPhase == MagicPhase::idle && !m_magicUsed;
}

// Compares canUseMagic before and after the change, so a setter need not know the whole condition.
// With recording off, the phase idle and magic unused, going from "" to "hi" emits
// canUseMagicChanged, and then the setter emits its own signal; going from "hi" to "hello" emits
// the setter's signal alone.
template<typename Change>
void TranscriptionViewModel::changingMagicInputs(Change change)
{
    const bool before = canUseMagic();
    change();
    if (canUseMagic() != before)
        emit canUseMagicChanged();
}

void TranscriptionViewModel::setTranscriptionText(const QString &text)
{
    if (text == m_transcriptionText)
        return;
    changingMagicInputs([&] { m_transcriptionText = text; });
    emit transcriptionTextChanged();
}

void TranscriptionViewModel::setIsRecording(bool recording)
{
    if (recording == m_isRecording)
        return;
    changingMagicInputs([&] { m_isRecording = recording; });
    emit isRecordingChanged();
}

void TranscriptionViewModel::setMagicPhase(MagicPhase phase)
{
    if (phase == m_magicPhase)
        return;
    changingMagicInputs([&] { m_magicPhase = phase; });
    emit magicPhaseChanged();
}

void TranscriptionViewModel::setMagicStyle(MagicStyle style)
{
    if (style == m_magicStyle)
        return;
    m_magicStyle = style;
    emit magicStyleChanged();
}

void TranscriptionViewModel::setImprovedText(const QString &text)
{
    if (text == m_improvedText)
        return;
    m_improvedText = text;
    emit improvedTextChanged();
}

void TranscriptionViewModel::assignShowSparkles(bool show, bool animated)
{
    // The flag goes first: the views pick the transition before they see the new value.
    if (animated != m_showSparklesAnimated) {
        m_showSparklesAnimated = animated;
        emit showSparklesAnimatedChanged();
    }
    if (show == m_showSparkles)
        return;
    m_showSparkles = show;
    emit showSparklesChanged();
}

void TranscriptionViewModel::assignDissolveOpacity(double opacity, bool animated)
{
    // Same order as for the sparkles: flag before value. The flag is updated even when the opacity
    // itself stays the same.
    if (animated != m_dissolveOpacityAnimated) {
        m_dissolveOpacityAnimated = animated;
        emit dissolveOpacityAnimatedChanged();
    }
    if (opacity == m_dissolveOpacity)
        return;
    m_dissolveOpacity = opacity;
    emit dissolveOpacityChanged();
}

void TranscriptionViewModel::setSelectedDeviceID(quint32 deviceId)
{
    if (deviceId == m_selectedDeviceID)
        return;
    m_selectedDeviceID = deviceId;
    emit selectedDeviceIDChanged();
}

void TranscriptionViewModel::setCreativityLevel(double level)
{
    if (level == m_creativityLevel)
        return;
    m_creativityLevel = level;
    emit creativityLevelChanged();
    // A new level can give a different result, so the improvement is offered again for the same
    // text.
    setMagicUsed(false);
}

void TranscriptionViewModel::setPromptMode(bool promptMode)
{
    const bool changed = promptMode != m_promptMode;
    m_promptMode = promptMode;
    // Written on every assignment, also an unchanged one.
    UserDefaults::setString(QLatin1String(promptModeKey),
                            promptMode ? QStringLiteral("true") : QStringLiteral("false"));
    if (!changed)
        return;
    emit promptModeChanged();
    setMagicUsed(false);
}

void TranscriptionViewModel::setMagicUsed(bool used)
{
    if (used == m_magicUsed)
        return;
    changingMagicInputs([&] { m_magicUsed = used; });
    emit magicUsedChanged();
}

void TranscriptionViewModel::setUndoFlags(bool canUndo, bool canRedo)
{
    if (canUndo != m_canUndo) {
        m_canUndo = canUndo;
        emit canUndoChanged();
    }
    if (canRedo != m_canRedo) {
        m_canRedo = canRedo;
        emit canRedoChanged();
    }
}

void TranscriptionViewModel::reset()
{
    // Comes first, so that no pending step can write the old improved text into the new recording.
    cancelReveal();
    setMagicPhase(MagicPhase::idle);
    assignShowSparkles(false, false);
    m_audioLevels = silentLevels();
    emit audioLevelsChanged();
    setTranscriptionText(QString());
    setIsRecording(true);
    setMagicUsed(false);
    clearNotice();
    refreshDevices();
}

void TranscriptionViewModel::showHint(const QString &hint)
{
    // All three fields are compared: a failure followed by a hint with the same words must still
    // signal, since its kind has changed.
    if (m_notice == hint && !m_noticeIsFailure && !m_canRetry)
        return;
    m_notice = hint;
    m_noticeIsFailure = false;
    m_canRetry = false;
    emit noticeChanged();
}

void TranscriptionViewModel::showFailure(const QString &failure, bool canRetry)
{
    if (m_notice == failure && m_noticeIsFailure && m_canRetry == canRetry)
        return;
    m_notice = failure;
    m_noticeIsFailure = true;
    m_canRetry = canRetry;
    emit noticeChanged();
}

void TranscriptionViewModel::clearNotice()
{
    // An empty hint also drops the failure mark and the retry offer.
    showHint(QString());
}

void TranscriptionViewModel::callRetryTranscription()
{
    // The retry offer is checked here too, so a call after the notice was cleared does nothing.
    if (m_canRetry && onRetryTranscription)
        onRetryTranscription();
}

void TranscriptionViewModel::pushLevel(float level)
{
    // Single precision as the capture delivers it; no lower bound.
    const float scaled = std::min(level * 5.0f, 1.0f);
    // Levels are multiplied by 5 and capped at 1: 0.1 becomes 0.5, and 0.2 or more becomes 1.
    m_audioLevels.append(static_cast<double>(scaled));
    // The list starts with levelCount zeros, so each push drops the oldest level and the length
    // stays at 50.
    if (m_audioLevels.size() > levelCount)
        m_audioLevels.removeFirst();
    emit audioLevelsChanged();
}

void TranscriptionViewModel::refreshDevices()
{
    const QList<AudioInputDevice> devices = m_devices.availableInputDevices();
    if (devices != m_availableDevices) {
        m_availableDevices = devices;
        emit availableDevicesChanged();
    }
    const bool present = std::any_of(devices.cbegin(), devices.cend(), [this](const AudioInputDevice &device) {
        return device.id == m_selectedDeviceID;
    });
    if (present)
        return;
    // Reached when the selected device is gone or was never chosen. This changes the selection
    // only; onDeviceChanged is not called.
    setSelectedDeviceID(m_devices.defaultInputDeviceId());
}

// Call this before the text changes, as it saves the current one. The redo steps go because they
// led on from a text that is now being replaced.
void TranscriptionViewModel::pushUndo()
{
    m_undoStack.append(m_transcriptionText);
    m_redoStack.clear();
    setUndoFlags(true, false);
}

void TranscriptionViewModel::undo()
{
    if (m_undoStack.isEmpty())
        return;
    const QString previous = m_undoStack.takeLast();
    // The current text moves to the other stack, so redo can bring it back: with "a" stacked and
    // "b" shown, undo shows "a" and stacks "b" for redo.
    m_redoStack.append(m_transcriptionText);
    setTranscriptionText(previous);
    setUndoFlags(!m_undoStack.isEmpty(), true);
    setMagicUsed(false);
}

void TranscriptionViewModel::redo()
{
    if (m_redoStack.isEmpty())
        return;
    const QString next = m_redoStack.takeLast();
    m_undoStack.append(m_transcriptionText);
    setTranscriptionText(next);
    setUndoFlags(true, !m_redoStack.isEmpty());
    setMagicUsed(false);
}

void TranscriptionViewModel::playMagicAnimation(MagicStyle style, const QString &improvedText)
{
    // A reveal still under way is superseded, not left to finish on top of this one.
    cancelReveal();
    // Saved now, while the transcript still holds the old text; the swap comes later in a
    // scheduled step.
    pushUndo();
    setMagicStyle(style);
    setImprovedText(improvedText);
    setMagicPhase(MagicPhase::animating);
    assignShowSparkles(true, false);
    startDissolve();
}

void TranscriptionViewModel::startDissolve()
{
    // Jumps to full opacity without a transition, so the fade starts from 1 even if an earlier
    // reveal was cut off halfway.
    assignDissolveOpacity(1.0, false);
    assignDissolveOpacity(0.0, true);
    // The text is swapped while faded out, then fades back in.
    m_scheduler->schedule(550ms, [this] {
        setTranscriptionText(m_improvedText);
        assignDissolveOpacity(1.0, true);
    });
    // Counted from the start of the reveal, not from the swap, so it runs 750 ms after it.
    m_scheduler->schedule(1300ms, [this] { finishAnimation(); });
}

void TranscriptionViewModel::finishAnimation()
{
    // Set once more, so a change made to the transcript since the swap is replaced by the improved
    // text. Without one, this does nothing.
    setTranscriptionText(m_improvedText);
    setMagicPhase(MagicPhase::idle);
    setMagicUsed(true);
    // The sparkles outlast the phase and fade about 2800 ms after the reveal began (1300 + 1500).
    m_scheduler->schedule(1500ms, [this] { assignShowSparkles(false, true); });
}

// Only the pending steps go; phase, sparkles and opacity stay as they were at that moment. A
// caller that ends the reveal must set the phase and hide the sparkles itself, as reset does.
void TranscriptionViewModel::cancelReveal()
{
    m_scheduler->cancelAll();
}

void TranscriptionViewModel::callStopRecording()
{
    if (onStopRecording)
        onStopRecording();
}

void TranscriptionViewModel::callStartRecording()
{
    if (onStartRecording)
        onStartRecording();
}

void TranscriptionViewModel::callInsertText(const QString &text)
{
    if (onInsertText)
        onInsertText(text);
}

void TranscriptionViewModel::callImproveText(int style, int creativity, const QString &mode)
{
    // The style arrives as a plain number from QML; one that matches no MagicStyle is dropped
    // without a call.
    const auto magicStyle = magicStyleFromRawValue(style);
    if (onImproveText && magicStyle)
        onImproveText(*magicStyle, creativity, mode);
}

void TranscriptionViewModel::callDeviceChanged(quint32 deviceId)
{
    if (onDeviceChanged)
        onDeviceChanged(deviceId);
}

void TranscriptionViewModel::callClose()
{
    if (onClose)
        onClose();
}

} // namespace dixo
