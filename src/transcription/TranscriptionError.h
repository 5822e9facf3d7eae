/*
 * Gathers the failures of a transcription in one exception type, where the case picks the message
 * and only HTTP failures carry a status and body.
 */
#pragma once

#include "common/Error.h"

namespace dixo {

class TranscriptionError : public Error
{
public:
    enum class Case { httpError, noAPIKey, noAudioData, decodingError };

    static TranscriptionError httpError(int status, QString body) { return {Case::httpError, status, std::move(body)}; }
    static TranscriptionError noAPIKey() { return {Case::noAPIKey, 0, {}}; }
    static TranscriptionError noAudioData() { return {Case::noAudioData, 0, {}}; }
    static TranscriptionError decodingError() { return {Case::decodingError, 0, {}}; }

    Case kind() const { return m_case; }
    int status() const { return m_status; }
    const QString &body() const { return m_body; }

    QString description() const override
    {
        switch (m_case) {
        case Case::httpError:
            // The body is inserted last, so a "%1" inside it stays as it is. Status 500 with body
            // "x" gives "Error HTTP 500: x".
            return QStringLiteral("Error HTTP %1: %2").arg(m_status).arg(m_body);
        case Case::noAPIKey:
            return QStringLiteral("API key no configurada.");
        case Case::noAudioData:
            return QStringLiteral("No hay datos de audio.");
        case Case::decodingError:
            return QStringLiteral("No se pudo interpretar la respuesta.");
        }
        return {};
    }

private:
    // Private, so new errors come from the factories above, which keep status 0 and an empty body
    // for every case but httpError.
    TranscriptionError(Case kind, int status, QString body) : m_case(kind), m_status(status), m_body(std::move(body)) {}

    Case m_case;
    int m_status;
    QString m_body;
};

} // namespace dixo
