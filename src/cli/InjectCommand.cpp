#include "cli/CliCommand.h"
#include "cli/TerminalInput.h"
#include "dictation/TextInjector.h"
#include "platform/ClipboardHandover.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <chrono>

namespace dixo::cli {

namespace {

using namespace std::chrono_literals;

const QString kServeOption = QStringLiteral("--serve-clipboard");

// Waits until another client owns the clipboard, at most `limit`; true when one does.
QCoro::Task<bool> untilClipboardTaken(std::chrono::milliseconds limit)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (clipboard->ownsClipboard()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            co_return false;
        co_await qCoro(clipboard, &QClipboard::changed, left);
    }
    co_return true;
}

// This process is about to exit and still serves the clipboard: hand it to a clipboard
// manager (Qt does so at exit), or to a copy of this program in the background that serves
// it until someone else copies, as X11 clipboard tools do.
QCoro::Task<> keepClipboardAlive()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard() || clipboardManagerRunning())
        co_return;
    QProcess server;
    server.setProgram(QCoreApplication::applicationFilePath());
    server.setArguments({QStringLiteral("inject"), kServeOption});
    server.setStandardInputFile(QProcess::nullDevice());
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    if (!server.startDetached())
        co_return;
    if (!co_await untilClipboardTaken(5s))
        printErr(QStringLiteral("dixo: el portapapeles se vaciará al salir"));
}

// The background copy: takes the clipboard over from the command that started it.
QCoro::Task<int> serveClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QString text = clipboard->text(QClipboard::Clipboard);
    if (text.isEmpty())
        co_return kExitOk;
    clipboard->setText(text, QClipboard::Clipboard);
    while (clipboard->ownsClipboard())
        co_await qCoro(clipboard, &QClipboard::changed);
    co_return kExitOk;
}

} // namespace

QCoro::Task<int> runInject(QStringList args)
{
    if (args == QStringList{kServeOption})
        co_return co_await serveClipboard();
    if (args.size() > 1)
        co_return usageError(QStringLiteral("\"inject\" takes one text, or - for standard input"));

    if (args.isEmpty() && stdinIsTerminal())
        co_return usageError(QStringLiteral("\"inject\" needs a text, or - for standard input"));

    QString text;
    if (args.isEmpty() || args.first() == u"-") {
        text = readAll();
        // The line end a pipe's writer adds would press Enter in the target window.
        if (text.endsWith(u'\n'))
            text.chop(1);
        if (text.endsWith(u'\r'))
            text.chop(1);
    } else {
        text = args.first();
    }
    if (text.isEmpty())
        co_return failure(QStringLiteral("No hay texto que insertar."));

    const TextInjector::Result result = co_await TextInjector::inject(text);
    printOut(TextInjector::resultText(result));
    co_await keepClipboardAlive();
    co_return kExitOk;
}

} // namespace dixo::cli
