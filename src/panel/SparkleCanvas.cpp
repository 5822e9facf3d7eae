/*
 * Draws twinkling crosses with white dots, each computed from its index and the time alone, so the
 * same moment and size give the same sparkles. paint() asks time() for the moment: the clock's
 * while live, the fixed one otherwise. setClock() and setTime() store their value in either mode
 * but request a repaint only when it is the one being drawn.
 */
#include "panel/SparkleCanvas.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>

#include <cmath>

namespace dixo {

SparkleCanvas::SparkleCanvas(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setOpaquePainting(false);
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

SparkleCanvas::Sparkle SparkleCanvas::sparkleAt(int i, double t, QSizeF canvas)
{
    const double k = i;
    Sparkle s;
    // The factor 0.45 keeps centres between 5% and 95% of each side. For i = 0 and t = 0 on a 200
    // by 100 canvas, the centre is (100, 95), the opacity 0.3 and the arm 1.5.
    s.center = QPointF((std::sin(0.7 * t + 2.5 * k) * 0.45 + 0.5) * canvas.width(),
                       (std::cos(0.5 * t + 1.9 * k) * 0.45 + 0.5) * canvas.height());
    s.opacity = (std::sin(2.5 * t + 3.7 * k) * 0.5 + 0.5) * 0.6;
    s.arm = std::sin(1.5 * t + 2.1 * k) * 1.5 + 1.5;
    return s;
}

double SparkleCanvas::secondsSinceReferenceDate(const QDateTime &moment)
{
    // Fixed in UTC, so the local time zone does not shift the result; one day after the reference
    // gives 86400, and earlier moments are negative.
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return static_cast<double>(reference.msecsTo(moment)) / 1000.0;
}

void SparkleCanvas::setClock(double msSinceEpoch)
{
    if (msSinceEpoch == m_clock)
        return;
    m_clock = msSinceEpoch;
    emit clockChanged();
    if (m_live)
        update();
}

void SparkleCanvas::setLive(bool live)
{
    if (live == m_live)
        return;
    m_live = live;
    emit liveChanged();
    update();
}

double SparkleCanvas::time() const
{
    if (!m_live)
        return m_time;
    // A clock still at 0 has not been set, so the system time stands in for it.
    const QDateTime now = m_clock > 0 ? QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(m_clock), QTimeZone::utc())
                                      : QDateTime::currentDateTimeUtc();
    return secondsSinceReferenceDate(now);
}

void SparkleCanvas::setTime(double seconds)
{
    if (seconds == m_time)
        return;
    m_time = seconds;
    emit timeChanged();
    if (!m_live)
        update();
}

void SparkleCanvas::paint(QPainter *painter)
{
    const double t = time();
    const QSizeF canvas(width(), height());
    static const QColor gold = QColor::fromRgbF(1.0f, 0.85f, 0.3f, 1.0f);
    QPen pen(gold, 0.8);
    pen.setCapStyle(Qt::FlatCap);
    painter->setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < sparkleCount; ++i) {
        const Sparkle s = sparkleAt(i, t, canvas);
        const double x = s.center.x();
        const double y = s.center.y();
        // Replaces the previous sparkle's opacity and applies to both the cross and its dot.
        painter->setOpacity(s.opacity);
        QPainterPath cross;
        cross.moveTo(x, y - s.arm);
        cross.lineTo(x, y + s.arm);
        cross.moveTo(x - s.arm, y);
        cross.lineTo(x + s.arm, y);
        painter->strokePath(cross, pen);
        QPainterPath dot;
        dot.setFillRule(Qt::WindingFill);
        dot.addEllipse(QRectF(x - 0.8, y - 0.8, 1.6, 1.6));
        painter->fillPath(dot, Qt::white);
    }
}

} // namespace dixo
