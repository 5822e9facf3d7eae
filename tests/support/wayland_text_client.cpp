// A tiny text field for the Wayland tests: one window (app_id "dixo-text-client") with a
// line edit, pasting the way any Qt application does. It reports on standard output, one
// line each,
//   ready                 once the field has the keyboard focus
//   text <hex>            the field's whole text, after each change
//   focus 1 | focus 0     the window took or lost the keyboard focus, after the first
// Usage: dixo_wayland_text_client   (QT_QPA_PLATFORM=wayland, WAYLAND_DISPLAY set)
#include <QApplication>
#include <QLineEdit>
#include <QWindow>

#include <cstdio>

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    QGuiApplication::setDesktopFileName(QStringLiteral("dixo-text-client"));
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("dixo-text-client"));
    field.resize(400, 60);
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString &text) {
        std::printf("text %s\n", text.toUtf8().toHex().constData());
    });
    bool announced = false;
    QObject::connect(&app, &QGuiApplication::focusWindowChanged, [&](QWindow *window) {
        if (window && !announced) {
            announced = true;
            std::printf("ready\n");
        } else if (announced) {
            std::printf("focus %d\n", window ? 1 : 0);
        }
    });
    field.show();
    return app.exec();
}
