/*
 * Draws a named symbol, centred and tinted, in a QML item. setSymbol looks the icon up once and
 * keeps it; both setters then ask for a repaint, where paint tints a new pixmap from the stored
 * icon and colour.
 */
#include "panel/SymbolIcon.h"

#include "panel/SymbolIcons.h"

#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace dixo {

SymbolIcon::SymbolIcon(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setImplicitSize(16, 16);
    setAntialiasing(true);
}

void SymbolIcon::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    m_icon = SymbolIcons::icon(symbol);
    emit symbolChanged();
    update();
}

void SymbolIcon::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void SymbolIcon::paint(QPainter *painter)
{
    if (m_icon.isNull())
        return;
    const qreal side = std::min(width(), height());
    if (side <= 0)
        return;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Rounded up so a fraction is not lost: a side of 16 at a ratio of 1.1 gives 17.6, so 18
    // pixels.
    const int pixels = static_cast<int>(std::ceil(side * dpr));
    QPixmap pixmap = m_icon.pixmap(QSize(pixels, pixels));
    if (pixmap.isNull())
        return;
    {
        QPainter tint(&pixmap);
        // SourceIn keeps the pixmap's alpha and replaces its colour, so soft edges stay soft.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pixmap.rect(), m_color);
    }
    const QRectF target((width() - side) / 2, (height() - side) / 2, side, side);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

} // namespace dixo
