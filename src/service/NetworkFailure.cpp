/*
 * Turns a failure kind into the TransportError that callers throw or show. A private table,
 * written as a switch, pairs each kind with a Qt network error code and a Spanish sentence.
 * transportError looks the pair up and passes the caller's detail through unchanged. Several kinds
 * share a code, so the sentence tells apart what the code alone cannot.
 */
#include "service/NetworkFailure.h"

#include <QNetworkReply>

namespace dixo {

namespace {

struct Entry
{
    QNetworkReply::NetworkError code;
    // UTF-8 bytes of a string literal, so the pointer stays valid for the whole run and nobody
    // frees it.
    const char *description;
};

Entry entryFor(NetworkFailure failure)
{
    using E = QNetworkReply::NetworkError;
    // There is no default branch, so a compiler with switch warnings on can point out a newly
    // added kind that has no entry here.
    switch (failure) {
    case NetworkFailure::InvalidAddress:
        return {E::ProtocolUnknownError, "La dirección del servicio no es válida."};
    case NetworkFailure::Refused:
        return {E::ConnectionRefusedError, "El servidor rechazó la conexión."};
    case NetworkFailure::HostNotFound:
        return {E::HostNotFoundError, "No se encontró el servidor."};
    case NetworkFailure::IdleTimeout:
        return {E::TimeoutError, "Se agotó el tiempo de espera de la respuesta."};
    // Same code as IdleTimeout: a caller comparing codes sees TimeoutError for both, and only the
    // text differs.
    case NetworkFailure::Deadline:
        return {E::TimeoutError, "El servidor tardó demasiado en responder."};
    case NetworkFailure::TlsUntrusted:
        return {E::SslHandshakeFailedError, "El certificado del servidor no es de confianza."};
    case NetworkFailure::TlsWrongHost:
        return {E::SslHandshakeFailedError, "El certificado del servidor es de otro sitio."};
    case NetworkFailure::TlsExpired:
        return {E::SslHandshakeFailedError, "El certificado del servidor ha caducado o aún no es válido."};
    case NetworkFailure::Tls:
        return {E::SslHandshakeFailedError, "No se pudo establecer una conexión segura con el servidor."};
    case NetworkFailure::RedirectRefused:
        return {E::InsecureRedirectError, "El servidor redirigió la petición a otro sitio; no se siguió."};
    case NetworkFailure::TooManyRedirects:
        return {E::TooManyRedirectsError, "El servidor redirigió la petición demasiadas veces."};
    case NetworkFailure::TooLarge:
        return {E::UnknownContentError, "La respuesta del servidor es demasiado grande."};
    case NetworkFailure::ClosedWithoutAnswer:
        return {E::RemoteHostClosedError, "El servidor cerró la conexión sin responder."};
    case NetworkFailure::Incomplete:
        return {E::RemoteHostClosedError, "La respuesta del servidor llegó incompleta."};
    case NetworkFailure::Malformed:
        return {E::ProtocolFailure, "La respuesta del servidor no es HTTP válido."};
    case NetworkFailure::UploadRead:
        return {E::UnknownContentError, "No se pudo leer el archivo mientras se enviaba."};
    case NetworkFailure::Network:
        return {E::UnknownNetworkError, "No se pudo comunicar con el servidor (error de red)."};
    }
    // Reached only by a value outside the enumerators; it gets the same answer as Network.
    return {E::UnknownNetworkError, "No se pudo comunicar con el servidor (error de red)."};
}

} // namespace

TransportError transportError(NetworkFailure failure, const QString &detail)
{
    // The accented letters in the descriptions need the UTF-8 decoding below.
    const Entry entry = entryFor(failure);
    return TransportError(entry.code, QString::fromUtf8(entry.description), detail);
}

} // namespace dixo
