#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace dixo {

// The system-wide hot key Control+Alt+Space. A press anywhere on the desktop calls the
// installed handler on the main thread, from the event loop.
class GlobalHotkey
{
public:
    // Statuses besides 0 (done) and X protocol error codes (BadAccess = 10: another
    // client holds the combination).
    static constexpr int kNoDisplay = -1;        // no X server to talk to
    static constexpr int kWaylandSession = -2;   // X grabs cannot see other applications' keys
    static constexpr int kUnavailable = -3;      // the mechanism says why (whyUnavailable)

    virtual ~GlobalHotkey() = default;

    // Starts delivering presses to the handler; returns a status, 0 on success.
    virtual int installHandler(std::function<void()> handler) = 0;
    // Grabs the combination; returns a status, 0 on success, and sets the textual form of
    // the registration (empty when none was made).
    virtual int registerKey(QString &reference) = 0;
    virtual void unregisterKey() = 0;
    virtual void removeHandler() = 0;
    // A sentence for the log naming why a status means no hot key; empty to let the caller say.
    virtual QString whyUnavailable(int status) const
    {
        static_cast<void>(status);
        return {};
    }
    // Called from the event loop, at most once, when a registered hot key stops working
    // because the desktop ended it; `why` is a sentence for the log. Mechanisms whose
    // registration cannot end that way ignore it.
    virtual void setLostHandler(std::function<void(const QString &why)> handler) { static_cast<void>(handler); }
};

// A new hot key of the mechanism the session offers (see LinuxPlatform).
std::unique_ptr<GlobalHotkey> createSystemGlobalHotkey();

} // namespace dixo
