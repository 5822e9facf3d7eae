#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

namespace dixo::x11 {

// Observes every key press on the X server (XRecord on a connection of its own): the keys
// still reach their windows. Presses of modifier keys alone and of the hot key are left out.
class KeyRecorder
{
public:
    // Null when the server offers no RECORD extension or cannot be reached.
    static std::unique_ptr<KeyRecorder> start(std::function<void(quint32 keyCode)> onKeyDown);
    ~KeyRecorder();

    struct Connections;

private:
    explicit KeyRecorder(std::unique_ptr<Connections> connections);
    std::unique_ptr<Connections> m_connections;
};

} // namespace dixo::x11
