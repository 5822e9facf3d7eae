#pragma once

#include <QFlags>
#include <QString>

#include <functional>
#include <optional>

namespace dixo {

// The two selections a desktop offers for plain text: CLIPBOARD (copy, then Control+V) and
// PRIMARY (the last selected text, pasted by a middle click or, in X11 terminals and editors,
// by Shift+Insert). Wayland has both too (wl_data_device and the primary-selection protocol).
enum class Selection : unsigned { clipboard = 1, primary = 2 };
Q_DECLARE_FLAGS(Selections, Selection)
Q_DECLARE_OPERATORS_FOR_FLAGS(Selections)

// The desktop clipboard, plain text only. Main thread only.
class Clipboard
{
public:
    virtual ~Clipboard() = default;

    // The selection's current plain text, or none when it holds no text. An implementation
    // without PRIMARY answers none for it.
    virtual std::optional<QString> text(Selection selection = Selection::clipboard) = 0;
    // Replaces every content of each named selection with the text, and starts a new count
    // of reads (see readCount). An implementation without PRIMARY sets CLIPBOARD only.
    virtual void setText(const QString &text, Selections selections = Selection::clipboard) = 0;
    // How many times another client has fetched the text set by the last setText, on any of
    // its selections, since that call. Only transfers of the text itself count, not questions
    // about the offered types (X11: a SelectionRequest for a text target such as UTF8_STRING,
    // not TARGETS; Wayland: the data source's `send` event). This is how a paste is confirmed:
    // the target reads the selection when the chord reaches it. An implementation that cannot
    // see reads answers 0, so that every paste counts as a copy only.
    virtual int readCount() = 0;

    // True while the clipboard holds the text set last and this process serves it through a way
    // of its own, outside Qt's clipboard (a compositor's data control): that text goes when the
    // process ends, so a command that ends hands it on. Through QClipboard, which tells this
    // itself (ownsClipboard): false.
    virtual bool servesClipboardItself() const { return false; }
    // Runs from the event loop when such a text stops being served: another client set the
    // clipboard, or the compositor ended the connection.
    std::function<void()> onClipboardTaken;
};

Clipboard &systemClipboard();

} // namespace dixo
