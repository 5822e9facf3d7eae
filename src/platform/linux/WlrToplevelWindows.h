#pragma once

#include "platform/ActiveWindow.h"

#include <map>
#include <memory>

struct zwlr_foreign_toplevel_handle_v1;
struct zwlr_foreign_toplevel_handle_v1_listener;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_manager_v1_listener;

namespace dixo {

class WlrConnection;

// The windows of every client, as the compositor lists them for task bars
// (zwlr_foreign_toplevel_manager_v1: sway, Hyprland, river, ...): which one is active, its
// app_id, and a request to activate it. Window ids are ours, given in the order the
// compositor announces the windows. Main thread only.
class WlrToplevelWindows final : public ActiveWindow
{
public:
    // None when the compositor does not offer the protocol or has no seat.
    static std::unique_ptr<WlrToplevelWindows> create(std::shared_ptr<WlrConnection> connection);
    ~WlrToplevelWindows() override;

    std::optional<WindowId> focusedWindow() override;
    // The app_id, which is what terminals are known by here ("foot", "kitty", ...).
    QString windowClass(WindowId window) override;
    bool activate(WindowId window) override;
    bool exists(WindowId window) override;
    bool hasFocus(WindowId window) override;

private:
    struct Toplevel
    {
        WindowId id = 0;
        QString appId, pendingAppId;
        bool activated = false, pendingActivated = false;
    };

    WlrToplevelWindows(std::shared_ptr<WlrConnection> connection, zwlr_foreign_toplevel_manager_v1 *manager);
    Toplevel *find(WindowId window);

    static const ::zwlr_foreign_toplevel_manager_v1_listener s_managerListener;
    static const ::zwlr_foreign_toplevel_handle_v1_listener s_handleListener;

    std::shared_ptr<WlrConnection> m_connection;
    zwlr_foreign_toplevel_manager_v1 *m_manager = nullptr;
    std::map<zwlr_foreign_toplevel_handle_v1 *, Toplevel> m_toplevels;
    WindowId m_nextId = 1;
};

} // namespace dixo
