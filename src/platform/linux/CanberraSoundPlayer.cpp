#include "platform/NamedSounds.h"
#include "platform/SoundPlayer.h"
#include "platform/linux/LinuxPlatformFactories.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <canberra.h>

namespace dixo {

namespace {

struct NamedSound
{
    const char *name;
    const char *eventId;
};

// The one table of sounds.
constexpr NamedSound kSounds[] = {
    {"Tink", "device-added"},           // recording started
    {"Pop", "device-removed"},          // recording stopped
    {"Glass", "message-new-instant"},   // improved text arrives
    {"Purr", "complete"},               // text delivered
};

// Plays on a thread of its own: opening the sound server connection may take a while and
// must not hold the main thread.
class CanberraSoundPlayer final : public SoundPlayer
{
public:
    ~CanberraSoundPlayer() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    void play(const QString &name) override
    {
        const QByteArray eventId = soundEventId(name).toUtf8();
        if (eventId.isEmpty())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(eventId);
            if (!m_thread.joinable())
                m_thread = std::thread([this] { run(); });
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        ca_context *context = nullptr;
        if (ca_context_create(&context) == CA_SUCCESS)
            ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Dixo", nullptr);
        for (;;) {
            QByteArray eventId;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_stopping)
                    break;
                eventId = m_queue.front();
                m_queue.pop_front();
            }
            // A missing sound or no sound server is silent: the result is of no use.
            if (context)
                ca_context_play(context, 0, CA_PROP_EVENT_ID, eventId.constData(), nullptr);
        }
        if (context)
            ca_context_destroy(context);
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QByteArray> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace

QString soundEventId(const QString &name)
{
    for (const NamedSound &sound : kSounds) {
        if (name == QLatin1String(sound.name))
            return QLatin1String(sound.eventId);
    }
    return {};
}

std::unique_ptr<SoundPlayer> createCanberraSoundPlayer()
{
    return std::make_unique<CanberraSoundPlayer>();
}

} // namespace dixo
