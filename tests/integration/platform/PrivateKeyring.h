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
    // Locks the default collection, as the desktop does when the screen locks or the user
    // chooses to: its items stay, but nobody can read or delete them without a prompt.
    bool lock();
    // How many of the account's three items ("dixo_access_token", "dixo_refresh_token",
    // "dixo_password") the keyring holds, locked ones included.
    int storedItems();
    QString error() const { return m_error; }

private:
    bool start(Keyring keyring);
    bool waitForSecretService();
    QString call(const QStringList &arguments);

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_address;
    QByteArray m_previousAddress;
    bool m_ready = false;
    QString m_error;
};

} // namespace dixo::test
