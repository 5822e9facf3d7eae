/*
 * Turns the interface's symbol names into icons of the desktop theme. A fixed table maps each
 * symbol to a theme icon name; icon() looks the name up there, makes sure once per process that a
 * fallback theme is set, and then asks Qt for the icon.
 */
#include "panel/SymbolIcons.h"

#include <array>
#include <utility>

namespace dixo {

namespace {

// Symbolic (monochrome) icons, so they take the colour of their surroundings.
constexpr std::array<std::pair<const char *, const char *>, 17> kTable{{
    {"mic", "audio-input-microphone-symbolic"},
    {"mic.fill", "microphone-sensitivity-high-symbolic"},
    {"text.bubble", "chat-message-new-symbolic"},
    {"keyboard", "input-keyboard-symbolic"},
    {"exclamationmark.triangle", "dialog-warning-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"xmark.circle", "process-stop-symbolic"},
    {"xmark", "window-close-symbolic"},
    {"wand.and.stars", "star-new-symbolic"},
    {"arrow.uturn.backward", "edit-undo-symbolic"},
    {"arrow.uturn.forward", "edit-redo-symbolic"},
    {"stop.circle.fill", "media-playback-stop-symbolic"},
    {"record.circle", "media-record-symbolic"},
    {"text.cursor", "insert-text-symbolic"},
    {"doc.on.doc", "edit-copy-symbolic"},
    {"text.quote", "format-justify-left-symbolic"},
    {"terminal.fill", "utilities-terminal-symbolic"},
}};

constexpr auto kFallbackTheme = "Adwaita";

void ensureFallbackTheme()
{
    // The static initialiser runs on the first call alone, so a theme name set later in the
    // program is not overwritten here.
    static const bool done = [] {
        // Without a desktop session (a bare X server) Qt knows no theme at all.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
            QIcon::setThemeName(QLatin1String(kFallbackTheme));
        QIcon::setFallbackThemeName(QLatin1String(kFallbackTheme));
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace

QString SymbolIcons::iconName(const QString &symbol)
{
    // A linear, case-sensitive search: "mic" does not match "mic.fill", and the first match wins
    // if a name is entered twice.
    for (const auto &[name, themeName] : kTable) {
        if (symbol == QLatin1String(name))
            return QString::fromLatin1(themeName);
    }
    return {};
}

QIcon SymbolIcons::icon(const QString &symbol)
{
    const QString name = iconName(symbol);
    // An unknown symbol gives a null icon before the theme settings are touched.
    if (name.isEmpty())
        return {};
    ensureFallbackTheme();
    return QIcon::fromTheme(name);
}

QStringList SymbolIcons::symbols()
{
    QStringList all;
    // The names come out in table order.
    for (const auto &entry : kTable)
        all.append(QString::fromLatin1(entry.first));
    return all;
}

} // namespace dixo
