#include "panel/WaveformView.h"

#include "panel/PanelClock.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace dixo {

namespace {

// Ticks to take the levels over, and those that ease the bars to their new heights.
constexpr int kHoldMs = 120;

} // namespace

WaveformView::WaveformView(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setOpaquePainting(false);
    setAcceptedMouseButtons(Qt::NoButton);
    setImplicitHeight(maxBarHeight);
}

WaveformView::~WaveformView() = default;

double WaveformView::targetHeight(double level)
{
    return std::max(level * maxBarHeight, minBarHeight);
}

double WaveformView::Bar::heightAt(double now) const
{
    const double t = std::clamp((now - at) / easeMs, 0.0, 1.0);
    return from + (to - from) * (1 - (1 - t) * (1 - t)); // ease-out
}

double WaveformView::now() const
{
    return m_clock ? m_clock->now() : 0;
}

void WaveformView::setLevels(const QList<double> &levels)
{
    m_levels = levels;
    emit levelsChanged();
    // The first levels, and any without a clock, are shown at once; later ones on a tick.
    if (!m_clock || m_bars.empty()) {
        takeOverLevels(now());
        step();
        return;
    }
    m_levelsPending = true;
    m_clock->holdFor(kHoldMs);
}

void WaveformView::setIsActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    emit isActiveChanged();
    update();
}

void WaveformView::setClock(PanelClock *clock)
{
    if (clock == m_clock)
        return;
    if (m_clock)
        disconnect(m_clock, nullptr, this, nullptr);
    m_clock = clock;
    if (m_clock)
        connect(m_clock, &PanelClock::ticked, this, &WaveformView::step);
    emit clockChanged();
}

void WaveformView::setBottomColor(const QColor &color)
{
    if (color == m_bottomColor)
        return;
    m_bottomColor = color;
    emit colorsChanged();
    update();
}

void WaveformView::setTopColor(const QColor &color)
{
    if (color == m_topColor)
        return;
    m_topColor = color;
    emit colorsChanged();
    update();
}

void WaveformView::setIdleColor(const QColor &color)
{
    if (color == m_idleColor)
        return;
    m_idleColor = color;
    emit colorsChanged();
    update();
}

double WaveformView::barHeight(int index) const
{
    if (index < 0 || index >= barCount())
        return 0;
    return m_bars[static_cast<size_t>(index)].shown;
}

void WaveformView::takeOverLevels(double now)
{
    m_levelsPending = false;
    const size_t count = static_cast<size_t>(m_levels.size());
    const size_t kept = std::min(count, m_bars.size());
    if (count != m_bars.size()) {
        m_bars.resize(count);
        setImplicitWidth(count > 0 ? double(count) * (barWidth + barSpacing) - barSpacing : 0);
        emit barCountChanged();
        update();
    }
    for (size_t i = 0; i < count; ++i) {
        Bar &bar = m_bars[i];
        const double target = targetHeight(m_levels.at(static_cast<qsizetype>(i)));
        if (i >= kept) {
            // A new bar appears at its height.
            bar = Bar{target, target, now, target};
            m_moving = true;
            continue;
        }
        if (target == bar.to)
            continue;
        // Bars keep their identity (their position); one whose level changed eases from
        // where it is on screen.
        bar.from = bar.heightAt(now);
        bar.to = target;
        bar.at = now;
        m_moving = true;
    }
}

void WaveformView::step()
{
    if (m_levelsPending)
        takeOverLevels(now());
    if (!m_moving)
        return;
    const double t = now();
    bool changed = false;
    bool moving = false;
    for (Bar &bar : m_bars) {
        const double height = bar.heightAt(t);
        moving = moving || t < bar.at + easeMs;
        if (height != bar.shown) {
            bar.shown = height;
            changed = true;
        }
    }
    m_moving = moving;
    if (changed)
        update();
}

void WaveformView::paint(QPainter *painter)
{
    ++m_paintCount;
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    if (!m_active)
        painter->setBrush(m_idleColor);
    const double middle = height() / 2;
    double x = 0;
    for (const Bar &bar : m_bars) {
        const QRectF rect(x, middle - bar.shown / 2, barWidth, bar.shown);
        if (m_active) {
            // Teal at the bottom to cyan at the top of each bar.
            QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
            gradient.setColorAt(0, m_topColor);
            gradient.setColorAt(1, m_bottomColor);
            painter->setBrush(gradient);
        }
        const double radius = std::min(barWidth, bar.shown) / 2;
        painter->drawRoundedRect(rect, radius, radius);
        x += barWidth + barSpacing;
    }
}

} // namespace dixo
