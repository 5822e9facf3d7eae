#include "cli/CliCommand.h"
#include "cli/TerminalInput.h"
#include "dictation/TextInjector.h"
#include "platform/Clipboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <memory>

namespace dixo::cli {

namespace {

using namespace std::chrono_literals;

const QString kServeOption = QStringLiteral("--serve-clipboard");
// What the background copy serves when the platform's clipboard is not Qt's.
const QString kPlatformSelection = QStringLiteral("platform");

bool ownsAny(QClipboard *clipboard)
{
    return clipboard->ownsClipboard() || clipboard->ownsSelection();
}

// Waits until other clients own every selection of ours, at most `limit`; true when they do.
QCoro::Task<bool> untilSelectionsTaken(std::chrono::milliseconds limit)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ownsAny(clipboard)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            co_return false;
        co_await qCoro(clipboard, &QClipboard::changed, left);
    }
    co_return true;
}

// Runs the event loop until the platform's clipboard is taken by another client or `limit`
// has passed; true when it was taken.
bool untilPlatformClipboardTaken(Clipboard &clipboard, std::chrono::milliseconds limit)
{
    if (!clipboard.servesClipboardItself())
        return true;
    QEventLoop loop;
    bool taken = false;
    clipboard.onClipboardTaken = [&] {
        taken = true;
        loop.quit();
    };
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (limit.count() > 0)
        timeout.start(limit);
    loop.exec();
    clipboard.onClipboardTaken = nullptr;
    return taken;
}

std::unique_ptr<QProcess> clipboardServer(const QString &selections)
{
    auto server = std::make_unique<QProcess>();
    server->setProgram(QCoreApplication::applicationFilePath());
    server->setArguments({QStringLiteral("inject"), kServeOption, selections});
    server->setStandardInputFile(QProcess::nullDevice());
    server->setStandardOutputFile(QProcess::nullDevice());
    server->setStandardErrorFile(QProcess::nullDevice());
    return server;
}

// The clipboard is served by the platform's own protocol (a compositor's data control, which
// needs no focus): a background copy takes it over the same way.
void handOverPlatformClipboard()
{
    const std::unique_ptr<QProcess> server = clipboardServer(kPlatformSelection);
    if (!server->startDetached() || !untilPlatformClipboardTaken(systemClipboard(), 5s))
        printErr(QStringLiteral("dixo: el portapapeles se vaciará al salir"));
}

// This process is about to exit and still serves the clipboard (and perhaps PRIMARY): hand
// them to a copy of this program in the background that serves them until someone else
// copies, as X11 clipboard tools do. Not to a clipboard manager through Qt's hand-over at
// exit: some managers never answer it (Qt then waits 5 s) and leave the clipboard empty.
QCoro::Task<> keepClipboardAlive()
{
    if (systemClipboard().servesClipboardItself()) {
        handOverPlatformClipboard();
        co_return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!ownsAny(clipboard))
        co_return;
    QStringList selections;
    if (clipboard->ownsClipboard())
        selections << QStringLiteral("clipboard");
    if (clipboard->ownsSelection())
        selections << QStringLiteral("primary");
    const std::unique_ptr<QProcess> server = clipboardServer(selections.join(u','));
    if (!server->startDetached() || !co_await untilSelectionsTaken(5s))
        printErr(QStringLiteral("dixo: el portapapeles se vaciará al salir"));
}

// The background copy: takes the named selections over from the command that started it,
// and ends once someone else owns all of them.
QCoro::Task<int> serveClipboard(const QString &names)
{
    if (names == kPlatformSelection) {
        // The command that started us still serves its text: ours now, until someone copies.
        Clipboard &platform = systemClipboard();
        if (const std::optional<QString> text = platform.text(); text && !text->isEmpty()) {
            platform.setText(*text);
            untilPlatformClipboardTaken(platform, 0ms);
        }
        co_return kExitOk;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QStringList selections = names.split(u',', Qt::SkipEmptyParts);
    for (const QString &name : selections) {
        const QClipboard::Mode mode = name == u"primary" ? QClipboard::Selection : QClipboard::Clipboard;
        if (mode == QClipboard::Selection && !clipboard->supportsSelection())
            continue;
        const QString text = clipboard->text(mode);
        if (!text.isEmpty())
            clipboard->setText(text, mode);
    }
    while (ownsAny(clipboard))
        co_await qCoro(clipboard, &QClipboard::changed);
    co_return kExitOk;
}

} // namespace

QCoro::Task<int> runInject(QStringList args)
{
    if (args.size() == 2 && args.first() == kServeOption)
        co_return co_await serveClipboard(args.at(1));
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
