/*
 * Picks the Qt Quick graphics API once per process and remembers it. choose() looks at
 * DIXO_RENDERER first, then at Qt's own variables, and asks hardwareRenderingAvailable() only if
 * neither settles it; that check reads the X server's extensions or, without an X11 display, the
 * device files.
 */
#include "panel/QuickRenderer.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <optional>

#include <X11/Xlib.h>

namespace dixo {

namespace {

std::optional<QuickRenderer::Choice> s_choice;

Display *x11Display()
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

bool hasExtension(Display *display, const char *name)
{
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(display, name, &opcode, &event, &error) == True;
}

} // namespace

bool QuickRenderer::hardwareRenderingAvailable()
{
    // Mesa's software switch settles the answer, whatever extensions the server lists.
    if (qEnvironmentVariableIntValue("LIBGL_ALWAYS_SOFTWARE") == 1)
        return false;
    if (Display *display = x11Display()) {
        // Mesa's hardware drivers need DRI3 or DRI2 from the X server, NVIDIA's its own
        // extension; without them GLX falls back to CPU rasterisation.
        return hasExtension(display, "DRI3") || hasExtension(display, "DRI2") || hasExtension(display, "NV-GLX");
    }
    // QDir::System is needed because device nodes are left out of a listing without it.
    return !QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty()
        || QFile::exists(QStringLiteral("/dev/nvidia0"));
}

QuickRenderer::Choice QuickRenderer::choose()
{
    if (s_choice)
        return *s_choice;
    const QByteArray forced = qgetenv("DIXO_RENDERER").trimmed().toLower();
    Choice choice = Choice::qtDefault;
    // Trimmed and lowercased above, so " OpenGL " counts as opengl; "auto" matches neither name
    // and goes on to the detection.
    if (forced == "software")
        choice = Choice::software;
    else if (forced == "opengl")
        choice = Choice::opengl;
    else if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")
             && !hardwareRenderingAvailable())
        choice = Choice::software;

    // For qtDefault no call is made, so Qt's own variables keep their effect.
    if (choice == Choice::software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    else if (choice == Choice::opengl)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    s_choice = choice;
    return choice;
}

QString QuickRenderer::name(Choice choice)
{
    switch (choice) {
    case Choice::software:
        return QStringLiteral("software");
    case Choice::opengl:
        return QStringLiteral("opengl");
    case Choice::qtDefault:
        break;
    }
    return QStringLiteral("default");
}

} // namespace dixo
