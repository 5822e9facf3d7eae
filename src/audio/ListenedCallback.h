#pragma once

#include <atomic>
#include <functional>

namespace dixo {

template<typename Signature>
class ListenedCallback;

// A callback field set and called on one thread, whose presence another thread may ask about
// without a lock: the capture thread skips the work of an event nobody listens to.
template<typename R, typename... Args>
class ListenedCallback<R(Args...)>
{
public:
    ListenedCallback() = default;
    ListenedCallback(const ListenedCallback &) = delete;
    ListenedCallback &operator=(const ListenedCallback &) = delete;

    ListenedCallback &operator=(std::function<R(Args...)> function)
    {
        m_function = std::move(function);
        m_listened.store(bool(m_function), std::memory_order_relaxed);
        return *this;
    }
    ListenedCallback &operator=(std::nullptr_t)
    {
        m_function = nullptr;
        m_listened.store(false, std::memory_order_relaxed);
        return *this;
    }

    explicit operator bool() const { return bool(m_function); }
    // Safe from any thread.
    bool isListened() const { return m_listened.load(std::memory_order_relaxed); }

    void operator()(Args... args) const
    {
        if (m_function)
            m_function(std::forward<Args>(args)...);
    }

private:
    std::function<R(Args...)> m_function;
    std::atomic<bool> m_listened = false;
};

} // namespace dixo
