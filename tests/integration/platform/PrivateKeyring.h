#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace dixo::test {

// A D-Bus session bus of this test's own, with a gnome-keyring whose state no other test
// shares: unlocked with a password, or with no keyring at all, so that any write needs a
// prompt. The process's DBUS_SESSION_BUS_ADDRESS points at it while it lives.
class PrivateKeyring
{
public:
    enum class Keyring { Unlocked, NeedsPrompt };

    explicit PrivateKeyring(Keyring keyring);
    ~PrivateKeyring();

    bool isReady() const { return m_ready; }
    QString error() const { return m_error; }

private:
    bool start(Keyring keyring);
    bool waitForSecretService();

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_address;
    QByteArray m_previousAddress;
    bool m_ready = false;
    QString m_error;
};

} // namespace dixo::test
