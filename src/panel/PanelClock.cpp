#include "panel/PanelClock.h"

#include <QDateTime>

#include <algorithm>

namespace dixo {

PanelClock::PanelClock(QObject *parent) : QObject(parent)
{
    // Precise: a coarse timer may fire early and so tick faster than 30 a second.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(tickInterval);
    connect(&m_timer, &QTimer::timeout, this, &PanelClock::tick);
    m_now = readTime();
}

double PanelClock::readTime() const
{
    return m_timeSource ? m_timeSource() : static_cast<double>(QDateTime::currentMSecsSinceEpoch());
}

void PanelClock::setTimeSource(std::function<double()> source)
{
    m_timeSource = std::move(source);
    m_now = readTime();
    emit ticked();
}

void PanelClock::hold(QObject *holder, bool held)
{
    if (!holder)
        return;
    std::erase_if(m_holders, [holder](const QPointer<QObject> &h) { return h.isNull() || h == holder; });
    if (held) {
        m_holders.emplace_back(holder);
        connect(holder, &QObject::destroyed, this, &PanelClock::update, Qt::UniqueConnection);
    }
    update();
}

void PanelClock::holdFor(int ms)
{
    // Counted from the time now, not from the last tick, which may be long ago.
    m_heldUntil = std::max(m_heldUntil, readTime() + ms);
    update();
}

void PanelClock::tick()
{
    m_now = readTime();
    emit ticked();
    update();
}

void PanelClock::update()
{
    std::erase_if(m_holders, [](const QPointer<QObject> &h) { return h.isNull(); });
    // One more tick after a timed hold ends, so the transition lands on its final value.
    const bool needed = !m_holders.empty() || m_now <= m_heldUntil;
    if (needed == m_timer.isActive())
        return;
    if (needed) {
        // The first frame of a new motion must not start from a stale time.
        m_now = readTime();
        emit ticked();
        m_timer.start();
    } else {
        m_timer.stop();
    }
    emit runningChanged();
}

ClockDemand::~ClockDemand()
{
    if (m_clock && m_active)
        m_clock->hold(this, false);
}

void ClockDemand::setClock(PanelClock *clock)
{
    if (clock == m_clock)
        return;
    if (m_clock && m_active)
        m_clock->hold(this, false);
    m_clock = clock;
    if (m_clock && m_active)
        m_clock->hold(this, true);
    emit clockChanged();
}

void ClockDemand::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (m_clock)
        m_clock->hold(this, active);
    emit activeChanged();
}

} // namespace dixo
