#include "app/StatusMenu.h"

#include "common/AppConfig.h"

#include <QAction>
#include <QHash>
#include <QMenu>

namespace dixo {

namespace {

// Characters that must not reach a one-line label: controls (line breaks included) and the
// bidirectional overrides and isolates that would reorder what follows them.
bool isHidden(QChar c)
{
    const char16_t u = c.unicode();
    return c.category() == QChar::Other_Control || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)
           || u == 0x200E || u == 0x200F || u == 0x061C;
}

// Outside text with every hidden character made a space and runs of spaces made one.
QString flattened(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool space = false;
    for (const QChar c : text) {
        if (isHidden(c) || c.isSpace()) {
            space = !out.isEmpty();
            continue;
        }
        if (space)
            out += u' ';
        space = false;
        out += c;
    }
    return out;
}

QString cut(const QString &text, int maxLength)
{
    if (text.size() <= maxLength)
        return text;
    int end = maxLength - 1;
    // Never split a surrogate pair.
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end).trimmed() + QStringLiteral("…");
}

// A title that shows `text` as it is. A menu the toolkit draws reads "&" as its mnemonic
// marker ("&&" is a literal one). A menu exported over D-Bus is read by the host with "_" as
// the marker ("__" a literal one), after the toolkit turned the first "&" alone into "_":
// that one is doubled (it becomes "_&", a marked "&") and the others stay.
QString asMenuTitle(const QString &text, StatusMenu::Labels labels)
{
    QString escaped = text;
    if (labels == StatusMenu::Labels::toolkit) {
        escaped.replace(u'&', QStringLiteral("&&"));
        return escaped;
    }
    escaped.replace(u'_', QStringLiteral("__"));
    if (const qsizetype first = escaped.indexOf(u'&'); first >= 0)
        escaped.insert(first, u'&');
    return escaped;
}

QString keyOf(const StatusMenu::Entry &entry)
{
    if (entry.action != StatusMenu::Action::none)
        return QStringLiteral("command:%1").arg(int(entry.action));
    if (!entry.name.isEmpty())
        return QStringLiteral("line:") + entry.name;
    return QStringLiteral("text:") + entry.title;
}

} // namespace

QString StatusMenu::shortLine(const QString &text, int maxLength)
{
    qsizetype end = text.size();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            // A first line that is empty gives way to the next one with text.
            if (!flattened(text.left(i)).isEmpty()) {
                end = i;
                break;
            }
        }
    }
    return cut(flattened(text.left(end)), maxLength);
}

QString StatusMenu::toolTip(const std::optional<DictationState> &state)
{
    if (!state || !state->is(DictationState::Kind::error))
        return QStringLiteral("Dixo");
    // Bounded all the same: a tooltip is not the place for a whole server page.
    return QStringLiteral("Dixo\n") + cut(flattened(state->message), 400);
}

QString StatusMenu::statusText(const std::optional<DictationState> &state)
{
    if (!state)
        return QStringLiteral("Iniciando…");
    switch (state->kind) {
    case DictationState::Kind::idle:
        return QStringLiteral("Listo — Ctrl+Alt+Espacio para dictar");
    case DictationState::Kind::recording:
        return QStringLiteral("Grabando… Ctrl+Alt+Espacio para parar");
    case DictationState::Kind::ready:
        return QStringLiteral("Transcripción lista");
    case DictationState::Kind::injecting:
        return QStringLiteral("Escribiendo…");
    case DictationState::Kind::error:
        return shortLine(state->message);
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
    const bool idle = inputs.state && inputs.state->is(DictationState::Kind::idle);
    const QString status = idle && !inputs.notice.isEmpty() ? shortLine(inputs.notice) : statusText(inputs.state);
    menu << Entry::line(status, QStringLiteral("status")) << Entry::divider();
    if (inputs.state) {
        const bool recording = inputs.state->is(DictationState::Kind::recording);
        menu << Entry::command(recording ? QStringLiteral("Detener dictado") : QStringLiteral("Dictar"),
                               Action::toggleDictation)
             << Entry::divider();
        if (inputs.signedIn || inputs.history) {
            menu << Entry::line(QStringLiteral("Esta semana: %1 palabras").arg(inputs.stats.week), QStringLiteral("week"))
                 << Entry::line(QStringLiteral("Total: %1 palabras").arg(inputs.stats.total), QStringLiteral("total"))
                 << Entry::divider();
        }
    }
    menu << Entry::command(inputs.website.host(), Action::openWebsite)
         ;
    if (inputs.state && inputs.history)
        menu << Entry::command(QStringLiteral("Historial…"), Action::openHistory, QKeySequence(Qt::CTRL | Qt::Key_H));
    menu << Entry::command(QStringLiteral("Ajustes…"), Action::openSettings, QKeySequence(Qt::CTRL | Qt::Key_Comma))
         << Entry::divider()
         << Entry::command(QStringLiteral("Salir"), Action::quit, QKeySequence(Qt::CTRL | Qt::Key_Q))
         << Entry::divider() << Entry::line(versionLine(inputs.version, inputs.buildNumber), QStringLiteral("version"));
    return menu;
}

std::unique_ptr<QMenu> StatusMenu::makeMenu(const QList<Entry> &entries, const std::function<void(Action)> &dispatch)
{
    auto menu = std::make_unique<QMenu>();
    syncMenu(*menu, entries, dispatch);
    return menu;
}

void StatusMenu::syncMenu(QMenu &menu, const QList<Entry> &entries, const std::function<void(Action)> &dispatch,
                          Labels labels)
{
    // A separator is known by the item above it, which has at most one below it.
    QStringList keys;
    keys.reserve(entries.size());
    for (const Entry &entry : entries)
        keys << (entry.separator ? keys.value(keys.size() - 1) + QStringLiteral("|separator") : keyOf(entry));

    // What is no longer shown goes first, so the items that stay need not move.
    QHash<QString, QAction *> existing;
    for (QAction *action : menu.actions()) {
        const QString key = action->data().toString();
        if (keys.contains(key) && !existing.contains(key)) {
            existing.insert(key, action);
            continue;
        }
        menu.removeAction(action);
        // Its object may be the one being triggered right now.
        action->deleteLater();
    }

    for (qsizetype position = 0; position < entries.size(); ++position) {
        const Entry &entry = entries.at(position);
        QAction *action = existing.value(keys.at(position));
        if (!action) {
            action = new QAction(&menu);
            action->setData(keys.at(position));
            action->setSeparator(entry.separator);
            // The action itself is the context: a menu drops the connections made to it
            // when the action is moved.
            if (entry.action != Action::none && dispatch) {
                QObject::connect(action, &QAction::triggered, action,
                                 [dispatch, chosen = entry.action] { dispatch(chosen); });
            }
        }
        if (!entry.separator) {
            // Each change reaches a tray host as one property update of the same item.
            const QString title = asMenuTitle(entry.title, labels);
            if (action->text() != title)
                action->setText(title);
            if (action->isEnabled() != entry.enabled)
                action->setEnabled(entry.enabled);
            if (action->shortcut() != entry.shortcut) {
                action->setShortcut(entry.shortcut);
                action->setShortcutVisibleInContextMenu(!entry.shortcut.isEmpty());
            }
        }
        const QList<QAction *> current = menu.actions();
        if (current.value(position) != action)
            menu.insertAction(current.value(position), action);
    }
}

} // namespace dixo
