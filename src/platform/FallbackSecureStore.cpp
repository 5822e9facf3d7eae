/*
 * Reads try memory before the backend, so a value the backend refused hides an older one still
 * stored there. The next write the backend accepts drops the memory copy, and reads go to the
 * backend again.
 */
#include "platform/FallbackSecureStore.h"

#include "common/DiagnosticLog.h"

namespace dixo {

namespace {

// The store holds the account's items, so its line belongs to the account's log.
const LogChannel storeLog{QStringLiteral("AuthService")};

} // namespace

FallbackSecureStore::FallbackSecureStore(SecureStore &backend) : m_backend(backend) {}

std::optional<QString> FallbackSecureStore::read(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_memory.constFind(name);
    if (it != m_memory.constEnd())
        return *it;
    return m_backend.read(name);
}

bool FallbackSecureStore::write(const QString &name, const QString &value)
{
    QMutexLocker lock(&m_mutex);
    if (m_backend.write(name, value)) {
        m_memory.remove(name);
        return true;
    }
    m_memory.insert(name, value);
    if (!m_announced) {
        m_announced = true;
        storeLog(QStringLiteral("Secure store unavailable, keeping secrets in memory for this run only"));
    }
    return false;
}

bool FallbackSecureStore::remove(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    m_memory.remove(name);
    // The answer is the backend's alone: the memory copy is gone even when this returns false.
    return m_backend.remove(name);
}

} // namespace dixo
