#pragma once

#include "common/Error.h"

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

    template <typename E>
    bool threw() const { return errorType && *errorType == typeid(E); }
};

// Runs the task to its end in a nested event loop (tests only).
template <typename T>
Outcome<T> run(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value = QCoro::waitFor(std::move(task));
    } catch (const Error &error) {
        outcome.error = error.description();
        outcome.errorType = &typeid(error);
    }
    return outcome;
}

inline Outcome<bool> runVoid(QCoro::Task<void> task)
{
    Outcome<bool> outcome;
    try {
        QCoro::waitFor(std::move(task));
        outcome.value = true;
    } catch (const Error &error) {
        outcome.error = error.description();
        outcome.errorType = &typeid(error);
    }
    return outcome;
}

} // namespace dixo::test
