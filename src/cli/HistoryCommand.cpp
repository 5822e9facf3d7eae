/*
 * Prints past dictations from the history store, either as a JSON array or as two lines of plain
 * text per entry. The options are checked in full before the store is opened, so bad usage never
 * touches it. A read problem ends the command ahead of both formats.
 */
#include "cli/CliCommand.h"
#include "history/HistoryStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace dixo::cli {

namespace {

QJsonObject toJson(const HistoryEntry &entry)
{
    // A local time in ISO format carries no offset; converting it to a fixed offset first makes
    // the string end in one such as +02:00.
    return QJsonObject{
        {QStringLiteral("time"), entry.time.toOffsetFromUtc(entry.time.offsetFromUtc()).toString(Qt::ISODate)},
        {QStringLiteral("duration"), entry.duration},
        {QStringLiteral("engine"), entry.engine},
        {QStringLiteral("transcription"), entry.transcription},
        {QStringLiteral("improved"), entry.improved ? QJsonValue(*entry.improved) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("outcome"), entry.outcome},
    };
}

} // namespace

QCoro::Task<int> runHistory(QStringList args)
{
    // Stays -1 when no --limit is given; a typed negative number is refused below.
    int limit = -1;
    bool json = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--json") {
            json = true;
        } else if (args[i] == u"--limit" && i + 1 < args.size()) {
            bool ok = false;
            limit = args[++i].toInt(&ok);
            if (!ok || limit < 0)
                co_return usageError(QStringLiteral("--limit takes a number of entries"));
        } else {
            co_return usageError(QStringLiteral("usage: dixo history [--limit N] [--json]"));
        }
    }

    HistoryStore store;
    const QList<HistoryEntry> entries = store.entries(limit);
    // Checked before the list is used, so a failed read is not shown as an empty history.
    if (!store.problem().isEmpty())
        co_return failure(store.problem());
    // Comes before the empty check, so a JSON reader gets an empty array and not a sentence.
    if (json) {
        QJsonArray array;
        for (const HistoryEntry &entry : entries)
            array.append(toJson(entry));
        printOut(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)).trimmed());
        co_return kExitOk;
    }
    if (entries.isEmpty()) {
        printOut(QStringLiteral("El historial está vacío."));
        co_return kExitOk;
    }
    for (const HistoryEntry &entry : entries) {
        printOut(QStringLiteral("%1  %2 s  %3  %4").arg(entry.time.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                                                        QString::number(entry.duration, 'f', 1), entry.engine,
                                                        entry.outcome));
        // Line breaks inside the text collapse to single spaces, which keeps each entry at two
        // lines.
        printOut(QStringLiteral("  ") + entry.improved.value_or(entry.transcription).simplified());
    }
    co_return kExitOk;
}

} // namespace dixo::cli
