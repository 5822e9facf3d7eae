#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace dixo::test {

// A headless sway of the test's own, with a D-Bus session bus beside it that both the test
// and the programs sway starts (its bindings' `exec`) can reach. sway refuses to run as root,
// so under root both run as an unprivileged system user made for the tests; everything lives
// in one runtime directory of mode 700, private to this run, removed with the session.
// Clients started through the session end with it, also when the test fails.
class SwaySession
{
public:
    struct Options
    {
        QStringList configLines;   // added to the sway configuration, e.g. a bindsym
    };

    SwaySession();
    explicit SwaySession(const Options &options);
    ~SwaySession();
    SwaySession(const SwaySession &) = delete;
    SwaySession &operator=(const SwaySession &) = delete;

    bool isRunning() const { return !m_socket.isEmpty(); }
    // Why the session did not start.
    QString failure() const { return m_failure; }
    // The compositor's socket, an absolute path (WAYLAND_DISPLAY accepts one).
    QString socket() const { return m_socket; }
    QString busAddress() const { return m_busAddress; }

    // Points this process at the session: WAYLAND_DISPLAY, the session bus, a Wayland session
    // type; DISPLAY is removed, and the toolkit itself draws nowhere (offscreen).
    void makeCurrent() const;
    // The environment for a client of the session.
    QProcessEnvironment clientEnvironment() const;

    // Starts a client of the session; it is ended with the session at the latest.
    QProcess *start(const QString &program, const QStringList &arguments,
                    const QProcessEnvironment &environment = {});
    // Runs a command against the session to its end (wtype, wl-paste, swaymsg); its standard
    // output, or none when it failed.
    std::optional<QByteArray> run(const QString &program, const QStringList &arguments, int timeoutMs = 10000) const;
    // A copy of the program that the session's user can run (the build tree may lie where that
    // user cannot reach, e.g. under /root), with the libraries it loads from its own folder
    // (`companions`, file names); its path, empty when it could not be made.
    QString shareProgram(const QString &path, const QStringList &companions = {}) const;
    // swaymsg with the session's IPC socket.
    std::optional<QByteArray> swaymsg(const QStringList &arguments) const;
    // The app_id of the focused window, empty when none.
    QString focusedAppId() const;
    // Waits until a window with the app_id has the focus.
    bool waitForFocus(const QString &appId, int timeoutMs = 15000) const;
    // sway's own messages so far (for a failure's explanation).
    QByteArray compositorLog() const;

private:
    bool startBus();
    bool startSway(const Options &options);
    QStringList asTestUser(const QString &program, const QStringList &arguments) const;
    void fail(const QString &why);

    QString m_dir;
    QString m_socket;
    QString m_busAddress;
    QString m_failure;
    bool m_dropPrivileges = false;
    unsigned m_uid = 0;
    unsigned m_gid = 0;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_sway;
    std::vector<std::unique_ptr<QProcess>> m_clients;
};

} // namespace dixo::test

// The main of a test program on a headless sway of its own: `sessionPointer` (a SwaySession *
// of the test's) points at it and the program is its client before the tests run.
#define DIXO_SWAY_TEST_MAIN(TestClass, Application, sessionPointer)                                                    \
    int main(int argc, char **argv)                                                                                   \
    {                                                                                                                  \
        static dixo::test::SwaySession sway;                                                                           \
        if (!sway.isRunning())                                                                                         \
            qFatal("no sway session: %s", qPrintable(sway.failure()));                                                 \
        sessionPointer = &sway;                                                                                        \
        sway.makeCurrent();                                                                                            \
        Application app(argc, argv);                                                                                   \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
