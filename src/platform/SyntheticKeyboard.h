#pragma once

namespace dixo {

// The key chord that pastes the clipboard in the focused window.
enum class PasteChord { controlV, controlShiftV };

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
