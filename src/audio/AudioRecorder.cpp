#include "audio/AudioRecorder.h"

#include "audio/WavWriter.h"
#include "common/DiagnosticLog.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace dixo {

namespace {

bool isPrivateDirectory(const QByteArray &path)
{
    struct stat info{};
    // lstat: a link planted in place of the directory is not ours.
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()
           && (info.st_mode & 077) == 0;
}

QString writeFailureMessage(int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("El disco está lleno: la grabación se ha detenido y se conserva lo grabado.");
    return QStringLiteral("No se pudo escribir la grabación (%1): se ha detenido y se conserva lo grabado.")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

AudioRecorder::AudioRecorder(std::unique_ptr<AudioCapture> capture, QString fileURL)
    : m_capture(std::move(capture)), m_fileURL(std::move(fileURL)), m_mainThread(std::make_unique<QObject>())
{
    m_capture->prepare();
}

AudioRecorder::~AudioRecorder()
{
    stopCapture();
    m_audioFile.reset();
}

QString AudioRecorder::privateTemporaryDirectory()
{
    const QString temp = QDir::tempPath();
    // One fixed name per user, so recordings do not pile up; when someone else holds that name
    // a fresh directory of ours takes its place.
    const QString named = QDir(temp).filePath(QStringLiteral("dixo-%1").arg(::getuid()));
    const QByteArray encoded = QFile::encodeName(named);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    if (isPrivateDirectory(encoded))
        return named;
    struct stat info{};
    if (::lstat(encoded.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()
        && ::chmod(encoded.constData(), 0700) == 0 && isPrivateDirectory(encoded)) {
        return named;
    }
    QByteArray pattern = QFile::encodeName(QDir(temp).filePath(QStringLiteral("dixo-%1-XXXXXX").arg(::getuid())));
    if (!::mkdtemp(pattern.data()))
        return {};
    return QFile::decodeName(pattern);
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
    const QString directory = privateTemporaryDirectory();
    // Nothing private can be made: creating the file there fails, and says so, at the start.
    return QDir(directory.isEmpty() ? QDir::tempPath() + QStringLiteral("/dixo-unavailable") : directory)
        .filePath(kFileName);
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
    m_failure.reset();

    // unlink removes a planted link itself, never its target; a missing file is fine.
    ::unlink(QFile::encodeName(m_fileURL).constData());

    const AudioFormat format = m_capture->nativeFormat(m_selectedDeviceID);
    log(QStringLiteral("Native format: %1Hz, %2ch").arg(format.sampleRate, 0, 'f', 1).arg(format.channelCount));

    m_audioFile = WavWriter::create(m_fileURL, format);
    try {
        startCapture();
    } catch (...) {
        m_audioFile.reset();
        throw;
    }
}

void AudioRecorder::startCapture()
{
    m_writeFailureSeen = false;
    const quint64 generation = ++m_generation;
    m_captureGeneration = generation;
    AudioCapture::Handlers handlers;
    handlers.onBuffer = [this](const AudioBuffer &buffer) { handleBuffer(buffer); };
    handlers.onDeviceLost = [this](const QString &message) { handleDeviceLost(message); };
    m_capture->start(m_selectedDeviceID, m_audioFile->format(), kFramesPerBuffer, std::move(handlers));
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
    m_selectedDeviceID = deviceID;
    if (!m_capture->isRunning() || !m_audioFile)
        return;
    stopCapture();
    m_audioFile->updateHeader();
    log(QStringLiteral("Device switched to %1, recording goes on in %2")
            .arg(deviceID)
            .arg(m_audioFile->format().description()));
    startCapture();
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
    if (m_audioFile) {
        m_audioFile->append(buffer);
        if (m_audioFile->failed() && !m_writeFailureSeen) {
            m_writeFailureSeen = true;
            const QString message = writeFailureMessage(m_audioFile->failureCode());
            QMetaObject::invokeMethod(
                m_mainThread.get(), [this, generation = m_captureGeneration.load(), message] { fail(generation, message); },
                Qt::QueuedConnection);
        }
    }
    onAudioBuffer(buffer);
    if (!onAudioLevel.isListened())
        return;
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
    QString user = message;
    // The back end names what was lost; a bare server message gets a sentence of ours.
    if (!user.startsWith(u"Se perdió"))
        user = QStringLiteral("Se perdió el micrófono: ") + message;
    QMetaObject::invokeMethod(
        m_mainThread.get(),
        [this, generation = m_captureGeneration.load(), user] {
            fail(generation, user + QStringLiteral(". La grabación se ha detenido y se conserva lo grabado."));
        },
        Qt::QueuedConnection);
}

void AudioRecorder::fail(quint64 generation, const QString &message)
{
    // A failure of a capture that has been stopped or replaced meanwhile is old news.
    if (generation != m_generation || !m_capture->isRunning())
        return;
    stopCapture();
    if (m_audioFile)
        m_audioFile->updateHeader();
    m_failure = message;
    log(QStringLiteral("Recording stopped: ") + message);
    if (onCaptureFailed)
        onCaptureFailed(message);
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
