#pragma once

#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

struct wl_display;
struct wl_interface;
struct wl_registry;
struct wl_seat;
class QSocketNotifier;

namespace dixo {

// A connection of Dixo's own to the Wayland compositor, apart from the toolkit's: the
// virtual keyboard and the data-control clipboard need no window, and work the same whether
// the toolkit itself runs on Wayland or on Xwayland. Its events are read on the main thread's
// event loop. Main thread only.
class WlrConnection final : public QObject
{
    Q_OBJECT

public:
    // Connects to `socket` (a name in XDG_RUNTIME_DIR or an absolute path), by default the one
    // WAYLAND_DISPLAY names, and reads the compositor's globals. None when no compositor
    // answers in time.
    static std::shared_ptr<WlrConnection> open(const QString &socket = {});

    ~WlrConnection() override;
    WlrConnection(const WlrConnection &) = delete;
    WlrConnection &operator=(const WlrConnection &) = delete;

    wl_display *display() const { return m_display; }
    // The first seat the compositor announced, or none.
    wl_seat *seat() const { return m_seat; }

    // The interface names of the compositor's globals, as announced.
    QStringList globals() const;
    bool offers(const char *interface) const;
    // Binds the global of that interface at the highest version both sides know, or returns
    // none when the compositor does not offer it.
    void *bind(const wl_interface *interface, uint32_t highestVersion, uint32_t *boundVersion = nullptr);

    // Sends what is queued and waits until the compositor has handled it and its answers are
    // dispatched; false when the connection broke or the compositor did not answer in time.
    bool roundtrip(std::chrono::milliseconds limit = std::chrono::milliseconds{2000});
    // Sends what is queued; false when the connection is broken.
    bool flush();
    bool isBroken() const { return m_broken; }

Q_SIGNALS:
    // The compositor closed the connection or sent a protocol error.
    void broken();

private:
    struct Global
    {
        uint32_t name = 0;
        QString interface;
        uint32_t version = 0;
    };

    explicit WlrConnection(wl_display *display);
    bool readPending();
    void markBroken();

    static void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version);
    static void onGlobalRemove(void *data, wl_registry *registry, uint32_t name);

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    std::vector<Global> m_globals;
    QSocketNotifier *m_notifier = nullptr;
    bool m_broken = false;
};

} // namespace dixo
