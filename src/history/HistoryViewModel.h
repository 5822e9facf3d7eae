#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace dixo {

class HistoryStore;

// What the history window shows and does: the newest dictations first, a search, and per
// entry copy, insert again and delete; delete all. Main thread only.
class HistoryViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The history window makes its view model")
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY entriesChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY entriesChanged)

public:
    // At most this many entries are listed; the search reaches all of them.
    static constexpr int kShown = 500;

    explicit HistoryViewModel(HistoryStore &store, QObject *parent = nullptr);

    // Delivers a text again into the window that had the focus.
    std::function<void(const QString &text)> onInsert;

    QVariantList entries() const { return m_entries; }
    QString search() const { return m_search; }
    void setSearch(const QString &search);
    QString problem() const { return m_problem; }
    QString summary() const;

    Q_INVOKABLE void reload();
    Q_INVOKABLE void copy(int index);
    Q_INVOKABLE void insertAgain(int index);
    Q_INVOKABLE void remove(int index);
    Q_INVOKABLE void removeAll();

Q_SIGNALS:
    void entriesChanged();
    void searchChanged();
    // After insert again: the window gets out of the way.
    void insertRequested();

private:
    QString textAt(int index) const;

    HistoryStore &m_store;
    QVariantList m_entries;
    QString m_search;
    QString m_problem;
};

} // namespace dixo
