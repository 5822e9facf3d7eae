#pragma once

#include "platform/Clipboard.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <array>
#include <map>
#include <memory>
#include <vector>

struct zwlr_data_control_device_v1;
struct zwlr_data_control_device_v1_listener;
struct zwlr_data_control_offer_v1_listener;
struct zwlr_data_control_source_v1_listener;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace dixo {

class WlrConnection;

// The clipboard through the compositor's data-control protocol (zwlr_data_control_manager_v1:
// sway, kwin, Hyprland, ...): Dixo sets and reads the selection without a window and without
// the keyboard focus, and sees each client that fetches its text. Main thread only.
class WaylandDataControlClipboard final : public QObject, public Clipboard
{
    Q_OBJECT

public:
    // None when the compositor does not offer the protocol or has no seat.
    static std::unique_ptr<WaylandDataControlClipboard> create(std::shared_ptr<WlrConnection> connection);
    ~WaylandDataControlClipboard() override;

    // PRIMARY where the compositor's protocol version has it (2), else none / not set.
    std::optional<QString> text(Selection selection = Selection::clipboard) override;
    void setText(const QString &text, Selections selections = Selection::clipboard) override;
    // Each `send` event of our sources: the target of a paste fetches the text when the chord
    // reaches it, a clipboard manager when the selection changes.
    int readCount() override;

    // True while the compositor's current selection is the text Dixo set last.
    bool ownsSelection() const;
    bool servesClipboardItself() const override { return ownsSelection(); }

Q_SIGNALS:
    // A client fetched the text set by the last setText.
    void textRead();

private:
    enum Kind { clipboardKind = 0, primaryKind = 1 };
    struct Slot
    {
        zwlr_data_control_offer_v1 *offer = nullptr;     // the current selection, none when empty
        zwlr_data_control_source_v1 *source = nullptr;   // ours, while it is the selection
    };
    class Transfer;

    WaylandDataControlClipboard(std::shared_ptr<WlrConnection> connection, zwlr_data_control_manager_v1 *manager,
                                zwlr_data_control_device_v1 *device, uint32_t version);
    std::optional<QString> read(Kind kind);
    void set(Kind kind);
    void select(Kind kind, zwlr_data_control_offer_v1 *offer);
    void dropSource(Kind kind);
    void send(zwlr_data_control_source_v1 *source, const char *mimeType, int fd);
    void cancelled(zwlr_data_control_source_v1 *source);
    void finished();
    // The clipboard's text is no longer ours: onClipboardTaken, from the event loop.
    void clipboardTaken();

    static const ::zwlr_data_control_device_v1_listener s_deviceListener;
    static const ::zwlr_data_control_offer_v1_listener s_offerListener;
    static const ::zwlr_data_control_source_v1_listener s_sourceListener;

    std::shared_ptr<WlrConnection> m_connection;
    zwlr_data_control_manager_v1 *m_manager = nullptr;
    zwlr_data_control_device_v1 *m_device = nullptr;
    uint32_t m_version = 1;
    std::map<zwlr_data_control_offer_v1 *, QStringList> m_offerTypes;
    std::array<Slot, 2> m_slots;
    QByteArray m_text;   // UTF-8, what our sources serve
    int m_reads = 0;
    std::vector<std::unique_ptr<Transfer>> m_transfers;
};

} // namespace dixo
