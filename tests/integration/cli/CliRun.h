#pragma once

#include "support/Json.h"
#include "support/TestService.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QStringList>
#include <QUrl>

namespace dixo::test {

struct CliRun
{
    int exitCode = -1;   // -1: it did not start or did not end in time
    QByteArray out;
    QByteArray err;
};

// Runs the `dixo` binary without a terminal, with the given service address and variables,
// feeding input on stdin. The caller's event loop keeps running, so a service in the test's
// own process answers meanwhile; one that hangs is killed after 30 s.
inline CliRun runDixo(const QStringList &args, const QUrl &service, const QProcessEnvironment &extra = {},
                      const QByteArray &input = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DIXO_SERVICE_URL"), service.toString());
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    process.setProcessEnvironment(env);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(DIXO_BINARY), args);
    if (!process.waitForStarted(5000))
        return {};
    process.write(input);
    process.closeWriteChannel();
    if (!finished.wait(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

// `dixo account login` against a service that accepts it, with the password on stdin.
inline CliRun signInWithDixo(TestService &service, const QByteArray &password)
{
    service.setDefault(QStringLiteral("/api/auth/login"),
                       ScriptedAnswer::json(200, J("{'accessToken':'canary-access','refreshToken':'canary-refresh'}")));
    return runDixo({QStringLiteral("account"), QStringLiteral("login"), QStringLiteral("ana@example.com")}, service.url(),
                   {}, password + "\n");
}

} // namespace dixo::test
