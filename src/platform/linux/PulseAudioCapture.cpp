/*
 * Lists the microphones of the sound server and records from one of them over PulseAudio's
 * threaded main loop. Queries take the loop's lock, send a request and wait for a callback to
 * signal that its results are complete. start() picks a source, opens a float stream and waits
 * until it is ready; from then on libpulse calls streamReadable() on the loop thread, and
 * deliver() hands whole frames to the onBuffer handler. The handlers therefore run on that thread
 * with the loop locked. stop() detaches the callbacks under the same lock before it lets go of the
 * handlers and the connection.
 */
#include "platform/linux/PulseAudioCapture.h"

#include "platform/linux/PulseConnection.h"

#include <QByteArray>

#include <optional>

namespace dixo {

namespace {

// An own copy of what is needed, because libpulse's pa_source_info is valid only during the
// callback.
struct SourceDescription
{
    uint32_t index = PA_INVALID_INDEX;
    QByteArray name;
    QString displayName;
    pa_sample_spec sampleSpec{};
    pa_channel_map map{};
    bool isMonitor = false;
};

SourceDescription describe(const pa_source_info &info)
{
    SourceDescription source;
    source.index = info.index;
    source.name = QByteArray(info.name ? info.name : "");
    // A missing or empty description is replaced by the source's internal name, so the list has
    // something to show.
    source.displayName = QString::fromUtf8(info.description && *info.description ? info.description
                                                                                   : source.name.constData());
    source.sampleSpec = info.sample_spec;
    source.map = info.channel_map;
    // A monitor names the output it belongs to; a real input has the invalid index here.
    source.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
    return source;
}

// Lives on the stack of the function that awaits the reply; the main loop is carried along so that
// the callback can wake it.
struct SourceQuery
{
    pa_threaded_mainloop *mainloop;
    QList<SourceDescription> sources;
};

// Called with eol 0 for each source and a last time with another value, at the end or on an error.
// Only that last call wakes the waiter, so the list is complete by then. A lookup that fails
// leaves it empty.
void collectSource(pa_context *, const pa_source_info *info, int eol, void *data)
{
    auto *query = static_cast<SourceQuery *>(data);
    if (eol == 0 && info)
        query->sources << describe(*info);
    if (eol != 0)
        pa_threaded_mainloop_signal(query->mainloop, 0);
}

struct ServerQuery
{
    pa_threaded_mainloop *mainloop;
    std::optional<QByteArray> defaultSource;
};

void collectServerInfo(pa_context *, const pa_server_info *info, void *data)
{
    auto *query = static_cast<ServerQuery *>(data);
    if (info && info->default_source_name)
        query->defaultSource = QByteArray(info->default_source_name);
    // Signalled even without a server info, or the waiting thread would not wake up.
    pa_threaded_mainloop_signal(query->mainloop, 0);
}

// Call with the loop locked.
QList<SourceDescription> allSources(PulseConnection &connection)
{
    SourceQuery query{connection.mainloop(), {}};
    connection.await(pa_context_get_source_info_list(connection.context(), &collectSource, &query));
    return query.sources;
}

// Needs the loop locked, as the other queries do. A source that has been unplugged gives nullopt.
std::optional<SourceDescription> sourceByIndex(PulseConnection &connection, uint32_t index)
{
    SourceQuery query{connection.mainloop(), {}};
    connection.await(pa_context_get_source_info_by_index(connection.context(), index, &collectSource, &query));
    if (query.sources.isEmpty())
        return std::nullopt;
    return query.sources.first();
}

// Two round trips, first for the default's name and then for the source of that name. The result
// may be a monitor; the callers check for it.
std::optional<SourceDescription> defaultSource(PulseConnection &connection)
{
    ServerQuery server{connection.mainloop(), {}};
    connection.await(pa_context_get_server_info(connection.context(), &collectServerInfo, &server));
    if (!server.defaultSource)
        return std::nullopt;
    SourceQuery query{connection.mainloop(), {}};
    connection.await(pa_context_get_source_info_by_name(connection.context(), server.defaultSource->constData(),
                                                        &collectSource, &query));
    if (query.sources.isEmpty())
        return std::nullopt;
    return query.sources.first();
}

// The chosen device; when none is chosen or the chosen one is gone, the server's default, or
// the first input when the default is an output's monitor. A monitor records the speakers, not
// the user: it is never taken.
std::optional<SourceDescription> resolve(PulseConnection &connection, quint32 deviceId)
{
    // Id 0 means that no device was chosen. A chosen one that is gone or is a monitor falls
    // through to the default.
    if (deviceId != 0) {
        if (auto source = sourceByIndex(connection, sourceIndexForDeviceId(deviceId)); source && !source->isMonitor)
            return source;
    }
    if (auto source = defaultSource(connection); source && !source->isMonitor)
        return source;
    for (const SourceDescription &source : allSources(connection)) {
        // A source whose id would be 0 is passed over, since 0 already stands for "none chosen".
        if (!source.isMonitor && deviceIdForSourceIndex(source.index) != 0)
            return source;
    }
    return std::nullopt;
}

const QString kNoMicrophone = QStringLiteral("No se encontró ningún micrófono.");

} // namespace

std::unique_ptr<AudioCapture> AudioCapture::createSystem()
{
    return std::make_unique<PulseAudioCapture>();
}

PulseAudioCapture::PulseAudioCapture() = default;

// The stream's callbacks hold a bare pointer to this object, so they must be detached before it
// goes.
PulseAudioCapture::~PulseAudioCapture()
{
    stop();
}

void PulseAudioCapture::prepare()
{
    try {
        PulseConnection::shared();
    } catch (const AudioCaptureError &) {
        // No sound server now: the start will say so.
    }
}

QList<AudioInputDevice> PulseAudioCapture::inputDevices()
{
    QList<AudioInputDevice> devices;
    try {
        // Declared before the lock, so that it is destroyed after it: the connection has to
        // outlive the lock taken on it.
        const std::shared_ptr<PulseConnection> shared = PulseConnection::shared();
        PulseConnection &connection = *shared;
        PulseConnection::Lock lock(connection);
        for (const SourceDescription &source : allSources(connection)) {
            const quint32 id = deviceIdForSourceIndex(source.index);
            if (!source.isMonitor && id != 0)
                devices << AudioInputDevice{id, source.displayName};
        }
    } catch (const AudioCaptureError &) {
        // No sound server: no devices.
    }
    return devices;
}

// Gives 0 without a server, without a default or when the default is a monitor. Unlike resolve()
// it does not look for another input, so a capture may still find a microphone when this says 0.
quint32 PulseAudioCapture::defaultInputDeviceId()
{
    try {
        const std::shared_ptr<PulseConnection> shared = PulseConnection::shared();
        PulseConnection &connection = *shared;
        PulseConnection::Lock lock(connection);
        const auto source = defaultSource(connection);
        // With no microphone the server falls back to a monitor, which is no input device.
        if (source && !source->isMonitor)
            return deviceIdForSourceIndex(source->index);
    } catch (const AudioCaptureError &) {
    }
    return 0;
}

// Goes through the same choice as start(), so both settle on the same source unless the devices
// change in between. Unlike the two lists above it passes errors on to the caller.
AudioFormat PulseAudioCapture::nativeFormat(quint32 deviceId)
{
    const std::shared_ptr<PulseConnection> shared = PulseConnection::shared();
    PulseConnection &connection = *shared;
    PulseConnection::Lock lock(connection);
    const auto source = resolve(connection, deviceId);
    if (!source)
        throw AudioCaptureError(kNoMicrophone);
    return AudioFormat{double(source->sampleSpec.rate), source->sampleSpec.channels};
}

// Returns once the stream is ready, or throws AudioCaptureError with nothing left running. A
// capture already under way is ended first, since the members hold just one.
void PulseAudioCapture::start(quint32 deviceId, const AudioFormat &format, quint32 framesPerBuffer,
                              Handlers handlers)
{
    stop();
    // The upper bound also protects the narrowing to uint8_t below, where 300 channels would turn
    // into 44.
    if (!format.isValid() || format.channelCount > PA_CHANNELS_MAX)
        throw AudioCaptureError(QStringLiteral("El formato del micrófono no es válido."));

    std::shared_ptr<PulseConnection> connection = PulseConnection::shared();
    {
        PulseConnection::Lock lock(*connection);
        const auto source = resolve(*connection, deviceId);
        if (!source)
            throw AudioCaptureError(kNoMicrophone);

        // Native-endian 32-bit floats, because deliver() reads the bytes as float. A fractional
        // sample rate loses its fraction here.
        const pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32NE, uint32_t(format.sampleRate), uint8_t(format.channelCount)};
        // The source's own channel map keeps its channels as they are; with another layout
        // (the device changed since its format was read) the server converts.
        pa_channel_map map;
        if (source->sampleSpec.channels == sampleSpec.channels && pa_channel_map_valid(&source->map))
            map = source->map;
        else
            pa_channel_map_init_auto(&map, sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT);

        pa_stream *stream = pa_stream_new(connection->context(), "Dictado", &sampleSpec, &map);
        if (!stream)
            throw AudioCaptureError(QStringLiteral("No se pudo iniciar la captura del micrófono: ")
                                    + connection->lastError());

        // All that the callbacks read is set before they are installed: they run as soon as the
        // wait below releases the lock.
        m_format = format;
        m_handlers = std::move(handlers);
        m_lost = false;
        m_started = false;
        // Kept apart from m_connection, which is still empty while the callback has to wake this
        // function.
        m_mainloop = connection->mainloop();
        m_partialFrame.clear();
        m_stream = stream;
        pa_stream_set_state_callback(stream, &PulseAudioCapture::streamStateChanged, this);
        pa_stream_set_read_callback(stream, &PulseAudioCapture::streamReadable, this);

        pa_buffer_attr attributes;
        // The value -1 leaves a field to the server; tlength, prebuf and minreq concern playback
        // only.
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(-1);
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = uint32_t(-1);
        // The fragment size is in bytes: 1024 frames of stereo float are 1024 * 2 * 4 = 8192.
        attributes.fragsize = uint32_t(framesPerBuffer * pa_frame_size(&sampleSpec));
        // An unplugged device ends the capture instead of moving it silently to another one.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        int result = pa_stream_connect_record(stream, source->name.constData(), &attributes, flags);
        if (result == 0) {
            // The wait releases the lock while it sleeps, and a signal may be meant for something
            // else, so the state is read again after each one.
            for (;;) {
                const pa_stream_state_t state = pa_stream_get_state(stream);
                if (state == PA_STREAM_READY)
                    break;
                if (!PA_STREAM_IS_GOOD(state)) {
                    result = -1;
                    break;
                }
                pa_threaded_mainloop_wait(connection->mainloop());
            }
        }
        // stop() would return at once because m_connection is not set yet, so the stream is taken
        // down here. The error text is read first, as the calls that follow could change it, and
        // the callbacks go before the disconnect so that it does not call back.
        if (result != 0) {
            const QString message = connection->lastError();
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            m_stream = nullptr;
            m_handlers = {};
            throw AudioCaptureError(QStringLiteral("No se pudo iniciar la captura del micrófono: ") + message);
        }
        // From here on a failing stream counts as a lost device instead of a failed start.
        m_started = true;
        // Makes isRunning() true. Only the pointer moves, not the connection, so the lock still
        // refers to a living object until the block ends.
        m_connection = std::move(connection);
    }
}

// Does nothing without a capture, so it may be called repeatedly. It is also needed after a lost
// device, as the loss itself frees nothing.
void PulseAudioCapture::stop()
{
    if (!m_connection)
        return;
    {
        // Callbacks run on the loop thread with the loop locked: once they are cleared under
        // the lock, none runs any more.
        PulseConnection::Lock lock(*m_connection);
        if (m_stream) {
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
        m_started = false;
    }
    // No callback can use the handlers any more, so they are cleared without the lock. The
    // connection is released last, after the lock on it is gone.
    m_handlers = {};
    m_connection.reset();
}

// Stays true after the device was lost, until stop() is called.
bool PulseAudioCapture::isRunning() const
{
    return m_connection != nullptr;
}

void PulseAudioCapture::streamStateChanged(pa_stream *stream, void *data)
{
    auto *self = static_cast<PulseAudioCapture *>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        // Only a stream that was running can be lost; a failing start is waited for in start().
        if (self->m_started && !self->m_lost) {
            // Set before the handler is called, so one loss is reported once even if another state
            // change follows. The context tells the cases apart: if it is still good, only the
            // microphone went, otherwise the whole server connection.
            self->m_lost = true;
            pa_context *context = pa_stream_get_context(stream);
            const QString reason = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
            if (self->m_handlers.onDeviceLost) {
                self->m_handlers.onDeviceLost(
                    PA_CONTEXT_IS_GOOD(pa_context_get_state(context))
                        ? QStringLiteral("Se perdió el micrófono: ") + reason
                        : QStringLiteral("Se perdió la conexión con el servidor de sonido: ") + reason);
            }
        }
    }
    // Sent for every state change, since start() waits for the ready state as well as for a
    // failure.
    pa_threaded_mainloop_signal(self->m_mainloop, 0);
}

void PulseAudioCapture::streamReadable(pa_stream *stream, size_t, void *data)
{
    auto *self = static_cast<PulseAudioCapture *>(data);
    while (pa_stream_readable_size(stream) > 0) {
        const void *bytes = nullptr;
        size_t length = 0;
        // A length of 0 means that the buffer is empty, and then nothing may be dropped.
        if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0)
            break;
        // A hole (no data for a stretch) carries no samples: skip it.
        if (bytes)
            self->deliver(static_cast<const char *>(bytes), length);
        // A hole must be dropped too, or the next peek would return it again. The bytes are
        // invalid afterwards, so a handler has to copy what it wants to keep.
        pa_stream_drop(stream);
    }
}

// A fragment may end in the middle of a frame; the rest waits in m_partialFrame. With stereo
// frames of 8 bytes, 20 bytes give two frames and leave 4. The next 20 bytes first complete that
// frame, which is delivered alone, and the remaining 16 give two more.
void PulseAudioCapture::deliver(const char *bytes, size_t length)
{
    if (!m_handlers.onBuffer)
        return;
    const size_t frameBytes = size_t(m_format.channelCount) * sizeof(float);
    if (!m_partialFrame.empty()) {
        // A fragment shorter than the gap is taken whole, and the frame goes on waiting.
        const size_t missing = std::min(frameBytes - m_partialFrame.size(), length);
        m_partialFrame.insert(m_partialFrame.end(), bytes, bytes + missing);
        bytes += missing;
        length -= missing;
        if (m_partialFrame.size() < frameBytes)
            return;
        // Float data from libpulse is aligned; our copy is too (vector<char> from operator new).
        m_handlers.onBuffer(AudioBuffer{m_format, reinterpret_cast<const float *>(m_partialFrame.data()), 1});
        m_partialFrame.clear();
    }
    const size_t frames = length / frameBytes;
    if (frames > 0)
        m_handlers.onBuffer(AudioBuffer{m_format, reinterpret_cast<const float *>(bytes), quint32(frames)});
    const size_t rest = length - frames * frameBytes;
    // m_partialFrame is empty at this point, so the assignment discards no samples.
    if (rest > 0)
        m_partialFrame.assign(bytes + frames * frameBytes, bytes + length);
}

} // namespace dixo
