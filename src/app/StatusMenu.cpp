#include "app/StatusMenu.h"

#include "common/AppConfig.h"

#include <QAction>
#include <QMenu>

namespace dixo {

QString StatusMenu::statusText(const std::optional<DictationState> &state)
{
    if (!state)
        return QStringLiteral("Iniciando…");
    switch (state->kind) {
    case DictationState::Kind::idle:
        return QStringLiteral("Listo — ⌃⌥Espacio para dictar");
    case DictationState::Kind::recording:
        return QStringLiteral("Grabando… ⌃⌥Espacio para parar");
    case DictationState::Kind::ready:
        return QStringLiteral("Transcripción lista");
    case DictationState::Kind::injecting:
        return QStringLiteral("Escribiendo…");
    case DictationState::Kind::error:
        return state->message;
    }
    return {};
}

QString StatusMenu::symbol(const std::optional<DictationState> &state)
{
    if (!state)
        return QStringLiteral("mic");
    switch (state->kind) {
    case DictationState::Kind::idle:
        return QStringLiteral("mic");
    case DictationState::Kind::recording:
        return QStringLiteral("mic.fill");
    case DictationState::Kind::ready:
        return QStringLiteral("text.bubble");
    case DictationState::Kind::injecting:
        return QStringLiteral("keyboard");
    case DictationState::Kind::error:
        return QStringLiteral("exclamationmark.triangle");
    }
    return QStringLiteral("mic");
}

QString StatusMenu::versionLine(const QString &version, const QString &buildNumber)
{
    const auto orUnknown = [](const QString &value) { return value.isEmpty() ? QStringLiteral("?") : value; };
    return QStringLiteral("v") + orUnknown(version) + QStringLiteral(" (") + orUnknown(buildNumber) +
           QStringLiteral(")");
}

QUrl StatusMenu::websiteUrl()
{
    return AppConfig::websiteUrl().value_or(QUrl(QString::fromLatin1(AppConfig::kDefaultWebsiteUrl)));
}

QList<StatusMenu::Entry> StatusMenu::entries(const Inputs &inputs)
{
    QList<Entry> menu;
    menu << Entry::line(statusText(inputs.state)) << Entry::divider();
    if (inputs.state) {
        const bool recording = inputs.state->is(DictationState::Kind::recording);
        menu << Entry::command(recording ? QStringLiteral("Detener dictado") : QStringLiteral("Dictar"),
                               Action::toggleDictation)
             << Entry::divider();
        if (inputs.signedIn) {
            menu << Entry::line(QStringLiteral("Esta semana: %1 palabras").arg(inputs.stats.week))
                 << Entry::line(QStringLiteral("Total: %1 palabras").arg(inputs.stats.total)) << Entry::divider();
        }
    }
    menu << Entry::command(inputs.website.host(), Action::openWebsite)
         << Entry::command(QStringLiteral("Ajustes…"), Action::openSettings, QKeySequence(Qt::CTRL | Qt::Key_Comma))
         << Entry::divider()
         << Entry::command(QStringLiteral("Salir"), Action::quit, QKeySequence(Qt::CTRL | Qt::Key_Q))
         << Entry::divider() << Entry::line(versionLine(inputs.version, inputs.buildNumber));
    return menu;
}

std::unique_ptr<QMenu> StatusMenu::makeMenu(const QList<Entry> &entries, const std::function<void(Action)> &dispatch)
{
    auto menu = std::make_unique<QMenu>();
    for (const Entry &entry : entries) {
        if (entry.separator) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(entry.title);
        action->setEnabled(entry.enabled);
        if (!entry.shortcut.isEmpty()) {
            action->setShortcut(entry.shortcut);
            action->setShortcutVisibleInContextMenu(true);
        }
        if (entry.action != Action::none && dispatch) {
            QObject::connect(action, &QAction::triggered, menu.get(),
                             [dispatch, chosen = entry.action] { dispatch(chosen); });
        }
    }
    return menu;
}

} // namespace dixo
