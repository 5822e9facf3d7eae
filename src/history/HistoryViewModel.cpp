/*
 * Turns the stored dictations into rows a QML view can show, and carries the view's actions back
 * to the store. Each reload queries the store with the current search, rebuilds the whole list and
 * announces it with one signal. Actions name a row by its index in that list, so an index holds
 * only until the next reload; deleting goes through the store and then reloads.
 */
#include "history/HistoryViewModel.h"

#include "history/HistoryStore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QVariantMap>

namespace dixo {

namespace {

// An outcome other than the three named ones, an empty one included, reads as "cerrado".
QString outcomeText(const QString &outcome)
{
    if (outcome == u"pasted")
        return QStringLiteral("insertado");
    if (outcome == u"copied")
        return QStringLiteral("copiado");
    if (outcome == u"printed")
        return QStringLiteral("terminal");
    return QStringLiteral("cerrado");
}

} // namespace

HistoryViewModel::HistoryViewModel(HistoryStore &store, QObject *parent) : QObject(parent), m_store(store) {}

void HistoryViewModel::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    m_search = search;
    Q_EMIT searchChanged();
    reload();
}

QString HistoryViewModel::summary() const
{
    // A problem hides the other texts, since an empty list then says nothing about what is stored.
    if (!m_problem.isEmpty())
        return m_problem;
    if (m_entries.isEmpty())
        return m_search.isEmpty() ? QStringLiteral("Aún no hay dictados guardados.") : QStringLiteral("Nada coincide con la búsqueda.");
    return {};
}

void HistoryViewModel::reload()
{
    const QList<HistoryEntry> found = m_store.entries(kShown, m_search.trimmed());
    // Asked after the query, because the store opens its file on first use and may find the
    // problem only then.
    m_problem = m_store.problem();
    m_entries.clear();
    const QLocale locale;
    for (const HistoryEntry &entry : found) {
        QVariantMap row;
        row.insert(QStringLiteral("id"), entry.id);
        row.insert(QStringLiteral("when"), locale.toString(entry.time, QLocale::ShortFormat));
        // A duration of 3.24 gives "3.2 s". The three values go in with one call, so a "%1" inside
        // the engine's name is not replaced.
        row.insert(QStringLiteral("details"), QStringLiteral("%1 s · %2 · %3")
                                                  .arg(QString::number(entry.duration, 'f', 1), entry.engine,
                                                       outcomeText(entry.outcome)));
        row.insert(QStringLiteral("text"), entry.improved.value_or(entry.transcription));
        row.insert(QStringLiteral("transcription"), entry.transcription);
        row.insert(QStringLiteral("improved"), entry.improved.has_value());
        m_entries.append(row);
    }
    Q_EMIT entriesChanged();
}

QString HistoryViewModel::textAt(int index) const
{
    if (index < 0 || index >= m_entries.size())
        return {};
    return m_entries[index].toMap().value(QStringLiteral("text")).toString();
}

void HistoryViewModel::copy(int index)
{
    const QString text = textAt(index);
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void HistoryViewModel::insertAgain(int index)
{
    const QString text = textAt(index);
    if (text.isEmpty())
        return;
    // Emitted before the text is delivered, so that a directly connected window is already hidden
    // when onInsert runs.
    Q_EMIT insertRequested();
    if (onInsert)
        onInsert(text);
}

void HistoryViewModel::remove(int index)
{
    if (index < 0 || index >= m_entries.size())
        return;
    const qint64 id = m_entries[index].toMap().value(QStringLiteral("id")).toLongLong();
    m_store.remove(id);
    reload();
}

void HistoryViewModel::removeAll()
{
    m_store.removeAll();
    reload();
}

} // namespace dixo
