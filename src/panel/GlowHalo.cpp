/*
 * Paints a soft glow around a rectangle, as an image computed on the CPU and kept until a property
 * changes. Setters that see a new value pass through one function, which drops the image, emits
 * the signals, updates the implicit size and asks for a repaint. The next paint then renders the
 * image again.
 */
#include "panel/GlowHalo.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace dixo {

namespace {

// Rises smoothly from 0 at x = 0 to 1 at x = edge: x = 0.1 with edge 0.4 gives t = 0.25 and a
// result of about 0.16. An edge of zero would divide by zero, so it becomes a hard step.
double smoothStep(double edge, double x)
{
    if (edge <= 0)
        return x > 0 ? 1.0 : 0.0;
    const double t = std::clamp(x / edge, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

} // namespace

GlowHalo::GlowHalo(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setOpaquePainting(false);
    setAcceptedMouseButtons(Qt::NoButton);
}

// The setter passes its own notify signal. Implicit size follows the clamped corner radius, so it
// is worked out anew whichever property changed.
void GlowHalo::changed(void (GlowHalo::*signal)())
{
    m_image = QImage();
    emit(this->*signal)();
    emit shapeChanged();
    setImplicitSize(m_shapeWidth + 2 * margin(), m_shapeHeight + 2 * margin());
    update();
}

void GlowHalo::setGlowRadius(double radius)
{
    if (radius == m_glowRadius)
        return;
    m_glowRadius = radius;
    changed(&GlowHalo::glowRadiusChanged);
}

void GlowHalo::setCornerRadius(double radius)
{
    if (radius == m_cornerRadius)
        return;
    m_cornerRadius = radius;
    changed(&GlowHalo::cornerRadiusChanged);
}

void GlowHalo::setShapeWidth(double width)
{
    if (width == m_shapeWidth)
        return;
    m_shapeWidth = width;
    changed(&GlowHalo::shapeWidthChanged);
}

void GlowHalo::setShapeHeight(double height)
{
    if (height == m_shapeHeight)
        return;
    m_shapeHeight = height;
    changed(&GlowHalo::shapeHeightChanged);
}

void GlowHalo::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    changed(&GlowHalo::colorChanged);
}

double GlowHalo::clampedCornerRadius() const
{
    // A 200 × 40 shape with glow 10 allows 20 + 10 = 30, so a corner radius of 50 counts as 30 and
    // the margin is 40. The inner max keeps the upper bound from falling below the lower one,
    // which std::clamp forbids.
    const double largest = std::min(m_shapeWidth, m_shapeHeight) / 2 + m_glowRadius;
    return std::clamp(m_cornerRadius, 0.0, std::max(0.0, largest));
}

double GlowHalo::margin() const
{
    return m_glowRadius + clampedCornerRadius();
}

QImage GlowHalo::render(QSizeF shape, double glowRadius, double cornerRadius, const QColor &color)
{
    const double margin = glowRadius + cornerRadius;
    const int width = std::max(1, static_cast<int>(std::lround(shape.width() + 2 * margin)));
    const int height = std::max(1, static_cast<int>(std::lround(shape.height() + 2 * margin)));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);

    // The halo fades in over glowRadius + 2 × cornerRadius from each edge of its extent;
    // the two directions multiply, and the strength is the square of that product.
    const double ramp = glowRadius + 2 * cornerRadius;
    // The horizontal factor is the same in every row, so it is computed once per column.
    std::vector<double> across(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        const double u = (x + 0.5) / width;
        // Distance to the nearer side as a fraction of the width, measured at the pixel's centre.
        // With width 280 and ramp 70 the edge is 0.25, and 35 pixels in gives 0.5.
        across[static_cast<size_t>(x)] = smoothStep(ramp / width, 0.5 - std::abs(0.5 - u));
    }
    const double red = color.redF(), green = color.greenF(), blue = color.blueF(), alpha = color.alphaF();
    for (int y = 0; y < height; ++y) {
        const double v = (y + 0.5) / height;
        const double down = smoothStep(ramp / height, 0.5 - std::abs(0.5 - v));
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double strength = across[static_cast<size_t>(x)] * down;
            const double a = alpha * strength * strength;
            // The format wants premultiplied colour, so each channel is scaled by a, and 1.0
            // yields the alpha itself: a = 0.5 turns full red into 128 with alpha 128.
            const auto channel = [a](double c) { return static_cast<int>(std::lround(std::clamp(c * a, 0.0, 1.0) * 255)); };
            line[x] = qRgba(channel(red), channel(green), channel(blue), channel(1.0));
        }
    }
    return image;
}

void GlowHalo::paint(QPainter *painter)
{
    if (m_shapeWidth <= 0 || m_shapeHeight <= 0)
        return;
    if (m_image.isNull())
        m_image = render(QSizeF(m_shapeWidth, m_shapeHeight), m_glowRadius, clampedCornerRadius(), m_color);
    // Stretched to the item's actual size, which can differ from the implicit size the image was
    // rendered for.
    painter->drawImage(QRectF(0, 0, width(), height()), m_image);
}

} // namespace dixo
