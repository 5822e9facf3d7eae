#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace dixo {

// Runs delayed steps of the panel's animations on the main thread. The view model owns the
// steps it schedules and drops them all when what they belong to is over.
class StepScheduler
{
public:
    virtual ~StepScheduler() = default;

    virtual void schedule(std::chrono::milliseconds delay, std::function<void()> step) = 0;
    // Forgets every pending step; none of them runs afterwards.
    virtual void cancelAll() = 0;
    virtual int pendingCount() const = 0;
};

// Main-loop timers; a cancelled or destroyed scheduler leaves no timer behind.
class MainLoopScheduler final : public QObject, public StepScheduler
{
    Q_OBJECT
public:
    explicit MainLoopScheduler(QObject *parent = nullptr) : QObject(parent) {}

    void schedule(std::chrono::milliseconds delay, std::function<void()> step) override;
    void cancelAll() override;
    int pendingCount() const override;
};

// A scheduler driven by hand: time only moves in advance(). For tests and for rendering a
// reveal at a chosen moment.
class ManualScheduler final : public StepScheduler
{
public:
    void schedule(std::chrono::milliseconds delay, std::function<void()> step) override;
    void cancelAll() override { m_steps.clear(); }
    int pendingCount() const override { return static_cast<int>(m_steps.size()); }

    // Moves the clock forward, running every step that falls due, in due order.
    void advance(std::chrono::milliseconds by);
    std::chrono::milliseconds now() const { return m_now; }

private:
    std::chrono::milliseconds m_now{0};
    quint64 m_sequence = 0;
    // Keyed by (due time, insertion order) so equal due times run first-scheduled first.
    std::map<std::pair<std::chrono::milliseconds, quint64>, std::function<void()>> m_steps;
};

} // namespace dixo
