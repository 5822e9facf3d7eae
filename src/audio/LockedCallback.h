#pragma once

#include <functional>
#include <mutex>

namespace dixo {

template<typename Signature>
class LockedCallback;

// A callback field that one thread may replace while another calls it: assignment waits for a
// running call to end, and a call never sees a half-replaced function.
template<typename R, typename... Args>
class LockedCallback<R(Args...)>
{
public:
    LockedCallback() = default;
    LockedCallback(const LockedCallback &) = delete;
    LockedCallback &operator=(const LockedCallback &) = delete;

    LockedCallback &operator=(std::function<R(Args...)> function)
    {
        std::lock_guard lock(m_mutex);
        m_function = std::move(function);
        return *this;
    }
    LockedCallback &operator=(std::nullptr_t)
    {
        std::lock_guard lock(m_mutex);
        m_function = nullptr;
        return *this;
    }

    explicit operator bool() const
    {
        std::lock_guard lock(m_mutex);
        return bool(m_function);
    }

    // Calls the function if one is set.
    void operator()(Args... args) const
    {
        std::lock_guard lock(m_mutex);
        if (m_function)
            m_function(std::forward<Args>(args)...);
    }

private:
    mutable std::mutex m_mutex;
    std::function<R(Args...)> m_function;
};

} // namespace dixo
