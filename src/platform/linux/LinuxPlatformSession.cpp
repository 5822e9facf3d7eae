/*
 * Gathers the SessionFacts by which the mechanisms are chosen. The environment decides the session
 * type, and only a Wayland session goes on to ask the compositor for its globals and the desktop
 * portal for its interfaces. The two portal interfaces that Dixo calls are then checked against
 * the backend files installed for this desktop, and removed when none fits. All questions block
 * the calling thread within their time limits, and a missing answer leaves the fact absent instead
 * of failing the detection.
 */
#include "platform/linux/LinuxPlatform.h"

#include "common/DiagnosticLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>

#include <poll.h>
#include <wayland-client.h>

namespace dixo {

namespace {

// The limit for the whole exchange with the compositor, not for each read. It is separate from the
// portal's limit, so the two can add up.
constexpr int kCompositorLimitMs = 2000;

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Called by libwayland during dispatch, once for each announced global. The data pointer is the
// set given to wl_registry_add_listener; several globals with the same interface, such as two
// outputs, leave one entry.
void addGlobal(void *data, wl_registry *, uint32_t, const char *interface, uint32_t)
{
    static_cast<QSet<QString> *>(data)->insert(QString::fromLatin1(interface));
}

// Does nothing, as the globals are read only once, but it has to exist: libwayland aborts when an
// event arrives whose listener entry is null.
void removeGlobal(void *, wl_registry *, uint32_t) {}

void syncDone(void *data, wl_callback *, uint32_t)
{
    *static_cast<bool *>(data) = true;
}

// The compositor's globals, after one round trip that may take at most the limit.
QSet<QString> compositorGlobals()
{
    QSet<QString> globals;
    // With a null name, libwayland takes WAYLAND_DISPLAY, or "wayland-0" when that is unset.
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return globals;
    // Static because libwayland keeps the pointers to the listeners and does not copy them.
    static const wl_registry_listener registryListener{addGlobal, removeGlobal};
    static const wl_callback_listener callbackListener{syncDone};
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    bool done = false;
    // The compositor handles requests in order, so the answer to this sync comes after the globals
    // that wl_display_get_registry asked for. Once `done` is set, the list is complete.
    wl_callback *callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &callbackListener, &done);
    QElapsedTimer clock;
    clock.start();
    while (!done) {
        // EAGAIN means that the socket took only part of the data for now; the next turn of the
        // loop tries again. Other errors end the connection.
        if (wl_display_flush(display) < 0 && errno != EAGAIN)
            break;
        // A nonzero result means that events are already queued. They must be dispatched before a
        // read can be prepared, or poll could wait for data that has already arrived.
        if (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                break;
            continue;
        }
        // What remains of the limit for this wait: after 1500 ms, poll may take 500 ms more.
        // Several short waits therefore cannot exceed the limit together.
        const int left = kCompositorLimitMs - int(clock.elapsed());
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        if (left <= 0 || poll(&fd, 1, left) <= 0) {
            // A prepared read must be either carried out or cancelled; this is the way out that
            // does not read.
            wl_display_cancel_read(display);
            break;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            break;
    }
    // Every way out of the loop comes through here. The proxies belong to the display, so they are
    // destroyed before it is disconnected.
    wl_callback_destroy(callback);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    // Without the sync's answer the set may be incomplete, so a partial list is dropped and counts
    // as no globals at all.
    return done ? globals : QSet<QString>{};
}

// The remaining time of the portal questions, at least 1 ms so that no call waits forever.
int remainingMs(const QDeadlineTimer &deadline)
{
    return int(std::max<qint64>(1, deadline.remainingTime()));
}

// Reads the interface's `version` property. An error, a timeout or an empty reply gives 0, which
// the caller takes as no answer.
uint portalVersion(QDBusConnection &bus, const QString &interface, const QDeadlineTimer &deadline)
{
    QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, remainingMs(deadline));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    // Properties.Get wraps the value in a D-Bus variant, which has to be opened before the number
    // can be read.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
}

// The portal's interfaces that matter here, with their versions; `why` says why there are
// none (no bus, no portal, no answer in time).
QHash<QString, uint> portalInterfaces(std::chrono::milliseconds limit, QString &why)
{
    QHash<QString, uint> portals;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        why = QStringLiteral("no session bus");
        return portals;
    }
    // One deadline for the introspection and the version questions after it. If the introspection
    // takes 9 of 10 seconds, the versions share the last one.
    const QDeadlineTimer deadline(limit);
    const QDBusMessage introspect = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, QStringLiteral("org.freedesktop.DBus.Introspectable"),
        QStringLiteral("Introspect"));
    const QDBusMessage reply = bus.call(introspect, QDBus::Block, remainingMs(deadline));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        const QString error = reply.errorName();
        if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
            why = QStringLiteral("no desktop portal on the session bus");
        else if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply")
                 || error == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
            why = QStringLiteral("the desktop portal did not answer within %1 ms").arg(limit.count());
        else
            why = QStringLiteral("the desktop portal did not answer (%1)").arg(reply.errorMessage());
        return portals;
    }
    // Introspect answers with an XML text, in which each interface element names one interface in
    // its `name` attribute.
    QXmlStreamReader xml(reply.arguments().constFirst().toString());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("interface"))
            continue;
        const QString name = xml.attributes().value(QLatin1String("name")).toString();
        if (name == QLatin1String("org.freedesktop.portal.GlobalShortcuts")
            || name == QLatin1String("org.freedesktop.portal.RemoteDesktop")) {
            const uint version = portalVersion(bus, name, deadline);
            // An interface without a version is left out, so its mechanism is not usable. If both
            // fail, `why` keeps only the later one.
            if (version > 0)
                portals.insert(name, version);
            else
                why = QStringLiteral("the desktop portal did not say the version of %1 within %2 ms")
                          .arg(name)
                          .arg(limit.count());
        } else if (name.startsWith(QLatin1String("org.freedesktop.portal."))) {
            // The version of other portals is not asked for, which saves a call for each. With 0
            // they are listed, but offersPortal answers false for them unless called with a
            // minimum of 0.
            portals.insert(name, 0);
        }
    }
    return portals;
}

// The portal answers an interface that no backend of this desktop implements with another
// desktop's backend (xdg-desktop-portal 1.16 falls back to any), which then fails at the first
// call: GlobalShortcuts on GNOME 43 through an installed xdg-desktop-portal-kde. So an
// interface counts only when a backend for this desktop declares it. The backend's D-Bus name,
// empty when none.
QString desktopBackendFor(const QString &desktop, const QString &interface)
{
    // The portal files declare the backend's side of an interface:
    // org.freedesktop.portal.RemoteDesktop is looked up as
    // org.freedesktop.impl.portal.RemoteDesktop.
    const QString implementation = QString(interface).replace(QLatin1String("org.freedesktop.portal."),
                                                              QLatin1String("org.freedesktop.impl.portal."));
    // When set, this directory is read in place of the system one, not in addition to it.
    QString dir = qEnvironmentVariable("XDG_DESKTOP_PORTAL_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral("/usr/share/xdg-desktop-portal/portals");
    // "ubuntu:GNOME" becomes "ubuntu" and "gnome", so a file with UseIn=gnome matches on the
    // second name. An unset desktop gives an empty list, and then no backend matches.
    const QStringList desktops = desktop.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const QFileInfoList files = QDir(dir).entryInfoList({QStringLiteral("*.portal")}, QDir::Files);
    for (const QFileInfo &file : files) {
        QFile portal(file.absoluteFilePath());
        if (!portal.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        QStringList interfaces;
        QStringList useIn;
        QString busName;
        for (const QString &line : QString::fromUtf8(portal.readAll()).split(QLatin1Char('\n'))) {
            // Everything after the first equals sign, so a value may contain further ones.
            const QString value = line.section(QLatin1Char('='), 1).trimmed();
            if (line.startsWith(QLatin1String("Interfaces=")))
                interfaces = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
            else if (line.startsWith(QLatin1String("UseIn=")))
                useIn = value.toLower().split(QLatin1Char(';'), Qt::SkipEmptyParts);
            else if (line.startsWith(QLatin1String("DBusName=")))
                busName = value;
        }
        if (!interfaces.contains(implementation))
            continue;
        // The first file that matches wins. One without UseIn or without DBusName cannot match,
        // because the caller needs a name to watch.
        for (const QString &name : desktops) {
            if (useIn.contains(name) && !busName.isEmpty())
                return busName;
        }
    }
    return {};
}

} // namespace

SessionFacts SessionFacts::detect(std::chrono::milliseconds portalLimit)
{
    SessionFacts facts;
    facts.desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    facts.x11Display = !qEnvironmentVariableIsEmpty("DISPLAY");
    // Wayland is tested before X11 because a Wayland session with Xwayland sets DISPLAY too.
    // XDG_SESSION_TYPE alone is enough, even if no compositor can then be reached.
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland";
    if (wayland) {
        facts.type = Type::wayland;
        facts.waylandGlobals = compositorGlobals();
        QString why;
        facts.portals = portalInterfaces(portalLimit, why);
        for (const QString &interface : {QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                        QStringLiteral("org.freedesktop.portal.RemoteDesktop")}) {
            if (!facts.portals.contains(interface))
                continue;
            // Removing the interface makes offersPortal false. What remains in `portals` of these
            // two therefore has an entry in `portalBackends`.
            const QString backend = desktopBackendFor(facts.desktop, interface);
            if (backend.isEmpty())
                facts.portals.remove(interface);
            else
                facts.portalBackends.insert(interface, backend);
        }
        // Said before the choices, which then fall back to copying and "dixo toggle".
        if (!why.isEmpty())
            LogChannel(QStringLiteral("Platform"))(QStringLiteral("Desktop portal: %1; counted as absent").arg(why));
    } else if (facts.x11Display) {
        // With neither a Wayland session nor DISPLAY, the type stays `none`.
        facts.type = Type::x11;
    }
    return facts;
}

} // namespace dixo
