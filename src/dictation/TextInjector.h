#pragma once

#include "platform/ActiveWindow.h"
#include "platform/SyntheticKeyboard.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace dixo {

class AccessibilityTrust;
class Clipboard;

// Puts a text into the window that has the keyboard focus: through the clipboard and a
// synthetic paste when this process may post input, otherwise only onto the clipboard.
// A paste counts only when a client read the clipboard after the paste keys; else the text
// stays on the clipboard and the result says it was copied.
namespace TextInjector {

enum class Result { pasted, copied };

QString resultText(Result result);   // "pasted" or "copied"

// Everything the injector touches, so tests can put fakes and a virtual clock in.
struct Platform
{
    AccessibilityTrust *trust = nullptr;
    Clipboard *clipboard = nullptr;
    SyntheticKeyboard *keyboard = nullptr;
    ActiveWindow *windows = nullptr;
    // Suspends the injection for the duration without holding a thread.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> wait;
};

Platform systemPlatform();

inline constexpr std::chrono::milliseconds kWaitBeforePaste{200};
// After the target's last read of our text, so that a second read (a confirmation dialog,
// a drop of several types) still finds it.
inline constexpr std::chrono::milliseconds kWaitBeforeRestore{300};
// A paste does not take while the hot key's modifiers are still down; wait for them this long
// at most, looking this often.
inline constexpr std::chrono::milliseconds kModifierReleaseLimit{1000};
inline constexpr std::chrono::milliseconds kModifierPollInterval{20};
// How often the clipboard's reads and the focus are looked at while waiting for them.
inline constexpr std::chrono::milliseconds kPollInterval{25};
// The longest wait for the first read after the paste keys: without one the paste did not
// take (no window had the focus, or the window ignores the chord).
inline constexpr std::chrono::milliseconds kPasteConfirmLimit{1500};
// The longest wait for a window of the start to take the focus back.
inline constexpr std::chrono::milliseconds kFocusLimit{1000};
// While a dialog of the target has the focus after its read (e.g. a terminal's "paste this?"),
// the restore waits for it this long at most; then our text stays on the clipboard.
inline constexpr std::chrono::milliseconds kRestoreLimit{120000};
// A clipboard manager that copied our text can set it again after the restore, late when the
// machine is busy: the earlier text is put back once more whenever that happens this long.
inline constexpr std::chrono::milliseconds kRestoreWatch{1000};

// Terminal emulators paste the clipboard on Control+Shift+V; `windowClass` is WM_CLASS.
bool isTerminalClass(const QString &windowClass);
// The chord that pastes in a window of that class (WM_CLASS, compared without case).
PasteChord chordForClass(const QString &windowClass);

// Never fails. Runs on the main thread; its waits leave the event loop running. With a
// `target` (the window that had the focus when the dictation started), the focus goes back to
// it first, and the paste goes out only when the target still exists and really has the focus;
// otherwise the text is only copied.
QCoro::Task<Result> inject(QString text, std::optional<WindowId> target = std::nullopt);
QCoro::Task<Result> inject(QString text, Platform platform);
QCoro::Task<Result> inject(QString text, std::optional<WindowId> target, Platform platform);

} // namespace TextInjector

} // namespace dixo
