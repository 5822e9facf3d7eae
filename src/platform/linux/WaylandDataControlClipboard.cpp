/*
 * Serves and fetches selection text over the compositor's data-control protocol. Setting text
 * creates a source per selection; each client request on it arrives as a send event and starts a
 * non-blocking transfer on the event loop. In the other direction, offers and their types are
 * collected as events arrive, and a read pulls the current offer through a pipe, blocking within a
 * time limit. The two slots hold both sides' state, so many methods do a roundtrip first to bring
 * them up to date. Loss of the clipboard is reported later from the event loop.
 */
#include "platform/linux/WaylandDataControlClipboard.h"

#include "platform/linux/WlrConnection.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcWayland)

namespace dixo {

namespace {

// The version that adds the primary selection.
constexpr uint32_t kPrimaryVersion = 2;
// What we offer, and what we read, best first: the text types of Wayland and of X11 clients.
const char *const kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"};
// A client that asks for the text but stops reading is given up on.
constexpr std::chrono::milliseconds kTransferLimit{5000};
// Reading another client's selection.
constexpr std::chrono::milliseconds kReadLimit{1000};

} // namespace

// Writes our text to the pipe a reader gave us, without blocking the event loop.
class WaylandDataControlClipboard::Transfer
{
public:
    // Takes ownership of the descriptor, which the destructor closes. The data is the transfer's
    // own value, so a later setText does not change what a running transfer writes.
    Transfer(int fd, QByteArray data, std::function<void(Transfer *)> done)
        : m_fd(fd), m_data(std::move(data)), m_done(std::move(done)), m_notifier(fd, QSocketNotifier::Write)
    {
        // Without O_NONBLOCK a full pipe would block the whole event loop in write.
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { writeMore(); });
        m_limit.setSingleShot(true);
        QObject::connect(&m_limit, &QTimer::timeout, [this] { finish(); });
        // Started once and not renewed by progress, so the limit covers the whole transfer.
        m_limit.start(kTransferLimit);
    }
    // The reader sees the end of the text only when this closes the pipe, so a finished transfer
    // has to be deleted, not just stopped.
    ~Transfer() { close(m_fd); }

    // False once everything is written or the reader has gone.
    bool writeMore()
    {
        // Writes until the pipe is full. If it takes 65536 of 100000 bytes, the offset becomes
        // 65536, the next write gives EAGAIN, and the notifier later resumes with the remaining
        // 34464. Empty text skips the loop and finishes at once.
        while (m_offset < m_data.size()) {
            const ssize_t n = write(m_fd, m_data.constData() + m_offset, size_t(m_data.size() - m_offset));
            if (n > 0) {
                m_offset += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return true;   // the notifier calls again
            // Any other result, such as EPIPE from a reader that closed its end, gives up the rest
            // of the text.
            break;
        }
        finish();
        return false;
    }

private:
    void finish()
    {
        // Both the writer and the time limit can end up here; the owner must be told only once.
        if (m_finished)
            return;
        m_finished = true;
        m_notifier.setEnabled(false);
        m_limit.stop();
        m_done(this);
    }

    bool m_finished = false;
    int m_fd;
    QByteArray m_data;
    qsizetype m_offset = 0;
    std::function<void(Transfer *)> m_done;
    QSocketNotifier m_notifier;
    QTimer m_limit;
};

// The entries are matched by position: data_offer, selection, finished, primary_selection. A null
// offer in a selection event means that selection is empty.
const zwlr_data_control_device_v1_listener WaylandDataControlClipboard::s_deviceListener = {
    // data_offer: a new offer, announced before the selection event that names it.
    [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
        auto *self = static_cast<WaylandDataControlClipboard *>(data);
        self->m_offerTypes[offer];
        // Attached right away, because the offer's type events follow directly and would be lost
        // without a listener.
        zwlr_data_control_offer_v1_add_listener(offer, &s_offerListener, self);
    },
    [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
        static_cast<WaylandDataControlClipboard *>(data)->select(clipboardKind, offer);
    },
    [](void *data, zwlr_data_control_device_v1 *) { static_cast<WaylandDataControlClipboard *>(data)->finished(); },
    [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
        static_cast<WaylandDataControlClipboard *>(data)->select(primaryKind, offer);
    },
};

// Runs once per type, so the list is complete by the time a selection event names the offer.
const zwlr_data_control_offer_v1_listener WaylandDataControlClipboard::s_offerListener = {
    [](void *data, zwlr_data_control_offer_v1 *offer, const char *mimeType) {
        static_cast<WaylandDataControlClipboard *>(data)->m_offerTypes[offer] << QString::fromUtf8(mimeType);
    },
};

const zwlr_data_control_source_v1_listener WaylandDataControlClipboard::s_sourceListener = {
    [](void *data, zwlr_data_control_source_v1 *source, const char *mimeType, int fd) {
        static_cast<WaylandDataControlClipboard *>(data)->send(source, mimeType, fd);
    },
    [](void *data, zwlr_data_control_source_v1 *source) {
        static_cast<WaylandDataControlClipboard *>(data)->cancelled(source);
    },
};

// Binds at most version 2; the version actually obtained decides later whether PRIMARY is
// available. The constructor attaches the device listener before the roundtrip, so the first
// selection events find it in place.
std::unique_ptr<WaylandDataControlClipboard> WaylandDataControlClipboard::create(std::shared_ptr<WlrConnection> connection)
{
    if (!connection || !connection->seat())
        return nullptr;
    uint32_t version = 0;
    auto *manager = static_cast<zwlr_data_control_manager_v1 *>(
        connection->bind(&zwlr_data_control_manager_v1_interface, kPrimaryVersion, &version));
    if (!manager)
        return nullptr;
    // A reader that closes its pipe early must not end this process.
    std::signal(SIGPIPE, SIG_IGN);
    zwlr_data_control_device_v1 *device = zwlr_data_control_manager_v1_get_data_device(manager, connection->seat());
    std::unique_ptr<WaylandDataControlClipboard> clipboard(
        new WaylandDataControlClipboard(std::move(connection), manager, device, version));
    // The compositor answers with the current selections.
    if (!clipboard->m_connection->roundtrip())
        return nullptr;
    return clipboard;
}

WaylandDataControlClipboard::WaylandDataControlClipboard(std::shared_ptr<WlrConnection> connection,
                                                         zwlr_data_control_manager_v1 *manager,
                                                         zwlr_data_control_device_v1 *device, uint32_t version)
    : m_connection(std::move(connection)), m_manager(manager), m_device(device), m_version(version)
{
    zwlr_data_control_device_v1_add_listener(m_device, &s_deviceListener, this);
    connect(m_connection.get(), &WlrConnection::broken, this, [this] {
        if (ownsSelection())
            clipboardTaken();
    });
}

WaylandDataControlClipboard::~WaylandDataControlClipboard()
{
    // Ends running transfers first, closing their pipes. The proxies go next, the manager last,
    // and the flush sends those requests out while the connection is still held.
    m_transfers.clear();
    for (int kind : {clipboardKind, primaryKind})
        dropSource(Kind(kind));
    for (auto &[offer, types] : m_offerTypes)
        zwlr_data_control_offer_v1_destroy(offer);
    if (m_device)
        zwlr_data_control_device_v1_destroy(m_device);
    zwlr_data_control_manager_v1_destroy(m_manager);
    m_connection->flush();
}

std::optional<QString> WaylandDataControlClipboard::text(Selection selection)
{
    if (selection == Selection::primary && m_version < kPrimaryVersion)
        return std::nullopt;
    return read(selection == Selection::primary ? primaryKind : clipboardKind);
}

void WaylandDataControlClipboard::setText(const QString &text, Selections selections)
{
    if (!m_device || m_connection->isBroken())
        return;
    m_text = text.toUtf8();
    // Counting starts anew with each setText, so readCount tells how often the present text was
    // fetched.
    m_reads = 0;
    if (selections & Selection::clipboard)
        set(clipboardKind);
    if ((selections & Selection::primary) && m_version >= kPrimaryVersion)
        set(primaryKind);
    // On the clipboard before this returns: the paste that follows must find it there.
    m_connection->roundtrip();
}

int WaylandDataControlClipboard::readCount()
{
    // Reads that the compositor has passed on but the event loop has not seen yet count too.
    m_connection->roundtrip();
    // The roundtrip has dispatched waiting send events, and each of those raised this count.
    return m_reads;
}

bool WaylandDataControlClipboard::ownsSelection() const
{
    return m_slots[clipboardKind].source != nullptr;
}

std::optional<QString> WaylandDataControlClipboard::read(Kind kind)
{
    m_connection->roundtrip();   // the selection may have changed meanwhile
    const Slot &slot = m_slots[kind];
    // Going through the pipe would also stall: the send event that answers it is handled on this
    // same thread, which would be waiting in poll.
    if (slot.source)
        return QString::fromUtf8(m_text);   // asking ourselves through the pipe is no read
    if (!slot.offer)
        return std::nullopt;
    const QStringList &types = m_offerTypes[slot.offer];
    const char *chosen = nullptr;
    // The order of kTextTypes decides, not the order of the offer: with STRING and UTF8_STRING
    // both offered, UTF8_STRING is taken.
    for (const char *type : kTextTypes) {
        if (types.contains(QString::fromLatin1(type))) {
            chosen = type;
            break;
        }
    }
    if (!chosen)
        return std::nullopt;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    zwlr_data_control_offer_v1_receive(slot.offer, chosen, fds[1]);
    // The request carries its own duplicate of the descriptor. Our write end must be closed, or
    // the read below would never see the end of the data.
    close(fds[1]);
    if (!m_connection->flush()) {
        close(fds[0]);
        return std::nullopt;
    }
    QByteArray data;
    // One deadline spans all rounds: if 400 ms have passed, the next poll waits at most 600.
    const QDeadlineTimer deadline(kReadLimit);
    bool complete = false;
    for (;;) {
        pollfd entry{fds[0], POLLIN, 0};
        const int ready = poll(&entry, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Only end of file marks the text as whole; after a time-out or an error the partial
            // data is discarded.
            complete = n == 0;
            break;
        }
        data.append(buffer, n);
    }
    close(fds[0]);
    if (!complete) {
        qCWarning(lcWayland, "the selection's owner did not hand over its text in time");
        return std::nullopt;
    }
    return QString::fromUtf8(data);
}

void WaylandDataControlClipboard::set(Kind kind)
{
    // Destroying our previous source first means its cancelled event no longer reaches us, so
    // replacing our own text does not report the clipboard as taken.
    dropSource(kind);
    zwlr_data_control_source_v1 *source = zwlr_data_control_manager_v1_create_data_source(m_manager);
    zwlr_data_control_source_v1_add_listener(source, &s_sourceListener, this);
    // The types must be declared before the source becomes a selection; the protocol forbids
    // adding them afterwards.
    for (const char *type : kTextTypes)
        zwlr_data_control_source_v1_offer(source, type);
    if (kind == clipboardKind)
        zwlr_data_control_device_v1_set_selection(m_device, source);
    else
        zwlr_data_control_device_v1_set_primary_selection(m_device, source);
    m_slots[kind].source = source;
}

void WaylandDataControlClipboard::select(Kind kind, zwlr_data_control_offer_v1 *offer)
{
    Slot &slot = m_slots[kind];
    // The replaced offer is released together with its type list, while an offer announced again
    // for the same slot is kept.
    if (slot.offer && slot.offer != offer) {
        m_offerTypes.erase(slot.offer);
        zwlr_data_control_offer_v1_destroy(slot.offer);
    }
    slot.offer = offer;
}

void WaylandDataControlClipboard::dropSource(Kind kind)
{
    // The slot is emptied in the same step, so a second call finds null and does nothing.
    if (zwlr_data_control_source_v1 *source = std::exchange(m_slots[kind].source, nullptr))
        zwlr_data_control_source_v1_destroy(source);
}

void WaylandDataControlClipboard::send(zwlr_data_control_source_v1 *source, const char *, int fd)
{
    // A request for a source in neither slot is refused by closing its descriptor, which this
    // method owns from here on.
    const bool ours = source == m_slots[clipboardKind].source || source == m_slots[primaryKind].source;
    if (!ours) {
        close(fd);
        return;
    }
    ++m_reads;
    auto transfer = std::make_unique<Transfer>(fd, m_text, [this](Transfer *finishedTransfer) {
        // Deleted later: this runs inside the transfer's own notifier or timer.
        QTimer::singleShot(0, this, [this, finishedTransfer] {
            std::erase_if(m_transfers, [finishedTransfer](const std::unique_ptr<Transfer> &t) {
                return t.get() == finishedTransfer;
            });
        });
    });
    // The raw pointer stays usable after the move, since deletion waits for a later turn of the
    // event loop.
    Transfer *started = transfer.get();
    m_transfers.push_back(std::move(transfer));
    started->writeMore();
    Q_EMIT textRead();
}

void WaylandDataControlClipboard::cancelled(zwlr_data_control_source_v1 *source)
{
    // Another client set the selection: the source is of no more use.
    const bool clipboard = m_slots[clipboardKind].source == source;
    // Slots are cleared before the source is destroyed, so none keeps a dangling pointer and
    // ownsSelection turns false before the notice goes out.
    for (Slot &slot : m_slots) {
        if (slot.source == source)
            slot.source = nullptr;
    }
    zwlr_data_control_source_v1_destroy(source);
    if (clipboard)
        clipboardTaken();
}

void WaylandDataControlClipboard::clipboardTaken()
{
    // Not from inside the compositor's event: the handler may set a new text.
    QTimer::singleShot(0, this, [this] {
        // Tested when the timer fires, so a handler set or cleared in the meantime is respected.
        if (onClipboardTaken)
            onClipboardTaken();
    });
}

void WaylandDataControlClipboard::finished()
{
    qCWarning(lcWayland, "the compositor ended the data-control device");
    // Ownership has to be asked before the sources are dropped, because dropping them makes
    // ownsSelection false.
    if (ownsSelection())
        clipboardTaken();
    for (int kind : {clipboardKind, primaryKind})
        dropSource(Kind(kind));
    zwlr_data_control_device_v1_destroy(m_device);
    // Null makes setText return early and keeps the destructor from destroying the device twice.
    m_device = nullptr;
}

} // namespace dixo
