/*
 * Describes a failed account exchange as a typed error: three static factories stand in front of a
 * private constructor, and description() turns the stored case into a Spanish sentence. Just the
 * server case fills status and message.
 */
#pragma once

#include "common/Error.h"

namespace dixo {

class AuthError : public Error
{
public:
    enum class Case { serverError, notLoggedIn, invalidResponse };

    static AuthError serverError(int status, QString message) { return {Case::serverError, status, std::move(message)}; }
    static AuthError notLoggedIn() { return {Case::notLoggedIn, 0, {}}; }
    static AuthError invalidResponse() { return {Case::invalidResponse, 0, {}}; }

    Case kind() const { return m_case; }
    int status() const { return m_status; }
    const QString &message() const { return m_message; }

    QString description() const override
    {
        switch (m_case) {
        case Case::serverError:
            // The status goes in first and the message last, so a "%1" inside the server's text
            // stays as it is.
            return QStringLiteral("Error del servidor %1: %2").arg(m_status).arg(m_message);
        case Case::notLoggedIn:
            return QStringLiteral("No has iniciado sesión.");
        case Case::invalidResponse:
            return QStringLiteral("Respuesta inválida del servidor.");
        }
        return {};
    }

private:
    AuthError(Case kind, int status, QString message) : m_case(kind), m_status(status), m_message(std::move(message)) {}

    Case m_case;
    int m_status;
    QString m_message;
};

} // namespace dixo
