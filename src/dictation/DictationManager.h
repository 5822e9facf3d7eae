#pragma once

#include "dictation/DictationState.h"
#include "dictation/ProviderSelection.h"
#include "history/HistoryEntry.h"
#include "dictation/TextInjector.h"
#include "panel/MagicTypes.h"
#include "platform/ActiveWindow.h"
#include "platform/KeyMonitors.h"
#include "service/AuthService.h"
#include "service/TextImprover.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace dixo {

class AccessibilityTrust;
class AudioRecorder;
class DictationSession;
class HistoryStore;
class HotkeyService;
class InputDeviceCatalogue;
class MicrophonePermission;
class RealtimeTranscriptionService;
class SoundPlayer;
class TranscriptionPanelController;
class TranscriptionProvider;

// What the controller is built from. `system()` gives the desktop's real components; tests
// put fakes in. The factories run once each at construction (the panel's on every new panel).
struct DictationEnvironment
{
    AuthService *auth = nullptr;
    KeyMonitors *keyMonitors = nullptr;
    SoundPlayer *sounds = nullptr;
    MicrophonePermission *microphone = nullptr;
    AccessibilityTrust *accessibility = nullptr;
    ActiveWindow *windows = nullptr;
    // Where finished dictations are kept; none keeps no history.
    HistoryStore *history = nullptr;
    std::function<std::unique_ptr<AudioRecorder>()> makeRecorder;
    std::function<std::unique_ptr<RealtimeTranscriptionService>()> makeRealtime;
    std::function<std::unique_ptr<HotkeyService>()> makeHotkey;
    std::function<std::unique_ptr<TranscriptionPanelController>()> makePanel;
    // Delivers a text into `target`, the window that had the focus when the recording started
    // (none when unknown: the window focused now); when the target is gone or does not take
    // the focus back, the text only goes onto the clipboard.
    std::function<QCoro::Task<TextInjector::Result>(QString text, std::optional<WindowId> target)> inject;
    // How often the growing recording goes again to an engine that re-transcribes live.
    std::chrono::milliseconds retranscribeInterval{3000};

    // Called with the text at the insert click, while the panel still has the focus, before
    // it closes: a Wayland compositor takes a selection only from the focused client.
    std::function<void(const QString &text)> offerWhileFocused;

    static DictationEnvironment system();
};

// The one controller of dictation sessions: hot key, recorder, live transcription, panel,
// final transcription, improvement and delivery. Main thread only.
class DictationManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application owns the dictation controller")
    Q_PROPERTY(bool micPermissionGranted READ micPermissionGranted NOTIFY permissionsChanged)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY permissionsChanged)
    Q_PROPERTY(QString shortcutHint READ shortcutHint NOTIFY shortcutHintChanged)
    Q_PROPERTY(QString stateText READ stateText NOTIFY stateChanged)

public:
    explicit DictationManager(DictationEnvironment environment = DictationEnvironment::system(),
                              QObject *parent = nullptr);
    ~DictationManager() override;

    const DictationState &state() const { return m_state; }
    QString stateText() const { return m_state.toString(); }
    bool micPermissionGranted() const { return m_micPermissionGranted; }
    bool accessibilityGranted() const { return m_accessibilityGranted; }
    // How to bind the shortcut on this desktop when the hot key could not be registered.
    QString shortcutHint() const;
    WordStats wordStats() const { return m_wordStats; }

    // The one listener told after every change of the state or the word statistics.
    std::function<void()> onStateChange;

    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void stopRecording();
    Q_INVOKABLE void reloadProvider();
    Q_INVOKABLE void refreshWordStats();
    void copyText(const QString &text);
    // Delivers a text from the history again, into the window focused now; nothing is recorded.
    void insertAgain(const QString &text);
    HistoryStore *history() const { return m_env.history; }
    void improveText(MagicStyle style, int creativity, const QString &mode);

    // For the menu, the settings window and tests.
    TranscriptionPanelController *panelController() const { return m_panelController.get(); }
    TranscriptionProvider *provider() const { return m_providerChoice.provider.get(); }
    const ProviderChoice &providerChoice() const { return m_providerChoice; }
    const ImproverChoice &improverChoice() const { return m_improverChoice; }
    AudioRecorder *audioRecorder() const { return m_audioRecorder.get(); }
    HotkeyService *hotkeyService() const { return m_hotkeyService.get(); }
    AuthService &auth() const { return *m_env.auth; }

Q_SIGNALS:
    void stateChanged();
    void permissionsChanged();
    void shortcutHintChanged();
    void wordStatsChanged();
    // A delivery ended on the clipboard because the desktop offers no way to paste.
    void copiedWithoutPaste();

private:
    void toggleDictation();
    void setState(DictationState state);
    void checkPermissions();
    void requestMicPermission();
    void createPanelController();
    void handleDeviceChanged(quint32 deviceId);
    void afterTranscription(bool reportWords = true);
    void handlePanelClose();
    void retryTranscription();
    // Writes the finished dictation, if any, with how it ended.
    void finishEntry(const QString &outcome);
    void writeEntry(HistoryEntry entry);
    void installStopMonitors();
    void removeStopMonitors();
    void postStop();
    void rememberTargetWindow();
    QCoro::Task<void> runFinalTranscription(std::shared_ptr<TranscriptionProvider> provider, QString file,
                                            QString shownText, quint64 recording);
    QCoro::Task<void> runImprovement(QString text, MagicStyle style, int creativity, QString mode,
                                     quint64 recording);
    QCoro::Task<void> runDelivery(QString text, std::optional<HistoryEntry> entry);
    QCoro::Task<void> runWordReport(qint64 count);
    QCoro::Task<void> runWordStatsRefresh();
    void log(const QString &message) const;

    DictationEnvironment m_env;
    DictationState m_state;
    bool m_micPermissionGranted = false;
    bool m_accessibilityGranted = false;
    WordStats m_wordStats;
    std::unique_ptr<HotkeyService> m_hotkeyService;
    std::unique_ptr<AudioRecorder> m_audioRecorder;
    std::unique_ptr<RealtimeTranscriptionService> m_realtimeTranscription;
    std::unique_ptr<TranscriptionPanelController> m_panelController;
    std::unique_ptr<DictationSession> m_session;
    ProviderChoice m_providerChoice;
    ImproverChoice m_improverChoice;
    // The provider of the last final transcription that failed, kept for "Reintentar".
    std::shared_ptr<TranscriptionProvider> m_failedProvider;
    bool m_wordsReported = false;
    // The dictation in the panel, written to the history once it ends.
    std::optional<HistoryEntry> m_entry;
    bool m_delivering = false;
    std::optional<KeyMonitorHandle> m_globalKeyMonitor;
    std::optional<KeyMonitorHandle> m_localKeyMonitor;
    // Numbers the recordings, so a late result of an earlier one never lands in a newer one.
    quint64 m_recording = 0;
    // The window that had the keyboard focus when the recording started: the text goes there.
    std::optional<WindowId> m_targetWindow;
    // After a panel closed, with time for its window to hide and its items to go.
    static constexpr std::chrono::milliseconds kMemoryReleaseDelay{1000};
    QTimer m_memoryRelease;
};

} // namespace dixo
