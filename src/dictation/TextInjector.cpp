#include "dictation/TextInjector.h"

#include "common/DiagnosticLog.h"
#include "platform/AccessibilityTrust.h"
#include "platform/Clipboard.h"

#include <qcoro/qcorotimer.h>

namespace dixo::TextInjector {

namespace {

using std::chrono::milliseconds;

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
// the clipboard on Control+Shift+V.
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

// Windows where Control+V is no paste (xterm and rxvt ignore it or insert the next key
// verbatim, so do Vim's insert mode and Emacs scrolls on it) but Shift+Insert is: xterm,
// rxvt and gvim read PRIMARY on it, Emacs CLIPBOARD.
const QStringList &shiftInsertClasses()
{
    static const QStringList classes{
        QStringLiteral("XTerm"), QStringLiteral("UXTerm"), QStringLiteral("URxvt"), QStringLiteral("Rxvt"),
        QStringLiteral("Gvim"),  QStringLiteral("Emacs"),
    };
    return classes;
}

QCoro::Task<> waitForReleasedModifiers(const Platform &platform)
{
    for (auto waited = milliseconds{0}; platform.keyboard->modifiersHeld(); waited += kModifierPollInterval) {
        if (waited >= kModifierReleaseLimit) {
            writeLog(QStringLiteral("inject() — modifier keys still held, pasting anyway"));
            co_return;
        }
        co_await platform.wait(kModifierPollInterval);
    }
}

// Whether the window of the start has the focus, waiting a little for a window manager that
// is still handling the activation.
QCoro::Task<bool> targetFocused(const Platform &platform, WindowId target)
{
    ActiveWindow &windows = *platform.windows;
    for (auto waited = milliseconds{0};; waited += kPollInterval) {
        if (!windows.exists(target))
            co_return false;
        if (windows.hasFocus(target))
            co_return true;
        if (waited >= kFocusLimit)
            co_return false;
        co_await platform.wait(kPollInterval);
    }
}

// Waits for the first read after the paste keys; false when none came.
QCoro::Task<bool> pasteRead(const Platform &platform, int readsBefore)
{
    for (auto waited = milliseconds{0}; platform.clipboard->readCount() == readsBefore; waited += kPollInterval) {
        if (waited >= kPasteConfirmLimit)
            co_return false;
        co_await platform.wait(kPollInterval);
    }
    co_return true;
}

// Waits until the target has stopped reading: no read for the grace period while no dialog
// of the window that pasted has the focus. False when such a dialog stayed for too long.
QCoro::Task<bool> readingDone(const Platform &platform, std::optional<WindowId> pasteWindow)
{
    ActiveWindow *windows = platform.windows;
    const auto dialogOpen = [&] {
        if (!windows || !pasteWindow)
            return false;
        const std::optional<WindowId> focused = windows->focusedWindow();
        return focused && *focused != *pasteWindow && windows->isDialogOf(*focused, *pasteWindow);
    };
    int reads = platform.clipboard->readCount();
    auto quiet = milliseconds{0};
    for (auto waited = milliseconds{0}; quiet < kWaitBeforeRestore; waited += kPollInterval) {
        if (waited >= kRestoreLimit)
            co_return false;
        co_await platform.wait(kPollInterval);
        if (platform.clipboard->readCount() != reads || dialogOpen()) {
            reads = platform.clipboard->readCount();
            quiet = milliseconds{0};
        } else {
            quiet += kPollInterval;
        }
    }
    co_return true;
}

struct Saved
{
    Selection selection;
    std::optional<QString> text;
};

// Puts back what each selection held before, but only over our own text: a copy the user
// made meanwhile is theirs. True when something was put back.
bool putBack(Clipboard &clipboard, const QString &text, const QList<Saved> &saved, bool &changed)
{
    bool restored = false;
    for (const Saved &entry : saved) {
        if (!entry.text || *entry.text == text)
            continue;   // nothing to put back: our text stays
        if (clipboard.text(entry.selection) == text) {
            clipboard.setText(*entry.text, entry.selection);
            restored = true;
        } else {
            changed = true;
        }
    }
    return restored;
}

QCoro::Task<> restore(const Platform &platform, const QString &text, const QList<Saved> &saved)
{
    bool changed = false;
    if (putBack(*platform.clipboard, text, saved, changed)) {
        // Only our own text is replaced again, so a copy made meanwhile still wins.
        for (auto watched = milliseconds{0}; watched < kRestoreWatch; watched += kPollInterval) {
            co_await platform.wait(kPollInterval);
            bool ignored = false;
            putBack(*platform.clipboard, text, saved, ignored);
        }
    }
    if (changed)
        writeLog(QStringLiteral("inject() — clipboard changed meanwhile, not restored"));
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

PasteChord chordForClass(const QString &windowClass)
{
    if (windowClass.isEmpty())
        return PasteChord::controlV;
    if (shiftInsertClasses().contains(windowClass, Qt::CaseInsensitive))
        return PasteChord::shiftInsert;
    return isTerminalClass(windowClass) ? PasteChord::controlShiftV : PasteChord::controlV;
}

Platform systemPlatform()
{
    Platform platform;
    platform.trust = &systemAccessibilityTrust();
    platform.clipboard = &systemClipboard();
    platform.keyboard = &systemSyntheticKeyboard();
    platform.windows = &systemActiveWindow();
    platform.wait = [](milliseconds duration) -> QCoro::Task<> { co_await QCoro::sleepFor(duration); };
    return platform;
}

QCoro::Task<Result> inject(QString text, std::optional<WindowId> target)
{
    co_return co_await inject(std::move(text), target, systemPlatform());
}

QCoro::Task<Result> inject(QString text, Platform platform)
{
    co_return co_await inject(std::move(text), std::nullopt, std::move(platform));
}

QCoro::Task<Result> inject(QString text, std::optional<WindowId> target, Platform platform)
{
    const bool trusted = platform.trust->isProcessTrusted();
    writeLog(QStringLiteral("inject() — accessibility=") + flag(trusted));
    Clipboard &clipboard = *platform.clipboard;
    const auto copyOnly = [&](const QString &reason) {
        clipboard.setText(text);
        writeLog(QStringLiteral("inject() — copied to clipboard (%1)").arg(reason));
        return Result::copied;
    };

    if (!trusted)
        co_return copyOnly(QStringLiteral("no accessibility"));

    ActiveWindow *windows = platform.windows;
    if (target && windows) {
        if (!windows->exists(*target))
            co_return copyOnly(QStringLiteral("the window of the start is gone"));
        // The panel may have taken the focus when its editor was clicked: give it back first.
        if (!windows->hasFocus(*target))
            windows->activate(*target);
    }
    const std::optional<WindowId> pasteWindow = target ? target : (windows ? windows->focusedWindow() : std::nullopt);
    const PasteChord chord = chordForClass(pasteWindow && windows ? windows->windowClass(*pasteWindow) : QString());
    Selections selections = Selection::clipboard;
    if (chord == PasteChord::shiftInsert)
        selections |= Selection::primary;

    QList<Saved> saved;
    for (const Selection selection : {Selection::clipboard, Selection::primary}) {
        if (selections.testFlag(selection))
            saved << Saved{selection, clipboard.text(selection)};
    }
    clipboard.setText(text, selections);
    co_await platform.wait(kWaitBeforePaste);
    co_await waitForReleasedModifiers(platform);

    if (target && windows && !co_await targetFocused(platform, *target)) {
        const bool gone = !windows->exists(*target);
        writeLog(gone ? QStringLiteral("inject() — copied to clipboard (the window of the start is gone)")
                      : QStringLiteral("inject() — copied to clipboard (the window of the start did not take the focus)"));
        co_return Result::copied;   // our text is on the clipboard already
    }

    const int readsBefore = clipboard.readCount();
    if (!platform.keyboard->postPaste(chord)) {
        writeLog(QStringLiteral("inject() — copied to clipboard (the paste keys could not be posted)"));
        co_return Result::copied;
    }
    writeLog(QStringLiteral("inject() — paste simulated"));

    if (!co_await pasteRead(platform, readsBefore)) {
        writeLog(QStringLiteral("inject() — copied to clipboard (no window read it after the paste keys)"));
        co_return Result::copied;
    }
    if (!co_await readingDone(platform, pasteWindow)) {
        writeLog(QStringLiteral("inject() — the target's dialog stayed open, clipboard not restored"));
        co_return Result::pasted;
    }
    co_await restore(platform, text, saved);
    co_return Result::pasted;
}

} // namespace dixo::TextInjector
