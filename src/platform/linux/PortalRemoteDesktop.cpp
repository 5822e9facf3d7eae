/*
 * Keeps one keyboard session on the desktop portal and types paste chords through it. start() sets
 * the state to starting and launches run(), which makes one or two attempts; each attempt creates
 * the session, selects the keyboard and starts it, in that order, since the later requests name
 * the session made by the first. Every outcome goes through setState(), whose stateChanged signal
 * also wakes a postPaste() that is waiting. Closed signals, vanished bus names and failing key
 * calls meet in lost(), and the next postPaste() starts over from there. m_state and m_session can
 * change at every co_await and in every nested event loop, so they are read again afterwards.
 */
#include "platform/linux/PortalRemoteDesktop.h"

#include "common/DiagnosticLog.h"
#include "platform/SecureStore.h"
#include "platform/linux/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

namespace dixo {

namespace {

const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
// A bit, not a count: sent as the wanted device types and tested with & against the granted ones.
constexpr uint kKeyboard = 1;
constexpr uint kPersistUntilRevoked = 2;

// These are X11 keysyms, not key codes, so no keyboard layout has to be known here. Latin letters
// have their character code as keysym: 0x0076 is "v".
constexpr int kControlL = 0xffe3;
constexpr int kShiftL = 0xffe1;
constexpr int kInsert = 0xff63;
constexpr int kLowerV = 0x0076;

} // namespace

// m_owners is built from m_bus because the parameter has been moved from by then; this relies on
// m_bus being declared before m_owners. Nothing is asked of the desktop until start().
PortalRemoteDesktop::PortalRemoteDesktop(QDBusConnection bus, SecureStore &store, Limits limits, uint version,
                                         QString backend)
    : m_bus(std::move(bus)), m_store(store), m_limits(limits), m_version(version), m_backend(std::move(backend)),
      m_owners(portal::kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange)
{
    // Without a backend name only the end of the portal process itself is noticed by
    // ownerChanged().
    if (!m_backend.isEmpty())
        m_owners.addWatchedService(m_backend);
    connect(&m_owners, &QDBusServiceWatcher::serviceOwnerChanged, this, &PortalRemoteDesktop::ownerChanged);
}

// A coroutine that is still suspended finds its QPointer null when it resumes and returns without
// touching members.
PortalRemoteDesktop::~PortalRemoteDesktop()
{
    closeSession();
}

void PortalRemoteDesktop::log(const QString &message) const
{
    static const LogChannel channel{QStringLiteral("TextInjector")};
    channel(message);
}

void PortalRemoteDesktop::start()
{
    if (m_state == State::starting || m_state == State::started)
        return;
    // Set before run(), which executes at once up to its first suspension and can already end
    // there: without a bus the state is failed when run() returns, and a later assignment would
    // hide that.
    m_state = State::starting;
    run();
}

// The state is stored before the signal, so a slot that asks state() gets the new one.
void PortalRemoteDesktop::setState(State state, const QString &why)
{
    m_state = state;
    if (!why.isEmpty())
        log(why);
    Q_EMIT stateChanged();
}

// At most two attempts. The second sends no token and so cannot ask for a third, which is why its
// result is ignored. The state stays starting between them, without a stateChanged, so a waiting
// paste keeps waiting.
QCoro::Task<void> PortalRemoteDesktop::run()
{
    QPointer<PortalRemoteDesktop> self(this);
    const bool done = co_await attempt(true);
    if (self && !done)
        co_await attempt(false);
}

// True means the matter is settled, be it started, refused, failed or the object gone; false comes
// only after a kept token was refused. The object may be destroyed during any co_await, hence the
// check of self before the next use of a member.
QCoro::Task<bool> PortalRemoteDesktop::attempt(bool useToken)
{
    QPointer<PortalRemoteDesktop> self(this);
    const QString sessionToken = portal::newToken();
    QVariantMap createOptions;
    createOptions.insert(QStringLiteral("session_handle_token"), sessionToken);
    const portal::Response created = co_await portal::request(m_bus, kInterface, QStringLiteral("CreateSession"),
                                                              QVariantList(), createOptions, m_limits.call);
    if (!self)
        co_return true;
    // No session exists and no token was read yet, so there is nothing to close or forget.
    if (!created.ok()) {
        setState(State::failed, QStringLiteral("RemoteDesktop portal: CreateSession ") + created.describe()
                                    + QStringLiteral("; text is only copied"));
        co_return true;
    }
    // The handle in the answer wins; without one the path is computed from the token sent above.
    m_session = portal::sessionHandle(created.results);
    if (m_session.isEmpty())
        m_session = portal::handlePath(m_bus, QStringLiteral("session"), sessionToken);
    m_bus.connect(portal::kService, m_session, portal::kSessionInterface, QStringLiteral("Closed"), this,
                  SLOT(sessionClosed(QVariantMap)));

    QVariantMap devices;
    devices.insert(QStringLiteral("types"), kKeyboard);
    // Holds a value only when a token is really sent; the code below reads it as "this attempt
    // used a kept permission".
    std::optional<QString> token;
    if (m_version >= 2) {
        devices.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        if (useToken)
            token = m_store.read(kRestoreTokenName);
        // An empty stored value counts as none, so that a refusal is not blamed on a token that
        // was not sent.
        if (token && token->isEmpty())
            token.reset();
        if (token)
            devices.insert(QStringLiteral("restore_token"), *token);
    }
    // A kept permission the desktop no longer honours: it asks again (and the answer decides)
    // or refuses outright (then it is asked again at once, without the token).
    const auto forgetToken = [&](const portal::Response &answer) {
        const bool refused = answer.outcome == portal::Response::Outcome::ended;
        // A timeout or a failed call says nothing about the permission, so the token stays. With a
        // token sent, "ended" removes it and returns true for a second attempt, while "cancelled"
        // removes it and returns false, so that the caller settles the state.
        if (!token || (!refused && answer.outcome != portal::Response::Outcome::cancelled))
            return false;
        m_store.remove(kRestoreTokenName);
        log(refused ? QStringLiteral("RemoteDesktop portal: the desktop refused the kept permission; it is forgotten "
                                     "and the desktop is asked again")
                    : QStringLiteral("RemoteDesktop portal: the desktop asked again instead of using the kept "
                                     "permission; it is forgotten"));
        return refused;
    };
    QVariantList selectArguments;
    selectArguments << QVariant::fromValue(QDBusObjectPath(m_session));
    const portal::Response selected = co_await portal::request(m_bus, kInterface, QStringLiteral("SelectDevices"),
                                                               selectArguments, devices, m_limits.call);
    if (!self)
        co_return true;
    if (!selected.ok()) {
        // Closed before the decision: a second attempt creates its own session, and this one must
        // not be left behind.
        closeSession();
        if (forgetToken(selected))
            co_return false;
        setState(State::failed, QStringLiteral("RemoteDesktop portal: SelectDevices ") + selected.describe()
                                    + QStringLiteral("; text is only copied"));
        co_return true;
    }

    // Without a valid restore token the desktop asks the user here.
    QVariantList startArguments;
    // Start takes a parent window between the session and the options; request() appends the
    // options.
    startArguments << QVariant::fromValue(QDBusObjectPath(m_session)) << QString();
    const portal::Response started = co_await portal::request(m_bus, kInterface, QStringLiteral("Start"), startArguments,
                                                              QVariantMap(), m_limits.dialog);
    if (!self)
        co_return true;
    if (!started.ok()) {
        closeSession();
        if (forgetToken(started))
            co_return false;
        // Only a no in the dialog counts as refused, the rest as failed. postPaste() restarts from
        // neither; it takes a call of start().
        const bool refused = started.outcome == portal::Response::Outcome::cancelled;
        setState(refused ? State::refused : State::failed,
                 QStringLiteral("RemoteDesktop portal: Start ") + started.describe() + QStringLiteral("; text is only copied"));
        co_return true;
    }
    // Start can succeed without the keyboard. The value is a bit mask: 3 contains bit 1 and
    // passes, 2 & 1 is 0 and is refused, as is a missing entry, which reads as 0.
    const uint granted = started.results.value(QStringLiteral("devices")).toUInt();
    if (!(granted & kKeyboard)) {
        closeSession();
        setState(State::refused, QStringLiteral("RemoteDesktop portal: no keyboard granted; text is only copied"));
        co_return true;
    }
    // Every start hands out a new token; the old one is spent.
    const QString restore = started.results.value(QStringLiteral("restore_token")).toString();
    if (!restore.isEmpty())
        m_store.write(kRestoreTokenName, restore);
    else if (token)
        m_store.remove(kRestoreTokenName);
    setState(State::started, QStringLiteral("RemoteDesktop portal: keyboard session started"));
    co_return true;
}

void PortalRemoteDesktop::sessionClosed(const QVariantMap &)
{
    // A refused dialog closes the session before its answer arrives: the answer decides.
    if (m_state == State::starting) {
        // Only the subscription and the handle are dropped; no Close goes to a session that has
        // already ended. With the handle empty, a later closeSession() in attempt() does nothing.
        m_bus.disconnect(portal::kService, m_session, portal::kSessionInterface, QStringLiteral("Closed"), this,
                         SLOT(sessionClosed(QVariantMap)));
        m_session.clear();
        return;
    }
    lost(QStringLiteral("the desktop closed the session"));
}

// An end during a start is left to attempt(), whose pending request fails or runs into its limit.
void PortalRemoteDesktop::ownerChanged(const QString &name, const QString &oldOwner, const QString &)
{
    // Only the end of the process that held the session matters, not the start of one.
    if (oldOwner.isEmpty() || m_state != State::started)
        return;
    if (name == portal::kService) {
        // Nobody to close it with any more; a Close would start a new portal.
        m_bus.disconnect(portal::kService, m_session, portal::kSessionInterface, QStringLiteral("Closed"), this,
                         SLOT(sessionClosed(QVariantMap)));
        m_session.clear();
        lost(QStringLiteral("the desktop portal ended, and the session with it"));
    } else {
        // The portal itself still runs, so m_session stays set and lost() sends it a Close.
        lost(QStringLiteral("the portal's backend %1 ended, and the session with it").arg(name));
    }
}

// One end can be reported several times, by the signal, the bus name and each key call under way.
// The first report leaves State::started, and the others stop at this check.
void PortalRemoteDesktop::lost(const QString &why)
{
    if (m_state != State::started)
        return;
    closeSession();
    setState(State::closed, QStringLiteral("RemoteDesktop portal: ") + why
                                + QStringLiteral("; the next paste is only copied and asks for a new session"));
}

// May be called repeatedly: an empty handle means there is nothing to close.
void PortalRemoteDesktop::closeSession()
{
    if (m_session.isEmpty())
        return;
    // Unsubscribed first, so that a Closed signal following our own Close is not taken for a loss.
    m_bus.disconnect(portal::kService, m_session, portal::kSessionInterface, QStringLiteral("Closed"), this,
                     SLOT(sessionClosed(QVariantMap)));
    if (m_bus.isConnected()) {
        QDBusMessage close = QDBusMessage::createMethodCall(portal::kService, m_session, portal::kSessionInterface,
                                                            QStringLiteral("Close"));
        m_bus.call(close, QDBus::NoBlock);
    }
    m_session.clear();
}

// A closed session still counts as trusted, because the next paste asks for a new one.
bool PortalRemoteDesktop::isProcessTrusted()
{
    return m_state != State::refused && m_state != State::failed;
}

void PortalRemoteDesktop::sendKeysym(int keysym, bool pressed)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(portal::kService, portal::kPath, kInterface, QStringLiteral("NotifyKeyboardKeysym"));
    // The types matter as D-Bus checks the signature: the keysym goes as a signed integer and the
    // state as an unsigned 1 or 0, not as a boolean.
    message << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariantMap() << keysym << uint(pressed ? 1 : 0);
    // Not waited for: the calls keep their order on the connection. A refusal (a portal that
    // started anew knows no session of ours) or no answer means the session is gone.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, int(m_limits.call.count())), this);
    // The handle is captured by value: an error that arrives late, when another session has taken
    // over, must not close the new one.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, session = m_session](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (call->isError() && session == m_session)
            lost(QStringLiteral("the portal did not take the keys (%1)").arg(call->error().message()));
    });
}

// True means that all key calls were sent, not that the target received them; a refusal arrives
// later through lost(). Other slots run during the waits in here.
bool PortalRemoteDesktop::postPaste(PasteChord chord)
{
    // Asking now would put the desktop's dialog over the target in the middle of the paste:
    // this text stays on the clipboard, and the new session serves the next paste.
    if (m_state == State::closed) {
        log(QStringLiteral("RemoteDesktop portal: no keyboard session since the desktop ended it; the text stays on "
                           "the clipboard and a new session is asked for"));
        start();
        return false;
    }
    if (m_state == State::idle)
        start();
    // Tested anew, since start() may have failed at once. The wait ends with the first state
    // change or at the limit; a start that takes longer goes on and serves a later paste.
    if (m_state == State::starting) {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &PortalRemoteDesktop::stateChanged, &loop, &QEventLoop::quit);
        limit.start(m_limits.pasteWait);
        loop.exec();
    }
    // Both are needed: a Closed signal during the start empties m_session but leaves the state to
    // attempt().
    if (m_state != State::started || m_session.isEmpty()) {
        log(QStringLiteral("RemoteDesktop portal: no keyboard session for this paste; the text stays on the clipboard"));
        return false;
    }
    int modifier = kControlL;
    int key = kLowerV;
    bool shift = false;
    switch (chord) {
    case PasteChord::controlV:
        break;
    case PasteChord::controlShiftV:
        shift = true;
        break;
    case PasteChord::shiftInsert:
        modifier = kShiftL;
        key = kInsert;
        break;
    }
    // Releases mirror the presses. Control+Shift+V gives six events: Control, Shift and V down,
    // then V, Shift and Control up. With five gaps of 20 ms the chord takes about 100 ms.
    QList<std::pair<int, bool>> events{{modifier, true}};
    if (shift)
        events.append({kShiftL, true});
    events.append({key, true});
    events.append({key, false});
    if (shift)
        events.append({kShiftL, false});
    events.append({modifier, false});
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (i > 0)
            pause(m_limits.keyGap);
        // The desktop may have closed the session meanwhile.
        if (m_session.isEmpty())
            return false;
        sendKeysym(events.at(i).first, events.at(i).second);
    }
    return true;
}

// Runs an event loop instead of sleeping, so a Closed signal is handled between two keys. A zero
// gap returns at once.
void PortalRemoteDesktop::pause(std::chrono::milliseconds duration)
{
    if (duration <= std::chrono::milliseconds::zero())
        return;
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace dixo
