#include "panel/SymbolIcons.h"

#include <QPainter>
#include <QQuickWindow>

#include <array>
#include <cmath>
#include <utility>

namespace dixo {

namespace {

// Symbolic (monochrome) icons, so they take the colour of their surroundings.
constexpr std::array<std::pair<const char *, const char *>, 17> kTable{{
    {"mic", "audio-input-microphone-symbolic"},
    {"mic.fill", "microphone-sensitivity-high-symbolic"},
    {"text.bubble", "chat-message-new-symbolic"},
    {"keyboard", "input-keyboard-symbolic"},
    {"exclamationmark.triangle", "dialog-warning-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"xmark.circle", "process-stop-symbolic"},
    {"xmark", "window-close-symbolic"},
    {"wand.and.stars", "star-new-symbolic"},
    {"arrow.uturn.backward", "edit-undo-symbolic"},
    {"arrow.uturn.forward", "edit-redo-symbolic"},
    {"stop.circle.fill", "media-playback-stop-symbolic"},
    {"record.circle", "media-record-symbolic"},
    {"text.cursor", "insert-text-symbolic"},
    {"doc.on.doc", "edit-copy-symbolic"},
    {"text.quote", "format-justify-left-symbolic"},
    {"terminal.fill", "utilities-terminal-symbolic"},
}};

constexpr auto kFallbackTheme = "Adwaita";

void ensureFallbackTheme()
{
    static const bool done = [] {
        // Without a desktop session (a bare X server) Qt knows no theme at all.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
            QIcon::setThemeName(QLatin1String(kFallbackTheme));
        QIcon::setFallbackThemeName(QLatin1String(kFallbackTheme));
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace

QString SymbolIcons::iconName(const QString &symbol)
{
    for (const auto &[name, themeName] : kTable) {
        if (symbol == QLatin1String(name))
            return QString::fromLatin1(themeName);
    }
    return {};
}

QIcon SymbolIcons::icon(const QString &symbol)
{
    const QString name = iconName(symbol);
    if (name.isEmpty())
        return {};
    ensureFallbackTheme();
    return QIcon::fromTheme(name);
}

QStringList SymbolIcons::symbols()
{
    QStringList all;
    for (const auto &entry : kTable)
        all.append(QString::fromLatin1(entry.first));
    return all;
}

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
    const int pixels = static_cast<int>(std::ceil(side * dpr));
    QPixmap pixmap = m_icon.pixmap(QSize(pixels, pixels));
    if (pixmap.isNull())
        return;
    {
        QPainter tint(&pixmap);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pixmap.rect(), m_color);
    }
    const QRectF target((width() - side) / 2, (height() - side) / 2, side, side);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

} // namespace dixo
