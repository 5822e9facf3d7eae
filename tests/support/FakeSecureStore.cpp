/*
 * Keeps named secrets in a hash and logs the calls to read, write and remove. One mutex guards
 * both the hash and the log, and values and calls return copies, so a test can look while another
 * thread works; the failure switches are read under the lock but set without it.
 */
#include "support/FakeSecureStore.h"

namespace dixo::test {

std::optional<QString> FakeSecureStore::read(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    m_calls << QStringLiteral("read:") + name;
    // The call is already logged here, so failed attempts show up too.
    if (unreachable)
        return std::nullopt;
    const auto it = m_values.constFind(name);
    return it == m_values.constEnd() ? std::nullopt : std::optional(*it);
}

bool FakeSecureStore::write(const QString &name, const QString &value)
{
    QMutexLocker lock(&m_mutex);
    m_calls << QStringLiteral("write:") + name;
    if (unreachable || failWrites)
        return false;
    // With corruptWrites, "abc" is stored as "abc~" and only reading it back reveals that.
    m_values.insert(name, corruptWrites ? value + QStringLiteral("~") : value);
    return true;
}

bool FakeSecureStore::remove(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    m_calls << QStringLiteral("remove:") + name;
    if (unreachable || failRemoves)
        return false;
    // Removing an absent name also succeeds.
    m_values.remove(name);
    return true;
}

QHash<QString, QString> FakeSecureStore::values() const
{
    QMutexLocker lock(&m_mutex);
    return m_values;
}

QStringList FakeSecureStore::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

} // namespace dixo::test
