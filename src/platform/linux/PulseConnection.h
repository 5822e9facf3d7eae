#pragma once

#include <QString>

#include <memory>

#include <pulse/pulseaudio.h>

namespace dixo {

// One client connection to the sound server on a libpulse threaded main loop. The loop's
// thread runs every stream and operation callback; callers lock it around calls into libpulse.
class PulseConnection
{
public:
    // Connects at once; throws AudioCaptureError when the server cannot be reached.
    PulseConnection();
    ~PulseConnection();

    // The process's one long-lived connection, shared by the device queries and the capture
    // (one loop thread for all of them). A connection the server has dropped is replaced by a
    // new one on the next call. Throws like the constructor. Not from the loop's thread.
    static std::shared_ptr<PulseConnection> shared();

    // False once the server has dropped the connection. Call with the loop locked.
    bool isAlive() const;

    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    pa_threaded_mainloop *mainloop() const { return m_mainloop; }
    pa_context *context() const { return m_context; }

    // The server's message for the last failure on this connection.
    QString lastError() const;

    // Waits (with the loop locked) until `operation` is done, then releases it. The operation's
    // callback must call pa_threaded_mainloop_signal(mainloop, 0).
    void await(pa_operation *operation);

    class Lock
    {
    public:
        explicit Lock(const PulseConnection &connection) : m_loop(connection.m_mainloop)
        {
            pa_threaded_mainloop_lock(m_loop);
        }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *m_loop;
    };

private:
    void release();
    static void contextStateChanged(pa_context *context, void *self);

    pa_threaded_mainloop *m_mainloop = nullptr;
    pa_context *m_context = nullptr;
};

// A Pulse source index as a device id: indices start at 0, and 0 means "no device chosen".
inline quint32 deviceIdForSourceIndex(uint32_t index)
{
    return index == PA_INVALID_INDEX ? 0 : index + 1;
}
inline uint32_t sourceIndexForDeviceId(quint32 id)
{
    return id == 0 ? PA_INVALID_INDEX : id - 1;
}

} // namespace dixo
