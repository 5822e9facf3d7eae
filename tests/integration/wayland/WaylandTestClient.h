#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <optional>

namespace dixo::test {

// Reads the report lines of a test client started in a sway session, with this program's
// event loop turning meanwhile: the client may ask us for the clipboard while we wait.
class ClientLines
{
public:
    explicit ClientLines(QProcess *process) : m_process(process) {}

    // The rest of the next line starting with `prefix`, or none after the time-out.
    std::optional<QString> waitFor(const QString &prefix, int timeoutMs = 15000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (m_process->canReadLine()) {
                const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
                if (line == prefix || line.startsWith(prefix + QLatin1Char(' ')))
                    return line.mid(prefix.size()).trimmed();
            }
            if (deadline.hasExpired() || m_process->state() == QProcess::NotRunning)
                return std::nullopt;
            QTest::qWait(10);   // turns the event loop until the client writes
        }
    }

private:
    QProcess *m_process;
};

// Runs a peer program to its end while the event loop turns (it may read our selection).
inline std::optional<QByteArray> runServing(QProcess &process, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            process.kill();
            process.waitForFinished(1000);
            return std::nullopt;
        }
        QTest::qWait(10);
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

inline QString fromHex(const QString &hex)
{
    return QString::fromUtf8(QByteArray::fromHex(hex.toLatin1()));
}

} // namespace dixo::test
