#pragma once

#include <QString>

#include <optional>

namespace dixo {

// The desktop clipboard (on X11 the CLIPBOARD selection), plain text only. Main thread only.
class Clipboard
{
public:
    virtual ~Clipboard() = default;

    // The current plain text, or none when the clipboard holds no text.
    virtual std::optional<QString> text() = 0;
    // Replaces every content of the clipboard with the text.
    virtual void setText(const QString &text) = 0;
};

Clipboard &systemClipboard();

} // namespace dixo
