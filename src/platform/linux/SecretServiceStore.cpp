#include "platform/linux/SecretServiceStore.h"

#include <QByteArray>
#include <QFileInfo>
#include <QLoggingCategory>

#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

#include <pthread.h>

// GLib's headers use "signals" as a plain identifier, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

Q_LOGGING_CATEGORY(lcSecretService, "dixo.secrets", QtWarningMsg)

namespace dixo {

struct SecretServiceStore::Call
{
    enum class Kind { Read, Write, Remove };

    Call(Kind callKind, const QString &itemName) : kind(callKind), name(itemName.toUtf8()) {}
    ~Call() { g_object_unref(cancellable); }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    const Kind kind;
    const QByteArray name;
    QByteArray value;
    GCancellable *const cancellable = g_cancellable_new();

    // Set by the worker when the item sits in a locked collection.
    bool locked = false;

    // Written by the worker, read by the caller once `done` is set.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool ok = false;
    std::optional<QByteArray> found;
    QString error;
};

namespace {

// Lookups and removals match the name attribute alone (not the schema name), so items made
// with `secret-tool store ... dixo-key NAME` are found and cleared too.
const SecretSchema kSchema = {
    "app.dixo.Secret",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{SecretServiceStore::kNameAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// One libsecret call on the worker thread; sets `error` when the service failed.
bool callService(SecretServiceStore::Call &call, std::optional<QByteArray> &found, GError **error)
{
    using Kind = SecretServiceStore::Call::Kind;

    switch (call.kind) {
    case Kind::Read: {
        // A search that never prompts: libsecret's lookup would ask to unlock a locked
        // collection, a prompt nobody can answer within the call's time limit (and whose
        // failure GLib reports on stderr). A locked item is said so instead.
        GList *items = secret_password_search_sync(&kSchema, SECRET_SEARCH_ALL, call.cancellable, error,
                                                   SecretServiceStore::kNameAttribute, call.name.constData(), nullptr);
        for (GList *entry = items; entry && !*error && !found; entry = entry->next) {
            GObject *object = G_OBJECT(entry->data);
            if (SECRET_IS_ITEM(object) && secret_item_get_locked(SECRET_ITEM(object))) {
                call.locked = true;
                continue;
            }
            if (SecretValue *value = secret_retrievable_retrieve_secret_sync(SECRET_RETRIEVABLE(object),
                                                                             call.cancellable, error)) {
                gsize length = 0;
                const gchar *bytes = secret_value_get(value, &length);
                found = QByteArray(bytes, qsizetype(length));
                secret_value_unref(value);
            }
        }
        g_list_free_full(items, g_object_unref);
        if (*error)
            return false;
        // Only locked copies: not "nothing stored", but unknown until the user unlocks.
        return found || !call.locked;
    }
    case Kind::Write: {
        // Storing into a locked collection would ask to unlock it, a prompt nobody can answer
        // in time: it fails at once instead, said to be locked.
        SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, call.cancellable, error);
        SecretCollection *collection =
            service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                       call.cancellable, error)
                    : nullptr;
        if (service)
            g_object_unref(service);
        if (collection) {
            const bool locked = secret_collection_get_locked(collection);
            g_object_unref(collection);
            if (locked) {
                call.locked = true;
                call.value.fill('\0');
                g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "the collection is locked");
                return false;
            }
        }
        if (*error) {
            call.value.fill('\0');
            return false;
        }
        // Stored with the name attribute only: the service replaces an item whose attributes
        // match exactly, and an extra schema attribute would leave an item made by
        // secret-tool beside ours, with lookups free to return either.
        GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char *>(SecretServiceStore::kNameAttribute),
                            const_cast<char *>(call.name.constData()));
        const QByteArray label = QByteArrayLiteral("Dixo: ") + call.name;
        SecretValue *secret = secret_value_new(call.value.constData(), call.value.size(), "text/plain");
        call.value.fill('\0');
        const bool stored = secret_password_storev_binary_sync(nullptr, attributes, SECRET_COLLECTION_DEFAULT,
                                                               label.constData(), secret, call.cancellable, error);
        secret_value_unref(secret);
        g_hash_table_unref(attributes);
        return stored;
    }
    case Kind::Remove: {
        // False without an error means nothing unlocked was left to remove: a locked
        // collection hides its items from the removal, yet keeps them.
        secret_password_clear_sync(&kSchema, call.cancellable, error, SecretServiceStore::kNameAttribute,
                                   call.name.constData(), nullptr);
        if (*error)
            return false;
        // Done only when no item is left in any state; the search never prompts.
        GList *left = secret_password_search_sync(&kSchema, SECRET_SEARCH_ALL, call.cancellable, error,
                                                  SecretServiceStore::kNameAttribute, call.name.constData(), nullptr);
        const bool gone = *error == nullptr && left == nullptr;
        if (left && !*error) {
            call.locked = true;
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "the item is in a locked collection");
        }
        g_list_free_full(left, g_object_unref);
        return gone;
    }
    }
    return false;
}

// libsecret and GIO report their own faults (a dismissed prompt, a service that went away)
// as GLib criticals on stderr, in the middle of a command's output. They go to this
// store's debug category instead; the caller says in one sentence what failed.
void routeGLibMessages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const auto handler = [](const gchar *domain, GLogLevelFlags, const gchar *message, gpointer) {
            qCDebug(lcSecretService) << domain << message;
        };
        const auto levels = GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE);
        for (const char *domain : {"libsecret", "GLib-GIO"})
            g_log_set_handler(domain, levels, handler, nullptr);
    });
}

// `inFlight` drops before the caller wakes, so a caller that got its answer sees no call left.
void perform(SecretServiceStore::Call &call, std::atomic<int> &inFlight)
{
    GError *error = nullptr;
    std::optional<QByteArray> found;
    const bool ok = callService(call, found, &error);
    QString message;
    if (error) {
        message = QString::fromUtf8(error->message);
        g_error_free(error);
    }
    {
        std::lock_guard lock(call.mutex);
        call.ok = ok;
        call.found = std::move(found);
        call.error = std::move(message);
        --inFlight;
        call.done = true;
    }
    call.finished.notify_all();
}

} // namespace

// One thread for all of a store's calls, in order: a thread per call would leave its
// allocator arena and stack behind each time.
struct SecretServiceStore::Worker
{
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Call>> queue;
    bool started = false;
    bool stopping = false;
    std::atomic<int> inFlight{0};

    static void loop(const std::shared_ptr<Worker> &self)
    {
        // Named like the program's other threads, for `top -H` and the benchmarks.
        pthread_setname_np(pthread_self(), "dixo-keyring");
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->wake.wait(lock, [&] { return self->stopping || !self->queue.empty(); });
            if (self->queue.empty())
                return;
            const std::shared_ptr<Call> call = std::move(self->queue.front());
            self->queue.pop_front();
            lock.unlock();
            perform(*call, self->inFlight);
            lock.lock();
        }
    }

    static bool post(const std::shared_ptr<Worker> &self, std::shared_ptr<Call> call)
    {
        std::lock_guard lock(self->mutex);
        if (!self->started) {
            try {
                std::thread([self] { loop(self); }).detach();
            } catch (const std::system_error &) {
                return false;
            }
            self->started = true;
        }
        ++self->inFlight;
        self->queue.push_back(std::move(call));
        self->wake.notify_one();
        return true;
    }
};

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds timeout, Clock clock)
    : m_timeout(timeout), m_clock(std::move(clock)), m_worker(std::make_shared<Worker>())
{
}

int SecretServiceStore::callsInFlight() const
{
    return m_worker->inFlight.load();
}

void SecretServiceStore::forgetFailures()
{
    std::lock_guard lock(m_mutex);
    m_quietUntil.reset();
}

SecretServiceStore::~SecretServiceStore()
{
    // Calls still queued have been given up by their callers; the thread runs them (each
    // already cancelled or quick) and ends.
    std::lock_guard lock(m_worker->mutex);
    m_worker->stopping = true;
    m_worker->wake.notify_one();
}

bool SecretServiceStore::sessionBusConfigured()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtimeDir.isEmpty() && QFileInfo::exists(runtimeDir + QStringLiteral("/bus"));
}

void SecretServiceStore::warmUp()
{
    if (!sessionBusConfigured())
        return;
    routeGLibMessages();
    try {
        std::thread([] {
            // Connects to the service and opens the session the first read needs; libsecret
            // keeps both for every later call.
            GError *error = nullptr;
            if (SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error))
                g_object_unref(service);
            g_clear_error(&error);
        }).detach();
    } catch (const std::system_error &) {
        // No thread: the first read connects by itself.
    }
}

SecretServiceStore::Outcome SecretServiceStore::run(const std::shared_ptr<Call> &call)
{
    routeGLibMessages();
    {
        std::lock_guard lock(m_mutex);
        if (m_quietUntil) {
            if (m_clock() < *m_quietUntil) {
                m_condition = Condition::unreachable;
                return Outcome::Failed;
            }
            m_quietUntil.reset();
        }
    }
    if (!sessionBusConfigured()) {
        qCDebug(lcSecretService) << "no session bus configured";
        m_condition = Condition::unreachable;
        return Outcome::Failed;
    }

    // The worker shares ownership of the call, so a caller that stopped waiting leaves it
    // nothing dangling.
    if (!Worker::post(m_worker, call))
        return Outcome::Failed;

    std::unique_lock lock(call->mutex);
    if (call->finished.wait_for(lock, m_timeout, [&] { return call->done; })) {
        if (call->ok) {
            m_condition = Condition::ok;
            return Outcome::Done;
        }
        m_condition = call->locked ? Condition::locked : Condition::unreachable;
        qCDebug(lcSecretService) << call->error;
        return Outcome::Failed;
    }
    m_condition = Condition::unreachable;

    lock.unlock();
    // Cancelling runs libsecret's handlers on this thread (it dismisses an open prompt), so
    // it must not hold the call's lock that the worker takes when it ends.
    g_cancellable_cancel(call->cancellable);
    {
        std::lock_guard stateLock(m_mutex);
        m_quietUntil = m_clock() + kQuietAfterTimeout;
    }
    qCDebug(lcSecretService) << "Secret Service did not answer in time";
    lock.lock();
    call->finished.wait_for(lock, std::max(m_timeout / 3, std::chrono::milliseconds(100)), [&] { return call->done; });
    return Outcome::Failed;
}

std::optional<QString> SecretServiceStore::read(const QString &name)
{
    const auto call = std::make_shared<Call>(Call::Kind::Read, name);
    if (run(call) != Outcome::Done)
        return std::nullopt;
    std::lock_guard lock(call->mutex);
    if (!call->found)
        return std::nullopt;
    return QString::fromUtf8(*call->found);
}

bool SecretServiceStore::write(const QString &name, const QString &value)
{
    const auto call = std::make_shared<Call>(Call::Kind::Write, name);
    call->value = value.toUtf8();
    return run(call) == Outcome::Done;
}

bool SecretServiceStore::remove(const QString &name)
{
    const auto call = std::make_shared<Call>(Call::Kind::Remove, name);
    return run(call) == Outcome::Done;
}

} // namespace dixo
