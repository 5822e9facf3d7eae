#pragma once

#include "platform/PanelShell.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <set>

struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;
struct zwlr_layer_surface_v1_listener;

namespace dixo {

// The panel as an overlay surface of the compositor's layer shell (zwlr_layer_shell_v1: sway,
// kwin, Hyprland, ...): above every window, in no task list, never given the keyboard (its
// editor takes no typing there; the text can still be inserted and improved), and placed
// where the panel's own rule put the window: centred, its top edge that far below the top of
// the usable area. Works with the toolkit on Wayland, on the toolkit's own connection: the
// toolkit is told to make no window of its own for the panel's surface, which then gets the
// layer-shell role instead. Main thread only.
class LayerShellPanelShell final : public QObject, public PanelShell
{
    Q_OBJECT

public:
    // None when the toolkit does not run on Wayland or the compositor has no layer shell.
    static std::unique_ptr<LayerShellPanelShell> create();
    ~LayerShellPanelShell() override;

    // Shows the window as a layer surface; where that fails it stays a normal window.
    void prepare(QWindow *window) override;
    bool takesFocusOnShow() const override { return false; }
    bool hasTitleBar(QWindow *window) const override { return !isLayered(window); }

    // Destroys what the shell made on the toolkit's connection; afterwards it does nothing.
    void disconnectFromDisplay();

    // Whether the window is shown as a layer surface now (tests).
    bool isLayered(QWindow *window) const { return m_layers.count(window) != 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    LayerShellPanelShell(wl_display *display, wl_event_queue *queue, wl_display *wrapper, wl_registry *registry,
                         zwlr_layer_shell_v1 *shell, uint32_t version);
    void release(QWindow *window);
    void dispatch();

    static const ::zwlr_layer_surface_v1_listener s_listener;

    wl_display *m_display = nullptr;   // the toolkit's connection
    wl_event_queue *m_queue = nullptr;   // ours on it, so the toolkit's dispatch never runs our code
    wl_display *m_wrapper = nullptr;
    wl_registry *m_registry = nullptr;
    zwlr_layer_shell_v1 *m_shell = nullptr;
    uint32_t m_version = 1;
    std::map<QWindow *, zwlr_layer_surface_v1 *> m_layers;
    // Windows whose destruction is watched: a lambda cannot be a unique connection.
    std::set<QWindow *> m_watched;
};

} // namespace dixo
