/*
 * Turns a list of levels into bars that glide to new heights and paints them from cached pictures.
 * New levels, set directly or announced by the source, raise a pending flag once bars and a clock
 * exist; the next tick runs step, which has takeOverLevels give each changed bar a new move and
 * then stores its height of the moment in `shown`. Painting reads just `shown`, so it does no
 * timing of its own. The cached pictures hold colours, active state, item height and pixel ratio,
 * so a change to one of these must empty the cache before the repaint.
 */
#include "panel/WaveformView.h"

#include "panel/PanelClock.h"
#include "panel/TranscriptionViewModel.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace dixo {

namespace {

// Ticks to take the levels over, and those that ease the bars to their new heights.
constexpr int kHoldMs = 120;

} // namespace

WaveformView::WaveformView(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // The gaps between the bars stay see-through.
    setOpaquePainting(false);
    setAcceptedMouseButtons(Qt::NoButton);
    setImplicitHeight(maxBarHeight);
}

WaveformView::~WaveformView() = default;

double WaveformView::targetHeight(double level)
{
    // Level 0.5 gives 28; level 0.05 would give 2.8 and is raised to 4, so silence still shows a
    // row of dots.
    return std::max(level * maxBarHeight, minBarHeight);
}

double WaveformView::Bar::heightAt(double now) const
{
    // The clamp holds the bar at `from` before the start and at `to` after the end. From 4 to 28,
    // 40 ms in: t is 0.5, the eased share 0.75, the height 22.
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
    // 120 ms outlasts the 80 ms ease, leaving 40 ms for the tick that takes the levels over and
    // starts it.
    m_clock->holdFor(kHoldMs);
}

void WaveformView::setSource(TranscriptionViewModel *source)
{
    if (source == m_source)
        return;
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (m_source) {
        connect(m_source, &TranscriptionViewModel::audioLevelsChanged, this, [this] {
            if (m_clock && !m_bars.empty()) {
                // Just a flag: however many signals arrive between two ticks, step fetches the
                // list once.
                m_sourcePending = true;
                m_clock->holdFor(kHoldMs);
            } else {
                setLevels(m_source->audioLevels());
            }
        });
        // Shows what the new source already holds, without waiting for its next signal.
        setLevels(m_source->audioLevels());
    }
    emit sourceChanged();
}

void WaveformView::setIsActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    forgetBarImages();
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
    forgetBarImages();
    emit colorsChanged();
    update();
}

void WaveformView::setTopColor(const QColor &color)
{
    if (color == m_topColor)
        return;
    m_topColor = color;
    forgetBarImages();
    emit colorsChanged();
    update();
}

void WaveformView::setIdleColor(const QColor &color)
{
    if (color == m_idleColor)
        return;
    m_idleColor = color;
    forgetBarImages();
    emit colorsChanged();
    update();
}

double WaveformView::barHeight(int index) const
{
    // 0 means no such bar, since an existing one is at least 4 high.
    if (index < 0 || index >= barCount())
        return 0;
    return m_bars[static_cast<size_t>(index)].shown;
}

void WaveformView::takeOverLevels(double now)
{
    m_levelsPending = false;
    const size_t count = static_cast<size_t>(m_levels.size());
    // Taken before the resize, which would hide which bars are new: going from 5 bars to 8 keeps
    // 5, and 5 to 7 start fresh.
    const size_t kept = std::min(count, m_bars.size());
    if (count != m_bars.size()) {
        m_bars.resize(count);
        // No gap follows the last bar: 10 bars take 10 × 6 - 2 = 58. Without the zero case an
        // empty graph would be -2 wide.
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
        // An ease already heading for this height runs on; restarting it would delay its end.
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
    if (m_sourcePending && m_source) {
        m_sourcePending = false;
        m_levels = m_source->audioLevels();
        emit levelsChanged();
        m_levelsPending = true;
    }
    if (m_levelsPending)
        takeOverLevels(now());
    if (!m_moving)
        return;
    const double t = now();
    bool changed = false;
    bool moving = false;
    for (Bar &bar : m_bars) {
        const double height = bar.heightAt(t);
        // Judged by time, not by height, so the first tick at or past the end still writes the
        // final height before the stepping stops.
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

void WaveformView::forgetBarImages()
{
    m_barImages.clear();
}

void WaveformView::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    // Width is left out: bars are 4 wide whatever the item's width.
    if (newGeometry.height() != oldGeometry.height())
        forgetBarImages();
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
}

// The reference lasts until the cache is next emptied, so paint draws each picture before asking
// for another.
const QImage &WaveformView::barImage(double barHeight, qreal pixelRatio)
{
    if (pixelRatio != m_barImagesRatio) {
        forgetBarImages();
        m_barImagesRatio = pixelRatio;
    }
    // A quarter of a pixel is closer than the eye can tell.
    const int key = static_cast<int>(std::lround(barHeight * 4));
    auto known = m_barImages.find(key);
    if (known != m_barImages.end())
        return known->second;
    // Levels from 0 to 1 need at most 209 keys (16 to 224), so just levels beyond that range can
    // get here.
    if (m_barImages.size() > 1024)
        forgetBarImages();

    // Drawn from the rounded key, so the picture doesn't depend on which height asked first: 22.1
    // gives key 88 and is drawn as 22.
    const double shown = key / 4.0;
    const double itemHeight = std::ceil(height());
    QImage image(QSize(static_cast<int>(std::ceil(barWidth * pixelRatio)), static_cast<int>(std::ceil(itemHeight * pixelRatio))),
                 QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so that the drawing below is in item units while the image has
    // device pixels.
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    const QRectF rect(0, height() / 2 - shown / 2, barWidth, shown);
    if (m_active) {
        // Teal at the bottom to cyan at the top of each bar.
        QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
        gradient.setColorAt(0, m_topColor);
        gradient.setColorAt(1, m_bottomColor);
        painter.setBrush(gradient);
    } else {
        painter.setBrush(m_idleColor);
    }
    const double radius = std::min(barWidth, shown) / 2;
    painter.drawRoundedRect(rect, radius, radius);
    // The painter must let go of the image before it is moved into the cache.
    painter.end();
    return m_barImages.emplace(key, std::move(image)).first->second;
}

void WaveformView::paint(QPainter *painter)
{
    ++m_paintCount;
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    double x = 0;
    for (const Bar &bar : m_bars) {
        // At y 0, because the picture is as tall as the item and already centres its bar.
        painter->drawImage(QPointF(x, 0), barImage(bar.shown, ratio));
        x += barWidth + barSpacing;
    }
}

} // namespace dixo
