#pragma once

#include <functional>

namespace dixo {

// The capture authorisation for audio. Only `authorized` counts as granted.
enum class MicrophoneAuthorization { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

class MicrophonePermission
{
public:
    virtual ~MicrophonePermission() = default;

    // The current status, without prompting.
    virtual MicrophoneAuthorization authorizationStatus() = 0;
    // Asks for access; the completion is called once, possibly on another thread, with
    // true when access is granted.
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
};

MicrophonePermission &systemMicrophonePermission();

} // namespace dixo
