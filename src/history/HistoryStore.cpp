#include "history/HistoryStore.h"

#include "common/DiagnosticLog.h"
#include "common/EngineSettings.h"
#include "dictation/WordCount.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dixo {

namespace {

const LogChannel historyLog{QStringLiteral("History")};

// A locked database answers within this time, so a dictation never waits for another process.
constexpr int kBusyTimeoutMs = 250;

QString likePattern(const QString &search)
{
    QString escaped = search;
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'%', QStringLiteral("\\%")).replace(u'_', QStringLiteral("\\_"));
    return u'%' + escaped + u'%';
}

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
    const QDate today = now.toLocalTime().date();
    return QDateTime(today.addDays(1 - today.dayOfWeek()), QTime(0, 0));
}

} // namespace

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
    QSqlDatabase::removeDatabase(m_connection);
}

QString HistoryStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/dixo/history.sqlite");
}

HistoryStore &HistoryStore::shared()
{
    static HistoryStore store;
    return store;
}

std::optional<int> HistoryStore::retentionDays()
{
    return EngineSettings::historyDays();
}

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
    const int fd = ::open(native.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }

    QSqlDatabase db = QSqlDatabase::contains(m_connection) ? QSqlDatabase::database(m_connection, false)
                                                           : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    if (!db.isValid())
        return fail(QStringLiteral("Falta el controlador SQLite de Qt; el historial no está disponible."),
                    QStringLiteral("no SQLite driver"));
    db.setDatabaseName(m_path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!db.open())
        return fail(QStringLiteral("No se pudo abrir el historial."), db.lastError().text());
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
    return true;
}

bool HistoryStore::migrate()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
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
    if (version == kSchemaVersion)
        return true;

    if (!db.transaction())
        return fail(QStringLiteral("El historial está bloqueado por otro programa."), db.lastError().text());
    bool ok = true;
    auto run = [&](const QString &sql) {
        if (ok && !query.exec(sql))
            ok = false;
    };
    if (version == 0) {
        run(QStringLiteral("CREATE TABLE dictations (id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, "
                           "duration REAL NOT NULL, engine TEXT NOT NULL, transcription TEXT NOT NULL, "
                           "improved TEXT, outcome TEXT NOT NULL, words INTEGER NOT NULL DEFAULT 0)"));
    } else if (version == 1) {
        // Version 1 had no word counts: add them, counted the way the statistics count.
        run(QStringLiteral("ALTER TABLE dictations ADD COLUMN words INTEGER NOT NULL DEFAULT 0"));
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
    run(QStringLiteral("CREATE INDEX IF NOT EXISTS dictations_time ON dictations (time)"));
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
    historyLog(QStringLiteral("Schema at version %1 (was %2)").arg(kSchemaVersion).arg(version));
    return true;
}

std::optional<qint64> HistoryStore::insert(const HistoryEntry &entry)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("INSERT INTO dictations (time, duration, engine, transcription, improved, outcome, words) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?)"));
    query.addBindValue(entry.time.toMSecsSinceEpoch());
    query.addBindValue(entry.duration);
    query.addBindValue(entry.engine);
    query.addBindValue(entry.transcription);
    query.addBindValue(entry.improved ? QVariant(*entry.improved) : QVariant(QMetaType::fromType<QString>()));
    query.addBindValue(entry.outcome);
    query.addBindValue(entry.words);
    if (!query.exec()) {
        const QString detail = query.lastError().text();
        if (detail.contains(QStringLiteral("readonly"), Qt::CaseInsensitive))
            fail(QStringLiteral("El historial es de solo lectura."), detail);
        else if (detail.contains(QStringLiteral("locked"), Qt::CaseInsensitive))
            fail(QStringLiteral("El historial está bloqueado por otro programa."), detail);
        else
            fail(QStringLiteral("No se pudo guardar en el historial."), detail);
        return std::nullopt;
    }
    m_problem.clear();
    return query.lastInsertId().toLongLong();
}

bool HistoryStore::flushPending()
{
    while (!m_pending.isEmpty()) {
        if (!insert(m_pending.first()))
            return false;
        m_pending.removeFirst();
    }
    return true;
}

std::optional<qint64> HistoryStore::add(HistoryEntry entry)
{
    const std::optional<int> days = retentionDays();
    if (days && *days == 0)
        return std::nullopt;   // the user keeps no history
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

bool HistoryStore::remove(qint64 id)
{
    if (!open())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("DELETE FROM dictations WHERE id = ?"));
    query.addBindValue(id);
    if (!query.exec())
        return fail(QStringLiteral("No se pudo borrar del historial."), query.lastError().text());
    return true;
}

bool HistoryStore::removeAll()
{
    m_pending.clear();
    if (!open())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("DELETE FROM dictations")))
        return fail(QStringLiteral("No se pudo borrar el historial."), query.lastError().text());
    return true;
}

void HistoryStore::applyRetention(const QDateTime &now)
{
    const std::optional<int> days = retentionDays();
    if (!days || !open())
        return;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (*days == 0) {
        query.exec(QStringLiteral("DELETE FROM dictations"));
        return;
    }
    query.prepare(QStringLiteral("DELETE FROM dictations WHERE time < ?"));
    query.addBindValue(now.addDays(-*days).toMSecsSinceEpoch());
    query.exec();
}

QList<HistoryEntry> HistoryStore::entries(int limit, const QString &search)
{
    QList<HistoryEntry> result;
    // Entries waiting for the database are part of the history too, newest first.
    for (auto it = m_pending.crbegin(); it != m_pending.crend(); ++it) {
        if (search.isEmpty() || it->transcription.contains(search, Qt::CaseInsensitive)
            || (it->improved && it->improved->contains(search, Qt::CaseInsensitive)))
            result.append(*it);
    }
    if (!open())
        return limit >= 0 ? result.mid(0, limit) : result;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    QString sql = QStringLiteral("SELECT id, time, duration, engine, transcription, improved, outcome, words FROM dictations");
    if (!search.isEmpty())
        sql += QStringLiteral(" WHERE transcription LIKE ? ESCAPE '\\' OR improved LIKE ? ESCAPE '\\'");
    sql += QStringLiteral(" ORDER BY time DESC, id DESC");
    if (limit >= 0)
        sql += QStringLiteral(" LIMIT %1").arg(limit);
    query.prepare(sql);
    if (!search.isEmpty()) {
        query.addBindValue(likePattern(search));
        query.addBindValue(likePattern(search));
    }
    if (!query.exec()) {
        fail(QStringLiteral("No se pudo leer el historial."), query.lastError().text());
        return result;
    }
    while (query.next())
        result.append(entryFrom(query));
    return limit >= 0 ? result.mid(0, limit) : result;
}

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
    query.prepare(QStringLiteral("SELECT COALESCE(SUM(words), 0), COALESCE(SUM(CASE WHEN time >= ? THEN words END), 0) "
                                 "FROM dictations"));
    query.addBindValue(startOfWeek(now).toMSecsSinceEpoch());
    if (query.exec() && query.next()) {
        stats.total += query.value(0).toLongLong();
        stats.week += query.value(1).toLongLong();
    }
    return stats;
}

} // namespace dixo
