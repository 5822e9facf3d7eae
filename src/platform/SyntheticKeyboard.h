#pragma once

namespace dixo {

// The key chord that pastes in the focused window: Control+V (most applications),
// Control+Shift+V (terminal emulators: CLIPBOARD), Shift+Insert (xterm, rxvt, Vim, Emacs and
// the X11 terminals that take Control+V as "insert the next key verbatim"; some of them
// read PRIMARY on it, so the text goes on both selections first).
enum class PasteChord { controlV, controlShiftV, shiftInsert };

// Synthetic input posted as if typed on the keyboard.
class SyntheticKeyboard
{
public:
    virtual ~SyntheticKeyboard() = default;

    // True while a modifier key (Shift, Control, Alt, Super, ...) is physically held.
    virtual bool modifiersHeld() = 0;
    // Presses and releases the chord; false when nothing could be posted.
    virtual bool postPaste(PasteChord chord) = 0;
};

SyntheticKeyboard &systemSyntheticKeyboard();

} // namespace dixo
