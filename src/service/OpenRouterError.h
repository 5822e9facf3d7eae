/*
 * An error with three cases, built only through its static factories because the constructor is
 * private. The factories keep the fields consistent: status and body carry data for httpError, and
 * are 0 and empty for the other two. Callers branch on kind() or show description().
 */
#pragma once

#include "common/Error.h"

namespace dixo {

class OpenRouterError : public Error
{
public:
    enum class Case { httpError, noAPIKey, decodingError };

    static OpenRouterError httpError(int status, QString body) { return {Case::httpError, status, std::move(body)}; }
    static OpenRouterError noAPIKey() { return {Case::noAPIKey, 0, {}}; }
    static OpenRouterError decodingError() { return {Case::decodingError, 0, {}}; }

    Case kind() const { return m_case; }
    int status() const { return m_status; }
    const QString &body() const { return m_body; }

    QString description() const override
    {
        switch (m_case) {
        case Case::httpError:
            // The body is inserted last, so a "%1" inside it stays as it is. Status 503 with body
            // "busy" gives "Error HTTP 503: busy".
            return QStringLiteral("Error HTTP %1: %2").arg(m_status).arg(m_body);
        case Case::noAPIKey:
            return QStringLiteral("API key de OpenRouter no configurada.");
        case Case::decodingError:
            return QStringLiteral("No se pudo interpretar la respuesta de OpenRouter.");
        }
        return {};
    }

private:
    OpenRouterError(Case kind, int status, QString body) : m_case(kind), m_status(status), m_body(std::move(body)) {}

    Case m_case;
    int m_status;
    QString m_body;
};

} // namespace dixo
