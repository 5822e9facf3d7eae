#pragma once

#include "support/StatusNotifierHost.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <optional>
#include <utility>

namespace dixo::bench {

// "LABEL=PROGRAM" from the command line, to put several builds side by side.
inline std::optional<std::pair<QString, QString>> labelledProgram(const QString &argument)
{
    const qsizetype separator = argument.indexOf(u'=');
    if (separator <= 0)
        return std::nullopt;
    return std::pair{argument.left(separator), argument.mid(separator + 1)};
}

// A tray program under measurement, its output discarded.
inline void startQuietly(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
}

// Polls until the host shows an item (true) or the program ended or 20 s passed (false).
inline bool waitForIcon(dixo::test::StatusNotifierHost &host, const QProcess &process, unsigned long pollMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000 && process.state() != QProcess::NotRunning) {
        if (!host.items().isEmpty())
            return true;
        QThread::msleep(pollMs);
    }
    return !host.items().isEmpty();
}

// Ends the program and waits until the host forgot its item (it does when the owner leaves
// the bus), so the next program starts with an empty tray.
inline void stopProgram(dixo::test::StatusNotifierHost &host, QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(2000);
    QElapsedTimer gone;
    gone.start();
    while (!host.items().isEmpty() && gone.elapsed() < 5000)
        QThread::msleep(5);
}

} // namespace dixo::bench
