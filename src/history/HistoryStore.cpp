/*
 * Keeps finished dictations in a SQLite file and answers the list, the search and the word
 * statistics from it. The file is opened when an operation first needs it; open() then migrates
 * the schema, applies the retention and starts a timer that brings older entries into the search
 * index batch by batch. Changes to entries go through transact(), so an entry and its folded copy
 * in the index change together or not at all. When add() cannot write, the entry waits in
 * m_pending: a later add() writes it first, and the list and the statistics include it meanwhile.
 */
#include "history/HistoryStore.h"

#include "common/DiagnosticLog.h"
#include "common/EngineSettings.h"
#include "dictation/WordCount.h"
#include "history/HistorySearch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dixo {

namespace {

const LogChannel historyLog{QStringLiteral("History")};

// A locked database answers within this time, so a dictation never waits for another process.
constexpr int kBusyTimeoutMs = 250;

// The folded texts of every entry (rowid: the entry's id) and their full-text index of
// trigrams, so that any part of a word is found. Apart from the entries, so that reading
// those (the list, the statistics) never reads the copies.
const QString kCreateSearch = QStringLiteral(
    "CREATE VIRTUAL TABLE dictations_search USING fts5(transcription, improved, tokenize='trigram case_sensitive 1')");

// Entries of the previous schema folded and indexed per batch: a few tens of milliseconds of
// the event loop each, so a long history is brought up to date without a freeze.
constexpr int kBacklogBatch = 200;
// The gap between two batches, in which the event loop handles whatever else has come up.
constexpr int kBacklogPauseMs = 10;

// Wraps the search for LIKE ... ESCAPE '\', so that its own wildcards are literal: "50%_a" becomes
// "%50\%\_a%". The backslash is escaped first; done last, it would double the ones just put before
// % and _.
QString likePattern(const QString &search)
{
    QString escaped = search;
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'%', QStringLiteral("\\%")).replace(u'_', QStringLiteral("\\_"));
    return u'%' + escaped + u'%';
}

// An absent text is bound as SQL NULL, which entryFrom() turns back into nullopt.
QVariant nullableText(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant(QMetaType::fromType<QString>());
}

// Reads columns by position, so the SELECT in entries() must keep this order: id, time, duration,
// engine, transcription, improved, outcome, words. Times are stored as milliseconds since the
// epoch.
HistoryEntry entryFrom(const QSqlQuery &query)
{
    HistoryEntry entry;
    entry.id = query.value(0).toLongLong();
    entry.time = QDateTime::fromMSecsSinceEpoch(query.value(1).toLongLong());
    entry.duration = query.value(2).toDouble();
    entry.engine = query.value(3).toString();
    entry.transcription = query.value(4).toString();
    if (!query.value(5).isNull())
        entry.improved = query.value(5).toString();
    entry.outcome = query.value(6).toString();
    entry.words = query.value(7).toLongLong();
    return entry;
}

QDateTime startOfWeek(const QDateTime &now)
{
    // Monday at local midnight. dayOfWeek() runs from 1 (Monday) to 7 (Sunday): a Wednesday goes
    // back 1 - 3 = -2 days, a Sunday 1 - 7 = -6.
    const QDate today = now.toLocalTime().date();
    return QDateTime(today.addDays(1 - today.dayOfWeek()), QTime(0, 0));
}

} // namespace

// Only names the connection; the file is not touched before open(). Qt keeps connections in one
// registry by name, so each store needs a name of its own or two would share a database handle.
HistoryStore::HistoryStore(QString path) : m_path(std::move(path))
{
    static std::atomic<int> counter{0};
    m_connection = QStringLiteral("dixo-history-%1").arg(++counter);
}

HistoryStore::~HistoryStore()
{
    if (m_opened) {
        QSqlDatabase::database(m_connection, false).close();
    }
    // Qt wants no QSqlDatabase or QSqlQuery of this connection alive here; the handle used for
    // closing above is a temporary that is already gone.
    QSqlDatabase::removeDatabase(m_connection);
}

QString HistoryStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/dixo/history.sqlite");
}

HistoryStore &HistoryStore::shared()
{
    // Closed with the application: a static destroyed at exit would run after Qt's own
    // database registry is gone.
    static HistoryStore *store = [] {
        qAddPostRoutine([] {
            delete store;
            store = nullptr;
        });
        return new HistoryStore;
    }();
    return *store;
}

// No value keeps entries without a time limit, 0 keeps no history, and a number N drops entries
// older than N days.
std::optional<int> HistoryStore::retentionDays()
{
    return EngineSettings::historyDays();
}

// Reports a problem when it differs from the last one, so a file that stays locked does not notify
// at every dictation. A successful open() or insert() clears m_problem, and the same problem is
// then reported again. The result is false in every case, so that callers can return it directly.
bool HistoryStore::fail(const QString &problem, const QString &detail)
{
    if (m_problem != problem) {
        m_problem = problem;
        historyLog(QStringLiteral("History unavailable: ") + detail);
        if (onProblem)
            onProblem(problem);
    }
    return false;
}

// Cheap to call again once the file is open. After a failure m_opened is false, so the next
// operation makes a new attempt.
bool HistoryStore::open()
{
    if (m_opened)
        return true;
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("No se pudo crear la carpeta del historial."), QStringLiteral("cannot create its folder"));
    ::chmod(QFile::encodeName(info.absolutePath()).constData(), 0700);
    // Created private before SQLite sees it; an existing file is made private too.
    const QByteArray native = QFile::encodeName(m_path);
    // O_CREAT without O_TRUNC leaves the content of an existing file alone; a new empty file is a
    // valid database of version 0 for migrate(). The descriptor is closed before SQLite opens the
    // file because closing one drops the process's POSIX locks on that file, SQLite's included. A
    // failure here is left for db.open() to report.
    const int fd = ::open(native.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }

    // An earlier failed attempt leaves its connection registered; it is reused, since adding the
    // same name again would replace it.
    QSqlDatabase db = QSqlDatabase::contains(m_connection) ? QSqlDatabase::database(m_connection, false)
                                                           : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    if (!db.isValid())
        return fail(QStringLiteral("Falta el controlador SQLite de Qt; el historial no está disponible."),
                    QStringLiteral("no SQLite driver"));
    db.setDatabaseName(m_path);
    // Connection options take effect when the database is opened, so they have to be set before
    // that.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!db.open())
        return fail(QStringLiteral("No se pudo abrir el historial."), db.lastError().text());
    // Set before applyRetention() below, which calls open() itself: with the flag still false that
    // call would start opening all over again.
    m_opened = true;
    if (!migrate()) {
        db.close();
        m_opened = false;
        return false;
    }
    // One small write per dictation: a write-ahead log without a sync per commit keeps it
    // cheap, and a crash loses at most the last entries, never the file.
    QSqlQuery pragmas(db);
    pragmas.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    pragmas.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    m_problem.clear();
    // Entries past the retention go when the file is opened, not only when a dictation is
    // added: a history read days later shows none of them.
    applyRetention();
    // A backlog left over from an earlier run is taken up again here, since its position is stored
    // in the file.
    scheduleBacklog();
    return true;
}

// Brings a file of an older schema to kSchemaVersion in a single transaction, so a failure at any
// step rolls back to the old schema and the next open() can try again. A file with a higher
// version is refused unchanged. Works on the connection directly, as open() has not finished yet.
bool HistoryStore::migrate()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    // SQLite reads the file only at the first statement, so a file that is damaged or locked shows
    // up here and not in db.open().
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        const QString detail = query.lastError().text();
        if (detail.contains(QStringLiteral("locked"), Qt::CaseInsensitive))
            return fail(QStringLiteral("El historial está bloqueado por otro programa."), detail);
        return fail(QStringLiteral("El archivo del historial está dañado; el dictado sigue sin historial."), detail);
    }
    const int version = query.value(0).toInt();
    if (version > kSchemaVersion)
        return fail(QStringLiteral("El historial es de una versión más nueva de Dixo."),
                    QStringLiteral("schema version %1").arg(version));
    const auto indexExists = [&] {
        QSqlQuery probe(db);
        return probe.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'dictations_search'")) && probe.next();
    };
    if (version == kSchemaVersion) {
        // Looked up rather than derived from the version: a file at the current version has no
        // index when FTS5 was missing during its migration.
        m_indexed = indexExists();
        return true;
    }

    if (!db.transaction())
        return fail(QStringLiteral("El historial está bloqueado por otro programa."), db.lastError().text());
    bool ok = true;
    // After a failure the later statements are skipped, so the error of a statement that failed
    // here is still in `query` when the message is chosen below.
    auto run = [&](const QString &sql) {
        if (ok && !query.exec(sql))
            ok = false;
    };
    // A new file gets the words column at once, so it needs no counting step. AUTOINCREMENT keeps
    // ids from being used again after a deletion, which the search backlog depends on.
    if (version == 0) {
        run(QStringLiteral("CREATE TABLE dictations (id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, "
                           "duration REAL NOT NULL, engine TEXT NOT NULL, transcription TEXT NOT NULL, "
                           "improved TEXT, outcome TEXT NOT NULL, words INTEGER NOT NULL DEFAULT 0)"));
    } else if (version == 1) {
        // Version 1 had no word counts: add them, counted the way the statistics count.
        run(QStringLiteral("ALTER TABLE dictations ADD COLUMN words INTEGER NOT NULL DEFAULT 0"));
        // The counting is done in C++, so the rows are read first and updated afterwards; the
        // table is then not changed under the SELECT that walks it.
        QList<QPair<qint64, qint64>> counts;
        if (ok && query.exec(QStringLiteral("SELECT id, transcription FROM dictations"))) {
            while (query.next())
                counts.append({query.value(0).toLongLong(), countWords(query.value(1).toString())});
        } else {
            ok = false;
        }
        QSqlQuery update(db);
        update.prepare(QStringLiteral("UPDATE dictations SET words = ? WHERE id = ?"));
        for (const auto &[id, words] : counts) {
            update.addBindValue(words);
            update.addBindValue(id);
            if (ok && !update.exec())
                ok = false;
        }
    }
    // Version 3: the folded texts the search compares with; the list and the statistics read
    // an index of time and words instead of the whole table.
    run(QStringLiteral("DROP INDEX IF EXISTS dictations_time"));
    run(QStringLiteral("CREATE INDEX IF NOT EXISTS dictations_time_words ON dictations (time, words)"));
    if (ok && version < 3 && !addSearchIndex(query))
        ok = false;
    run(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
    if (!ok) {
        const QString detail = query.lastError().text();
        db.rollback();
        if (detail.contains(QStringLiteral("readonly"), Qt::CaseInsensitive))
            return fail(QStringLiteral("El historial es de solo lectura."), detail);
        if (detail.contains(QStringLiteral("locked"), Qt::CaseInsensitive))
            return fail(QStringLiteral("El historial está bloqueado por otro programa."), detail);
        return fail(QStringLiteral("El archivo del historial está dañado; el dictado sigue sin historial."), detail);
    }
    if (!db.commit())
        return fail(QStringLiteral("El historial está bloqueado por otro programa."), db.lastError().text());
    m_indexed = indexExists();
    historyLog(QStringLiteral("Schema at version %1 (was %2)").arg(kSchemaVersion).arg(version));
    return true;
}

// Creates the index empty and notes which entries are still to be folded, so that the migration
// itself stays short. With a highest id of 500 the backlog starts at 500, and insert() indexes
// entries from 501 on. A table without entries yields no backlog row, which means that nothing is
// left to do.
bool HistoryStore::addSearchIndex(QSqlQuery &query)
{
    // Without FTS5 in this SQLite the search compares as before (LIKE, ASCII case only).
    if (!query.exec(kCreateSearch)) {
        historyLog(QStringLiteral("Searching without a full-text index: ") + query.lastError().text());
        return true;
    }
    // The entries up to this id are indexed later; new ones have higher ids (AUTOINCREMENT).
    return query.exec(QStringLiteral("CREATE TABLE search_backlog (top INTEGER NOT NULL)"))
           && query.exec(QStringLiteral("INSERT INTO search_backlog SELECT id FROM dictations ORDER BY id DESC LIMIT 1"));
}

// The highest id not yet in the index, or nothing when the backlog is done, cannot be read, or
// there is no index. The backlog table is created only along with the index, hence the first
// check.
std::optional<qint64> HistoryStore::backlogTop()
{
    if (!m_indexed)
        return std::nullopt;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (query.exec(QStringLiteral("SELECT top FROM search_backlog")) && query.next())
        return query.value(0).toLongLong();
    return std::nullopt;
}

// True while older entries are still to be indexed; entries() compares those with LIKE until then.
bool HistoryStore::indexing()
{
    return open() && backlogTop().has_value();
}

// Called after opening and after each insert, so a pass that stopped on an error gets another
// chance. Does nothing without an application, whose event loop the timer needs, while a batch is
// already due, or when no backlog is left.
void HistoryStore::scheduleBacklog()
{
    if (!QCoreApplication::instance() || (m_backlogTimer && m_backlogTimer->isActive()) || !backlogTop())
        return;
    if (!m_backlogTimer) {
        m_backlogTimer = std::make_unique<QTimer>();
        m_backlogTimer->setSingleShot(true);
        m_backlogTimer->setInterval(kBacklogPauseMs);
        // The timer is single-shot and started again only after a batch has ended with more to do,
        // so the pause is counted from the end of the work. The timer is also the context object,
        // so the connection goes with it.
        QObject::connect(m_backlogTimer.get(), &QTimer::timeout, m_backlogTimer.get(), [this] {
            if (indexBacklog())
                m_backlogTimer->start();
        });
        // No further batch starts while the application quits; the stored position lets the next
        // run go on from there.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, m_backlogTimer.get(), &QTimer::stop);
    }
    m_backlogTimer->start();
}

// Indexes one batch, from the newest entries down, and returns whether another is needed. With ids
// 1 to 500 and batches of 200 it takes 500 to 301 and sets top to 300, then 300 to 101 and sets
// top to 100; the third batch finds only 100 entries and ends the backlog. The rows and the new
// position are committed together, so an interrupted batch is repeated whole.
bool HistoryStore::indexBacklog()
{
    if (!open())
        return false;
    bool more = false;
    const QString problem = transact([&](QSqlQuery &query) {
        // Read inside the transaction: another process may have indexed some meanwhile.
        if (!query.exec(QStringLiteral("SELECT top FROM search_backlog")))
            return false;
        if (!query.next())
            return true;
        const qint64 top = query.value(0).toLongLong();
        query.finish();
        query.prepare(QStringLiteral("SELECT id, transcription, improved FROM dictations WHERE id <= ? ORDER BY id DESC LIMIT %1")
                          .arg(kBacklogBatch));
        query.addBindValue(top);
        if (!query.exec())
            return false;
        QList<std::tuple<qint64, QString, std::optional<QString>>> batch;
        while (query.next()) {
            std::optional<QString> improved;
            if (!query.value(2).isNull())
                improved = HistorySearch::fold(query.value(2).toString());
            batch.append({query.value(0).toLongLong(), HistorySearch::fold(query.value(1).toString()), improved});
        }
        query.finish();
        query.prepare(QStringLiteral("INSERT INTO dictations_search (rowid, transcription, improved) VALUES (?, ?, ?)"));
        // In rising order: a lower rowid than the last one makes the index write out what it holds.
        for (auto it = batch.crbegin(); it != batch.crend(); ++it) {
            const auto &[id, transcription, improved] = *it;
            query.addBindValue(id);
            query.addBindValue(transcription);
            query.addBindValue(nullableText(improved));
            if (!query.exec())
                return false;
        }
        // A full batch may have been the last one; the next then finds no rows and removes the
        // backlog.
        more = batch.size() == kBacklogBatch;
        if (!more)
            return query.exec(QStringLiteral("DELETE FROM search_backlog"));
        query.prepare(QStringLiteral("UPDATE search_backlog SET top = ?"));
        // The batch was read in falling order, so its last element has the lowest id; the next
        // batch starts just below it.
        query.addBindValue(std::get<0>(batch.last()) - 1);
        return query.exec();
    });
    if (!problem.isEmpty()) {
        // Tried again after the next dictation is written, not in a loop against a locked file.
        historyLog(QStringLiteral("Search index not brought up to date: ") + problem);
        return false;
    }
    if (!more)
        historyLog(QStringLiteral("Search index up to date"));
    return more;
}

// Runs `work` in one transaction and returns an empty string on success, otherwise a text that is
// not empty. `work` has to use the query it is given, since the error is read from there, and must
// not call transact() again: SQLite does not nest transactions.
QString HistoryStore::transact(const std::function<bool(QSqlQuery &)> &work)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction())
        return db.lastError().text();
    QSqlQuery query(db);
    if (!work(query)) {
        const QString detail = query.lastError().text();
        db.rollback();
        return detail.isEmpty() ? QStringLiteral("unknown error") : detail;
    }
    // A commit refused because the database is busy leaves the transaction open; without the
    // rollback the next transaction() would fail. The error is read first, as the rollback may set
    // another.
    if (!db.commit()) {
        const QString detail = db.lastError().text();
        db.rollback();
        return detail.isEmpty() ? QStringLiteral("commit failed") : detail;
    }
    return {};
}

// Picks the message for the user from SQLite's error text, such as "database is locked"; `problem`
// is used when neither known cause is found in it.
bool HistoryStore::writeFailed(const QString &problem, const QString &detail)
{
    if (detail.contains(QStringLiteral("readonly"), Qt::CaseInsensitive))
        return fail(QStringLiteral("El historial es de solo lectura."), detail);
    if (detail.contains(QStringLiteral("locked"), Qt::CaseInsensitive))
        return fail(QStringLiteral("El historial está bloqueado por otro programa."), detail);
    return fail(problem, detail);
}

// Expects an open database. The entry keeps its original texts; the folded ones go only into the
// index, under the same id. They are folded before the transaction starts, which keeps the time
// the file is locked short.
std::optional<qint64> HistoryStore::insert(const HistoryEntry &entry)
{
    const QString transcription = HistorySearch::fold(entry.transcription);
    std::optional<QString> improved;
    if (entry.improved)
        improved = HistorySearch::fold(*entry.improved);
    qint64 id = 0;
    const QString problem = transact([&](QSqlQuery &query) {
        query.prepare(QStringLiteral("INSERT INTO dictations (time, duration, engine, transcription, improved, outcome, words) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?)"));
        query.addBindValue(entry.time.toMSecsSinceEpoch());
        query.addBindValue(entry.duration);
        query.addBindValue(entry.engine);
        query.addBindValue(entry.transcription);
        query.addBindValue(nullableText(entry.improved));
        query.addBindValue(entry.outcome);
        query.addBindValue(entry.words);
        if (!query.exec())
            return false;
        id = query.lastInsertId().toLongLong();
        if (!m_indexed)
            return true;
        query.prepare(QStringLiteral("INSERT INTO dictations_search (rowid, transcription, improved) VALUES (?, ?, ?)"));
        query.addBindValue(id);
        query.addBindValue(transcription);
        query.addBindValue(nullableText(improved));
        return query.exec();
    });
    if (!problem.isEmpty()) {
        writeFailed(QStringLiteral("No se pudo guardar en el historial."), problem);
        return std::nullopt;
    }
    // A write went through, so the next failure is reported even if it is the same as the last.
    m_problem.clear();
    scheduleBacklog();
    return id;
}

// Writes the oldest entry first and takes it off the list only once it is committed, so a failure
// keeps it and those after it in order for the next attempt.
bool HistoryStore::flushPending()
{
    while (!m_pending.isEmpty()) {
        if (!insert(m_pending.first()))
            return false;
        m_pending.removeFirst();
    }
    return true;
}

// Returns the new id, or nothing when the history is off or the entry has to wait in m_pending.
// Waiting entries are written before this one, so ids keep following the order of the dictations,
// which the limited search in entries() counts on.
std::optional<qint64> HistoryStore::add(HistoryEntry entry)
{
    const std::optional<int> days = retentionDays();
    if (days && *days == 0)
        return std::nullopt;   // the user keeps no history
    // Counted before the entry can be put aside, because wordStats() adds up the words of waiting
    // entries as they stand.
    if (entry.words == 0)
        entry.words = countWords(entry.transcription);
    if (!open() || !flushPending()) {
        m_pending.append(entry);
        return std::nullopt;
    }
    const auto id = insert(entry);
    if (!id) {
        m_pending.append(entry);
        return std::nullopt;
    }
    applyRetention();
    return id;
}

// Deleting an id that does not exist counts as success, and so does an entry of the backlog that
// has no row in the index yet.
bool HistoryStore::remove(qint64 id)
{
    if (!open())
        return false;
    const QString problem = transact([&](QSqlQuery &query) {
        if (m_indexed) {
            query.prepare(QStringLiteral("DELETE FROM dictations_search WHERE rowid = ?"));
            query.addBindValue(id);
            if (!query.exec())
                return false;
        }
        query.prepare(QStringLiteral("DELETE FROM dictations WHERE id = ?"));
        query.addBindValue(id);
        return query.exec();
    });
    return problem.isEmpty() || writeFailed(QStringLiteral("No se pudo borrar del historial."), problem);
}

// Waiting entries are dropped first, even if the file then cannot be opened; otherwise the next
// add() would write them into the emptied history. With no entries left there is nothing to index
// later, so the backlog goes too.
bool HistoryStore::removeAll()
{
    m_pending.clear();
    if (!open())
        return false;
    const QString problem = transact([&](QSqlQuery &query) {
        // A new empty index, rather than every entry taken out of it one by one.
        return (!m_indexed
                || (query.exec(QStringLiteral("DROP TABLE dictations_search")) && query.exec(kCreateSearch)
                    && query.exec(QStringLiteral("DELETE FROM search_backlog"))))
               && query.exec(QStringLiteral("DELETE FROM dictations"));
    });
    return problem.isEmpty() || writeFailed(QStringLiteral("No se pudo borrar el historial."), problem);
}

void HistoryStore::applyRetention(const QDateTime &now)
{
    const std::optional<int> days = retentionDays();
    if (!days || !open())
        return;
    if (*days == 0) {
        // removeAll() clears m_pending as well; the copy puts those entries back, so only the
        // database is emptied here.
        const QList<HistoryEntry> pending = m_pending;
        removeAll();
        m_pending = pending;
        return;
    }
    // With 30 days and now at 31 March 12:00, entries before 1 March 12:00 go; one from exactly
    // that moment stays.
    const qint64 oldest = now.addDays(-*days).toMSecsSinceEpoch();
    // A failure is not reported: the dictation itself is already stored, and the next successful
    // add() runs the clean-up again.
    transact([&](QSqlQuery &query) {
        if (m_indexed) {
            // The index rows go first, because the subquery finds their ids through the entries
            // that the next statement deletes.
            query.prepare(QStringLiteral("DELETE FROM dictations_search WHERE rowid IN (SELECT id FROM dictations WHERE time < ?)"));
            query.addBindValue(oldest);
            if (!query.exec())
                return false;
        }
        query.prepare(QStringLiteral("DELETE FROM dictations WHERE time < ?"));
        query.addBindValue(oldest);
        return query.exec();
    });
}

// Returns waiting entries that match, then those of the database by falling time. A negative limit
// means no limit, and an empty search matches everything. If the database cannot be opened or
// read, the waiting entries are still returned.
QList<HistoryEntry> HistoryStore::entries(int limit, const QString &search)
{
    QList<HistoryEntry> result;
    const QString folded = HistorySearch::fold(search);
    // Entries waiting for the database are part of the history too, newest first.
    for (auto it = m_pending.crbegin(); it != m_pending.crend(); ++it) {
        if (folded.isEmpty() || HistorySearch::fold(it->transcription).contains(folded)
            || (it->improved && HistorySearch::fold(*it->improved).contains(folded)))
            result.append(*it);
    }
    if (!open())
        return limit >= 0 ? result.mid(0, limit) : result;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    QString sql = QStringLiteral("SELECT id, time, duration, engine, transcription, improved, outcome, words FROM dictations");
    // The newest matches by id, which follows the order entries were written in (their time),
    // so that a common word stops the search after one list's worth.
    const QString newest = limit >= 0 ? QStringLiteral(" ORDER BY rowid DESC LIMIT %1").arg(limit) : QString();
    // Chosen by the folded search: "año" has three code points and can use the trigram index,
    // while "añ" has two and is looked for in the folded copies with instr(). Without an index,
    // LIKE runs over the original texts.
    enum class Match { all, indexed, scanned, like };
    const Match match = folded.isEmpty()                  ? Match::all
                        : !m_indexed                      ? Match::like
                        : HistorySearch::usesIndex(folded) ? Match::indexed
                                                          : Match::scanned;
    // Only searches through the index can miss entries of the backlog; the other two read the
    // entries themselves.
    const std::optional<qint64> backlog = match == Match::all || match == Match::like ? std::nullopt : backlogTop();
    if (match == Match::indexed)
        sql += QStringLiteral(" WHERE id IN (SELECT rowid FROM dictations_search WHERE dictations_search MATCH ?%1)").arg(newest);
    else if (match == Match::scanned)
        sql += QStringLiteral(" WHERE id IN (SELECT rowid FROM dictations_search WHERE instr(transcription, ?) > 0 "
                              "OR instr(improved, ?) > 0%1)").arg(newest);
    else if (match == Match::like)
        sql += QStringLiteral(" WHERE (transcription LIKE ? ESCAPE '\\' OR improved LIKE ? ESCAPE '\\')");
    // Entries up to this id may not be in the index yet, so their original texts are compared.
    // Until the backlog is done, accents count for these entries.
    if (backlog)
        sql += QStringLiteral(" OR (id <= ? AND (transcription LIKE ? ESCAPE '\\' OR improved LIKE ? ESCAPE '\\'))");
    sql += QStringLiteral(" ORDER BY time DESC, id DESC");
    if (limit >= 0)
        sql += QStringLiteral(" LIMIT %1").arg(limit);
    query.prepare(sql);
    // Values are bound by position, so the order has to follow the SQL built above: the search for
    // the index, the backlog id, then the two LIKE patterns.
    if (match == Match::indexed) {
        query.addBindValue(HistorySearch::phrase(folded));
    } else if (match == Match::scanned) {
        query.addBindValue(folded);
        query.addBindValue(folded);
    }
    if (match == Match::like || backlog) {
        if (backlog)
            query.addBindValue(*backlog);
        // The unfolded search, because LIKE is applied to the original texts here.
        query.addBindValue(likePattern(search));
        query.addBindValue(likePattern(search));
    }
    if (!query.exec()) {
        fail(QStringLiteral("No se pudo leer el historial."), query.lastError().text());
        return result;
    }
    while (query.next())
        result.append(entryFrom(query));
    // Waiting entries count towards the limit: with a limit of 50 and 2 of them, up to 50 rows are
    // read and the first 48 kept.
    return limit >= 0 ? result.mid(0, limit) : result;
}

// Adds the words of waiting entries to the sums of the table. An entry leaves m_pending once it is
// written, so it is not counted in both. If the database cannot be read, the waiting entries alone
// make up the result.
LocalWordStats HistoryStore::wordStats(const QDateTime &now)
{
    LocalWordStats stats;
    for (const HistoryEntry &entry : m_pending) {
        stats.total += entry.words;
        if (entry.time >= startOfWeek(now))
            stats.week += entry.words;
    }
    if (!open())
        return stats;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // SUM over no rows is NULL, which COALESCE turns into 0 for an empty history or a week without
    // dictations.
    query.prepare(QStringLiteral("SELECT COALESCE(SUM(words), 0), COALESCE(SUM(CASE WHEN time >= ? THEN words END), 0) "
                                 "FROM dictations"));
    // The same Monday limit as for the waiting entries above, so both parts mean the same week.
    query.addBindValue(startOfWeek(now).toMSecsSinceEpoch());
    if (query.exec() && query.next()) {
        stats.total += query.value(0).toLongLong();
        stats.week += query.value(1).toLongLong();
    }
    return stats;
}

} // namespace dixo
