#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace dixo {

// One key press seen by a monitor. Presses of modifier keys alone are not reported.
struct KeyDownEvent
{
    quint32 nativeKeyCode = 0;
};

using KeyMonitorHandle = quint64;

enum class KeyDisposition { pass, discard };

// Watching key presses while a recording runs.
class KeyMonitors
{
public:
    virtual ~KeyMonitors() = default;

    // Observes key presses that go to other applications; the keys still reach them.
    // The handler runs on the main thread. None when the desktop offers no such view.
    virtual std::optional<KeyMonitorHandle>
    addGlobalMonitorForKeyDown(std::function<void(const KeyDownEvent &)> handler) = 0;
    // Sees key presses for this program's own windows before they are delivered;
    // `discard` keeps the key from the window.
    virtual std::optional<KeyMonitorHandle>
    addLocalMonitorForKeyDown(std::function<KeyDisposition(const KeyDownEvent &)> handler) = 0;
    virtual void removeMonitor(KeyMonitorHandle handle) = 0;
};

// The process-wide monitors of the desktop session; main thread only.
KeyMonitors &systemKeyMonitors();

} // namespace dixo
