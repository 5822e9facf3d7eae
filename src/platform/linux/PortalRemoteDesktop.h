#pragma once

#include "platform/AccessibilityTrust.h"
#include "platform/SyntheticKeyboard.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace dixo {

class SecureStore;

// Synthetic keys through the RemoteDesktop portal: one session with a keyboard device for the
// life of the program, started once (the desktop asks the user the first time; the restore
// token it then gives is kept in the credential store, so later starts ask nobody). Keys go
// to whatever the compositor has focused.
//
// The desktop may end the session at any time: it says so (Closed), the portal or its
// backend process ends (then nobody says so, and keys sent afterwards are dropped without an
// error), or the portal refuses the keys. Each counts as a closed session: the next paste only
// copies, says why, and asks for a new session, which the paste after it uses.
class PortalRemoteDesktop final : public QObject, public SyntheticKeyboard, public AccessibilityTrust
{
    Q_OBJECT

public:
    enum class State { idle, starting, started, refused, failed, closed };

    // Where the restore token lives in the credential store.
    static inline const QString kRestoreTokenName = QStringLiteral("dixo_remote_desktop_restore_token");

    struct Limits
    {
        std::chrono::milliseconds call{5000};     // each method and its Response without a dialog
        std::chrono::milliseconds dialog{120000}; // Start, while the user reads the dialog
        std::chrono::milliseconds pasteWait{5000};   // a paste waits this long for a start under way
        // Between the chord's key events: events that come all at once can be lost between
        // the compositor and the toolkit (mutter 43 and GTK 4 were seen doing it).
        std::chrono::milliseconds keyGap{20};
    };

    // `version` is the portal interface's: from 2 on the permission is kept with a restore token.
    // `backend` is the D-Bus name of the desktop's backend process that holds the session
    // (SessionFacts::portalBackends), empty when unknown.
    PortalRemoteDesktop(QDBusConnection bus, SecureStore &store, Limits limits, uint version, QString backend = {});
    ~PortalRemoteDesktop() override;

    // Starts the session in the background (the permission dialog may appear); harmless when
    // it runs or ran already. A closed or failed session is started again.
    void start();
    State state() const { return m_state; }
    QString sessionHandle() const { return m_session; }

    // SyntheticKeyboard. The compositor knows the physical keys; none are visible here.
    bool modifiersHeld() override { return false; }
    // Posts the chord's keysyms; waits (bounded, the event loop running) for a start under way.
    bool postPaste(PasteChord chord) override;

    // AccessibilityTrust: the session is granted, or not yet asked and may still be.
    bool isProcessTrusted() override;

Q_SIGNALS:
    void stateChanged();

private Q_SLOTS:
    void sessionClosed(const QVariantMap &details);
    void ownerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    QCoro::Task<void> run();
    // One attempt; false when it should be made again at once without the restore token.
    QCoro::Task<bool> attempt(bool useToken);
    void lost(const QString &why);
    void setState(State state, const QString &why);
    void closeSession();
    void sendKeysym(int keysym, bool pressed);
    void pause(std::chrono::milliseconds duration);
    void log(const QString &message) const;

    QDBusConnection m_bus;
    SecureStore &m_store;
    Limits m_limits;
    uint m_version;
    QString m_backend;
    QDBusServiceWatcher m_owners;
    State m_state = State::idle;
    QString m_session;
};

} // namespace dixo
