#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QQuickView;
class QQuickWindow;

namespace dixo {

class HistoryStore;
class HistoryViewModel;

// The one history window of the process ("Historial…" in the tray menu): made on the first
// `show`, hidden when closed, reloaded every time it is shown. Main thread only.
class HistoryWindowController : public QObject
{
    Q_OBJECT

public:
    static HistoryWindowController &shared();

    explicit HistoryWindowController(QObject *parent = nullptr);
    ~HistoryWindowController() override;

    void show(HistoryStore &store, std::function<void(const QString &text)> insert);

    QQuickWindow *window() const;
    HistoryViewModel *viewModel() const { return m_viewModel; }

private:
    QPointer<QQuickView> m_window;
    HistoryViewModel *m_viewModel = nullptr;
};

} // namespace dixo
