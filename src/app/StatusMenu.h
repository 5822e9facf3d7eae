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

enum class Action { none, toggleDictation, openWebsite, openSettings, openHistory, quit };

struct Entry
{
    bool separator = false;
    QString title;
    Action action = Action::none;
    QKeySequence shortcut;
    bool enabled = false;
    // What the item is across updates, so one exported menu item stays that item while its
    // title changes: a command is known by its action, a line by this name.
    QString name;

    static Entry line(QString title, QString name = {})
    {
        return {false, std::move(title), Action::none, {}, false, std::move(name)};
    }
    static Entry command(QString title, Action action, QKeySequence shortcut = {})
    {
        return {false, std::move(title), action, std::move(shortcut), true, {}};
    }
    static Entry divider() { return {true, {}, Action::none, {}, false, {}}; }
    // The contents only: the name is not shown.
    friend bool operator==(const Entry &a, const Entry &b)
    {
        return a.separator == b.separator && a.title == b.title && a.action == b.action && a.shortcut == b.shortcut
               && a.enabled == b.enabled;
    }
};

struct Inputs
{
    std::optional<DictationState> state;   // none while no controller exists
    WordStats stats;
    bool signedIn = false;
    QUrl website;
    QString version;
    QString buildNumber;
    // The controller keeps a history: "Historial…", and signed out the statistics from it.
    bool history = false;
    // Told once in the status line while idle (the service ended the session).
    QString notice;
};

// The menu from top to bottom.
QList<Entry> entries(const Inputs &inputs);

// The menu widget for `entries`; choosing an item with an action calls `dispatch` with it.
std::unique_ptr<QMenu> makeMenu(const QList<Entry> &entries, const std::function<void(Action)> &dispatch);

// Who reads the titles: the toolkit drawing the menu itself, or a tray host reading the
// menu exported over D-Bus (com.canonical.dbusmenu), with another mnemonic marker.
enum class Labels { toolkit, dbusMenu };

// Brings `menu` to `entries` in place: an item that stays keeps its action object (and so
// its exported id under a StatusNotifierItem host), and only what changed is touched.
// A tray host that cached the menu sees property and layout updates, never a new menu.
void syncMenu(QMenu &menu, const QList<Entry> &entries, const std::function<void(Action)> &dispatch,
              Labels labels = Labels::toolkit);

// The status line: "Iniciando…" without a controller, else the state's text. An error's
// text is cut to one short line (see `shortLine`).
QString statusText(const std::optional<DictationState> &state);

// Outside text as one menu line: its first line, control and direction-override
// characters dropped, runs of spaces collapsed, at most `maxLength` characters with "…".
QString shortLine(const QString &text, int maxLength = 60);

// The tray icon's tooltip: "Dixo", and in the error state the whole message below it.
QString toolTip(const std::optional<DictationState> &state);

// The icon's symbol name ("mic", "mic.fill", ...).
QString symbol(const std::optional<DictationState> &state);

// "v" version " (" build ")", a missing or empty value written as "?".
QString versionLine(const QString &version, const QString &buildNumber);

// The service website: the setting when it is a usable address, else the default.
QUrl websiteUrl();

} // namespace StatusMenu

} // namespace dixo
