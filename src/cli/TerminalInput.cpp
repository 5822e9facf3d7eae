/*
 * Reads standard input as UTF-8 text, by line or to its end, and writes prompts to stderr so that
 * stdout carries only results. Both prompting functions finish in readLine, so they share its
 * line-end handling and its empty result at end of input.
 */
#include "cli/TerminalInput.h"

#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace dixo::cli {

bool stdinIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

std::optional<QString> readLine()
{
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    // getline removes only the \n, so a line with Windows endings still carries \r: "abc\r"
    // becomes "abc".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

std::optional<QString> ask(const QString &prompt)
{
    QTextStream(stderr) << prompt << Qt::flush;
    return readLine();
}

std::optional<QString> readSecret(const QString &prompt)
{
    if (!stdinIsTerminal())
        return readLine();

    termios saved{};
    const bool haveTerminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // The newline typed at the end is still echoed, so later output starts on a fresh line.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    QTextStream(stderr) << prompt << Qt::flush;
    auto line = readLine();
    if (haveTerminal)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return line;
}

QString readAll()
{
    std::string all{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    return QString::fromUtf8(all.data(), static_cast<qsizetype>(all.size()));
}

} // namespace dixo::cli
