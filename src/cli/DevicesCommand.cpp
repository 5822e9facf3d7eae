/*
 * Lists the input devices of the system catalogue, one per line, with the id that "record" accepts
 * after --device.
 */
#include "audio/AudioInputDevice.h"
#include "cli/CliCommand.h"

namespace dixo::cli {

QCoro::Task<int> runDevices(QStringList args)
{
    if (!args.isEmpty())
        co_return usageError(QStringLiteral("\"devices\" takes no arguments"));
    const InputDeviceCatalogue &catalogue = InputDeviceCatalogue::system();
    const QList<AudioInputDevice> devices = catalogue.availableInputDevices();
    if (devices.isEmpty())
        co_return failure(QStringLiteral("No se encontró ningún micrófono."));
    const quint32 defaultId = catalogue.defaultInputDeviceId();
    for (const AudioInputDevice &device : devices) {
        // The id is right-aligned in three columns: default device 7 prints as "*", three spaces
        // and "7", then a tab and the name.
        printOut(QStringLiteral("%1 %2\t%3")
                     .arg(device.id == defaultId ? QLatin1Char('*') : QLatin1Char(' '))
                     .arg(device.id, 3)
                     .arg(device.name));
    }
    co_return kExitOk;
}

} // namespace dixo::cli
