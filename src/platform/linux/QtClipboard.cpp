/*
 * Reads and sets text through Qt's clipboard and, on X11, counts how often other clients ask for
 * that text. The first setText that finds an X11 connection installs an event filter on the
 * application, and from then on each setText starts the count again from 0. The filter sees the
 * selection requests before Qt answers them and leaves out those of the clipboard manager. Without
 * a GUI application, reading gives no value and setting does nothing.
 */
#include "platform/Clipboard.h"
#include "platform/linux/LinuxPlatformFactories.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>

namespace dixo {

namespace {

QClipboard::Mode modeOf(Selection selection)
{
    return selection == Selection::primary ? QClipboard::Selection : QClipboard::Clipboard;
}

// Qt answers the X11 selection requests of other clients itself; this filter only watches
// them go by, to count the transfers of our text.
class SelectionReadCounter final : public QAbstractNativeEventFilter
{
public:
    explicit SelectionReadCounter(xcb_connection_t *connection) : m_connection(connection)
    {
        // The position decides the use in the second loop below: 0 is the manager's selection, 1
        // and 2 are the watched selections, and the rest are text targets. A new text target goes
        // at the end.
        static constexpr std::array<const char *, 10> names{
            "CLIPBOARD_MANAGER", "CLIPBOARD", "PRIMARY", "UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT",
            "text/plain", "text/plain;charset=utf-8", "text/plain;charset=UTF-8"};
        std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
        // All requests go out before the first reply is awaited, so the ten names cost about one
        // round trip instead of ten.
        for (std::size_t i = 0; i < names.size(); ++i)
            cookies[i] = xcb_intern_atom(connection, 0, uint16_t(qstrlen(names[i])), names[i]);
        for (std::size_t i = 0; i < names.size(); ++i) {
            xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookies[i], nullptr);
            const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(reply);   // NOLINT: xcb replies come from malloc
            if (i == 0)
                m_manager = atom;
            else if (i < 3)
                m_selections.push_back(atom);
            else
                m_textTargets.push_back(atom);
        }
        const xcb_setup_t *setup = xcb_get_setup(connection);
        // The server's mask covers the id bits a client chooses itself; the rest identify the
        // client. With a mask of 0x001fffff, windows 0x02400007 and 0x02400010 both reduce to
        // 0x02400000 and so belong to one client, while 0x02600007 does not.
        m_clientMask = setup ? ~setup->resource_id_mask : 0;
    }

    int count = 0;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The top bit only marks events sent by another client through SendEvent, so it is masked
        // off before comparing.
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
            return false;
        const auto *request = static_cast<const xcb_selection_request_event_t *>(message);
        // Requests for other targets, such as the list of available formats, are not counted. The
        // manager check comes last because it waits for a server reply.
        if (m_selections.contains(request->selection) && m_textTargets.contains(request->target)
            && !fromClipboardManager(request->requestor))
            ++count;
        return false;   // Qt still serves it
    }

private:
    // A clipboard manager copies every new text as soon as it sees it, which is no paste.
    // Its windows are told apart by the client part of their ids.
    bool fromClipboardManager(xcb_window_t requestor)
    {
        // With a zero mask every window would compare equal and no read would ever count, so the
        // check is skipped and the request counts.
        if (m_manager == XCB_ATOM_NONE || m_clientMask == 0)
            return false;
        // Asked anew each time, since the manager can start, quit or be replaced while the program
        // runs.
        xcb_get_selection_owner_reply_t *reply =
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_manager), nullptr);
        const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
        std::free(reply);   // NOLINT: xcb replies come from malloc
        return owner != XCB_WINDOW_NONE && (owner & m_clientMask) == (requestor & m_clientMask);
    }

    xcb_connection_t *m_connection;
    xcb_atom_t m_manager = XCB_ATOM_NONE;
    uint32_t m_clientMask = 0;
    QList<xcb_atom_t> m_selections;
    QList<xcb_atom_t> m_textTargets;
};

class QtClipboard final : public Clipboard
{
public:
    ~QtClipboard() override
    {
        // The application may already be gone when the clipboard is destroyed, and then there is
        // nothing to call.
        if (m_reads && QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(m_reads.get());
    }

    std::optional<QString> text(Selection selection) override
    {
        QClipboard *clipboard = board();
        if (!clipboard)
            return std::nullopt;
        if (selection == Selection::primary && !clipboard->supportsSelection())
            return std::nullopt;
        // The clipboard keeps ownership of the data, so it is not deleted here.
        const QMimeData *data = clipboard->mimeData(modeOf(selection));
        if (!data || !data->hasText())
            return std::nullopt;
        return data->text();
    }

    void setText(const QString &text, Selections selections) override
    {
        QClipboard *clipboard = board();
        if (!clipboard)
            return;
        // Watching and the reset both come before the text is offered, so its first read is not
        // missed and reads of the previous text do not carry over. Both selections share the one
        // count.
        watchReads();
        if (m_reads)
            m_reads->count = 0;
        if (selections.testFlag(Selection::clipboard))
            clipboard->setText(text, QClipboard::Clipboard);
        if (selections.testFlag(Selection::primary) && clipboard->supportsSelection())
            clipboard->setText(text, QClipboard::Selection);
    }

    int readCount() override { return m_reads ? m_reads->count : 0; }

private:
    static QClipboard *board()
    {
        // The cast fails for a missing application and for a plain QCoreApplication, neither of
        // which can provide a clipboard.
        return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                               : nullptr;
    }

    // Reads are seen on X11 only; elsewhere the count stays 0.
    void watchReads()
    {
        if (m_reads)
            return;
        // The interface is null when Qt is not running on X11. Nothing is remembered in that case,
        // so the next setText tries again.
        auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection())
            return;
        m_reads = std::make_unique<SelectionReadCounter>(x11->connection());
        QCoreApplication::instance()->installNativeEventFilter(m_reads.get());
    }

    std::unique_ptr<SelectionReadCounter> m_reads;
};

} // namespace

std::unique_ptr<Clipboard> createQtClipboard()
{
    return std::make_unique<QtClipboard>();
}

} // namespace dixo
