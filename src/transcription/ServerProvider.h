#pragma once

#include "transcription/TranscriptionProvider.h"

namespace dixo {

class AuthService;

// Uploads the recording to the service's "/api/transcribe" as the signed-in account.
class ServerProvider final : public TranscriptionProvider
{
public:
    explicit ServerProvider(AuthService &auth) : m_auth(auth) {}

    QCoro::Task<QString> transcribe(QString audioFilePath) override;

private:
    AuthService &m_auth;
};

} // namespace dixo
