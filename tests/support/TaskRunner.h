/*
 * Lets a test wait for a coroutine as if it were an ordinary call. run() and runVoid() wrap the
 * task in a second coroutine that stores its value or its Error in an Outcome, and turn a nested
 * event loop until that wrapper is done.
 */
#pragma once

#include "common/Error.h"

#include <QEventLoop>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <typeinfo>

namespace dixo::test {

// The end of an asynchronous operation: its value, or the error it threw.
template <typename T>
struct Outcome
{
    std::optional<T> value;
    std::optional<QString> error;       // description()
    const std::type_info *errorType = nullptr;

    // Compares for the same type, so a recorded class derived from E does not match E.
    template <typename E>
    bool threw() const { return errorType && *errorType == typeid(E); }
};

namespace detail {

template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, Outcome<T> &outcome, bool &done, QEventLoop &loop)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome.value = co_await std::move(task);
        }
    } catch (const Error &error) {
        outcome.error = error.description();
        outcome.errorType = &typeid(error);
    }
    done = true;
    loop.quit();
}

} // namespace detail

// Runs the task to its end in a nested event loop (tests only).
template <typename T>
Outcome<T> run(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    bool done = false;
    QEventLoop loop;
    auto settled = detail::settle(std::move(task), outcome, done, loop);
    // A task that never suspends is already done here. Its quit() came before exec() and had no
    // effect, so entering the loop would wait for good.
    if (!done)
        loop.exec();
    return outcome;
}

// Stands for void, which std::optional cannot hold: a filled value means a normal end.
struct Done
{
};

inline Outcome<Done> runVoid(QCoro::Task<void> task)
{
    Outcome<Done> outcome;
    bool done = false;
    QEventLoop loop;
    // The captures live in this lambda object and are used after a suspension, so it must outlive
    // the loop.
    auto settle = [&](QCoro::Task<void> inner) -> QCoro::Task<void> {
        try {
            co_await std::move(inner);
            outcome.value = Done{};
        } catch (const Error &error) {
            outcome.error = error.description();
            outcome.errorType = &typeid(error);
        }
        done = true;
        loop.quit();
    };
    auto settled = settle(std::move(task));
    if (!done)
        loop.exec();
    return outcome;
}

} // namespace dixo::test
