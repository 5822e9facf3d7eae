#pragma once

#include <QObject>

#include <memory>
#include <string>

namespace dixo {

struct TrayStart;

// The rest of the program (the controller, the panel, the commands), kept in a library of its
// own next to the executable or in its installed place, and loaded only once the tray icon is
// announced: Qt Quick, the keyring, the sound server and SQLite then do not delay the icon.
class DesktopModule
{
public:
    // Finds the library without loading it; false with error() when it is not there.
    bool find();
    // Loads it (once); false with error().
    bool load();
    // In Spanish, for the terminal.
    std::string error() const { return m_error; }

    int runCommandLine(int argc, char **argv) const;
    std::unique_ptr<QObject> startTray(TrayStart &start) const;

private:
    std::string m_path;
    std::string m_error;
    int (*m_commandLine)(int, char **) = nullptr;
    QObject *(*m_startTray)(TrayStart *) = nullptr;
};

} // namespace dixo
