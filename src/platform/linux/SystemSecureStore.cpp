#include "platform/SecureStore.h"

#include <QHash>
#include <QMutex>

namespace dixo {

namespace {

// Placeholder until the Secret Service back end lands: memory only, never disk.
class MemoryStore final : public SecureStore
{
public:
    std::optional<QString> read(const QString &name) override
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_values.constFind(name);
        return it == m_values.constEnd() ? std::nullopt : std::optional(*it);
    }
    bool write(const QString &name, const QString &value) override
    {
        QMutexLocker lock(&m_mutex);
        m_values.insert(name, value);
        return true;
    }
    bool remove(const QString &name) override
    {
        QMutexLocker lock(&m_mutex);
        m_values.remove(name);
        return true;
    }

private:
    QMutex m_mutex;
    QHash<QString, QString> m_values;
};

} // namespace

SecureStore &systemSecureStore()
{
    static MemoryStore store;
    return store;
}

} // namespace dixo
