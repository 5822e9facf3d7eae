#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QQuickView;
class QQuickWindow;

namespace dixo {

class AuthService;
class DictationManager;
class EnginesViewModel;
class SettingsViewModel;

// What the settings window is made from: the account service, the object whose
// `micPermissionGranted` and `accessibilityGranted` properties (with their change signal)
// the permission rows show, and what to tell the dictation controller after a sign-in or
// sign-out.
struct SettingsWiring
{
    AuthService *auth = nullptr;
    QObject *permissions = nullptr;
    std::function<void()> reloadProvider;
    std::function<void()> refreshWordStats;
};

// The one settings window of the process: made on the first `show`, hidden (never destroyed)
// when the user closes it, brought forward by every later `show`. Main thread only.
class SettingsWindowController : public QObject
{
    Q_OBJECT

public:
    static constexpr int windowWidth = 420;
    // Tall enough for the engines page; the account page keeps its layout at the top.
    static constexpr int windowHeight = 460;

    static SettingsWindowController &shared();

    explicit SettingsWindowController(QObject *parent = nullptr);
    ~SettingsWindowController() override;

    // Brings the window to the front, making it on the first call. A later call keeps the
    // window and its form as they were; its controller is not used.
    void show(DictationManager &manager);
    void show(const SettingsWiring &wiring);

    // The stored account of `auth` changed elsewhere (another process, or the service ended
    // the session): a window already made for it reads it again. Nothing happens before the
    // first `show`.
    void accountChanged(const AuthService &auth);
    void sessionEnded(const AuthService &auth, const QString &notice);

    // The window once it has been made.
    QQuickWindow *window() const;
    SettingsViewModel *viewModel() const { return m_viewModel; }
    EnginesViewModel *engines() const { return m_engines; }

private:
    void makeWindow(const SettingsWiring &wiring);
    void bringForward();

    QPointer<QQuickView> m_window;
    SettingsViewModel *m_viewModel = nullptr;
    EnginesViewModel *m_engines = nullptr;
};

} // namespace dixo
