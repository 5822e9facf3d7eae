/*
 * Runs delayed steps in two ways. The main-loop scheduler gives each step a single-shot child
 * timer, so its children serve as the queue; the manual one keeps a sorted map that advance()
 * works through.
 */
#include "panel/StepScheduler.h"

#include <QTimer>

namespace dixo {

void MainLoopScheduler::schedule(std::chrono::milliseconds delay, std::function<void()> step)
{
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [timer, step = std::move(step)] {
        // Deferred, because the timer is still emitting its signal while the step runs.
        timer->deleteLater();
        step();
    });
    timer->start(delay);
}

void MainLoopScheduler::cancelAll()
{
    const auto timers = findChildren<QTimer *>(Qt::FindDirectChildrenOnly);
    for (QTimer *timer : timers) {
        timer->stop();
        timer->deleteLater();
    }
}

int MainLoopScheduler::pendingCount() const
{
    int count = 0;
    const auto timers = findChildren<QTimer *>(Qt::FindDirectChildrenOnly);
    // Fired or cancelled timers remain children until their deferred deletion, so only active ones
    // count.
    for (const QTimer *timer : timers)
        count += timer->isActive() ? 1 : 0;
    return count;
}

void ManualScheduler::schedule(std::chrono::milliseconds delay, std::function<void()> step)
{
    m_steps.emplace(std::pair{m_now + delay, m_sequence++}, std::move(step));
}

void ManualScheduler::advance(std::chrono::milliseconds by)
{
    const auto target = m_now + by;
    while (!m_steps.empty() && m_steps.begin()->first.first <= target) {
        auto node = m_steps.extract(m_steps.begin());
        // Set to the step's due time, so in advance(100ms) a step due at 30 that schedules another
        // 50 later sees it run at 80, within the same call.
        m_now = node.key().first;
        // A step may schedule or cancel others; it runs after it left the queue.
        node.mapped()();
    }
    m_now = target;
}

} // namespace dixo
