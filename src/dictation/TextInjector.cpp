#include "dictation/TextInjector.h"

#include "common/DiagnosticLog.h"
#include "platform/AccessibilityTrust.h"
#include "platform/ActiveWindow.h"
#include "platform/Clipboard.h"
#include "platform/SyntheticKeyboard.h"

#include <qcoro/qcorotimer.h>

namespace dixo::TextInjector {

namespace {

void writeLog(const QString &message)
{
    static const LogChannel log{QStringLiteral("TextInjector")};
    log(message);
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The window classes (WM_CLASS, compared without case) of the terminal emulators that paste
// the clipboard on Control+Shift+V. xterm and rxvt paste it on neither chord by default (rxvt
// even starts a code-point entry on Control+Shift), so they get the common Control+V.
const QStringList &terminalClasses()
{
    static const QStringList classes{
        QStringLiteral("Gnome-terminal"), QStringLiteral("gnome-terminal-server"), QStringLiteral("org.gnome.Console"),
        QStringLiteral("kgx"),            QStringLiteral("konsole"),               QStringLiteral("Xfce4-terminal"),
        QStringLiteral("Mate-terminal"),  QStringLiteral("Lxterminal"),            QStringLiteral("qterminal"),
        QStringLiteral("Terminator"),     QStringLiteral("Tilix"),                 QStringLiteral("Alacritty"),
        QStringLiteral("kitty"),          QStringLiteral("st-256color"),           QStringLiteral("Guake"),
        QStringLiteral("Tilda"),          QStringLiteral("Terminology"),           QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("com.mitchellh.ghostty"), QStringLiteral("foot"),           QStringLiteral("Sakura"),
        QStringLiteral("Roxterm"),        QStringLiteral("Cool-retro-term"),       QStringLiteral("Deepin-terminal"),
    };
    return classes;
}

PasteChord chordFor(ActiveWindow *windows)
{
    if (!windows)
        return PasteChord::controlV;
    const std::optional<WindowId> focused = windows->focusedWindow();
    if (focused && isTerminalClass(windows->windowClass(*focused)))
        return PasteChord::controlShiftV;
    return PasteChord::controlV;
}

QCoro::Task<> waitForReleasedModifiers(const Platform &platform)
{
    for (auto waited = std::chrono::milliseconds{0}; platform.keyboard->modifiersHeld();
         waited += kModifierPollInterval) {
        if (waited >= kModifierReleaseLimit) {
            writeLog(QStringLiteral("inject() — modifier keys still held, pasting anyway"));
            co_return;
        }
        co_await platform.wait(kModifierPollInterval);
    }
}

void simulatePaste(const Platform &platform)
{
    platform.keyboard->postPaste(chordFor(platform.windows));
}

} // namespace

QString resultText(Result result)
{
    return result == Result::pasted ? QStringLiteral("pasted") : QStringLiteral("copied");
}

bool isTerminalClass(const QString &windowClass)
{
    return !windowClass.isEmpty() && terminalClasses().contains(windowClass, Qt::CaseInsensitive);
}

Platform systemPlatform()
{
    Platform platform;
    platform.trust = &systemAccessibilityTrust();
    platform.clipboard = &systemClipboard();
    platform.keyboard = &systemSyntheticKeyboard();
    platform.windows = &systemActiveWindow();
    platform.wait = [](std::chrono::milliseconds duration) -> QCoro::Task<> { co_await QCoro::sleepFor(duration); };
    return platform;
}

QCoro::Task<Result> inject(QString text)
{
    co_return co_await inject(std::move(text), systemPlatform());
}

QCoro::Task<Result> inject(QString text, Platform platform)
{
    const bool trusted = platform.trust->isProcessTrusted();
    writeLog(QStringLiteral("inject() — accessibility=") + flag(trusted));
    Clipboard &clipboard = *platform.clipboard;

    if (!trusted) {
        clipboard.setText(text);
        writeLog(QStringLiteral("inject() — copied to clipboard (no accessibility)"));
        co_return Result::copied;
    }

    const std::optional<QString> previous = clipboard.text();
    clipboard.setText(text);
    co_await platform.wait(kWaitBeforePaste);
    co_await waitForReleasedModifiers(platform);
    simulatePaste(platform);
    writeLog(QStringLiteral("inject() — paste simulated"));
    co_await platform.wait(kWaitBeforeRestore);

    if (previous) {
        // A copy the user made meanwhile is theirs: put the earlier text back only over ours.
        if (clipboard.text() == text)
            clipboard.setText(*previous);
        else
            writeLog(QStringLiteral("inject() — clipboard changed meanwhile, not restored"));
    }
    co_return Result::pasted;
}

} // namespace dixo::TextInjector
