/*
 * A value type for the session's current state: the static functions build it, is() tests the kind
 * alone, and toString() renders it for logs.
 */
#pragma once

#include <QString>

namespace dixo {

// The controller's session state; `error` carries the Spanish message the menu shows.
struct DictationState
{
    enum class Kind { idle, recording, ready, injecting, error };

    Kind kind = Kind::idle;
    // Empty in the states the factories build, except for error().
    QString message;

    static DictationState idle() { return {Kind::idle, {}}; }
    static DictationState recording() { return {Kind::recording, {}}; }
    static DictationState ready() { return {Kind::ready, {}}; }
    static DictationState injecting() { return {Kind::injecting, {}}; }
    static DictationState error(QString message) { return {Kind::error, std::move(message)}; }

    bool is(Kind other) const { return kind == other; }

    // As log lines write it: the case name, or error("message").
    QString toString() const
    {
        // No default case, so a compiler can warn when a new Kind is not handled; the return after
        // the switch covers values outside the enum.
        switch (kind) {
        case Kind::idle:
            return QStringLiteral("idle");
        case Kind::recording:
            return QStringLiteral("recording");
        case Kind::ready:
            return QStringLiteral("ready");
        case Kind::injecting:
            return QStringLiteral("injecting");
        case Kind::error:
            return QStringLiteral("error(\"") + message + QStringLiteral("\")");
        }
        return {};
    }

    // Compares the message too, so two errors with different messages are different states.
    friend bool operator==(const DictationState &, const DictationState &) = default;
};

} // namespace dixo
