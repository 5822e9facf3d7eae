#pragma once

#include "platform/ActiveWindow.h"

#include <QProcess>
#include <QStringList>

namespace dixo::test {

// The X11 test client dixo_paste_target in a process of its own: a window that reports
// the keys it receives and what it pasted.
class PasteTarget
{
public:
    ~PasteTarget();

    // Starts the client and waits until its window is mapped; false when it did not come up.
    bool start(const QString &windowClass = QStringLiteral("DixoPasteTarget"), bool takeFocus = true);
    // Starts the client as a clipboard manager instead (reports "saved ...").
    bool startClipboardManager();
    WindowId window() const { return m_window; }
    // Ends the client: its window is destroyed with its connection.
    void stop();

    // Waits up to `timeoutMs` for a report line starting with the prefix and returns it
    // (without the prefix), or none.
    std::optional<QString> waitFor(const QString &prefix, int timeoutMs = 15000);
    // The text of the next "paste" report ("ctrl+v", "ctrl+shift+v" or "shift+insert" in `chord`).
    std::optional<QString> waitForPaste(QString *chord = nullptr, int timeoutMs = 15000);
    // Every report line so far, consumed or not.
    QStringList lines() const { return m_all; }

private:
    bool launch(const QStringList &arguments);
    void readLines();

    QProcess m_process;
    WindowId m_window = 0;
    QStringList m_unread;
    QStringList m_all;
};

} // namespace dixo::test
