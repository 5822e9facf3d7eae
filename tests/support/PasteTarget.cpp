/*
 * Runs a helper client as a child process and turns the lines it prints on standard output into
 * answers for a test. Both start functions go through launch(), which succeeds once the client
 * reports its window id. After that waitFor() pulls lines in through readLines(), which puts each
 * one in m_unread, where matches consume it, and in m_all, which keeps the full record.
 */
#include "support/PasteTarget.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace dixo::test {

PasteTarget::~PasteTarget()
{
    stop();
}

void PasteTarget::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool PasteTarget::startClipboardManager()
{
    return launch({QStringLiteral("--clipboard-manager")});
}

bool PasteTarget::start(const QString &windowClass, bool takeFocus)
{
    QStringList arguments{QStringLiteral("--class"), windowClass};
    if (!takeFocus)
        arguments << QStringLiteral("--no-focus");
    return launch(arguments);
}

bool PasteTarget::launch(const QStringList &arguments)
{
    // On a busy machine the very first window of a freshly started openbox is sometimes
    // never mapped; a second client always is.
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(DIXO_PASTE_TARGET), arguments);
        if (!m_process.waitForStarted(15000))
            return false;
        const std::optional<QString> ready = waitFor(QStringLiteral("ready "), 8000);
        bool ok = false;
        // The id is hexadecimal: "ready 1a" gives 26. A timeout, text that does not parse and a
        // zero id all count as a failed attempt.
        m_window = ready ? ready->toULongLong(&ok, 16) : 0;
        if (ok && m_window != 0)
            return true;
        m_process.kill();
        m_process.waitForFinished(3000);
        m_unread.clear();
    }
    return false;
}

void PasteTarget::readLines()
{
    while (m_process.canReadLine()) {
        const QString line = QString::fromUtf8(m_process.readLine()).chopped(1);
        m_unread << line;
        m_all << line;
    }
}

std::optional<QString> PasteTarget::waitFor(const QString &prefix, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        readLines();
        for (qsizetype i = 0; i < m_unread.size(); ++i) {
            if (m_unread.at(i).startsWith(prefix)) {
                const QString rest = m_unread.at(i).mid(prefix.size());
                // Lines before the match are dropped with it, so a test has to wait for reports in
                // the order they come.
                m_unread.remove(0, i + 1);
                return rest;
            }
        }
        // Tested after the scan, so a report printed just before the client exited is still found.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return std::nullopt;
        // Keep our own event loop going: the client may be asking us for the clipboard.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        m_process.waitForReadyRead(10);
    }
}

std::optional<QString> PasteTarget::waitForPaste(QString *chord, int timeoutMs)
{
    const QString report = waitFor(QStringLiteral("paste "), timeoutMs).value_or(QString());
    // "ctrl+v 6869" splits at index 6 into the chord and the hex for "hi". A timeout leaves an
    // empty report without a space, and `chord` stays untouched.
    const qsizetype space = report.indexOf(u' ');
    if (space < 0)
        return std::nullopt;
    if (chord)
        *chord = report.left(space);
    const QString data = report.mid(space + 1);
    if (data == u"none")
        return std::nullopt;
    return QString::fromUtf8(QByteArray::fromHex(data.toLatin1()));
}

} // namespace dixo::test
