#pragma once

#include <QString>

#include <optional>

namespace dixo {

// The user's secure credential store: named secrets, each a UTF-8 string.
// Every call is synchronous and bounded in time.
class SecureStore
{
public:
    virtual ~SecureStore() = default;

    // The stored value, or none when nothing is stored under the name or the store is unreachable.
    virtual std::optional<QString> read(const QString &name) = 0;
    // Stores the value, replacing any earlier one. True only when it is kept in the
    // credential store itself; a store that falls back to memory for this run still keeps
    // the value readable but answers false, so callers never drop the only durable copy.
    virtual bool write(const QString &name, const QString &value) = 0;
    // True when nothing is stored under the name afterwards.
    virtual bool remove(const QString &name) = 0;

    // What the last call found out, so a failure can be told in words: `locked` when an item
    // sits in a locked collection (neither readable nor removable until the user unlocks
    // it), `unreachable` when no credential store answered.
    enum class Condition { ok, locked, unreachable };
    virtual Condition condition() const { return Condition::ok; }

    // Another process has just used the store (a sign-in from the command line): a store
    // that stopped asking after a time-out asks again at the next call.
    virtual void forgetFailures() {}
};

// The process-wide store: the desktop's Secret Service, or memory for this run when
// there is none.
SecureStore &systemSecureStore();

} // namespace dixo
