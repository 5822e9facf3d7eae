#include "platform/Clipboard.h"
#include "platform/linux/LinuxPlatformFactories.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <memory>

namespace dixo {

namespace {

// What the offered data and the clipboard object share: the data stays with the toolkit's
// clipboard and may outlive the object.
struct ReadCount
{
    int reads = 0;
    bool ownRead = false;
};

// Our text as the data source; each transfer to another client asks it for the data once
// (the source's `send` event), which is what confirms a paste.
class CountingMimeData final : public QMimeData
{
public:
    CountingMimeData(const QString &text, std::shared_ptr<ReadCount> count) : m_count(std::move(count))
    {
        setText(text);
    }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        if (!m_count->ownRead && mimeType.startsWith(QLatin1String("text/")))
            ++m_count->reads;
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::shared_ptr<ReadCount> m_count;
};

// The clipboard of a Wayland compositor without data-control: it takes a new selection only
// from the client with the keyboard focus, so the text is offered while the panel has it (the
// insert click); offering the same text again later keeps that selection instead of trying
// without the focus.
class WaylandSelectionClipboard final : public Clipboard
{
public:
    std::optional<QString> text(Selection selection) override
    {
        QClipboard *clipboard = board();
        if (!clipboard || selection == Selection::primary)
            return std::nullopt;
        m_count->ownRead = true;
        const QMimeData *data = clipboard->mimeData(QClipboard::Clipboard);
        std::optional<QString> result;
        if (data && data->hasText())
            result = data->text();
        m_count->ownRead = false;
        return result;
    }

    void setText(const QString &text, Selections selections) override
    {
        QClipboard *clipboard = board();
        if (!clipboard || !selections.testFlag(Selection::clipboard))
            return;
        m_count->reads = 0;
        if (m_offered && *m_offered == text && clipboard->ownsClipboard())
            return;
        clipboard->setMimeData(new CountingMimeData(text, m_count), QClipboard::Clipboard);
        m_offered = text;
    }

    int readCount() override { return m_count->reads; }

private:
    static QClipboard *board()
    {
        return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                               : nullptr;
    }

    std::shared_ptr<ReadCount> m_count = std::make_shared<ReadCount>();
    std::optional<QString> m_offered;
};

} // namespace

std::unique_ptr<Clipboard> createWaylandSelectionClipboard()
{
    return std::make_unique<WaylandSelectionClipboard>();
}

} // namespace dixo
