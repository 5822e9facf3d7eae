#include "platform/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace dixo {

namespace {

// Qt serves the selection to other clients while the event loop runs.
class QtClipboard final : public Clipboard
{
public:
    std::optional<QString> text() override
    {
        QClipboard *clipboard = board();
        if (!clipboard)
            return std::nullopt;
        const QMimeData *data = clipboard->mimeData(QClipboard::Clipboard);
        if (!data || !data->hasText())
            return std::nullopt;
        return data->text();
    }

    void setText(const QString &text) override
    {
        if (QClipboard *clipboard = board())
            clipboard->setText(text, QClipboard::Clipboard);
    }

private:
    static QClipboard *board()
    {
        return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                               : nullptr;
    }
};

} // namespace

Clipboard &systemClipboard()
{
    static QtClipboard clipboard;
    return clipboard;
}

} // namespace dixo
