/*
 * Runs a dbus-daemon and a gnome-keyring-daemon as child processes inside a temporary directory
 * and points this process's bus address at them. The constructor saves the old address before
 * start() replaces it, so that the destructor can put it back; a failed start leaves its reason in
 * m_error. start() reads the address the bus prints, hands it to the keyring and polls until the
 * keyring owns its bus name. lock() and storedItems() run dbus-send through call() and search the
 * printed reply, so they depend on that tool's text format.
 */
#include "PrivateKeyring.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace dixo::test {

PrivateKeyring::PrivateKeyring(Keyring keyring)
{
    m_previousAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    m_ready = start(keyring);
}

PrivateKeyring::~PrivateKeyring()
{
    // The keyring goes first, while its bus is still up. Each process has 3 s to obey terminate()
    // and 3 s more after kill(), so teardown waits about 12 s at worst.
    for (QProcess *process : {&m_keyring, &m_bus}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(3000)) {
                process->kill();
                process->waitForFinished(3000);
            }
        }
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_previousAddress);
}

bool PrivateKeyring::start(Keyring keyring)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return false;
    }
    // Services the bus starts (the keyring, its prompter) inherit this environment: keyring
    // files and control sockets stay inside the temporary directory.
    const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
    const QString data = m_dir.filePath(QStringLiteral("data"));
    QDir().mkpath(runtime);
    QDir().mkpath(data);
    // A runtime directory has to be accessible to its owner alone, and mkpath() leaves the mode to
    // the umask.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("HOME"), m_dir.path());
    // Dropped so that neither child finds the surrounding session's bus or the control directory
    // of a keyring already running there.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));

    m_bus.setProcessEnvironment(env);
    // With --nofork the daemon stays our direct child, so terminating m_bus really ends it. The
    // address comes on standard output, which is read below.
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(5000)) {
        m_error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    const QDeadlineTimer deadline(5000);
    // Only a complete line counts, since output can arrive in pieces. If nothing comes within 5 s,
    // readLine() returns nothing and the empty address is reported as the failure.
    while (!m_bus.canReadLine() && !deadline.hasExpired())
        m_bus.waitForReadyRead(100);
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    if (m_address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon gave no address");
        return false;
    }
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);

    // Started here rather than by bus activation, so the test owns the process.
    QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
    if (keyring == Keyring::Unlocked)
        arguments << QStringLiteral("--unlock");
    m_keyring.setProcessEnvironment(env);
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"), arguments);
    if (!m_keyring.waitForStarted(5000)) {
        m_error = QStringLiteral("gnome-keyring-daemon did not start");
        return false;
    }
    if (keyring == Keyring::Unlocked) {
        // The password goes in on standard input; nothing flushes it without an event loop.
        m_keyring.write("private-test-keyring");
        m_keyring.waitForBytesWritten(3000);
    }
    // The daemon reads the password up to end of file, so closing the channel is what completes
    // it. The bytes must have been written by then.
    m_keyring.closeWriteChannel();

    // Clients in this process look the bus up through this variable, so it is set before isReady()
    // can be true. An earlier failure in start() leaves the environment as it was.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    if (!waitForSecretService()) {
        m_error = QStringLiteral("the keyring did not appear on the bus");
        return false;
    }
    return true;
}

QString PrivateKeyring::call(const QStringList &arguments)
{
    QProcess query;
    query.start(QStringLiteral("dbus-send"), QStringList{QStringLiteral("--bus=") + m_address, QStringLiteral("--print-reply"),
                                                         QStringLiteral("--dest=org.freedesktop.secrets")}
                                                 + arguments);
    // A time-out gives an empty string, and so does an error reply, which dbus-send prints on
    // standard error. storedItems() therefore counts a failed query as 0, and lock() returns false
    // when the alias query fails.
    if (!query.waitForFinished(5000)) {
        query.kill();
        query.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(query.readAllStandardOutput());
}

bool PrivateKeyring::lock()
{
    const QString alias = call({QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service.ReadAlias"),
                                QStringLiteral("string:default")});
    const qsizetype start = alias.indexOf(QStringLiteral("object path \""));
    if (start < 0)
        return false;
    // The marker is 13 characters long, quote included: found at 3, it puts the path's first
    // character at 16. The path then runs up to the closing quote.
    const qsizetype from = start + 13;
    const QString path = alias.mid(from, alias.indexOf(u'"', from) - from);
    const QString reply = call({QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                                QStringLiteral("array:objpath:") + path});
    // The service answers with the objects it locked and a prompt path; finding the collection in
    // the reply shows that it was locked without asking.
    return reply.contains(path);
}

int PrivateKeyring::storedItems()
{
    int items = 0;
    for (const char *name : {"dixo_access_token", "dixo_refresh_token", "dixo_password"}) {
        const QString one = call({QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service.SearchItems"),
                                  QStringLiteral("dict:string:string:dixo-key,") + QString::fromLatin1(name)});
        // The reply prints unlocked and locked matches as two arrays of object paths in the same
        // form, so counting the prefix covers both.
        items += int(one.count(QStringLiteral("object path \"/org/freedesktop/secrets/collection/")));
    }
    return items;
}

bool PrivateKeyring::waitForSecretService()
{
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QProcess query;
        // The question goes to the bus itself, which can answer before the keyring is there. A
        // failed or negative round is repeated after 50 ms until the deadline passes.
        query.start(QStringLiteral("dbus-send"),
                    {QStringLiteral("--bus=") + m_address, QStringLiteral("--print-reply"),
                     QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                     QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:org.freedesktop.secrets")});
        query.waitForFinished(3000);
        if (query.readAllStandardOutput().contains("boolean true"))
            return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace dixo::test
