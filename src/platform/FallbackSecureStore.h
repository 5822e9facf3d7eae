#pragma once

#include "platform/SecureStore.h"

#include <QHash>
#include <QMutex>

namespace dixo {

// Puts a memory copy in front of a credential store that may be missing or may refuse a
// write. A value the backend did not take is kept in memory for this run only (never on
// disk) and `write` answers false; reads see that copy first. One log line says when the
// fallback is first used; the secret itself is never logged.
class FallbackSecureStore final : public SecureStore
{
public:
    explicit FallbackSecureStore(SecureStore &backend);

    std::optional<QString> read(const QString &name) override;
    bool write(const QString &name, const QString &value) override;
    bool remove(const QString &name) override;
    Condition condition() const override { return m_backend.condition(); }
    void forgetFailures() override { m_backend.forgetFailures(); }

private:
    // One lock over the backend call too, so a read never sees a write half-applied.
    QMutex m_mutex;
    SecureStore &m_backend;
    QHash<QString, QString> m_memory;
    bool m_announced = false;
};

} // namespace dixo
