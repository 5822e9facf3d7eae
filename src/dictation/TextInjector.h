#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace dixo {

class AccessibilityTrust;
class ActiveWindow;
class Clipboard;
class SyntheticKeyboard;

// Puts a text into the window that has the keyboard focus: through the clipboard and a
// synthetic paste when this process may post input, otherwise only onto the clipboard.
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
inline constexpr std::chrono::milliseconds kWaitBeforeRestore{300};
// A paste does not take while the hot key's modifiers are still down; wait for them this long
// at most, looking this often.
inline constexpr std::chrono::milliseconds kModifierReleaseLimit{1000};
inline constexpr std::chrono::milliseconds kModifierPollInterval{20};

// Terminal emulators paste the clipboard on Control+Shift+V; `windowClass` is WM_CLASS.
bool isTerminalClass(const QString &windowClass);

// Never fails. Runs on the main thread; its waits leave the event loop running.
QCoro::Task<Result> inject(QString text);
QCoro::Task<Result> inject(QString text, Platform platform);

} // namespace TextInjector

} // namespace dixo
