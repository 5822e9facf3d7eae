/*
 * Has the openssl command write a self-signed certificate and its key into a temporary directory
 * and loads both into memory, so the files can vanish when make() returns. Failures come back as
 * text in error.
 */
#include "support/TestCertificate.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace dixo::test {

TestCertificate TestCertificate::make(const QString &subjectAltName)
{
    TestCertificate made;
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    // -nodes leaves the key without a passphrase, since none is given when it is loaded below.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=dixo-test"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + subjectAltName,
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath});
    // Also false when openssl cannot be started at all.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        openssl.kill();
        made.error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
        return made;
    }
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        made.error = QStringLiteral("openssl wrote no files");
        return made;
    }
    made.certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    // The algorithm has to match rsa:2048 above; with another kind of key this would come out
    // null.
    made.key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    if (made.certificate.isNull() || made.key.isNull())
        made.error = QStringLiteral("unreadable certificate or key");
    return made;
}

} // namespace dixo::test
