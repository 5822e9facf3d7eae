/*
 * Makes one request of the running instance through the function it is handed and turns the reply
 * into an exit code, 0 or 1, written as plain numbers because CliCommand.h, which pulls in QCoro,
 * is not included.
 */
#include "cli/InstanceRequest.h"

#include "common/OutsideText.h"

#include <QTextStream>

namespace dixo::cli {

int askRunningInstance(SingleInstance::Reply (*request)())
{
    const SingleInstance::Reply reply = request();
    QString why;
    switch (reply.answer) {
    case SingleInstance::Answer::done:
        return 0;
    case SingleInstance::Answer::notRunning:
        why = QStringLiteral("Dixo no está en ejecución.");
        break;
    case SingleInstance::Answer::failed:
        why = QStringLiteral("No se pudo contactar con Dixo: ") + reply.message;
        break;
    }
    // The reason may come from another process.
    QTextStream(stderr) << OutsideText::printable(why) << '\n';
    return 1;
}

} // namespace dixo::cli
