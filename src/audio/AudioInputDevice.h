#pragma once

#include <QHashFunctions>
#include <QList>
#include <QMetaType>
#include <QString>

namespace dixo {

// One capture device as the picker shows it. `id` is never 0 for a real device: 0 tells
// the recorder to keep the sound server's default input.
struct AudioInputDevice
{
    quint32 id = 0;
    QString name;

    friend bool operator==(const AudioInputDevice &, const AudioInputDevice &) = default;
};

inline size_t qHash(const AudioInputDevice &device, size_t seed = 0) noexcept
{
    return qHashMulti(seed, device.id, device.name);
}

// The input devices of the machine. Every call asks the sound server anew and never fails:
// problems give a shorter or empty list, or 0 for the default.
class InputDeviceCatalogue
{
public:
    virtual ~InputDeviceCatalogue() = default;

    // Capture devices in the sound server's order; output monitors are left out.
    virtual QList<AudioInputDevice> availableInputDevices() const = 0;
    // The id of the default input device; 0 when there is none or it cannot be asked.
    virtual quint32 defaultInputDeviceId() const = 0;

    // The catalogue of the running sound server.
    static const InputDeviceCatalogue &system();
};

} // namespace dixo

Q_DECLARE_METATYPE(dixo::AudioInputDevice)
