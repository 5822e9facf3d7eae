#pragma once

#include <QProcess>
#include <QStringList>

#include <memory>

namespace dixo::test {

// An X server of the test's own (Xvfb), optionally with a window manager, so that grabs,
// synthetic keys and focus changes of parallel tests never meet. Start it before the
// application object, which connects to DISPLAY.
class PrivateDisplay
{
public:
    struct Options
    {
        QStringList serverArguments;   // e.g. {"-extension", "XTEST"}
        bool windowManager = false;    // openbox, for focus that follows EWMH requests
        QStringList windowManagerCommand = {};   // another window manager: program and arguments
    };

    PrivateDisplay();
    explicit PrivateDisplay(const Options &options);
    ~PrivateDisplay();

    bool isRunning() const { return !m_name.isEmpty(); }
    QString name() const { return m_name; }   // ":N"

    // Sets DISPLAY to this server and clears what would make the program think of Wayland.
    void makeCurrent() const;
    // Runs a command against this server (xdotool ...); true when it exits with 0.
    bool run(const QString &program, const QStringList &arguments) const;

private:
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_windowManager;
    QString m_name;
};

// Runs `xdotool` with the arguments against the current DISPLAY; true on success.
bool xdotool(const QStringList &arguments);

} // namespace dixo::test
