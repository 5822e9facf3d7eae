#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

namespace dixo {

// The one clock of the panel's endless and short animations (recording dot, waveform, glow,
// progress, sparkles, scrolling). It ticks at most 30 times a second and only while some
// element holds it, so a panel where nothing moves draws nothing and wakes nobody.
class PanelClock : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Milliseconds since 1970, advanced on every tick.
    Q_PROPERTY(double now READ now NOTIFY ticked)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)

public:
    static constexpr int tickInterval = 34; // ms: never more than 30 ticks a second

    explicit PanelClock(QObject *parent = nullptr);

    double now() const { return m_now; }
    bool isRunning() const { return m_timer.isActive(); }

    // `holder` keeps the clock running until it lets go or is destroyed.
    Q_INVOKABLE void hold(QObject *holder, bool held);
    // Keeps the clock running for the next `ms` milliseconds (a short transition).
    Q_INVOKABLE void holdFor(int ms);

    // Where the time comes from; tests give one of their own.
    void setTimeSource(std::function<double()> source);
    // One tick now, as the timer would make it.
    void tick();

signals:
    void ticked();
    void runningChanged();

private:
    void update();
    double readTime() const;

    QTimer m_timer;
    std::function<double()> m_timeSource;
    double m_now = 0;
    double m_heldUntil = 0;
    std::vector<QPointer<QObject>> m_holders;
};

// A declared need of the panel clock: ClockDemand { active: isRecording }.
class ClockDemand : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(dixo::PanelClock *clock READ clock WRITE setClock NOTIFY clockChanged)
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)

public:
    explicit ClockDemand(QObject *parent = nullptr) : QObject(parent) {}
    ~ClockDemand() override;

    PanelClock *clock() const { return m_clock; }
    void setClock(PanelClock *clock);
    bool isActive() const { return m_active; }
    void setActive(bool active);

signals:
    void clockChanged();
    void activeChanged();

private:
    QPointer<PanelClock> m_clock;
    bool m_active = false;
};

} // namespace dixo
