#pragma once

#include "service/TextImprover.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace dixo {

class AuthService;

// Asks the service to rewrite a dictated text ("/api/improve").
class OpenRouterService final : public TextImprover
{
public:
    explicit OpenRouterService(AuthService &auth) : m_auth(auth) {}

    // `mode` is "text" or "prompt". Throws OpenRouterError, TransportError and
    // AuthError::invalidResponse.
    QCoro::Task<QString> improve(QString text, int creativity, QString mode) override;

private:
    AuthService &m_auth;
};

} // namespace dixo
