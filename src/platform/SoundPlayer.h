#pragma once

#include <QString>

namespace dixo {

// The program's named alert sounds: "Tink" (recording started), "Pop" (stopped),
// "Glass" (improved text arrives), "Purr" (text delivered).
class SoundPlayer
{
public:
    virtual ~SoundPlayer() = default;
    // Starts the sound and returns at once; an unknown name, a missing sound or no sound
    // server plays nothing.
    virtual void play(const QString &name) = 0;
};

SoundPlayer &systemSoundPlayer();

} // namespace dixo
