#pragma once

#include "transcription/TranscriptionProvider.h"

namespace dixo {

class AuthService;

// Uploads the recording to the service's "/api/transcribe" as the signed-in account.
class ServerProvider final : public TranscriptionProvider
{
public:
    // The largest recording sent: an hour of 48 kHz stereo float is about 1.4 GB.
    static constexpr qint64 kMaxFileBytes = qint64(2) * 1024 * 1024 * 1024;

    explicit ServerProvider(AuthService &auth) : m_auth(auth) {}

    QCoro::Task<QString> transcribe(QString audioFilePath) override;

private:
    AuthService &m_auth;
};

} // namespace dixo
