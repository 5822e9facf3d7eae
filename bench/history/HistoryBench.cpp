// The history with many entries: the first open of a file of the previous schema, a
// dictation's insert, opening the history window and searches, as medians, next to the same on a small history in the same run; and the resident
// memory the history adds to the tray application.
//
// bench_history [ENTRIES]   (default 100000; runs offscreen when there is no display)

#include "history/HistoryStore.h"
#include "history/HistoryViewModel.h"
#include "history/HistoryWindowController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <numeric>
#include <vector>

using namespace dixo;

namespace {

// Returns 0 when the file can't be opened or has no VmRSS line. The kernel gives the value in kB,
// so a line with 20480 kB comes back as 20.0.
double rssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// The middle one of the sorted times, so a single slow run doesn't move the figure: with 11 runs
// it is index 5, the sixth fastest. It needs at least one run, and whatever work changes stays
// changed for the next run.
double medianMs(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// "reunión" has to stay in this list: the upper case search in main looks for it.
const QStringList kWords{QStringLiteral("hola"), QStringLiteral("reunión"), QStringLiteral("lista"),
                         QStringLiteral("compra"), QStringLiteral("mañana"), QStringLiteral("correo"),
                         QStringLiteral("informe"), QStringLiteral("código"), QStringLiteral("revisar"),
                         QStringLiteral("enviar")};

// The same number gives the same text. The step of 3 shares no factor with the ten words, so ten
// steps in a row pass through all of them: n = 1 starts with indices 7, 0, 3, 6. With 24 steps
// each word is there at least twice.
QString sentence(int n)
{
    QStringList words;
    for (int i = 0; i < 24; ++i)
        words << kWords[(n * 7 + i * 3) % kWords.size()];
    // The one word that tells the entries apart, and what the rare word search relies on.
    words << QStringLiteral("nota%1").arg(n);
    return words.join(u' ');
}

HistoryEntry entry(int n, const QDateTime &time)
{
    HistoryEntry e;
    e.time = time;
    e.duration = 6.5;
    e.engine = QStringLiteral("custom");
    e.transcription = sentence(n);
    // Odd entries also have an improved text, made from the next number: entry 4241 has "nota4242"
    // in it, as entry 4242 has in its transcription. Even ones leave it unset.
    if (n % 2)
        e.improved = sentence(n + 1);
    e.outcome = QStringLiteral("pasted");
    return e;
}

// Fills a history file quickly in one transaction, as a file of schema version 2 (the first
// release with word counts) that the store brings up to date when it first opens it.
void fill(const QString &path, int entries)
{
    // A connection name of its own keeps this apart from other connections. It is taken away again
    // at the end because main calls fill twice with the same name.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
    db.setDatabaseName(path);
    db.open();
    QSqlQuery q(db);
    q.exec(QStringLiteral("CREATE TABLE dictations (id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, "
                          "duration REAL NOT NULL, engine TEXT NOT NULL, transcription TEXT NOT NULL, "
                          "improved TEXT, outcome TEXT NOT NULL, words INTEGER NOT NULL DEFAULT 0)"));
    q.exec(QStringLiteral("CREATE INDEX dictations_time ON dictations (time)"));
    // SQLite keeps this number in the file for the application's use. A new file has 0, so it has
    // to be set for the file to count as version 2.
    q.exec(QStringLiteral("PRAGMA user_version = 2"));
    db.transaction();
    // Prepared once and bound again for each row. The values are bound by position, so the order
    // of the calls below must follow the column list.
    q.prepare(QStringLiteral("INSERT INTO dictations (time, duration, engine, transcription, improved, outcome, words) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < entries; ++i) {
        const HistoryEntry e = entry(i, {});
        // The times rise with the id: of 1000 entries the first is 10000 s old and the last 10 s.
        // The product is taken in 64 bits, as an int would overflow from 214749 entries on.
        q.addBindValue(now - qint64(entries - i) * 10000);   // one every 10 s, within the retention
        q.addBindValue(e.duration);
        q.addBindValue(e.engine);
        q.addBindValue(e.transcription);
        // A QVariant with a type but no value is bound as NULL, which keeps "no improvement" apart
        // from an empty text.
        q.addBindValue(e.improved ? QVariant(*e.improved) : QVariant(QMetaType::fromType<QString>()));
        q.addBindValue(e.outcome);
        // The 24 words of the list and the numbered one, as sentence() makes them.
        q.addBindValue(25);
        q.exec();
    }
    db.commit();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
}

// In WAL mode SQLite leaves committed pages in the -wal file until a checkpoint, so the main file
// alone would be too small a figure. A missing -wal file counts as 0.
double fileMiB(const QString &path)
{
    return double(QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size()) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before the QGuiApplication, which picks its platform plugin when it is
    // constructed.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // In a process of its own: what opening a history adds to a running program.
    if (argc == 3 && QByteArray(argv[1]) == "--rss") {
        // Read after Qt has started, so that its memory is in both numbers and the difference is
        // the history's.
        const double before = rssMiB();
        HistoryStore store(QString::fromLocal8Bit(argv[2]));
        store.entries(1);
        store.wordStats();
        // Two numbers with one space between them: the parent splits the line there.
        QTextStream(stdout) << QStringLiteral("%1 %2").arg(before, 0, 'f', 1).arg(rssMiB(), 0, 'f', 1);
        return 0;
    }
    const int large = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    QTemporaryDir dir;
    // The directory is new, so no settings of the user's are found in it. The child processes
    // started at the end inherit the variable.
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());   // default retention

    QTextStream out(stdout);

    out << "| history | entries | first open of a version 2 file, ms | its search index, batches of the event loop: total / median / 99th / longest, ms "
           "| insert one dictation, ms | open the window, ms "
           "| search a rare word, ms | search \"REUNIÓN\" (hits), ms | search two letters, no hit, ms "
           "| week and total, ms | delete all, ms | file, MiB |\n"
           "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const int size : {1000, large}) {
        const QString path = dir.filePath(QStringLiteral("h%1.sqlite").arg(size));
        fill(path, size);
        HistoryStore store(path);
        QElapsedTimer firstOpen;
        // Started after the constructor, so the figure covers the first call only.
        firstOpen.start();
        store.entries(1);   // opened, as the tray application has it after its first dictation
        const double opened = double(firstOpen.nsecsElapsed()) / 1e6;
        std::vector<double> batches;
        // Each batch is timed alone, since one batch is how long the event loop is held up. The
        // body runs at least once, so the list is not empty when the median and the longest are
        // read.
        for (bool more = true; more;) {
            QElapsedTimer batch;
            batch.start();
            more = store.indexBacklog();
            batches.push_back(double(batch.nsecsElapsed()) / 1e6);
        }
        const double backlogTotal = std::accumulate(batches.begin(), batches.end(), 0.0);
        // Sorted, an index is a percentile: of 200 batches the median is index 100, the 99th
        // percentile 198 and the longest 199.
        std::sort(batches.begin(), batches.end());
        const double backlogMedian = batches[batches.size() / 2];
        const double backlogP99 = batches[batches.size() * 99 / 100];
        const double backlogLongest = batches.back();
        store.wordStats();
        // fill used the numbers 0 to size - 1, so the inserts get new ones, 1001 to 1051 on the
        // small history. They stay, and the later figures are for 51 more entries.
        int n = size;
        const double insert = medianMs(51, [&] { store.add(entry(++n, QDateTime::currentDateTime())); });
        HistoryWindowController window;
        // Hidden again after each run, so that the next one has to show it anew.
        const double open = medianMs(11, [&] {
            window.show(store, {});
            QCoreApplication::processEvents();
            window.window()->hide();
        });
        // The small history has no such entry, so its row is the time of a search without a hit.
        const double search = medianMs(11, [&] { store.entries(HistoryViewModel::kShown, QStringLiteral("nota4242")); });
        qsizetype hits = 0;
        const double common = medianMs(11, [&] {
            hits = store.entries(HistoryViewModel::kShown, QStringLiteral("REUNIÓN")).size();
        });
        // No word of the list has a z or a q, so nothing can match.
        const double shortQuery = medianMs(11, [&] { store.entries(HistoryViewModel::kShown, QStringLiteral("zq")); });
        const double stats = medianMs(11, [&] { store.wordStats(); });
        const double size_ = fileMiB(path);
        // The file as it is now, for the memory measure below.
        QFile::copy(path, path + QStringLiteral(".rss"));
        // SQLite looks for the log under the database's name plus "-wal", so the copy is named to
        // fit. Without it, commits not yet in the main file would be missing from the copy.
        QFile::copy(path + QStringLiteral("-wal"), path + QStringLiteral(".rss-wal"));
        QElapsedTimer clear;
        clear.start();
        // Timed once and last: it empties the history that everything above works on.
        store.removeAll();
        const double removed = double(clear.nsecsElapsed()) / 1e6;
        out << QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 (%9) | %10 | %11 | %12 | %13 |\n")
                   .arg(size == large ? QStringLiteral("large") : QStringLiteral("baseline"))
                   .arg(size)
                   .arg(opened, 0, 'f', 1)
                   .arg(QStringLiteral("%1 / %2 / %3 / %4")
                            .arg(backlogTotal, 0, 'f', 0)
                            .arg(backlogMedian, 0, 'f', 1)
                            .arg(backlogP99, 0, 'f', 1)
                            .arg(backlogLongest, 0, 'f', 1))
                   .arg(insert, 0, 'f', 2)
                   .arg(open, 0, 'f', 1)
                   .arg(search, 0, 'f', 1)
                   .arg(common, 0, 'f', 1)
                   .arg(hits)
                   .arg(shortQuery, 0, 'f', 1)
                   .arg(stats, 0, 'f', 1)
                   .arg(removed, 0, 'f', 1)
                   .arg(size_, 0, 'f', 1);
        out.flush();
    }
    out << "\n| history opened in a fresh process | RSS before, MiB | RSS after, MiB |\n|---|---|---|\n";
    for (const int size : {1000, large}) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--rss"), dir.filePath(QStringLiteral("h%1.sqlite.rss").arg(size))});
        child.waitForFinished(60000);
        // When the child gave no output, value() returns empty strings and the cells stay blank.
        const QStringList values = QString::fromUtf8(child.readAllStandardOutput()).split(u' ');
        out << QStringLiteral("| %1 entries | %2 | %3 |\n").arg(size).arg(values.value(0), values.value(1));
    }
    return 0;
}
