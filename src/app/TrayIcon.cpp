#include "app/TrayIcon.h"

#include "panel/SymbolIcons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

namespace dixo {

QIcon trayIcon(const QString &symbol)
{
    const QIcon glyph = SymbolIcons::icon(symbol);
    if (glyph.isNull())
        return {};
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The colours of the application icon.
        QLinearGradient tile(0, 0, side, side);
        tile.setColorAt(0, QColor(0x7b, 0x5c, 0xff));
        tile.setColorAt(1, QColor(0x2f, 0x7d, 0xf6));
        painter.setPen(Qt::NoPen);
        painter.setBrush(tile);
        painter.drawEllipse(QRectF(0.5, 0.5, side - 1.0, side - 1.0));

        const int inner = qRound(side * 0.62);
        QPixmap mark = glyph.pixmap(inner, inner);
        {
            QPainter tint(&mark);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(mark.rect(), Qt::white);
        }
        const QRectF target((side - inner) / 2.0, (side - inner) / 2.0, inner, inner);
        painter.drawPixmap(target, mark, QRectF(mark.rect()));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace dixo
