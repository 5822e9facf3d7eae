#pragma once

#include "platform/SecureStore.h"

#include <QHash>
#include <QMutex>
#include <QStringList>

namespace dixo::test {

// A secure store in memory that records every call and can be told to fail.
class FakeSecureStore final : public SecureStore
{
public:
    std::optional<QString> read(const QString &name) override;
    bool write(const QString &name, const QString &value) override;
    bool remove(const QString &name) override;

    QHash<QString, QString> values() const;
    QStringList calls() const;   // "read:NAME", "write:NAME", "remove:NAME"

    bool failWrites = false;
    bool failRemoves = false;
    bool unreachable = false;          // reads see nothing, writes fail
    bool corruptWrites = false;        // writes claim success but store something else

private:
    mutable QMutex m_mutex;
    QHash<QString, QString> m_values;
    QStringList m_calls;
};

} // namespace dixo::test
