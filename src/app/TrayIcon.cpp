#include "app/TrayIcon.h"

#include "panel/SymbolIcons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

namespace dixo {

namespace {

struct TileLook
{
    QColor from;
    QColor to;
    QColor mark;
};

// The tile tells the state at a glance, whatever the theme's symbols look like (Adwaita's
// microphone symbols for idle and recording are one and the same drawing): red while
// recording, amber on an error, the application's colours otherwise.
TileLook lookFor(const QString &symbol)
{
    if (symbol == u"mic.fill")
        return {QColor(0xf4, 0x43, 0x36), QColor(0xc6, 0x28, 0x28), Qt::white};
    if (symbol == u"exclamationmark.triangle")
        return {QColor(0xff, 0xc1, 0x07), QColor(0xf5, 0x7c, 0x00), QColor(0x1d, 0x1d, 0x1f)};
    return {QColor(0x7b, 0x5c, 0xff), QColor(0x2f, 0x7d, 0xf6), Qt::white};
}

} // namespace

QIcon trayIcon(const QString &symbol)
{
    const QIcon glyph = SymbolIcons::icon(symbol);
    if (glyph.isNull())
        return {};
    const TileLook look = lookFor(symbol);
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient tile(0, 0, side, side);
        tile.setColorAt(0, look.from);
        tile.setColorAt(1, look.to);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tile);
        painter.drawEllipse(QRectF(0.5, 0.5, side - 1.0, side - 1.0));

        const int inner = qRound(side * 0.62);
        QPixmap mark = glyph.pixmap(inner, inner);
        {
            QPainter tint(&mark);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(mark.rect(), look.mark);
        }
        const QRectF target((side - inner) / 2.0, (side - inner) / 2.0, inner, inner);
        painter.drawPixmap(target, mark, QRectF(mark.rect()));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace dixo
