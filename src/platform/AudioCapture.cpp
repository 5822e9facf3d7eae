/*
 * Builds the log text of a format: 44100 becomes "44100.0 Hz".
 */
#include "platform/AudioCapture.h"

namespace dixo {

QString AudioFormat::description() const
{
    return QStringLiteral("%1 Hz, %2 ch, float32").arg(sampleRate, 0, 'f', 1).arg(channelCount);
}

} // namespace dixo
