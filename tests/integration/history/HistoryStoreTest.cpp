#include "common/UserDefaults.h"
#include "history/HistoryStore.h"
#include "support/LogFile.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace dixo;
using namespace dixo::test;

namespace {

HistoryEntry entry(const QString &text, const QDateTime &time, const QString &outcome = QStringLiteral("pasted"))
{
    HistoryEntry e;
    e.time = time;
    e.duration = 2.5;
    e.engine = QStringLiteral("custom");
    e.transcription = text;
    e.outcome = outcome;
    return e;
}

// An sqlite3 shell of its own: another process holding the database.
class OtherProcess
{
public:
    explicit OtherProcess(const QString &path)
    {
        m_shell.start(QStringLiteral("sqlite3"), {path});
    }
    ~OtherProcess()
    {
        if (m_shell.state() != QProcess::NotRunning) {
            m_shell.kill();
            m_shell.waitForFinished(5000);
        }
    }
    bool started() { return m_shell.waitForStarted(5000); }
    // Runs statements and waits until the shell has run them (it echoes a marker).
    bool run(const QByteArray &sql)
    {
        m_shell.write(sql + "\nSELECT 'done-marker';\n");
        QByteArray out;
        QDeadlineTimer deadline(10000);
        while (!out.contains("done-marker") && !deadline.hasExpired()) {
            m_shell.waitForReadyRead(100);
            out += m_shell.readAllStandardOutput();
        }
        return out.contains("done-marker");
    }

private:
    QProcess m_shell;
};

} // namespace

// The history on real SQLite files in a private folder.
class HistoryStoreTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_immutable;
    QString path() const { return m_dir->filePath(QStringLiteral("dixo/history.sqlite")); }
    const QDateTime m_now = QDateTime(QDate(2026, 12, 17), QTime(12, 0));   // a Thursday

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        UserDefaults::remove(QStringLiteral("history_days"));
    }
    void cleanup()
    {
        if (!m_immutable.isEmpty())
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_immutable});
        m_immutable.clear();
        UserDefaults::remove(QStringLiteral("history_days"));
        m_dir.reset();
    }

    void writeReadSearchDelete()
    {
        HistoryStore store(path());
        const auto first = store.add(entry(QStringLiteral("Hola mundo"), m_now.addSecs(-60)));
        HistoryEntry improved = entry(QStringLiteral("lista de la compra"), m_now, QStringLiteral("copied"));
        improved.improved = QStringLiteral("Lista de la compra: pan, leche.");
        const auto second = store.add(improved);
        QVERIFY(first && second);

        QList<HistoryEntry> all = store.entries();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].transcription, QStringLiteral("lista de la compra"));   // newest first
        QCOMPARE(all[0].improved, std::optional<QString>(QStringLiteral("Lista de la compra: pan, leche.")));
        QCOMPARE(all[0].outcome, QStringLiteral("copied"));
        QCOMPARE(all[0].time, m_now);
        QCOMPARE(all[0].duration, 2.5);
        QCOMPARE(all[1].improved, std::nullopt);
        QCOMPARE(all[1].words, 2);
        QCOMPARE(store.entries(1).size(), 1);

        QCOMPARE(store.entries(-1, QStringLiteral("LECHE")).size(), 1);          // improved text, any case
        QCOMPARE(store.entries(-1, QStringLiteral("mundo")).size(), 1);
        QCOMPARE(store.entries(-1, QStringLiteral("%")).size(), 0);              // no wildcard
        QVERIFY(store.remove(*first));
        QCOMPARE(store.entries().size(), 1);
        QVERIFY(store.removeAll());
        QVERIFY(store.entries().isEmpty());

        struct stat info{};
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QVERIFY(store.problem().isEmpty());
    }

    void retention_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("kept");
        QTest::newRow("default 30 days") << QString() << 2;
        QTest::newRow("7 days") << QStringLiteral("7") << 1;
        QTest::newRow("always") << QStringLiteral("always") << 3;
        QTest::newRow("never keep") << QStringLiteral("0") << 0;
    }
    void retention()
    {
        QFETCH(QString, setting);
        QFETCH(int, kept);
        const QDateTime now = QDateTime::currentDateTime();
        {
            UserDefaults::setString(QStringLiteral("history_days"), QStringLiteral("always"));
            HistoryStore store(path());
            store.add(entry(QStringLiteral("viejo"), now.addDays(-40)));
            store.add(entry(QStringLiteral("de hace dos semanas"), now.addDays(-14)));
            store.add(entry(QStringLiteral("de hoy"), now));
        }
        UserDefaults::remove(QStringLiteral("history_days"));
        if (!setting.isNull())
            UserDefaults::setString(QStringLiteral("history_days"), setting);
        HistoryStore store(path());
        store.applyRetention(now);
        QCOMPARE(store.entries().size(), kept);
        if (kept == 0) {
            store.add(entry(QStringLiteral("nada"), now));
            QVERIFY(store.entries().isEmpty());
        }
    }

    void weekAndTotalWords()
    {
        HistoryStore store(path());
        store.add(entry(QStringLiteral("uno dos tres"), QDateTime(QDate(2026, 12, 14), QTime(0, 0))));    // Monday 00:00
        store.add(entry(QStringLiteral("cuatro cinco"), QDateTime(QDate(2026, 12, 13), QTime(23, 59))));  // Sunday before
        UserDefaults::setString(QStringLiteral("history_days"), QStringLiteral("always"));
        store.add(entry(QStringLiteral("seis"), m_now));
        const LocalWordStats stats = store.wordStats(m_now);
        QCOMPARE(stats.week, 4);
        QCOMPARE(stats.total, 6);
    }

    void migrationFromVersionOne()
    {
        QVERIFY(QDir().mkpath(QFileInfo(path()).absolutePath()));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
            db.setDatabaseName(path());
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE dictations (id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, "
                                          "duration REAL NOT NULL, engine TEXT NOT NULL, transcription TEXT NOT NULL, "
                                          "improved TEXT, outcome TEXT NOT NULL)")));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO dictations (time, duration, engine, transcription, improved, outcome) "
                                          "VALUES (%1, 1.5, 'dixo', 'tres palabras aquí', NULL, 'pasted')")
                               .arg(QDateTime::currentMSecsSinceEpoch())));
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 1")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("v1"));

        HistoryStore store(path());
        const QList<HistoryEntry> entries = store.entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].transcription, QStringLiteral("tres palabras aquí"));
        QCOMPARE(entries[0].words, 3);   // counted during the migration
        QVERIFY(LogFile::contents().contains(QStringLiteral("[History] Schema at version 2 (was 1)")));
        QVERIFY(store.add(entry(QStringLiteral("nuevo"), QDateTime::currentDateTime())));
        QCOMPARE(store.entries().size(), 2);
    }

    void unusableDatabase_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem");
        QTest::newRow("corrupt") << QStringLiteral("corrupt")
                                 << QStringLiteral("El archivo del historial está dañado; el dictado sigue sin historial.");
        QTest::newRow("read-only") << QStringLiteral("read-only") << QStringLiteral("El historial es de solo lectura.");
        QTest::newRow("locked by another process") << QStringLiteral("locked")
                                                   << QStringLiteral("El historial está bloqueado por otro programa.");
    }
    void unusableDatabase()
    {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        std::unique_ptr<OtherProcess> other;
        if (kind == u"corrupt") {
            QVERIFY(QDir().mkpath(QFileInfo(path()).absolutePath()));
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(8192, 'x'));
        } else {
            {
                HistoryStore first(path());
                QVERIFY(first.add(entry(QStringLiteral("antes"), QDateTime::currentDateTime())));
            }
            if (kind == u"read-only") {
                QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner));
                // File modes do not stop root: an immutable file does.
                if (::geteuid() == 0 && QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path()}) != 0)
                    QSKIP("the file system cannot make the file immutable");
                m_immutable = path();
            } else {
                other = std::make_unique<OtherProcess>(path());
                QVERIFY(other->started());
                QVERIFY(other->run("BEGIN EXCLUSIVE; INSERT INTO dictations (time, duration, engine, transcription, outcome) VALUES (0, 0, 'x', 'x', 'closed');"));
            }
        }

        const qsizetype loggedBefore = LogFile::contents().count(QStringLiteral("[History] History unavailable: "));
        HistoryStore store(path());
        QStringList told;
        store.onProblem = [&](const QString &p) { told << p; };
        // The dictation goes on: adding never throws or blocks, and the entry is kept for the run.
        QVERIFY(!store.add(entry(QStringLiteral("uno"), QDateTime::currentDateTime())));
        QVERIFY(!store.add(entry(QStringLiteral("dos"), QDateTime::currentDateTime())));
        QCOMPARE(store.problem(), problem);
        QCOMPARE(told, QStringList{problem});   // reported once
        QCOMPARE(LogFile::contents().count(QStringLiteral("[History] History unavailable: ")), loggedBefore + 1);
        const QList<HistoryEntry> shown = store.entries();
        QVERIFY(shown.size() >= 2);
        QCOMPARE(shown[0].transcription, QStringLiteral("dos"));

        if (kind == u"locked") {
            // Once the other process lets go, the waiting entries are written.
            QVERIFY(other->run("ROLLBACK;"));
            QVERIFY(store.add(entry(QStringLiteral("tres"), QDateTime::currentDateTime())));
            HistoryStore reader(path());
            QCOMPARE(reader.entries().size(), 4);
        }
    }
};

QTEST_GUILESS_MAIN(HistoryStoreTest)
#include "HistoryStoreTest.moc"
