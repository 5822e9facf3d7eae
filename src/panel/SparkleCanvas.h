#pragma once

#include <QDateTime>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

namespace dixo {

// The twinkling sparkles of the reveal, drawn procedurally in one item from the clock alone.
// It redraws when its clock ticks (the panel ticks it at most 30 times a second, only while
// the sparkles are shown) and takes no clicks.
class SparkleCanvas : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    // Milliseconds since 1970; every change is a frame.
    Q_PROPERTY(double clock READ clock WRITE setClock NOTIFY clockChanged)
    // When false the sparkles stand still at `time`, whatever the clock says; for pictures
    // that must not depend on the moment they were taken.
    Q_PROPERTY(bool live READ isLive WRITE setLive NOTIFY liveChanged)
    Q_PROPERTY(double time READ time WRITE setTime NOTIFY timeChanged)

public:
    static constexpr int sparkleCount = 25;

    struct Sparkle
    {
        QPointF center;
        double opacity = 0; // 0 to 0.6
        double arm = 0;     // half the length of each stroke, 0 to 3
    };

    explicit SparkleCanvas(QQuickItem *parent = nullptr);

    // Sparkle i at t seconds since 1 January 2001 00:00 UTC on a canvas of the given size.
    static Sparkle sparkleAt(int i, double t, QSizeF canvas);
    static double secondsSinceReferenceDate(const QDateTime &moment);

    double clock() const { return m_clock; }
    void setClock(double msSinceEpoch);
    bool isLive() const { return m_live; }
    void setLive(bool live);
    // The moment drawn, in seconds since the reference date.
    double time() const;
    void setTime(double seconds);

    void paint(QPainter *painter) override;

signals:
    void clockChanged();
    void liveChanged();
    void timeChanged();

private:
    double m_clock = 0;
    bool m_live = true;
    double m_time = 0;
};

} // namespace dixo
