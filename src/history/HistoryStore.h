#pragma once

#include "history/HistoryEntry.h"

#include <QList>
#include <QTimer>
#include <QString>

#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>

class QSqlQuery;

namespace dixo {

struct LocalWordStats
{
    qint64 total = 0;
    qint64 week = 0;
};

// The dictation history in an SQLite file ($XDG_DATA_HOME/dixo/history.sqlite, mode 0600),
// opened on first use. A database that cannot be used (corrupt, read-only, locked, from a newer
// version) is reported once and never stops a dictation: entries that could not be written are
// kept for this run and written with the next one that can. Main thread only.
class HistoryStore
{
public:
    static constexpr int kSchemaVersion = 3;

    explicit HistoryStore(QString path = defaultPath());
    ~HistoryStore();

    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    static QString defaultPath();
    // The process-wide history of the tray application.
    static HistoryStore &shared();

    const QString &path() const { return m_path; }

    // The new entry's id; none when it could not be written (it waits in memory then).
    std::optional<qint64> add(HistoryEntry entry);
    bool remove(qint64 id);
    bool removeAll();

    // Newest first; `search` is a part of the transcription or of the improved text, compared
    // as HistorySearch folds them (any case, accents of Latin and Greek letters left out).
    QList<HistoryEntry> entries(int limit = -1, const QString &search = {});
    // Words of all kept dictations and of those since Monday 00:00 local time.
    LocalWordStats wordStats(const QDateTime &now = QDateTime::currentDateTime());
    // Drops entries older than the retention setting (or all of them for 0 days); done when
    // the file is opened and after every entry added.
    void applyRetention(const QDateTime &now = QDateTime::currentDateTime());

    // Entries of an earlier version are still being added to the search index, newest first,
    // a batch at a time from the event loop; until then those match as before (LIKE).
    bool indexing();
    // Adds one batch of those entries; whether more are left.
    bool indexBacklog();

    // Why the history cannot be used right now, in Spanish; empty when it can.
    QString problem() const { return m_problem; }
    // Told once per problem, the first time it is seen.
    std::function<void(const QString &problem)> onProblem;

    // The retention from the settings; 0 keeps nothing, none keeps everything.
    static std::optional<int> retentionDays();

private:
    bool open();
    bool migrate();
    bool addSearchIndex(QSqlQuery &query);
    std::optional<qint64> backlogTop();
    void scheduleBacklog();
    // Runs `work` in one transaction; what went wrong when it did not commit, else empty.
    QString transact(const std::function<bool(QSqlQuery &query)> &work);
    bool writeFailed(const QString &problem, const QString &detail);
    bool flushPending();
    bool fail(const QString &problem, const QString &detail);
    std::optional<qint64> insert(const HistoryEntry &entry);

    QString m_path;
    QString m_connection;
    bool m_opened = false;
    // The folded texts and their trigram index exist (SQLite with FTS5): searches use them.
    bool m_indexed = false;
    QString m_problem;
    QList<HistoryEntry> m_pending;
    // Runs the backlog's batches from the event loop; made when there is one.
    std::unique_ptr<QTimer> m_backlogTimer;
};

} // namespace dixo
