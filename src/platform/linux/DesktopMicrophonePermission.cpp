#include "platform/MicrophonePermission.h"
#include "platform/linux/LinuxPlatformFactories.h"

namespace dixo {

namespace {

// A desktop Linux session grants every process of the user the microphone; whether capture
// works is the sound server's answer when recording starts. A sandbox portal can answer
// here later.
class DesktopMicrophonePermission final : public MicrophonePermission
{
public:
    MicrophoneAuthorization authorizationStatus() override { return MicrophoneAuthorization::authorized; }
    void requestAccess(std::function<void(bool)> completion) override
    {
        if (completion)
            completion(true);
    }
};

} // namespace

std::unique_ptr<MicrophonePermission> createDesktopMicrophonePermission()
{
    return std::make_unique<DesktopMicrophonePermission>();
}

} // namespace dixo
