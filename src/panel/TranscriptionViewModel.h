#pragma once

#include "audio/AudioInputDevice.h"
#include "panel/MagicTypes.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace dixo {

class StepScheduler;

// The single source of state of the transcription panel: levels, transcript, recording flag,
// improvement phase and reveal, undo history, devices, creativity and prompt mode, and the
// callbacks through which the panel's controls reach the dictation controller.
// Main thread only. Change signals fire only when a value really changes.
class TranscriptionViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel controller owns the view model")

    Q_PROPERTY(QList<double> audioLevels READ audioLevels NOTIFY audioLevelsChanged)
    Q_PROPERTY(QString transcriptionText READ transcriptionText WRITE setTranscriptionText NOTIFY transcriptionTextChanged)
    Q_PROPERTY(bool isRecording READ isRecording WRITE setIsRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(dixo::magic::MagicPhase magicPhase READ magicPhase WRITE setMagicPhase NOTIFY magicPhaseChanged)
    Q_PROPERTY(bool isImproving READ isImproving NOTIFY magicPhaseChanged)
    Q_PROPERTY(bool isAnimating READ isAnimating NOTIFY magicPhaseChanged)
    Q_PROPERTY(dixo::magic::MagicStyle magicStyle READ magicStyle WRITE setMagicStyle NOTIFY magicStyleChanged)
    Q_PROPERTY(QString improvedText READ improvedText WRITE setImprovedText NOTIFY improvedTextChanged)
    Q_PROPERTY(bool showSparkles READ showSparkles WRITE setShowSparkles NOTIFY showSparklesChanged)
    Q_PROPERTY(bool showSparklesAnimated READ showSparklesAnimated NOTIFY showSparklesAnimatedChanged)
    Q_PROPERTY(double dissolveOpacity READ dissolveOpacity WRITE setDissolveOpacity NOTIFY dissolveOpacityChanged)
    Q_PROPERTY(bool dissolveOpacityAnimated READ dissolveOpacityAnimated NOTIFY dissolveOpacityAnimatedChanged)
    Q_PROPERTY(QVariantList availableDevices READ availableDeviceEntries NOTIFY availableDevicesChanged)
    Q_PROPERTY(quint32 selectedDeviceID READ selectedDeviceID WRITE setSelectedDeviceID NOTIFY selectedDeviceIDChanged)
    Q_PROPERTY(double creativityLevel READ creativityLevel WRITE setCreativityLevel NOTIFY creativityLevelChanged)
    Q_PROPERTY(bool promptMode READ promptMode WRITE setPromptMode NOTIFY promptModeChanged)
    Q_PROPERTY(bool magicUsed READ magicUsed NOTIFY magicUsedChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY canUndoChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY canRedoChanged)
    Q_PROPERTY(bool hasText READ hasText NOTIFY transcriptionTextChanged)
    Q_PROPERTY(bool canUseMagic READ canUseMagic NOTIFY canUseMagicChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(bool noticeIsFailure READ noticeIsFailure NOTIFY noticeChanged)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY noticeChanged)

public:
    static constexpr int levelCount = 50;
    static constexpr auto promptModeKey = "dixo_prompt_mode";

    // `scheduler` runs the reveal's delayed steps; without one the view model uses main-loop
    // timers of its own. Neither argument is owned.
    explicit TranscriptionViewModel(const InputDeviceCatalogue &devices, StepScheduler *scheduler = nullptr,
                                    QObject *parent = nullptr);
    ~TranscriptionViewModel() override;

    // The callbacks, set by the dictation controller; an unset one makes its control do nothing.
    std::function<void()> onStopRecording;
    std::function<void()> onStartRecording;
    std::function<void(const QString &text)> onInsertText;
    std::function<void(MagicStyle style, int creativity, const QString &mode)> onImproveText;
    std::function<void(quint32 deviceId)> onDeviceChanged;
    std::function<void()> onClose;
    std::function<void()> onRetryTranscription;

    QList<double> audioLevels() const { return m_audioLevels; }
    QString transcriptionText() const { return m_transcriptionText; }
    bool isRecording() const { return m_isRecording; }
    MagicPhase magicPhase() const { return m_magicPhase; }
    bool isImproving() const { return m_magicPhase == MagicPhase::improving; }
    bool isAnimating() const { return m_magicPhase == MagicPhase::animating; }
    MagicStyle magicStyle() const { return m_magicStyle; }
    QString improvedText() const { return m_improvedText; }
    bool showSparkles() const { return m_showSparkles; }
    double dissolveOpacity() const { return m_dissolveOpacity; }
    QList<AudioInputDevice> availableDevices() const { return m_availableDevices; }
    QVariantList availableDeviceEntries() const;
    quint32 selectedDeviceID() const { return m_selectedDeviceID; }
    double creativityLevel() const { return m_creativityLevel; }
    bool promptMode() const { return m_promptMode; }
    bool magicUsed() const { return m_magicUsed; }
    QStringList undoStack() const { return m_undoStack; }
    QStringList redoStack() const { return m_redoStack; }
    bool canUndo() const { return m_canUndo; }
    bool canRedo() const { return m_canRedo; }
    bool hasText() const;
    bool canUseMagic() const;
    // One line under the text: why the final transcription failed (with a retry when the
    // recording is kept), or a hint such as where the text will come from.
    QString notice() const { return m_notice; }
    bool noticeIsFailure() const { return m_noticeIsFailure; }
    bool canRetry() const { return m_canRetry; }
    void showHint(const QString &hint);
    void showFailure(const QString &failure, bool canRetry);
    void clearNotice();

    // Whether the views should animate the latest change of the value: the last assignment
    // happened inside one of the reveal's timed transitions.
    bool showSparklesAnimated() const { return m_showSparklesAnimated; }
    bool dissolveOpacityAnimated() const { return m_dissolveOpacityAnimated; }

    void setTranscriptionText(const QString &text);
    void setIsRecording(bool recording);
    void setMagicPhase(MagicPhase phase);
    void setMagicStyle(MagicStyle style);
    void setImprovedText(const QString &text);
    void setShowSparkles(bool show) { assignShowSparkles(show, false); }
    void setDissolveOpacity(double opacity) { assignDissolveOpacity(opacity, false); }
    void setSelectedDeviceID(quint32 deviceId);
    void setCreativityLevel(double level);
    void setPromptMode(bool promptMode);

    // Start of a recording: clears the transcript and the reveal, keeps the undo history.
    void reset();
    void pushLevel(float level);
    void refreshDevices();
    void pushUndo();
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();

    // Reveals an improved text: fade out, swap, fade in, sparkles; undoable.
    void playMagicAnimation(MagicStyle style, const QString &improvedText);
    // Drops the pending steps of a running reveal, so a reset or a closed panel is not
    // overwritten by a reveal it overtook.
    void cancelReveal();

    // The panel's controls reach the callbacks through these.
    Q_INVOKABLE void callStopRecording();
    Q_INVOKABLE void callStartRecording();
    Q_INVOKABLE void callInsertText(const QString &text);
    Q_INVOKABLE void callImproveText(int style, int creativity, const QString &mode);
    Q_INVOKABLE void callDeviceChanged(quint32 deviceId);
    Q_INVOKABLE void callRetryTranscription();
    void callClose();

signals:
    void audioLevelsChanged();
    void transcriptionTextChanged();
    void isRecordingChanged();
    void magicPhaseChanged();
    void magicStyleChanged();
    void improvedTextChanged();
    void showSparklesChanged();
    void showSparklesAnimatedChanged();
    void dissolveOpacityChanged();
    void dissolveOpacityAnimatedChanged();
    void availableDevicesChanged();
    void selectedDeviceIDChanged();
    void creativityLevelChanged();
    void promptModeChanged();
    void magicUsedChanged();
    void canUndoChanged();
    void canRedoChanged();
    void canUseMagicChanged();
    void noticeChanged();

private:
    void startDissolve();
    void finishAnimation();
    void assignShowSparkles(bool show, bool animated);
    void assignDissolveOpacity(double opacity, bool animated);
    void setMagicUsed(bool used);
    void setUndoFlags(bool canUndo, bool canRedo);
    // Runs `change`, then tells the views if canUseMagic moved.
    template<typename Change>
    void changingMagicInputs(Change change);

    const InputDeviceCatalogue &m_devices;
    std::unique_ptr<StepScheduler> m_ownScheduler;
    StepScheduler *m_scheduler;

    QList<double> m_audioLevels;
    QString m_transcriptionText;
    bool m_isRecording = false;
    MagicPhase m_magicPhase = MagicPhase::idle;
    MagicStyle m_magicStyle = MagicStyle::dissolve;
    QString m_improvedText;
    bool m_showSparkles = false;
    bool m_showSparklesAnimated = false;
    double m_dissolveOpacity = 1.0;
    bool m_dissolveOpacityAnimated = false;
    QList<AudioInputDevice> m_availableDevices;
    quint32 m_selectedDeviceID = 0;
    double m_creativityLevel = 3.0;
    bool m_promptMode = false;
    bool m_magicUsed = false;
    QStringList m_undoStack;
    QStringList m_redoStack;
    bool m_canUndo = false;
    bool m_canRedo = false;
    QString m_notice;
    bool m_noticeIsFailure = false;
    bool m_canRetry = false;
};

} // namespace dixo
