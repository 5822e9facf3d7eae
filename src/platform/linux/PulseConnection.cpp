/*
 * Opens a client connection to the sound server and keeps one for the process. The constructor
 * starts the loop's thread and blocks until the context is ready or has failed, with
 * contextStateChanged waking that wait. shared() hands out the kept connection while it is ready
 * and otherwise replaces it. release() takes everything down for the destructor and for a
 * constructor that fails.
 */
#include "platform/linux/PulseConnection.h"

#include "platform/AudioCapture.h"

#include <mutex>

namespace dixo {

namespace {

QString serverMessage(int error)
{
    return QString::fromUtf8(pa_strerror(error));
}

} // namespace

PulseConnection::PulseConnection()
{
    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop)
        throw AudioCaptureError(QStringLiteral("No se pudo preparar la conexión con el servidor de sonido."));
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), "Dixo");
    if (!m_context) {
        pa_threaded_mainloop_free(m_mainloop);
        throw AudioCaptureError(QStringLiteral("No se pudo preparar la conexión con el servidor de sonido."));
    }
    pa_context_set_state_callback(m_context, &PulseConnection::contextStateChanged, this);

    int error = PA_OK;
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        error = pa_context_errno(m_context);
    } else if (pa_threaded_mainloop_start(m_mainloop) < 0) {
        error = PA_ERR_INTERNAL;
    } else {
        Lock lock(*this);
        // The wait gives up the lock while it sleeps, so the loop's thread can advance the
        // context. Intermediate states wake it too, hence the recheck.
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                error = pa_context_errno(m_context);
                break;
            }
            pa_threaded_mainloop_wait(m_mainloop);
        }
    }
    if (error != PA_OK) {
        const QString message = serverMessage(error);
        // A constructor that throws gets no destructor call, so the loop and context are freed
        // here.
        release();
        throw AudioCaptureError(QStringLiteral("No se pudo conectar con el servidor de sonido: ") + message);
    }
}

std::shared_ptr<PulseConnection> PulseConnection::shared()
{
    static std::mutex mutex;
    static std::shared_ptr<PulseConnection> current;
    // Held while connecting too, so concurrent callers get the same new connection instead of
    // opening one each.
    std::lock_guard guard(mutex);
    if (current) {
        Lock lock(*current);
        if (current->isAlive())
            return current;
    }
    // A capture still holding the dead one keeps it until it stops.
    current.reset();
    current = std::make_shared<PulseConnection>();
    return current;
}

bool PulseConnection::isAlive() const
{
    return pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

PulseConnection::~PulseConnection()
{
    release();
}

void PulseConnection::release()
{
    if (m_context) {
        {
            Lock lock(*this);
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
        }
        // Stopping joins the loop's thread, which needs the lock to finish, so the block above has
        // released it. After this no callback can run.
        pa_threaded_mainloop_stop(m_mainloop);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    if (m_mainloop) {
        pa_threaded_mainloop_free(m_mainloop);
        m_mainloop = nullptr;
    }
}

QString PulseConnection::lastError() const
{
    return serverMessage(pa_context_errno(m_context));
}

void PulseConnection::await(pa_operation *operation)
{
    if (!operation)
        return;
    // Any signal on the loop ends a wait, including a context state change, so the operation's own
    // state decides. A cancelled operation ends the loop as well.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(m_mainloop);
    pa_operation_unref(operation);
}

void PulseConnection::contextStateChanged(pa_context *, void *self)
{
    pa_threaded_mainloop_signal(static_cast<PulseConnection *>(self)->m_mainloop, 0);
}

} // namespace dixo
