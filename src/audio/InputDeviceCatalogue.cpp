/*
 * Answers each device question through a system capture created for that one call, so no state
 * carries over between queries.
 */
#include "audio/AudioInputDevice.h"

#include "platform/AudioCapture.h"

namespace dixo {

namespace {

class SystemCatalogue final : public InputDeviceCatalogue
{
public:
    QList<AudioInputDevice> availableInputDevices() const override
    {
        return AudioCapture::createSystem()->inputDevices();
    }
    quint32 defaultInputDeviceId() const override { return AudioCapture::createSystem()->defaultInputDeviceId(); }
};

} // namespace

const InputDeviceCatalogue &InputDeviceCatalogue::system()
{
    // Built on the first call and shared by later ones.
    static const SystemCatalogue catalogue;
    return catalogue;
}

} // namespace dixo
