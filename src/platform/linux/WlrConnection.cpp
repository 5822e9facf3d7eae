/*
 * Holds a display connection with its registry and seat, and keeps its events flowing in two ways.
 * While the event loop runs, the socket notifier calls readPending(); a caller that needs an
 * answer blocks in roundtrip() instead, with a time limit. Both follow libwayland's order of
 * dispatching queued events, preparing the read, then reading or cancelling. Errors found on
 * either way end in markBroken(), after which the connection refuses further traffic for good.
 */
#include "platform/linux/WlrConnection.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <poll.h>

Q_LOGGING_CATEGORY(lcWayland, "dixo.wayland")

namespace dixo {

namespace {

// The seat's events are not needed: it only names the keyboard and the clipboard.
constexpr uint32_t kSeatVersion = 1;

// True as soon as poll() reports anything, a hang-up or error included; the read or flush that
// follows then finds the failure. An interrupted poll() starts again with the time left: 500 ms
// into a 2000 ms deadline it waits about 1500 ms more.
bool waitFor(int fd, short events, const QDeadlineTimer &deadline)
{
    pollfd entry{fd, events, 0};
    for (;;) {
        const int result = poll(&entry, 1, int(deadline.remainingTime()));
        if (result > 0)
            return true;
        if (result == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

std::shared_ptr<WlrConnection> WlrConnection::open(const QString &socket)
{
    const QByteArray name = socket.toLocal8Bit();
    wl_display *display = wl_display_connect(socket.isEmpty() ? nullptr : name.constData());
    if (!display)
        return nullptr;
    std::shared_ptr<WlrConnection> connection(new WlrConnection(display));
    // Globals arrive as events, so m_globals and m_seat are filled only once this roundtrip has
    // dispatched them.
    if (!connection->roundtrip())
        return nullptr;
    return connection;
}

WlrConnection::WlrConnection(wl_display *display) : m_display(display)
{
    // Static because libwayland keeps the pointer to the listener rather than a copy.
    static const wl_registry_listener listener{&WlrConnection::onGlobal, &WlrConnection::onGlobalRemove};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &listener, this);
    m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readPending(); });
}

WlrConnection::~WlrConnection()
{
    // The notifier goes first, as it watches a descriptor that wl_display_disconnect() closes.
    // Proxies go before the display they belong to.
    delete m_notifier;
    if (m_seat)
        wl_proxy_destroy(reinterpret_cast<wl_proxy *>(m_seat));
    wl_registry_destroy(m_registry);
    wl_display_disconnect(m_display);
}

QStringList WlrConnection::globals() const
{
    QStringList names;
    for (const Global &global : m_globals)
        names << global.interface;
    return names;
}

bool WlrConnection::offers(const char *interface) const
{
    const QString wanted = QString::fromLatin1(interface);
    for (const Global &global : m_globals) {
        if (global.interface == wanted)
            return true;
    }
    return false;
}

void *WlrConnection::bind(const wl_interface *interface, uint32_t highestVersion, uint32_t *boundVersion)
{
    const QString wanted = QString::fromLatin1(interface->name);
    for (const Global &global : m_globals) {
        if (global.interface != wanted)
            continue;
        // The lowest of what the compositor announces, the caller handles and the interface tables
        // describe: 4, 3 and 3 give 3. Binding above the announced version is a protocol error.
        const uint32_t version = std::min({global.version, highestVersion, uint32_t(interface->version)});
        if (boundVersion)
            *boundVersion = version;
        return wl_registry_bind(m_registry, global.name, interface, version);
    }
    return nullptr;
}

bool WlrConnection::flush()
{
    if (m_broken)
        return false;
    const QDeadlineTimer deadline(std::chrono::milliseconds{2000});
    // EAGAIN means the socket buffer is full, so the loop waits until it can be written again, for
    // two seconds in all. Other errors, or running out of time, break the connection.
    while (wl_display_flush(m_display) < 0) {
        if (errno != EAGAIN || !waitFor(wl_display_get_fd(m_display), POLLOUT, deadline)) {
            markBroken();
            return false;
        }
    }
    return true;
}

bool WlrConnection::roundtrip(std::chrono::milliseconds limit)
{
    if (m_broken)
        return false;
    bool done = false;
    static const wl_callback_listener listener{[](void *data, wl_callback *callback, uint32_t) {
        *static_cast<bool *>(data) = true;
        wl_callback_destroy(callback);
    }};
    // The compositor answers a sync after the requests sent before it, so its callback marks them
    // all as handled. `done` lives on this stack frame, so the callback must not outlive the call
    // with its listener able to run.
    wl_callback *callback = wl_display_sync(m_display);
    wl_callback_add_listener(callback, &listener, &done);

    const QDeadlineTimer deadline(limit);
    const int fd = wl_display_get_fd(m_display);
    while (!done && !m_broken) {
        if (wl_display_dispatch_pending(m_display) < 0) {
            markBroken();
            break;
        }
        // The callback may have run in the dispatch just above. Otherwise the sync request has to
        // leave before the wait, or no answer would come.
        if (done || !flush())
            break;
        if (wl_display_prepare_read(m_display) != 0)
            continue;   // events were queued meanwhile: dispatch them first
        if (!waitFor(fd, POLLIN, deadline)) {
            // A prepared read must end in a read or a cancel; left open, it would block other
            // readers of this display. A timeout does not mark the connection as broken.
            wl_display_cancel_read(m_display);
            qCWarning(lcWayland, "the compositor did not answer within %lld ms", qlonglong(limit.count()));
            break;
        }
        if (wl_display_read_events(m_display) < 0)
            markBroken();
    }
    if (!done && !m_broken)
        wl_callback_destroy(callback);   // an answer that comes later finds no listener
    return done;
}

bool WlrConnection::readPending()
{
    if (m_broken)
        return false;
    // A non-zero result means events are already queued; they are dispatched below without reading
    // the socket.
    if (wl_display_prepare_read(m_display) == 0) {
        if (wl_display_read_events(m_display) < 0) {
            markBroken();
            return false;
        }
    }
    if (wl_display_dispatch_pending(m_display) < 0) {
        markBroken();
        return false;
    }
    // Handlers may have queued requests, such as the bind of the seat in onGlobal(), and nothing
    // else would send them now.
    return flush();
}

void WlrConnection::markBroken()
{
    if (m_broken)
        return;
    // Set before the signal goes out, so a slot that calls flush() or roundtrip() gets false at
    // once, and the signal is emitted only once.
    m_broken = true;
    // A closed socket stays readable and would wake the event loop again and again.
    m_notifier->setEnabled(false);
    const int error = wl_display_get_error(m_display);
    const wl_interface *interface = nullptr;
    uint32_t id = 0;
    const uint32_t code = error == EPROTO ? wl_display_get_protocol_error(m_display, &interface, &id) : 0;
    if (error == EPROTO)
        qCWarning(lcWayland, "protocol error %u on %s@%u", code, interface ? interface->name : "?", id);
    else
        qCWarning(lcWayland, "connection to the compositor lost: %s", std::strerror(error));
    Q_EMIT broken();
}

void WlrConnection::onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto *self = static_cast<WlrConnection *>(data);
    self->m_globals.push_back({name, QString::fromLatin1(interface), version});
    // Only the first seat is bound; later ones are listed in m_globals but leave m_seat as it is.
    if (!self->m_seat && std::strcmp(interface, wl_seat_interface.name) == 0)
        self->m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, kSeatVersion));
}

void WlrConnection::onGlobalRemove(void *data, wl_registry *, uint32_t name)
{
    auto *self = static_cast<WlrConnection *>(data);
    // The event carries just the numeric name, which is unique, while several globals can share an
    // interface.
    std::erase_if(self->m_globals, [name](const Global &global) { return global.name == name; });
}

} // namespace dixo
