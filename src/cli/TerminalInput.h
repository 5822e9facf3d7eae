#pragma once

#include <QString>

#include <optional>

namespace dixo::cli {

bool stdinIsTerminal();
// One line from standard input, without its line end; none at end of input.
std::optional<QString> readLine();
// Asks on the terminal with echo off when standard input is one; otherwise reads a line.
std::optional<QString> readSecret(const QString &prompt);
// Asks on the terminal (prompt on stderr) and reads a line with echo.
std::optional<QString> ask(const QString &prompt);
// All of standard input.
QString readAll();

} // namespace dixo::cli
