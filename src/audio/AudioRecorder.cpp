#include "audio/AudioRecorder.h"

#include "audio/WavWriter.h"
#include "common/DiagnosticLog.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>

#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

namespace dixo {

AudioRecorder::AudioRecorder(std::unique_ptr<AudioCapture> capture, QString fileURL)
    : m_capture(std::move(capture)), m_fileURL(std::move(fileURL)), m_mainThread(std::make_unique<QObject>())
{
}

AudioRecorder::~AudioRecorder()
{
    stopCapture();
    m_audioFile.reset();
}

QString AudioRecorder::defaultFileURL()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info{};
    // Only a directory that is ours alone keeps the recording private.
    if (!runtime.isEmpty() && runtime.startsWith('/') && ::stat(runtime.constData(), &info) == 0
        && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0) {
        return QDir(QFile::decodeName(runtime)).filePath(kFileName);
    }
    return QDir(QDir::tempPath()).filePath(kFileName);
}

QList<AudioInputDevice> AudioRecorder::availableInputDevices()
{
    return InputDeviceCatalogue::system().availableInputDevices();
}

bool AudioRecorder::isRecording() const
{
    return m_capture->isRunning();
}

void AudioRecorder::startRecording()
{
    if (m_capture->isRunning())
        stopCapture();
    m_audioFile.reset();

    // unlink removes a planted link itself, never its target; a missing file is fine.
    ::unlink(QFile::encodeName(m_fileURL).constData());

    const AudioFormat format = m_capture->nativeFormat(m_selectedDeviceID);
    log(QStringLiteral("Native format: %1Hz, %2ch").arg(format.sampleRate, 0, 'f', 1).arg(format.channelCount));

    m_audioFile = WavWriter::create(m_fileURL, format);

    AudioCapture::Handlers handlers;
    handlers.onBuffer = [this](const AudioBuffer &buffer) { handleBuffer(buffer); };
    handlers.onDeviceLost = [this](const QString &message) { handleDeviceLost(message); };
    try {
        m_capture->start(m_selectedDeviceID, format, kFramesPerBuffer, std::move(handlers));
    } catch (...) {
        m_audioFile.reset();
        throw;
    }
}

std::optional<QString> AudioRecorder::stopRecording()
{
    stopCapture();
    m_audioFile.reset();

    struct stat info{};
    if (::lstat(QFile::encodeName(m_fileURL).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // A bare header is exactly 44 bytes: anything beyond it is audio.
    if (info.st_size > WavWriter::kHeaderSize)
        return m_fileURL;
    return std::nullopt;
}

void AudioRecorder::restartWithDevice(quint32 deviceID)
{
    if (m_capture->isRunning()) {
        stopCapture();
        m_audioFile.reset();
        m_selectedDeviceID = deviceID;
        startRecording();
        return;
    }
    m_selectedDeviceID = deviceID;
}

float AudioRecorder::rms(const AudioBuffer &buffer)
{
    if (!buffer.samples || buffer.frameLength == 0 || buffer.format.channelCount == 0)
        return 0.0f;
    const quint32 stride = buffer.format.channelCount;
    const quint32 frames = buffer.frameLength;
    const float *samples = buffer.samples;
    // Eight running sums let the compiler use vector instructions on this per-buffer pass.
    float sums[8] = {};
    quint32 frame = 0;
    if (stride == 1) {
        for (; frame + 8 <= frames; frame += 8) {
            for (int lane = 0; lane < 8; ++lane)
                sums[lane] += samples[frame + lane] * samples[frame + lane];
        }
    }
    for (; frame < frames; ++frame) {
        const float value = samples[size_t(frame) * stride];
        sums[0] += value * value;
    }
    const float sum = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
    return std::sqrt(sum / float(frames));
}

void AudioRecorder::handleBuffer(const AudioBuffer &buffer)
{
    // Capture thread. The capture is stopped before m_audioFile is released or the recorder
    // goes away, so both are valid here.
    if (m_audioFile)
        m_audioFile->append(buffer);
    onAudioBuffer(buffer);
    const float level = rms(buffer);
    QMetaObject::invokeMethod(
        m_mainThread.get(),
        [this, level] {
            if (onAudioLevel)
                onAudioLevel(level);
        },
        Qt::QueuedConnection);
}

void AudioRecorder::handleDeviceLost(const QString &message)
{
    // Keep what was captured readable even if the process ends before the next stop.
    if (m_audioFile)
        m_audioFile->updateHeader();
    log(QStringLiteral("Input device lost during recording: ") + message);
}

void AudioRecorder::stopCapture()
{
    m_capture->stop();
}

void AudioRecorder::log(const QString &message) const
{
    static const LogChannel channel{QStringLiteral("AudioRecorder")};
    channel(message);
}

} // namespace dixo
