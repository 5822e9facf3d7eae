#include "platform/ActiveWindow.h"
#include "platform/linux/LinuxPlatformFactories.h"

namespace dixo {

namespace {

// A Wayland client cannot ask which window of another client has the focus, nor give it to
// one. The text goes where the compositor puts the focus when the panel closes: the window
// that had it before the panel took it (mutter, kwin), or the one that kept it (a panel that
// never takes the keyboard).
class WaylandActiveWindow final : public ActiveWindow
{
public:
    std::optional<WindowId> focusedWindow() override { return std::nullopt; }
    QString windowClass(WindowId) override { return {}; }
    bool activate(WindowId) override { return false; }
    bool exists(WindowId) override { return false; }
    bool hasFocus(WindowId) override { return false; }
};

} // namespace

std::unique_ptr<ActiveWindow> createWaylandActiveWindow()
{
    return std::make_unique<WaylandActiveWindow>();
}

} // namespace dixo
