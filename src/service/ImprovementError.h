/*
 * Carries one of three failures as a value, with the HTTP status and body text when there was an
 * answer, and words it in Spanish for display. Instances come from the static factories, which
 * fill the unused fields with 0 and an empty text, so status() has a meaning only for httpError.
 */
#pragma once

#include "common/Error.h"

namespace dixo {

// Failures of an OpenAI-compatible improvement engine.
class ImprovementError : public Error
{
public:
    enum class Case { httpError, noAPIKey, decodingError };

    static ImprovementError httpError(int status, QString body) { return {Case::httpError, status, std::move(body)}; }
    static ImprovementError noAPIKey() { return {Case::noAPIKey, 0, {}}; }
    static ImprovementError decodingError() { return {Case::decodingError, 0, {}}; }

    Case kind() const { return m_case; }
    int status() const { return m_status; }

    QString description() const override
    {
        switch (m_case) {
        case Case::httpError:
            // The body is inserted last, so a "%1" inside it stays as it is.
            return QStringLiteral("Error HTTP %1: %2").arg(m_status).arg(m_body);
        case Case::noAPIKey:
            return QStringLiteral("API key del motor de mejora no configurada.");
        case Case::decodingError:
            return QStringLiteral("No se pudo interpretar la respuesta del motor de mejora.");
        }
        return {};
    }

private:
    // Must stay non-explicit, because the factories return through a braced list.
    ImprovementError(Case kind, int status, QString body) : m_case(kind), m_status(status), m_body(std::move(body)) {}

    Case m_case;
    int m_status;
    QString m_body;
};

} // namespace dixo
