/*
 * Tests the history store against real SQLite files, from writing and searching to retention,
 * schema upgrades and files it cannot use. The tests drive a HistoryStore and then often look at
 * the same file through a separate connection, so that what the store reports can be told from
 * what is on disk. Helpers prepare the file beforehand: one writes an older schema with plain SQL,
 * another holds a lock from a second process. The tests share the "history_days" setting and the
 * log, so they reset the setting around each run and clear or count log lines where these matter.
 */
#include "common/UserDefaults.h"
#include "history/HistoryStore.h"
#include "history/HistoryViewModel.h"
#include "support/LogFile.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace dixo;
using namespace dixo::test;

namespace {

// The word count is left unset on purpose: tests that read it back check what the store worked out
// itself. The improved text stays absent unless a test fills it in.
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
        // Starting is asynchronous, so started() has to succeed before run() is used.
        m_shell.start(QStringLiteral("sqlite3"), {path});
    }
    ~OtherProcess()
    {
        // The end of the process also drops its file locks, and a transaction still open is never
        // committed. Waiting for the exit makes sure of this before the test folder is deleted.
        if (m_shell.state() != QProcess::NotRunning) {
            m_shell.kill();
            m_shell.waitForFinished(5000);
        }
    }
    bool started() { return m_shell.waitForStarted(5000); }
    // Runs statements and waits until the shell has run them (it echoes a marker).
    bool run(const QByteArray &sql)
    {
        // The shell works through its input in order, so the marker in the output means it has got
        // past the statements before it. It does not tell whether they succeeded.
        m_shell.write(sql + "\nSELECT 'done-marker';\n");
        QByteArray out;
        // Ten seconds is the limit for the whole wait, not for one read. Output is collected
        // across reads because the marker may arrive in pieces.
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

// A history file as an earlier release left it, written with plain SQL.
void writeOldSchema(const QString &path, int version, const QList<HistoryEntry> &entries)
{
    // QVERIFY leaves with a plain return, which is why this helper returns void.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        // The inner block destroys the connection and query objects before removeDatabase() below;
        // Qt complains about a connection still in use if one of them is alive then.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // The two old versions differ only in the words column: version 1 gets an empty string for
        // %1, version 2 the extra column.
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE dictations (id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, "
                                      "duration REAL NOT NULL, engine TEXT NOT NULL, transcription TEXT NOT NULL, "
                                      "improved TEXT, outcome TEXT NOT NULL%1)")
                           .arg(version >= 2 ? QStringLiteral(", words INTEGER NOT NULL DEFAULT 0") : QString())));
        // One transaction for all the rows. Without it SQLite would commit each insert on its own,
        // which is slow for the 1201 entries of the upgrade test.
        QVERIFY(db.transaction());
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO dictations (time, duration, engine, transcription, improved, outcome) "
                                         "VALUES (?, ?, ?, ?, ?, ?)")));
        for (const HistoryEntry &e : entries) {
            // Values are bound by position, so this order must stay that of the column list in the
            // INSERT.
            q.addBindValue(e.time.toMSecsSinceEpoch());
            q.addBindValue(e.duration);
            q.addBindValue(e.engine);
            q.addBindValue(e.transcription);
            // A null QVariant is stored as SQL NULL, which keeps "no improved text" apart from an
            // improved text that is empty.
            q.addBindValue(e.improved ? QVariant(*e.improved) : QVariant(QMetaType::fromType<QString>()));
            q.addBindValue(e.outcome);
            QVERIFY(q.exec());
        }
        QVERIFY(db.commit());
        // Version 2 already stored word counts. The same 3 goes into every row, and it is right
        // for the entry whose count is checked later, "reunión con Ángela".
        if (version >= 2)
            QVERIFY(q.exec(QStringLiteral("UPDATE dictations SET words = 3")));
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = %1").arg(version)));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
}

// Runs one statement on the file from a connection of the test's own; its first value.
QVariant sqlValue(const QString &path, const QString &sql, QString *error = nullptr)
{
    // Stays invalid when the file does not open, the statement fails or it gives no row; toInt()
    // then yields 0.
    QVariant value;
    {
        // The block ends the use of the connection before its name is removed, so the next call
        // can register "probe" again.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                value = q.value(0);
            if (error)
                *error = q.lastError().isValid() ? q.lastError().text() : QString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return value;
}

// The full-text index matches the rows it was built from.
bool indexIsSound(const QString &path)
{
    QString error;
    // SQLite's full-text tables take commands as inserts into the column named after the table.
    // This one returns no row: a damaged index makes the statement fail, so the error text is the
    // result and the value is ignored.
    sqlValue(path, QStringLiteral("INSERT INTO dictations_search (dictations_search) VALUES ('integrity-check')"), &error);
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    return error.isEmpty();
}

} // namespace

// The history on real SQLite files in a private folder.
class HistoryStoreTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Set only by the read-only case, for cleanup() to undo; empty means there is nothing to undo.
    QString m_immutable;
    // The "dixo" folder does not exist in a new temporary directory. The store creates it when it
    // opens, but a test that writes the file itself has to make it first.
    QString path() const { return m_dir->filePath(QStringLiteral("dixo/history.sqlite")); }
    // Fixed, so that the limits of the week can be checked with known dates.
    const QDateTime m_now = QDateTime(QDate(2026, 12, 17), QTime(12, 0));   // a Thursday

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so no row sees the file or
    // setting of another.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        UserDefaults::remove(QStringLiteral("history_days"));
    }
    void cleanup()
    {
        // This must come before the folder is deleted, as an immutable file cannot be removed.
        // Without root the flag was never set; the command then changes nothing and its result is
        // ignored.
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
        // add() gives the id of the written row, or nothing when the entry did not reach the file.
        // remove() below takes that id.
        QVERIFY(first && second);

        QList<HistoryEntry> all = store.entries();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].transcription, QStringLiteral("lista de la compra"));   // newest first
        QCOMPARE(all[0].improved, std::optional<QString>(QStringLiteral("Lista de la compra: pan, leche.")));
        QCOMPARE(all[0].outcome, QStringLiteral("copied"));
        QCOMPARE(all[0].time, m_now);
        QCOMPARE(all[0].duration, 2.5);
        QCOMPARE(all[1].improved, std::nullopt);
        // Counted by the store: "Hola mundo" is two words.
        QCOMPARE(all[1].words, 2);
        // The first argument limits how many entries come back; -1, as below, means no limit.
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
        // The mask drops the file type bits. What remains must be read and write for the owner
        // alone, since the file holds everything dictated.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QVERIFY(store.problem().isEmpty());
    }

    // The test stores entries 40 days, 14 days and 0 days old. Thirty days keep the last two,
    // seven days only the newest, "always" all three and "0" none.
    void retention_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("kept");
        // A null string stands for no setting at all, which is not the same as the "0" of the last
        // row.
        QTest::newRow("default 30 days") << QString() << 2;
        QTest::newRow("7 days") << QStringLiteral("7") << 1;
        QTest::newRow("always") << QStringLiteral("always") << 3;
        QTest::newRow("never keep") << QStringLiteral("0") << 0;
    }
    void retention()
    {
        QFETCH(QString, setting);
        QFETCH(int, kept);
        // The real time instead of m_now, because opening a store takes no date and so has to
        // measure age by the clock.
        const QDateTime now = QDateTime::currentDateTime();
        {
            // Keeps the 40-day-old entry from being dropped while the file is filled. The block
            // then closes this store, so the next opening is what applies the setting under test.
            UserDefaults::setString(QStringLiteral("history_days"), QStringLiteral("always"));
            HistoryStore store(path());
            store.add(entry(QStringLiteral("viejo"), now.addDays(-40)));
            store.add(entry(QStringLiteral("de hace dos semanas"), now.addDays(-14)));
            store.add(entry(QStringLiteral("de hoy"), now));
        }
        UserDefaults::remove(QStringLiteral("history_days"));
        if (!setting.isNull())
            UserDefaults::setString(QStringLiteral("history_days"), setting);
        // Opening the file is enough: a history only read (the window, `dixo history`) keeps
        // nothing past the retention either, and the rows are gone from the file itself.
        HistoryStore store(path());
        QCOMPARE(store.entries().size(), kept);
        QCOMPARE(sqlValue(path(), QStringLiteral("SELECT count(*) FROM dictations")).toInt(), kept);
        QCOMPARE(store.entries(-1, QStringLiteral("viejo")).size(), kept == 3 ? 1 : 0);   // out of the index too
        // With nothing to be kept, a new entry must not show up either, not even for the current
        // run.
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
        // The week starts on Monday at 00:00, that moment included. Monday's three words and
        // "seis" make 4; the two words from Sunday 23:59 count only in the total, 3 + 2 + 1 = 6.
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
            // Dated now because opening the store applies the default retention, which would
            // delete an old row before the test could look at it.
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
        QVERIFY(LogFile::contents().contains(QStringLiteral("[History] Schema at version 3 (was 1)")));
        // Writing to the upgraded file shows that the new schema accepts entries, not only that
        // the old row can be read.
        QVERIFY(store.add(entry(QStringLiteral("nuevo"), QDateTime::currentDateTime())));
        QCOMPARE(store.entries().size(), 2);
    }

    // The search as a Spanish user types it: any part of a word, any case, accents optional,
    // "ñ" a letter of its own; the same for other languages' letters, and the query literal.
    void searchFoldsCaseAndAccents_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("found");
        QTest::newRow("capital accented") << QStringLiteral("el árbol del patio") << QStringLiteral("ÁRBOL") << true;
        QTest::newRow("accent left out") << QStringLiteral("el árbol del patio") << QStringLiteral("arbol") << true;
        QTest::newRow("accent typed, none stored") << QStringLiteral("la cancion de hoy") << QStringLiteral("canción") << true;
        QTest::newRow("capitals without accent") << QStringLiteral("una canción") << QStringLiteral("CANCION") << true;
        QTest::newRow("diaeresis") << QStringLiteral("el pingüino") << QStringLiteral("PINGUINO") << true;
        QTest::newRow("part of a word") << QStringLiteral("Reunión trimestral") << QStringLiteral("union trim") << true;
        QTest::newRow("capital eñe") << QStringLiteral("feliz año nuevo") << QStringLiteral("AÑO") << true;
        // Accents and diaereses are dropped in folding, but the tilde of "ñ" is not; otherwise
        // "año" and "ano" would match each other. Both directions are checked.
        QTest::newRow("eñe is not n") << QStringLiteral("feliz año nuevo") << QStringLiteral("ano") << false;
        QTest::newRow("n is not eñe") << QStringLiteral("el ano") << QStringLiteral("año") << false;
        QTest::newRow("eñe alone") << QStringLiteral("mañana") << QStringLiteral("Ñ") << true;
        QTest::newRow("two letters") << QStringLiteral("el árbol") << QStringLiteral("ÁR") << true;
        // One letter folds to two here, so the folded text can be longer than the original.
        QTest::newRow("sharp s as ss") << QStringLiteral("die Straße") << QStringLiteral("STRASSE") << true;
        QTest::newRow("ss as sharp s") << QStringLiteral("DIE STRASSE") << QStringLiteral("straße") << true;
        QTest::newRow("capital sharp s") << QStringLiteral("GROẞ") << QStringLiteral("gross") << true;
        // Greek writes a small sigma differently at the end of a word; both forms must fold to the
        // same letter as the capital.
        QTest::newRow("Greek final sigma and tonos") << QStringLiteral("ο δρόμος") << QStringLiteral("ΔΡΟΜΟΣ") << true;
        QTest::newRow("Greek capitals") << QStringLiteral("ΟΔΟΣ") << QStringLiteral("οδός") << true;
        QTest::newRow("Cyrillic") << QStringLiteral("Привет, мир") << QStringLiteral("ПРИВЕТ") << true;
        // The dotless "ı" has to meet plain "I", and in the next row the dotted "İ" plain "i",
        // with no regard to Turkish case rules.
        QTest::newRow("Turkish dotless i") << QStringLiteral("ılık su") << QStringLiteral("ILIK") << true;
        QTest::newRow("Turkish dotted capital") << QStringLiteral("İzmir") << QStringLiteral("izmir") << true;
        QTest::newRow("ligature") << QStringLiteral("la ﬁesta") << QStringLiteral("fiesta") << true;
        QTest::newRow("full-width letters") << QStringLiteral("ｈｏｌａ") << QStringLiteral("HOLA") << true;
        // Dropping every combining mark would make these two equal, but in this script the marks
        // are vowels and joins, part of the word itself.
        QTest::newRow("other scripts keep their marks") << QStringLiteral("नमस्ते") << QStringLiteral("नमसत") << false;
        QTest::newRow("percent literal") << QStringLiteral("al 100% seguro") << QStringLiteral("100%") << true;
        // As a LIKE pattern, "10%0" would match "1000", and "%" or "_" alone would match any text
        // that is not empty.
        QTest::newRow("percent not a wildcard") << QStringLiteral("al 1000 seguro") << QStringLiteral("10%0") << false;
        QTest::newRow("short percent") << QStringLiteral("cien por cien") << QStringLiteral("%") << false;
        QTest::newRow("underscore literal") << QStringLiteral("archivo mi_nota") << QStringLiteral("i_n") << true;
        QTest::newRow("underscore not a wildcard") << QStringLiteral("archivo minota") << QStringLiteral("i_n") << false;
        QTest::newRow("short underscore") << QStringLiteral("ab") << QStringLiteral("_") << false;
        // Quotes delimit strings in the full-text query language, and OR in the next row is an
        // operator that would find "gatos" alone. Both must be searched as typed.
        QTest::newRow("quotes of the query language") << QStringLiteral("dijo \"hola\" y se fue") << QStringLiteral("\"HOLA\"") << true;
        QTest::newRow("query operators literal") << QStringLiteral("gatos y perros") << QStringLiteral("gatos OR nada") << false;
        QTest::newRow("backslash") << QStringLiteral("C:\\Datos") << QStringLiteral("c:\\d") << true;
    }
    void searchFoldsCaseAndAccents()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(bool, found);
        HistoryStore store(path());
        // An entry that fits none of the queries, so a search that returns too much is noticed.
        QVERIFY(store.add(entry(QStringLiteral("otra cosa"), m_now.addSecs(-120))));
        QVERIFY(store.add(entry(text, m_now.addSecs(-60))));
        // The same text again, this time only as the improved version and newer, so it must come
        // first among the hits.
        HistoryEntry improved = entry(QStringLiteral("sin relación"), m_now);
        improved.improved = text;
        QVERIFY(store.add(improved));
        const QList<HistoryEntry> hits = store.entries(-1, query);
        // The transcription and the improved text are searched alike.
        QCOMPARE(hits.size(), found ? 2 : 0);
        if (found) {
            // The hit carries the text as it was written, with its accents and capitals; folding
            // serves only the comparison.
            QCOMPARE(hits[0].improved, std::optional<QString>(text));
            QCOMPARE(hits[1].transcription, text);
        }
        QVERIFY(store.problem().isEmpty());
    }

    // The index follows every way an entry goes: one deleted, the retention, all deleted.
    void searchFollowsDeletes()
    {
        // Seven days let the three-day-old entry in, so it is there to be removed when the setting
        // is lowered further down.
        UserDefaults::setString(QStringLiteral("history_days"), QStringLiteral("7"));
        const QDateTime now = QDateTime::currentDateTime();
        HistoryStore store(path());
        const auto old = store.add(entry(QStringLiteral("nota vieja del jardín"), now.addDays(-3)));
        const auto first = store.add(entry(QStringLiteral("nota del jardín"), now.addSecs(-60)));
        QVERIFY(store.add(entry(QStringLiteral("otra nota del JARDIN"), now)));
        QVERIFY(old && first);
        QCOMPARE(store.entries(-1, QStringLiteral("jardin")).size(), 3);
        QVERIFY(store.remove(*first));
        QCOMPARE(store.entries(-1, QStringLiteral("jardin")).size(), 2);
        // The open store must pick up the changed setting. At one day the three-day-old entry
        // goes, and only "otra nota del JARDIN" is left of the three.
        UserDefaults::setString(QStringLiteral("history_days"), QStringLiteral("1"));
        store.applyRetention(now);
        QCOMPARE(store.entries(-1, QStringLiteral("jardin")).size(), 1);
        QVERIFY(indexIsSound(path()));
        QVERIFY(store.removeAll());
        QVERIFY(store.entries(-1, QStringLiteral("jardin")).isEmpty());
        // Emptying the history must leave an index that still takes new entries.
        QVERIFY(store.add(entry(QStringLiteral("jardín nuevo"), now)));
        QCOMPARE(store.entries(-1, QStringLiteral("JARDIN")).size(), 1);
        QVERIFY(indexIsSound(path()));
    }

    // A file of an earlier release keeps every entry and is searchable as a new one, beyond
    // one batch of the upgrade too.
    void migrationKeepsEntriesSearchable_data()
    {
        QTest::addColumn<int>("version");
        QTest::newRow("from version 1") << 1;
        QTest::newRow("from version 2") << 2;
    }
    void migrationKeepsEntriesSearchable()
    {
        QFETCH(int, version);
        // Earlier tests log the same upgrade line, and the end of this test expects to find it
        // exactly once.
        LogFile::clear();
        const QDateTime now = QDateTime::currentDateTime();
        QList<HistoryEntry> old;
        // Two hours back makes this the oldest entry of all: the notes below start one hour back
        // and follow at one-second steps, so number 1199 is the newest of them.
        HistoryEntry meeting = entry(QStringLiteral("reunión con Ángela"), now.addSecs(-7200));
        meeting.improved = QStringLiteral("Reunión con Ángela, mañana.");
        old << meeting;
        for (int i = 0; i < 1200; ++i)
            old << entry(QStringLiteral("nota número %1 del día").arg(i), now.addSecs(-3600 + i));
        writeOldSchema(path(), version, old);

        HistoryStore store(path());
        QCOMPARE(store.entries().size(), old.size());
        QVERIFY2(store.problem().isEmpty(), qPrintable(store.problem()));
        QVERIFY(LogFile::contents().contains(QStringLiteral("[History] Schema at version 3 (was %1)").arg(version)));
        QCOMPARE(sqlValue(path(), QStringLiteral("PRAGMA user_version")).toInt(), HistoryStore::kSchemaVersion);

        // At once: the earlier entries match as they did before, a new one already folded.
        QVERIFY(store.indexing());
        // The accent is typed as stored and only the case of plain letters differs, so this match
        // does not depend on the new folding.
        QCOMPARE(store.entries(-1, QStringLiteral("Reunión CON")).size(), 1);
        QVERIFY(store.add(entry(QStringLiteral("Ángela llamó"), now)));
        QCOMPARE(store.entries(-1, QStringLiteral("ANGELA LLAMO")).size(), 1);
        // The oldest are indexed last: one of them deleted before.
        const QList<HistoryEntry> oldest = store.entries(-1, QStringLiteral("nota número 0 del"));
        QCOMPARE(oldest.size(), 1);
        // Indexing must cope with a row that disappears before its turn; the counts below would
        // show it if it came back.
        QVERIFY(store.remove(oldest[0].id));

        // Then, from the event loop, all of them.
        QTRY_VERIFY_WITH_TIMEOUT(!store.indexing(), 30000);
        QVERIFY(LogFile::contents().contains(QStringLiteral("[History] Search index up to date")));
        const QList<HistoryEntry> angela = store.entries(-1, QStringLiteral("ANGELA"));
        // The meeting and the "Ángela llamó" added during indexing. Newest first puts the meeting
        // at position 1.
        QCOMPARE(angela.size(), 2);
        QCOMPARE(angela[1].transcription, meeting.transcription);
        QCOMPARE(angela[1].improved, meeting.improved);
        // Carried over from the column in version 2, counted from the transcription in version 1.
        QCOMPARE(angela[1].words, 3);
        QCOMPARE(store.entries(-1, QStringLiteral("MAÑANA")).size(), 1);   // the improved text
        // 1200 notes less number 0, which was deleted.
        QCOMPARE(store.entries(-1, QStringLiteral("numero")).size(), 1199);
        QCOMPARE(store.entries(-1, QStringLiteral("NÚMERO 1199 ")).size(), 1);
        // The space at the end belongs to the query: without it "número 1" would also find 10, 11
        // and 1199.
        QCOMPARE(store.entries(-1, QStringLiteral("número 1 ")).size(), 1);
        QCOMPARE(store.entries(-1, QStringLiteral("número 0 ")).size(), 0);
        // The limit applies to the matches and keeps the newest, hence note 1199 first.
        QCOMPARE(store.entries(HistoryViewModel::kShown, QStringLiteral("numero")).size(), HistoryViewModel::kShown);
        QCOMPARE(store.entries(HistoryViewModel::kShown, QStringLiteral("numero")).first().transcription,
                 QStringLiteral("nota número 1199 del día"));
        QVERIFY(indexIsSound(path()));

        QVERIFY(store.remove(angela[1].id));
        // Opened again: no second upgrade, the search as before.
        HistoryStore again(path());
        QVERIFY(!again.indexing());
        QCOMPARE(again.entries(-1, QStringLiteral("angela")).size(), 1);
        // 1201 old entries, plus "Ángela llamó", minus note 0 and the meeting: 1200.
        QCOMPARE(again.entries().size(), old.size() - 1);
        QCOMPARE(LogFile::contents().count(QStringLiteral("[History] Schema at version 3")), 1);
        QVERIFY(indexIsSound(path()));
    }

    // A file of a newer release is left as it is: reported, and dictation goes on.
    void newerSchemaIsLeftAlone()
    {
        writeOldSchema(path(), 2, {entry(QStringLiteral("de una versión futura"), QDateTime::currentDateTime())});
        // Only the number is raised; the table keeps the version 2 layout, so the refusal rests on
        // the version alone.
        sqlValue(path(), QStringLiteral("PRAGMA user_version = %1").arg(HistoryStore::kSchemaVersion + 1));
        HistoryStore store(path());
        QVERIFY(!store.add(entry(QStringLiteral("de hoy"), QDateTime::currentDateTime())));
        QCOMPARE(store.problem(), QStringLiteral("El historial es de una versión más nueva de Dixo."));
        const QList<HistoryEntry> shown = store.entries(-1, QStringLiteral("HOY"));
        QCOMPARE(shown.size(), 1);   // the one waiting in memory
        // Read through the test's own connection: the version is unchanged and the refused entry
        // was not written.
        QCOMPARE(sqlValue(path(), QStringLiteral("PRAGMA user_version")).toInt(), HistoryStore::kSchemaVersion + 1);
        QCOMPARE(sqlValue(path(), QStringLiteral("SELECT count(*) FROM dictations")).toInt(), 1);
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
            // SQLite files begin with a fixed header, which these bytes lack, so the file cannot
            // pass as a database.
            file.write(QByteArray(8192, 'x'));
        } else {
            {
                // Makes a valid file with one entry and closes it before the file is made
                // read-only or locked.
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
                // The open transaction keeps the lock until the ROLLBACK further down, so this row
                // never becomes part of the history.
                QVERIFY(other->run("BEGIN EXCLUSIVE; INSERT INTO dictations (time, duration, engine, transcription, outcome) VALUES (0, 0, 'x', 'x', 'closed');"));
            }
        }

        // The log goes on from row to row, so only the increase is compared.
        const qsizetype loggedBefore = LogFile::contents().count(QStringLiteral("[History] History unavailable: "));
        HistoryStore store(path());
        QStringList told;
        // Set after the opening, so whatever is collected was reported by the calls that follow.
        store.onProblem = [&](const QString &p) { told << p; };
        // The dictation goes on: adding never throws or blocks, and the entry is kept for the run.
        QVERIFY(!store.add(entry(QStringLiteral("uno"), QDateTime::currentDateTime())));
        QVERIFY(!store.add(entry(QStringLiteral("dos"), QDateTime::currentDateTime())));
        QCOMPARE(store.problem(), problem);
        QCOMPARE(told, QStringList{problem});   // reported once
        QCOMPARE(LogFile::contents().count(QStringLiteral("[History] History unavailable: ")), loggedBefore + 1);
        const QList<HistoryEntry> shown = store.entries();
        // At least two, because entries already in the file may be shown as well when it can still
        // be read.
        QVERIFY(shown.size() >= 2);
        QCOMPARE(shown[0].transcription, QStringLiteral("dos"));
        QCOMPARE(store.entries(-1, QStringLiteral("DÓS")).size(), 1);   // searched as the file would be

        if (kind == u"locked") {
            // Once the other process lets go, the waiting entries are written.
            QVERIFY(other->run("ROLLBACK;"));
            // A returned id means this entry reached the file, and the two that were waiting must
            // have gone with it.
            QVERIFY(store.add(entry(QStringLiteral("tres"), QDateTime::currentDateTime())));
            HistoryStore reader(path());
            // "antes", "uno", "dos" and "tres", without the row that was rolled back. A second
            // store reads them, so they come from the file and not from the first one's memory.
            QCOMPARE(reader.entries().size(), 4);
        }
    }
};

// Runs the tests under a QCoreApplication: no display is needed, yet there is an event loop for
// the background indexing.
QTEST_GUILESS_MAIN(HistoryStoreTest)
#include "HistoryStoreTest.moc"
