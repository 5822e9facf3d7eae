// A desktop portal of the tests' own on a private session bus: org.freedesktop.portal.
// RemoteDesktop version 2 (sessions, Request objects with their Response signal, the
// permission dialog as an answer chosen by the test, restore tokens that are single use and
// can be revoked, keys recorded) and a minimal GlobalShortcuts. Debian's xdg-desktop-portal
// 1.16 speaks RemoteDesktop version 1 only, so the restore-token path needs this one.
//
// The test steers it through org.dixo.TestPortal at /org/dixo/TestPortal on the same name.
// It also owns the name given as its first argument, the "backend" a client may watch.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QSet>
#include <QUuid>

#include <cstdio>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kRoot = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// A nested map arrives from the bus as a QDBusArgument that is still to be unpacked. A missing
// argument gives an empty map, so the options fall back to their defaults.
QVariantMap mapOf(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

// Makes a bus name fit for an object path: ":1.42" becomes "1_42".
QString senderPart(const QString &sender)
{
    QString part = sender;
    if (part.startsWith(QLatin1Char(':')))
        part.remove(0, 1);
    return part.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// One client session, of either interface; Portal keeps it in a hash under its object path.
struct Session
{
    // The unique bus name of the creator. Signals go to it, and calls from any other name are
    // refused.
    QString owner;
    QString interface;
    uint persistMode = 0;
    QString restoreToken;   // as the client sent it in SelectDevices
    // Set by a granted Start or by BindShortcuts. Until then keys are refused and activate()
    // passes the session over.
    bool started = false;
};

// A Start whose dialog nobody answers: the client has its request path but gets no Response.
struct PendingDialog
{
    QString owner;
    QString session;
};

// Plays the portal for both interfaces from one virtual object. A remote desktop client calls
// CreateSession, SelectDevices and Start, and each call is answered twice: the method reply names
// a request path, then a Response signal from that path carries the result. Keys are accepted only
// after a Start was granted. Control changes the public fields below between calls, and they take
// effect on the next Start.
class Portal final : public QDBusVirtualObject
{
public:
    explicit Portal(QDBusConnection bus) : m_bus(std::move(bus)) {}

    // What the test chose.
    QString dialogAnswer = QStringLiteral("grant");   // grant, refuse, none
    // Used when a client sends a restore token that is unknown, already used or revoked.
    QString staleAnswer = QStringLiteral("dialog");   // dialog, refuse
    // Counts the Starts that came to a dialog, whatever its answer; one settled by a valid token
    // or by refusing a stale one is not counted.
    uint dialogs = 0;
    QStringList keys;
    QStringList receivedTokens;
    QStringList issuedTokens;
    // Tokens that were issued and not yet used or revoked; issuedTokens keeps them all.
    QSet<QString> validTokens;
    QHash<QString, Session> sessions;
    QHash<QString, PendingDialog> pending;   // request path → dialog waiting for no one

    // Only describes the interfaces to callers that ask. The calls themselves are sorted out in
    // handleMessage, so a new method has to be added in both places.
    QString introspect(const QString &path) const override
    {
        if (path != kRoot)
            return {};
        return QStringLiteral(
            "<interface name=\"org.freedesktop.portal.RemoteDesktop\">"
            "<method name=\"CreateSession\"><arg type=\"a{sv}\" direction=\"in\"/><arg type=\"o\" direction=\"out\"/></method>"
            "<method name=\"SelectDevices\"><arg type=\"o\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/>"
            "<arg type=\"o\" direction=\"out\"/></method>"
            "<method name=\"Start\"><arg type=\"o\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"a{sv}\" direction=\"in\"/><arg type=\"o\" direction=\"out\"/></method>"
            "<method name=\"NotifyKeyboardKeysym\"><arg type=\"o\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/>"
            "<arg type=\"i\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/></method>"
            "<property name=\"AvailableDeviceTypes\" type=\"u\" access=\"read\"/>"
            "<property name=\"version\" type=\"u\" access=\"read\"/>"
            "</interface>"
            "<interface name=\"org.freedesktop.portal.GlobalShortcuts\">"
            "<method name=\"CreateSession\"><arg type=\"a{sv}\" direction=\"in\"/><arg type=\"o\" direction=\"out\"/></method>"
            "<method name=\"BindShortcuts\"><arg type=\"o\" direction=\"in\"/><arg type=\"a(sa{sv})\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/><arg type=\"o\" direction=\"out\"/></method>"
            "<signal name=\"Activated\"><arg type=\"o\"/><arg type=\"s\"/><arg type=\"t\"/><arg type=\"a{sv}\"/></signal>"
            "<property name=\"version\" type=\"u\" access=\"read\"/>"
            "</interface>");
    }

    // Receives the calls for the root and for all paths below it. Returning false tells Qt that
    // the call was not handled.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        const QString interface = message.interface();
        const QString member = message.member();
        const QString path = message.path();
        // Comes before the path checks, so property reads are answered by interface name on
        // whatever path they arrive.
        if (interface == kProperties)
            return properties(message);
        if (path.startsWith(kRoot + QStringLiteral("/request/")) && member == QLatin1String("Close")) {
            // Closing a waiting request forgets its dialog, and no Response is sent for it.
            pending.remove(path);
            return m_bus.send(message.createReply());
        }
        if (path.startsWith(kRoot + QStringLiteral("/session/")) && member == QLatin1String("Close")) {
            sessions.remove(path);
            return m_bus.send(message.createReply());
        }
        if (path != kRoot)
            return false;
        // Both interfaces have this method, so the name is passed on and stored; activate() uses
        // it to pick out the shortcut sessions.
        if (member == QLatin1String("CreateSession"))
            return createSession(message, interface);
        if (interface == kRemoteDesktop && member == QLatin1String("SelectDevices"))
            return selectDevices(message);
        if (interface == kRemoteDesktop && member == QLatin1String("Start"))
            return start(message);
        if (interface == kRemoteDesktop && member == QLatin1String("NotifyKeyboardKeysym"))
            return notifyKeysym(message);
        if (interface == kShortcuts && member == QLatin1String("BindShortcuts"))
            return bindShortcuts(message);
        return false;
    }

    // The desktop ends every session, as when the user stops it from the desktop's own menu.
    void closeSessions()
    {
        for (auto session = sessions.cbegin(); session != sessions.cend(); ++session) {
            QDBusMessage closed = QDBusMessage::createTargetedSignal(session->owner, session.key(), kSession,
                                                                     QStringLiteral("Closed"));
            closed << QVariantMap();
            m_bus.send(closed);
        }
        // The handles are dead from here on: a client that goes on using one gets "Invalid
        // session".
        sessions.clear();
    }

    // Sends one Activated to each session that has bound its shortcuts. The id is "toggle"
    // whatever the client bound, so its shortcut must have that id to react.
    void activate()
    {
        for (auto session = sessions.cbegin(); session != sessions.cend(); ++session) {
            if (session->interface != kShortcuts || !session->started)
                continue;
            QDBusMessage activated = QDBusMessage::createTargetedSignal(session->owner, kRoot, kShortcuts,
                                                                        QStringLiteral("Activated"));
            // Wrapped as an object path so that the argument has type "o"; a plain string would
            // change the signal's signature. The qulonglong likewise gives the "t" of the
            // timestamp.
            activated << QVariant::fromValue(QDBusObjectPath(session.key())) << QStringLiteral("toggle")
                      << qulonglong(0) << QVariantMap();
            m_bus.send(activated);
        }
    }

private:
    // An interface that is not known here gives an empty map for GetAll and an error for a single
    // property.
    bool properties(const QDBusMessage &message)
    {
        const QString interface = message.arguments().value(0).toString();
        QVariantMap values;
        if (interface == kRemoteDesktop) {
            values.insert(QStringLiteral("version"), uint(2));
            values.insert(QStringLiteral("AvailableDeviceTypes"), uint(1));
        } else if (interface == kShortcuts) {
            values.insert(QStringLiteral("version"), uint(1));
        }
        if (message.member() == QLatin1String("GetAll"))
            return m_bus.send(message.createReply(QVariant::fromValue(values)));
        const QString name = message.arguments().value(1).toString();
        if (!values.contains(name))
            return m_bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), name));
        // A single value has to go out as a D-Bus variant, hence the QDBusVariant; GetAll returns
        // the map as it is.
        return m_bus.send(message.createReply(QVariant::fromValue(QDBusVariant(values.value(name)))));
    }

    // Replies with the request's path; the Response follows on the same connection, so after.
    QString reply(const QDBusMessage &message, const QVariantMap &options)
    {
        // Built from the caller's name and its own handle_token, so a client can work out the path
        // and listen for the Response before it calls. Caller ":1.42" with token "t1" gets the
        // path that ends in "/request/1_42/t1".
        const QString path = kRoot + QStringLiteral("/request/") + senderPart(message.service()) + QLatin1Char('/')
                             + options.value(QStringLiteral("handle_token")).toString();
        m_bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        return path;
    }

    // Ends a request. The codes used here are 0 for success, 1 for a dialog the user refused and 2
    // for a stale token that was turned down. The signal goes to the owner alone.
    void respond(const QString &owner, const QString &request, uint response, const QVariantMap &results)
    {
        QDBusMessage signal = QDBusMessage::createTargetedSignal(owner, request, kRequest, QStringLiteral("Response"));
        signal << response << results;
        m_bus.send(signal);
    }

    // An error in place of the method reply: the caller gets no request path, and no Response
    // follows.
    bool refuse(const QDBusMessage &message, const QString &why)
    {
        return m_bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), why));
    }

    bool createSession(const QDBusMessage &message, const QString &interface)
    {
        const QVariantMap options = mapOf(message.arguments().value(0));
        const QString session = kRoot + QStringLiteral("/session/") + senderPart(message.service()) + QLatin1Char('/')
                                + options.value(QStringLiteral("session_handle_token")).toString();
        // Stored before the reply goes out, so the client's next call finds it. The same caller
        // using the same session token again replaces its earlier session.
        sessions.insert(session, Session{message.service(), interface, 0, {}, false});
        const QString request = reply(message, options);
        QVariantMap results;
        // The handle goes out as a string here, not as an object path.
        results.insert(QStringLiteral("session_handle"), session);
        respond(message.service(), request, 0, results);
        return true;
    }

    // Finds the session named by the first argument, or null when the path is unknown or belongs
    // to another client. The pointer leads into the hash, so it must not be used after sessions
    // has changed.
    Session *sessionOf(const QDBusMessage &message)
    {
        const QString path = message.arguments().value(0).value<QDBusObjectPath>().path();
        auto found = sessions.find(path);
        if (found == sessions.end() || found->owner != message.service())
            return nullptr;
        return &*found;
    }

    bool selectDevices(const QDBusMessage &message)
    {
        Session *session = sessionOf(message);
        if (!session)
            return refuse(message, QStringLiteral("Invalid session"));
        const QVariantMap options = mapOf(message.arguments().value(1));
        session->persistMode = options.value(QStringLiteral("persist_mode")).toUInt();
        // The token is only noted here; whether it is still good is decided in start().
        session->restoreToken = options.value(QStringLiteral("restore_token")).toString();
        if (!session->restoreToken.isEmpty())
            receivedTokens << session->restoreToken;
        // reply() runs as an argument of respond(), so the method reply is on its way before the
        // Response.
        respond(message.service(), reply(message, options), 0, {});
        return true;
    }

    // Settles a Start by token, by stale-token rule or by dialog, in that order. A token from an
    // earlier grant is accepted without a dialog and used up; sent a second time it is stale,
    // which means code 2 or a dialog, as staleAnswer says. Without a token it always comes to the
    // dialog.
    bool start(const QDBusMessage &message)
    {
        Session *session = sessionOf(message);
        if (!session)
            return refuse(message, QStringLiteral("Invalid session"));
        const QString path = message.arguments().value(0).value<QDBusObjectPath>().path();
        const QString request = reply(message, mapOf(message.arguments().value(2)));
        const QString token = session->restoreToken;
        // A token is good for one start only.
        if (!token.isEmpty() && validTokens.remove(token)) {
            grant(*session, message.service(), request);
            return true;
        }
        if (!token.isEmpty() && staleAnswer == QLatin1String("refuse")) {
            respond(message.service(), request, 2, {});
            return true;
        }
        ++dialogs;
        if (dialogAnswer == QLatin1String("grant"))
            grant(*session, message.service(), request);
        else if (dialogAnswer == QLatin1String("refuse"))
            respond(message.service(), request, 1, {});
        else
            pending.insert(request, PendingDialog{message.service(), path});
        return true;
    }

    // Starts the session before the Response is sent, so a key that follows the Response at once
    // is accepted.
    void grant(Session &session, const QString &owner, const QString &request)
    {
        session.started = true;
        QVariantMap results;
        results.insert(QStringLiteral("devices"), uint(1));
        // Each grant with this mode issues a fresh token, also one that was itself given for a
        // token. A client therefore has to store the new token every time to get past the dialog
        // again.
        if (session.persistMode == 2) {
            const QString token = QStringLiteral("dixo-test-restore-token-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
            validTokens.insert(token);
            issuedTokens << token;
            results.insert(QStringLiteral("restore_token"), token);
            results.insert(QStringLiteral("persist_mode"), uint(2));
        }
        respond(owner, request, 0, results);
    }

    bool notifyKeysym(const QDBusMessage &message)
    {
        Session *session = sessionOf(message);
        if (!session || !session->started)
            return refuse(message, QStringLiteral("Invalid session"));
        const int keysym = message.arguments().value(2).toInt();
        const uint state = message.arguments().value(3).toUInt();
        // Recorded as the keysym in hex and the state: keysym 0x76 with state 1 becomes "76 1".
        // Refused calls leave no entry.
        keys << QStringLiteral("%1 %2").arg(keysym, 0, 16).arg(state);
        return m_bus.send(message.createReply());
    }

    bool bindShortcuts(const QDBusMessage &message)
    {
        Session *session = sessionOf(message);
        if (!session)
            return refuse(message, QStringLiteral("Invalid session"));
        // No dialog is played for shortcuts, and the list the client sent is not looked at;
        // binding succeeds and activate() reaches the session from now on.
        session->started = true;
        respond(message.service(), reply(message, mapOf(message.arguments().value(3))), 0, {});
        return true;
    }

    QDBusConnection m_bus;
};

// What the test calls.
class Control final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.dixo.TestPortal")

public:
    // Keeps only a reference, so the portal has to outlive this object.
    explicit Control(Portal &portal) : m_portal(portal) {}

public Q_SLOTS:
    // Any word other than "grant" and "refuse" leaves the next dialogs open. Dialogs that already
    // wait are not answered by a change.
    void SetDialogAnswer(const QString &answer) { m_portal.dialogAnswer = answer; }
    // Any word other than "refuse" leads a stale token to the dialog.
    void SetStaleTokenAnswer(const QString &answer) { m_portal.staleAnswer = answer; }
    // Makes the issued tokens stale for later Starts; sessions already running go on.
    void RevokeTokens() { m_portal.validTokens.clear(); }
    void CloseSessions() { m_portal.closeSessions(); }
    void Activate() { m_portal.activate(); }
    uint Dialogs() { return m_portal.dialogs; }
    // Counts the sessions of both interfaces, started or not.
    uint Sessions() { return uint(m_portal.sessions.size()); }
    QStringList Keys() { return m_portal.keys; }
    void ClearKeys() { m_portal.keys.clear(); }
    QStringList ReceivedTokens() { return m_portal.receivedTokens; }
    QStringList IssuedTokens() { return m_portal.issuedTokens; }

private:
    Portal &m_portal;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus\n");
        return 1;
    }
    Portal portal(bus);
    Control control(portal);
    // The objects are registered before the names are taken, so a client that waits for a name to
    // appear finds them in place. SubPath brings the calls to the request and session paths to the
    // portal as well.
    if (!bus.registerVirtualObject(kRoot, &portal, QDBusConnection::SubPath)
        || !bus.registerObject(QStringLiteral("/org/dixo/TestPortal"), &control, QDBusConnection::ExportAllSlots)) {
        std::fprintf(stderr, "could not register the objects\n");
        return 1;
    }
    QStringList names{kService};
    if (argc > 1)
        names << QString::fromLocal8Bit(argv[1]);
    for (const QString &name : names) {
        // Fails when another process already owns the name, as a real portal on the same bus
        // would.
        if (!bus.registerService(name)) {
            std::fprintf(stderr, "could not own %s\n", qPrintable(name));
            return 1;
        }
    }
    // Printed once both objects and names are in place, so a test can wait for this line before it
    // starts a client. The flush is needed because output to a pipe is held back in a buffer.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "test_desktop_portal.moc"
