#pragma once

// Recording fakes of the desktop facilities (hot key, key monitors, clipboard, synthetic
// keys, trust, focus, sounds, microphone), for tests of the code that uses them.

#include "platform/AccessibilityTrust.h"
#include "platform/ActiveWindow.h"
#include "platform/Clipboard.h"
#include "platform/GlobalHotkey.h"
#include "platform/KeyMonitors.h"
#include "platform/MicrophonePermission.h"
#include "platform/SoundPlayer.h"
#include "platform/SyntheticKeyboard.h"

#include <QHash>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace dixo::test {

// Every call is recorded in `calls` as one word: "installHandler", "registerKey", ...;
// the record outlives the fake, which its user usually owns.
class FakeGlobalHotkey final : public GlobalHotkey
{
public:
    int installStatus = 0;
    int registerStatus = 0;
    QString reference = QStringLiteral("fake-ref");
    std::shared_ptr<QStringList> calls = std::make_shared<QStringList>();

    int installHandler(std::function<void()> handler) override;
    int registerKey(QString &ref) override;
    void unregisterKey() override;
    void removeHandler() override;

    // Presses the combination: calls the handler as the desktop would.
    void press();
    bool hasHandler() const { return bool(m_handler); }

private:
    std::function<void()> m_handler;
    bool m_registered = false;
};

class FakeKeyMonitors final : public KeyMonitors
{
public:
    bool refuseGlobal = false;
    bool refuseLocal = false;

    std::optional<KeyMonitorHandle> addGlobalMonitorForKeyDown(std::function<void(const KeyDownEvent &)> handler) override;
    std::optional<KeyMonitorHandle>
    addLocalMonitorForKeyDown(std::function<KeyDisposition(const KeyDownEvent &)> handler) override;
    void removeMonitor(KeyMonitorHandle handle) override;

    // A key typed into another application: every global monitor sees it.
    void typeElsewhere(quint32 keyCode = 38);
    // A key typed into one of our windows; true when a local monitor discarded it.
    bool typeHere(quint32 keyCode = 38);
    int globalCount() const { return int(m_global.size()); }
    int localCount() const { return int(m_local.size()); }
    QList<KeyMonitorHandle> removed;

private:
    KeyMonitorHandle m_last = 0;
    std::map<KeyMonitorHandle, std::function<void(const KeyDownEvent &)>> m_global;
    std::map<KeyMonitorHandle, std::function<KeyDisposition(const KeyDownEvent &)>> m_local;
};

class FakeClipboard final : public Clipboard
{
public:
    std::optional<QString> contents;   // CLIPBOARD; none: no text (empty, or an image)
    std::optional<QString> primary;    // PRIMARY
    QStringList writes;                // every text set, once per call
    QList<Selections> writtenTo;       // the selections of each call
    int reads = 0;                     // another client's reads since the last setText
    std::function<void()> onWrite;     // after each setText

    std::optional<QString> text(Selection selection = Selection::clipboard) override
    {
        return selection == Selection::primary ? primary : contents;
    }
    void setText(const QString &value, Selections selections = Selection::clipboard) override
    {
        if (selections.testFlag(Selection::clipboard))
            contents = value;
        if (selections.testFlag(Selection::primary))
            primary = value;
        writes << value;
        writtenTo << selections;
        reads = 0;
        if (onWrite)
            onWrite();
    }
    int readCount() override { return reads; }
};

class FakeSyntheticKeyboard final : public SyntheticKeyboard
{
public:
    QList<PasteChord> pastes;
    // Answers modifiersHeld() with true this many more times.
    int heldPolls = 0;
    int polls = 0;
    std::function<void()> onPaste;   // e.g. to look at the clipboard at that moment

    bool modifiersHeld() override
    {
        ++polls;
        if (heldPolls > 0) {
            --heldPolls;
            return true;
        }
        return false;
    }
    bool postPaste(PasteChord chord) override
    {
        pastes << chord;
        if (onPaste)
            onPaste();
        return true;
    }
};

class FakeAccessibilityTrust final : public AccessibilityTrust
{
public:
    bool trusted = true;
    int asked = 0;
    bool isProcessTrusted() override
    {
        ++asked;
        return trusted;
    }
};

class FakeActiveWindow final : public ActiveWindow
{
public:
    std::optional<WindowId> focused;
    QHash<WindowId, QString> classes;
    QList<WindowId> activations;
    QList<WindowId> gone;          // closed windows: they never take the focus again
    bool activationMovesFocus = true;

    std::optional<WindowId> focusedWindow() override { return focused; }
    QString windowClass(WindowId window) override { return classes.value(window); }
    bool activate(WindowId window) override
    {
        activations << window;
        if (activationMovesFocus && !gone.contains(window))
            focused = window;
        return true;   // as a window manager takes any request
    }
    bool exists(WindowId window) override { return window != 0 && !gone.contains(window); }
    bool hasFocus(WindowId window) override { return exists(window) && focused == window; }
    QHash<WindowId, WindowId> dialogOwners;   // dialog -> the window that opened it
    bool isDialogOf(WindowId window, WindowId owner) override { return dialogOwners.value(window) == owner; }
};

class FakeSoundPlayer final : public SoundPlayer
{
public:
    QStringList played;
    void play(const QString &name) override { played << name; }
};

class FakeMicrophonePermission final : public MicrophonePermission
{
public:
    MicrophoneAuthorization status = MicrophoneAuthorization::authorized;
    bool answer = true;
    int requests = 0;
    MicrophoneAuthorization authorizationStatus() override { return status; }
    void requestAccess(std::function<void(bool)> completion) override
    {
        ++requests;
        if (completion)
            completion(answer);
    }
};

} // namespace dixo::test
