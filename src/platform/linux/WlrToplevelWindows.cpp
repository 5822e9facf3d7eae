/*
 * Keeps a table of the compositor's windows, filled by protocol events, and answers questions
 * about focus and application from it. The manager listener adds an entry for each announced
 * window, and the handle listener collects its changes and applies them when `done` arrives. The
 * events are dispatched by the shared connection, so the queries that need fresh state make a
 * roundtrip before they look at the table. Callers see only a WindowId, never the protocol handle.
 */
#include "platform/linux/WlrToplevelWindows.h"

#include "platform/linux/WlrConnection.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace dixo {

namespace {

// Highest version whose events we handle (3 adds `parent`, ignored).
constexpr uint32_t kManagerVersion = 3;

} // namespace

// The entries are positional, in the order the protocol lists its events, so an event that is
// ignored still needs its empty function.
const zwlr_foreign_toplevel_handle_v1_listener WlrToplevelWindows::s_handleListener = {
    [](void *, zwlr_foreign_toplevel_handle_v1 *, const char *) {},   // title
    [](void *data, zwlr_foreign_toplevel_handle_v1 *handle, const char *appId) {
        auto *self = static_cast<WlrToplevelWindows *>(data);
        // Kept apart from appId until `done`, so that a query between two events does not see half
        // of an update.
        self->m_toplevels[handle].pendingAppId = QString::fromUtf8(appId);
    },
    [](void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {},   // output_enter
    [](void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {},   // output_leave
    [](void *data, zwlr_foreign_toplevel_handle_v1 *handle, wl_array *states) {
        auto *self = static_cast<WlrToplevelWindows *>(data);
        bool activated = false;
        const auto *state = static_cast<const uint32_t *>(states->data);
        // The array's size is in bytes: 8 bytes hold two states. Each event carries the full set,
        // so an array without the activated state, or an empty one, means the window lost the
        // focus.
        for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
            activated = activated || state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
        self->m_toplevels[handle].pendingActivated = activated;
    },
    [](void *data, zwlr_foreign_toplevel_handle_v1 *handle) {   // done: the changes apply together
        Toplevel &toplevel = static_cast<WlrToplevelWindows *>(data)->m_toplevels[handle];
        toplevel.appId = toplevel.pendingAppId;
        toplevel.activated = toplevel.pendingActivated;
    },
    [](void *data, zwlr_foreign_toplevel_handle_v1 *handle) {   // closed
        // The entry goes before the handle, so no key in the table refers to a destroyed proxy.
        static_cast<WlrToplevelWindows *>(data)->m_toplevels.erase(handle);
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    },
    [](void *, zwlr_foreign_toplevel_handle_v1 *, zwlr_foreign_toplevel_handle_v1 *) {},   // parent
};

const zwlr_foreign_toplevel_manager_v1_listener WlrToplevelWindows::s_managerListener = {
    [](void *data, zwlr_foreign_toplevel_manager_v1 *, zwlr_foreign_toplevel_handle_v1 *handle) {
        auto *self = static_cast<WlrToplevelWindows *>(data);
        // The id comes from a counter rather than from the handle, whose address may be used again
        // after a window closes. An old WindowId thus does not come to mean a newer window.
        self->m_toplevels[handle].id = self->m_nextId++;
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &s_handleListener, self);
    },
    [](void *data, zwlr_foreign_toplevel_manager_v1 *manager) {   // finished
        auto *self = static_cast<WlrToplevelWindows *>(data);
        // After `finished` no window is known: the queries find nothing, and the null manager
        // keeps the destructor from destroying it twice.
        for (auto &[handle, toplevel] : self->m_toplevels)
            zwlr_foreign_toplevel_handle_v1_destroy(handle);
        self->m_toplevels.clear();
        zwlr_foreign_toplevel_manager_v1_destroy(manager);
        self->m_manager = nullptr;
    },
};

std::unique_ptr<WlrToplevelWindows> WlrToplevelWindows::create(std::shared_ptr<WlrConnection> connection)
{
    // The seat is required because activate() has to name one.
    if (!connection || !connection->seat())
        return nullptr;
    auto *manager = static_cast<zwlr_foreign_toplevel_manager_v1 *>(
        connection->bind(&zwlr_foreign_toplevel_manager_v1_interface, kManagerVersion));
    if (!manager)
        return nullptr;
    std::unique_ptr<WlrToplevelWindows> windows(new WlrToplevelWindows(std::move(connection), manager));
    // The compositor announces every window it has at once.
    if (!windows->m_connection->roundtrip())
        return nullptr;
    return windows;
}

WlrToplevelWindows::WlrToplevelWindows(std::shared_ptr<WlrConnection> connection,
                                       zwlr_foreign_toplevel_manager_v1 *manager)
    : m_connection(std::move(connection)), m_manager(manager)
{
    // Has to be in place before the roundtrip in create() dispatches the first windows. Both
    // listeners get `this` as their data, so the object must stay at its address.
    zwlr_foreign_toplevel_manager_v1_add_listener(m_manager, &s_managerListener, this);
}

WlrToplevelWindows::~WlrToplevelWindows()
{
    // Destroying the handles also ends their events, which would otherwise reach this object after
    // its end; the flush sends the queued requests.
    for (auto &[handle, toplevel] : m_toplevels)
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    if (m_manager)
        zwlr_foreign_toplevel_manager_v1_destroy(m_manager);
    m_connection->flush();
}

// The pointer lasts only until the entry is erased, which any dispatch may do, so callers make
// their roundtrip before this lookup, not after it.
WlrToplevelWindows::Toplevel *WlrToplevelWindows::find(WindowId window)
{
    for (auto &[handle, toplevel] : m_toplevels) {
        if (toplevel.id == window)
            return &toplevel;
    }
    return nullptr;
}

std::optional<WindowId> WlrToplevelWindows::focusedWindow()
{
    // Brings in focus changes up to now. If it fails, the state last applied answers.
    m_connection->roundtrip();
    for (const auto &[handle, toplevel] : m_toplevels) {
        if (toplevel.activated)
            return toplevel.id;
    }
    return std::nullopt;
}

// Reads the table without a roundtrip, so it gives the app_id as of the last dispatch; an unknown
// window gives an empty string.
QString WlrToplevelWindows::windowClass(WindowId window)
{
    const Toplevel *toplevel = find(window);
    return toplevel ? toplevel->appId : QString();
}

bool WlrToplevelWindows::activate(WindowId window)
{
    for (const auto &[handle, toplevel] : m_toplevels) {
        if (toplevel.id == window) {
            zwlr_foreign_toplevel_handle_v1_activate(handle, m_connection->seat());
            // Returns straight out of the loop, since the roundtrip may dispatch events that
            // change the table being walked. True says the request was handled, not that the
            // window has the focus; hasFocus() tells that.
            return m_connection->roundtrip();
        }
    }
    return false;
}

bool WlrToplevelWindows::exists(WindowId window)
{
    // A window closed in the meantime leaves the table during this roundtrip.
    m_connection->roundtrip();
    return find(window) != nullptr;
}

bool WlrToplevelWindows::hasFocus(WindowId window)
{
    m_connection->roundtrip();
    // A closed window gives false here, the same as one without the focus.
    const Toplevel *toplevel = find(window);
    return toplevel && toplevel->activated;
}

} // namespace dixo
