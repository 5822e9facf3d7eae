#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace dixo::test {

// A fresh self-signed certificate for a loopback TLS server, made with the openssl tool.
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;
    QString error;   // set when it could not be made

    // `subjectAltName` as openssl takes it, e.g. "IP:127.0.0.1" or "DNS:elsewhere.example".
    static TestCertificate make(const QString &subjectAltName);
};

} // namespace dixo::test
