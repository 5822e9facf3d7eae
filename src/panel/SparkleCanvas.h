#pragma once

#include <QBasicTimer>
#include <QDateTime>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

namespace dixo {

// The twinkling sparkles of the reveal, drawn procedurally in one item from the clock alone,
// at most 30 times a second, only while the item is on screen. It takes no clicks.
class SparkleCanvas : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    // When false the sparkles stand still at `time`; for pictures that must not depend on
    // the moment they were taken.
    Q_PROPERTY(bool live READ isLive WRITE setLive NOTIFY liveChanged)
    Q_PROPERTY(double time READ time WRITE setTime NOTIFY timeChanged)
    // Whether frames are being asked for; for checking that nothing runs once hidden.
    Q_PROPERTY(bool frameTimerRunning READ frameTimerRunning)

public:
    static constexpr int sparkleCount = 25;
    static constexpr int frameIntervalMs = 34; // just under 30 frames a second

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

    bool isLive() const { return m_live; }
    void setLive(bool live);
    // The time drawn: the clock when live, the set value otherwise.
    double time() const;
    void setTime(double seconds);
    bool frameTimerRunning() const { return m_timer.isActive(); }

    void paint(QPainter *painter) override;

signals:
    void liveChanged();
    void timeChanged();

protected:
    void timerEvent(QTimerEvent *event) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void updateTimer(const QQuickWindow *shownIn);

    QBasicTimer m_timer;
    bool m_live = true;
    double m_time = 0;
};

} // namespace dixo
