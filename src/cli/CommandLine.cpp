#include "cli/CommandLine.h"

#include "cli/CliCommand.h"
#include "common/OutsideText.h"
#include "common/ProcessEnd.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextStream>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <memory>

namespace dixo::cli {

// What is printed may hold a server's text: no terminal controls reach the terminal.
void printOut(const QString &text)
{
    QTextStream out(stdout);
    out << OutsideText::printable(text) << '\n';
}

void printErr(const QString &text)
{
    QTextStream err(stderr);
    err << OutsideText::printable(text) << '\n';
}

int usageError(const QString &reason)
{
    printErr(QStringLiteral("dixo: ") + reason);
    return kExitUsage;
}

int failure(const QString &description)
{
    printErr(description);
    return kExitFailure;
}

namespace {

QString usageText()
{
    QString text = QStringLiteral("Usage: dixo [COMMAND [ARGS...]]\n\n"
                                  "Without a command, starts the tray application.\n\nCommands:\n");
    for (const CliCommand &command : commands()) {
        const QString head = QStringLiteral("  %1 %2").arg(QLatin1String(command.name),
                                                          QLatin1String(command.synopsis));
        text += head.leftJustified(48) + QLatin1String(command.summary) + u'\n';
    }
    text += QStringLiteral("\n  --help     show this text\n  --version  show the version\n");
    return text;
}

const CliCommand *findCommand(const QString &name)
{
    for (const CliCommand &command : commands()) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

} // namespace

int runCommandLine(int argc, char **argv)
{
    // Arguments are decoded before an application object exists, so parse them by hand.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    if (args.isEmpty() || args.first() == u"--help" || args.first() == u"-h") {
        QTextStream(stdout) << usageText();
        return kExitOk;
    }
    if (args.first() == u"--version") {
        printOut(QStringLiteral("dixo " DIXO_VERSION " (" DIXO_BUILD_NUMBER ")"));
        return kExitOk;
    }
    const CliCommand *command = findCommand(args.first());
    if (!command)
        return usageError(QStringLiteral("unknown command \"%1\" (see dixo --help)").arg(args.first()));
    args.removeFirst();

    // Qt aborts the process when it finds no display; say so instead.
    if (command->appKind == AppKind::Gui && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return failure(QStringLiteral("No hay una sesión gráfica a la que conectarse (DISPLAY no está definido)."));

    std::unique_ptr<QCoreApplication> app;
    if (command->appKind == AppKind::Gui)
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dixo"));

    int exitCode = kExitFailure;
    QTimer::singleShot(0, app.get(), [&] {
        QCoro::connect(command->run(args), app.get(), [&](int code) {
            exitCode = code;
            QCoreApplication::exit(code);
        });
    });
    app->exec();
    // Qt 6.4's Wayland client closes its connection before destroying one of its event queues
    // when the application object goes, which corrupts the heap: the command, its work done,
    // would abort. Nothing is left to tear down, so the process ends here.
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        endProcessNow(exitCode);
    return exitCode;
}

} // namespace dixo::cli
