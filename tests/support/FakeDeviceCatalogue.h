#pragma once

#include "audio/AudioInputDevice.h"

namespace dixo::test {

// Input devices as a test scripts them; counts how often the list was asked for.
class FakeDeviceCatalogue final : public InputDeviceCatalogue
{
public:
    QList<AudioInputDevice> availableInputDevices() const override
    {
        ++listCalls;
        return devices;
    }
    quint32 defaultInputDeviceId() const override { return defaultId; }

    QList<AudioInputDevice> devices;
    quint32 defaultId = 0;
    mutable int listCalls = 0;
};

} // namespace dixo::test
