#pragma once

#include "common/Error.h"

namespace dixo {

// The ways a request fails below HTTP, each with the Spanish description the user reads.
// The network layer's own (English) text goes along as the detail, for the log only.
enum class NetworkFailure {
    InvalidAddress,
    Refused,
    HostNotFound,
    IdleTimeout,
    Deadline,
    TlsUntrusted,
    TlsWrongHost,
    TlsExpired,
    Tls,
    RedirectRefused,
    TooManyRedirects,
    TooLarge,
    ClosedWithoutAnswer,
    Incomplete,
    Malformed,
    UploadRead,
    Network,
};

TransportError transportError(NetworkFailure failure, const QString &detail = {});

} // namespace dixo
