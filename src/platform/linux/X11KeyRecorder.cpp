/*
 * Reports key presses from the whole X server through the RECORD extension. It uses two
 * connections: the data connection is taken up by the running recording, so the context is created
 * and ended over the control connection. start() sets everything up and waits for recording to
 * begin, then a socket notifier drives processReplies from the Qt event loop. There Xlib calls
 * intercept, which queues key codes in pending, and the callback runs only after Xlib has
 * returned.
 */
#include "platform/linux/X11KeyRecorder.h"
#include "platform/linux/X11Connection.h"

#include <QSocketNotifier>

#include <vector>

#include <poll.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

namespace dixo::x11 {

// Xlib and the notifier's lambda hold the raw address of this object, so it lives on the heap and
// only the pointer to it is moved.
struct KeyRecorder::Connections
{
    Display *control = nullptr;   // creates and ends the context
    Display *data = nullptr;      // receives the recorded events
    XRecordContext context = 0;
    bool enabled = false;
    bool started = false;   // the server has begun recording
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void(quint32)> onKeyDown;
    // Filled by intercept and emptied by processReplies.
    std::vector<quint32> pending;

    // Also cleans up after a start() that gave up halfway, hence the null checks. The notifier
    // goes before its socket, and recording is disabled and synced before the context is freed.
    ~Connections()
    {
        notifier.reset();
        if (control && enabled) {
            XRecordDisableContext(control, context);
            XSync(control, False);
        }
        if (control && context)
            XRecordFreeContext(control, context);
        if (data)
            XCloseDisplay(data);
        if (control)
            XCloseDisplay(control);
    }

    // The key is looked up without Shift or group, so held modifiers do not change the result.
    // Space with state 0x0C (Control and Mod1) is left out, also with a lock bit as in 0x1C, but
    // with Shift (0x0D) it is reported.
    bool reported(const xEvent &event) const
    {
        const KeyCode keyCode = event.u.u.detail;
        const KeySym keySym = XkbKeycodeToKeysym(control, keyCode, 0, 0);
        if (IsModifierKey(keySym) || keySym == XK_Caps_Lock)
            return false;
        // The hot key's own press toggles dictation; seeing it here as well would stop and
        // restart a recording at once.
        const unsigned int state = event.u.keyButtonPointer.state;
        const unsigned int hotkey = ControlMask | Mod1Mask;
        return !(keySym == XK_space && (state & (hotkey | ShiftMask | Mod4Mask)) == hotkey);
    }

    static void intercept(XPointer closure, XRecordInterceptData *intercepted)
    {
        auto *self = reinterpret_cast<Connections *>(closure);
        if (intercepted->category == XRecordStartOfData)
            self->started = true;
        if (intercepted->category == XRecordFromServer && intercepted->data_len > 0) {
            const auto *event = reinterpret_cast<const xEvent *>(intercepted->data);
            // The top bit of the type marks events sent by a client, so it is masked off before
            // the comparison.
            if ((event->u.u.type & 0x7f) == KeyPress && self->reported(*event))
                self->pending.push_back(event->u.u.detail);
        }
        // Xlib leaves the data to the callback, so it is freed for every category, not just key
        // presses.
        XRecordFreeData(intercepted);
    }

    void processReplies()
    {
        XRecordProcessReplies(data);
        std::vector<quint32> keys;
        // Taking the whole queue leaves pending empty, so each press is delivered once.
        keys.swap(pending);
        // The callback may end this recorder; copy what it needs first.
        const auto callback = onKeyDown;
        for (const quint32 key : keys)
            callback(key);
    }
};

// Each early return destroys the connections built so far, whose destructor undoes the steps
// already taken.
std::unique_ptr<KeyRecorder> KeyRecorder::start(std::function<void(quint32)> onKeyDown)
{
    auto connections = std::make_unique<Connections>();
    connections->onKeyDown = std::move(onKeyDown);
    connections->control = openDisplay();
    connections->data = connections->control ? openDisplay() : nullptr;
    if (!connections->data)
        return nullptr;
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    // Asked first so that a server without RECORD is not reported on stderr by Xlib.
    if (!XQueryExtension(connections->control, "RECORD", &opcode, &firstEvent, &firstError))
        return nullptr;
    int major = 0;
    int minor = 0;
    if (!XRecordQueryVersion(connections->control, &major, &minor))
        return nullptr;

    XRecordRange *range = XRecordAllocRange();
    if (!range)
        return nullptr;
    // First and last are equal, so the server sends no releases or pointer events.
    range->device_events.first = KeyPress;
    range->device_events.last = KeyPress;
    XRecordClientSpec clients = XRecordAllClients;
    {
        ErrorTrap trap(connections->control);
        connections->context = XRecordCreateContext(connections->control, 0, &clients, 1, &range, 1);
        // The context id is chosen on the client side and looks valid even if the server refused
        // it; the trap tells the difference.
        if (trap.sync() != 0)
            connections->context = 0;
    }
    XFree(range);
    if (!connections->context)
        return nullptr;
    // Returns at once; intercept is called later, from XRecordProcessReplies.
    if (!XRecordEnableContextAsync(connections->data, connections->context, &Connections::intercept,
                                   reinterpret_cast<XPointer>(connections.get())))
        return nullptr;
    connections->enabled = true;
    // Keys pressed before the server begins recording would be missed: wait for its first
    // answer (well under a millisecond locally), at most half a second.
    XFlush(connections->data);
    // 50 rounds of at most 10 ms make the half second. If it runs out, the recorder is still
    // returned and recording may begin later.
    for (int i = 0; i < 50 && !connections->started; ++i) {
        pollfd fd{ConnectionNumber(connections->data), POLLIN, 0};
        if (poll(&fd, 1, 10) > 0)
            XRecordProcessReplies(connections->data);
    }

    Connections *raw = connections.get();
    connections->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(raw->data), QSocketNotifier::Read);
    QObject::connect(raw->notifier.get(), &QSocketNotifier::activated, raw->notifier.get(),
                     [raw] { raw->processReplies(); });
    // Handles data Xlib has already read, which would not wake the notifier. Keys found here stay
    // in pending until the next processReplies, so start() itself never calls onKeyDown.
    XRecordProcessReplies(raw->data);
    return std::unique_ptr<KeyRecorder>(new KeyRecorder(std::move(connections)));
}

KeyRecorder::KeyRecorder(std::unique_ptr<Connections> connections) : m_connections(std::move(connections)) {}

// Defaulted here because the unique_ptr needs the complete Connections type to delete it.
KeyRecorder::~KeyRecorder() = default;

} // namespace dixo::x11
