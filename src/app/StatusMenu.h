#pragma once

#include "dictation/DictationState.h"
#include "service/AuthService.h"

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace dixo {

// The contents of the tray menu and its icon, worked out from the controller's state
// alone so they can be checked without a tray.
namespace StatusMenu {

enum class Action { none, toggleDictation, openWebsite, openSettings, quit };

struct Entry
{
    bool separator = false;
    QString title;
    Action action = Action::none;
    QKeySequence shortcut;
    bool enabled = false;

    static Entry line(QString title) { return {false, std::move(title), Action::none, {}, false}; }
    static Entry command(QString title, Action action, QKeySequence shortcut = {})
    {
        return {false, std::move(title), action, std::move(shortcut), true};
    }
    static Entry divider() { return {true, {}, Action::none, {}, false}; }
    friend bool operator==(const Entry &, const Entry &) = default;
};

struct Inputs
{
    std::optional<DictationState> state;   // none while no controller exists
    WordStats stats;
    bool signedIn = false;
    QUrl website;
    QString version;
    QString buildNumber;
};

// The menu from top to bottom.
QList<Entry> entries(const Inputs &inputs);

// The menu widget for `entries`; choosing an item with an action calls `dispatch` with it.
std::unique_ptr<QMenu> makeMenu(const QList<Entry> &entries, const std::function<void(Action)> &dispatch);

// The status line: "Iniciando…" without a controller, else the state's text.
QString statusText(const std::optional<DictationState> &state);

// The icon's symbol name ("mic", "mic.fill", ...).
QString symbol(const std::optional<DictationState> &state);

// "v" version " (" build ")", a missing or empty value written as "?".
QString versionLine(const QString &version, const QString &buildNumber);

// The service website: the setting when it is a usable address, else the default.
QUrl websiteUrl();

} // namespace StatusMenu

} // namespace dixo
