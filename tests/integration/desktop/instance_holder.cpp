// Another process for the single-instance tests: claims the instance, prints the result
// ("claimed" or "refused"), prints "toggle" or "settings" for each request,
// and leaves when its standard input closes.
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    dixo::SingleInstance instance;
    instance.onToggle = [] { std::printf("toggle\n"); };
    instance.onShowSettings = [] { std::printf("settings\n"); };
    std::printf(instance.claim() ? "claimed\n" : "refused\n");
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [] {
        char buffer[64];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    return app.exec();
}
