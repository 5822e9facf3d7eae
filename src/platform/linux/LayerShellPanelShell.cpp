#include "platform/linux/LayerShellPanelShell.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

// The protocol names an argument `namespace`, which C++ reserves.
#define namespace layerNamespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

#include <cstring>
#include <set>

Q_DECLARE_LOGGING_CATEGORY(lcWayland)

namespace dixo {

namespace {

// Every request used is in version 1; version 3 adds the shell's destructor.
constexpr uint32_t kShellVersion = 4;

struct Found
{
    zwlr_layer_shell_v1 *shell = nullptr;
    uint32_t version = 0;
};

const wl_registry_listener registryListener{
    [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
        auto *found = static_cast<Found *>(data);
        if (found->shell || std::strcmp(interface, zwlr_layer_shell_v1_interface.name) != 0)
            return;
        found->version = std::min(version, kShellVersion);
        found->shell = static_cast<zwlr_layer_shell_v1 *>(
            wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, found->version));
    },
    [](void *, wl_registry *, uint32_t) {},
};

QPlatformNativeInterface *native()
{
    return QGuiApplication::platformName() == QLatin1String("wayland") ? QGuiApplication::platformNativeInterface()
                                                                        : nullptr;
}

} // namespace

const zwlr_layer_surface_v1_listener LayerShellPanelShell::s_listener = {
    [](void *, zwlr_layer_surface_v1 *surface, uint32_t serial, uint32_t, uint32_t) {
        // The size is ours to choose (set_size); the compositor's suggestion is not needed.
        zwlr_layer_surface_v1_ack_configure(surface, serial);
    },
    [](void *data, zwlr_layer_surface_v1 *surface) {
        // The compositor took the surface away (its output is gone): close the panel as its
        // close button would.
        auto *self = static_cast<LayerShellPanelShell *>(data);
        for (auto &[window, layer] : self->m_layers) {
            if (layer == surface)
                QMetaObject::invokeMethod(window, &QWindow::close, Qt::QueuedConnection);
        }
    },
};

namespace {

std::set<LayerShellPanelShell *> &liveShells()
{
    static std::set<LayerShellPanelShell *> shells;
    return shells;
}

} // namespace

std::unique_ptr<LayerShellPanelShell> LayerShellPanelShell::create()
{
    QPlatformNativeInterface *interface = native();
    auto *display = interface ? static_cast<wl_display *>(interface->nativeResourceForIntegration("wl_display")) : nullptr;
    if (!display)
        return nullptr;
    wl_event_queue *queue = wl_display_create_queue(display);
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
    wl_registry *registry = wl_display_get_registry(wrapper);
    Found found;
    wl_registry_add_listener(registry, &registryListener, &found);
    if (wl_display_roundtrip_queue(display, queue) < 0 || !found.shell) {
        wl_registry_destroy(registry);
        wl_proxy_wrapper_destroy(wrapper);
        wl_event_queue_destroy(queue);
        return nullptr;
    }
    // The toolkit makes no window of its own for surfaces flagged to bypass the window manager.
    qputenv("QT_WAYLAND_USE_BYPASSWINDOWMANAGERHINT", "1");
    return std::unique_ptr<LayerShellPanelShell>(
        new LayerShellPanelShell(display, queue, wrapper, registry, found.shell, found.version));
}

LayerShellPanelShell::LayerShellPanelShell(wl_display *display, wl_event_queue *queue, wl_display *wrapper,
                                           wl_registry *registry, zwlr_layer_shell_v1 *shell, uint32_t version)
    : m_display(display), m_queue(queue), m_wrapper(wrapper), m_registry(registry), m_shell(shell), m_version(version)
{
    // A shell that outlives the application object lets go of the connection while the
    // toolkit still has it open.
    static const bool hooked = [] {
        qAddPostRoutine([] {
            for (LayerShellPanelShell *live : std::set<LayerShellPanelShell *>(liveShells()))
                live->disconnectFromDisplay();
        });
        return true;
    }();
    Q_UNUSED(hooked);
    liveShells().insert(this);
    // Later configures and closes come between the toolkit's own events.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &LayerShellPanelShell::dispatch);
}

LayerShellPanelShell::~LayerShellPanelShell()
{
    liveShells().erase(this);
    disconnectFromDisplay();
}

void LayerShellPanelShell::disconnectFromDisplay()
{
    if (!m_display)
        return;
    const bool connected = QGuiApplication::instance() != nullptr;
    m_display = nullptr;
    if (!connected)
        return;   // the toolkit's connection is gone already
    for (auto &[window, layer] : m_layers) {
        window->removeEventFilter(this);
        zwlr_layer_surface_v1_destroy(layer);
    }
    m_layers.clear();
    if (m_version >= 3)
        zwlr_layer_shell_v1_destroy(m_shell);
    else
        wl_proxy_destroy(reinterpret_cast<wl_proxy *>(m_shell));
    wl_registry_destroy(m_registry);
    wl_proxy_wrapper_destroy(m_wrapper);
    wl_event_queue_destroy(m_queue);
}

void LayerShellPanelShell::prepare(QWindow *window)
{
    QPlatformNativeInterface *interface = native();
    if (!window || !interface || !m_display)
        return;
    release(window);

    // Where the panel's placement rule put the window, measured from the usable area.
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const int top = screen ? std::max(0, window->y() - screen->availableGeometry().y()) : 0;

    window->setFlag(Qt::BypassWindowManagerHint, true);
    // The surface exists once the window is shown; nothing is drawn into it before the event
    // loop turns, so the role is given before the first frame.
    window->show();
    auto *surface = static_cast<wl_surface *>(interface->nativeResourceForWindow("surface", window));
    if (!surface) {
        qCWarning(lcWayland, "no surface for the panel: shown as a normal window");
        window->hide();
        window->setFlag(Qt::BypassWindowManagerHint, false);
        return;
    }
    zwlr_layer_surface_v1 *layer = zwlr_layer_shell_v1_get_layer_surface(
        m_shell, surface, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "dixo-panel");
    zwlr_layer_surface_v1_add_listener(layer, &s_listener, this);
    zwlr_layer_surface_v1_set_size(layer, uint32_t(window->width()), uint32_t(window->height()));
    zwlr_layer_surface_v1_set_anchor(layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP);
    zwlr_layer_surface_v1_set_margin(layer, top, 0, 0, 0);
    // Never the keyboard: "on demand" would do for the editor, but sway 1.7 focuses such a
    // surface as soon as it appears, and typing must go on in the user's window.
    zwlr_layer_surface_v1_set_keyboard_interactivity(layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    wl_surface_commit(surface);
    m_layers[window] = layer;
    window->installEventFilter(this);
    if (m_watched.insert(window).second) {
        connect(window, &QObject::destroyed, this, [this, window] {
            m_watched.erase(window);
            const auto gone = m_layers.find(window);
            if (gone != m_layers.end()) {
                zwlr_layer_surface_v1_destroy(gone->second);
                m_layers.erase(gone);
            }
        });
    }
    // The first configure must be acknowledged before the first frame.
    wl_display_roundtrip_queue(m_display, m_queue);
}

bool LayerShellPanelShell::eventFilter(QObject *watched, QEvent *event)
{
    // Hidden, the toolkit lets go of the surface; the next prepare gives the new one its role.
    if (event->type() == QEvent::Hide)
        release(static_cast<QWindow *>(watched));
    return false;
}

void LayerShellPanelShell::release(QWindow *window)
{
    const auto found = m_layers.find(window);
    if (found == m_layers.end() || !m_display)
        return;
    zwlr_layer_surface_v1_destroy(found->second);
    m_layers.erase(found);
    window->removeEventFilter(this);
    wl_display_flush(m_display);
}

void LayerShellPanelShell::dispatch()
{
    if (m_display)
        wl_display_dispatch_queue_pending(m_display, m_queue);
}

} // namespace dixo
