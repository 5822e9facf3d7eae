#pragma once

#include "platform/SecureStore.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace dixo {

// The desktop's Secret Service (gnome-keyring, KWallet) through libsecret's blocking calls.
// Each item lives in the default collection under the attribute "dixo-key" holding the
// item's name, labelled "Dixo: <name>". Values are stored as their exact UTF-8 bytes.
//
// Nothing here ever prompts: an item in a locked collection is neither read nor removed,
// and `condition` says so.
//
// Every call is bounded: it runs on the store's one worker thread (started at the first call,
// kept for the store's life), is cancelled after `timeout`, and
// the caller stops waiting shortly after that even if the cancellation is not honoured (a
// keyring prompt, a bus that never answers). After one such time-out the service counts as
// unreachable for `kQuietAfterTimeout`, so later calls fail at once instead of stalling
// again; then one call tries again. A keyring that was only slow (still starting at log-in,
// a loaded machine) is found again that way, or at once after `forgetFailures`.
class SecretServiceStore final : public SecureStore
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds kDefaultTimeout{3000};
    static constexpr std::chrono::seconds kQuietAfterTimeout{30};

    explicit SecretServiceStore(std::chrono::milliseconds timeout = kDefaultTimeout,
                                Clock clock = std::chrono::steady_clock::now);
    ~SecretServiceStore() override;

    std::optional<QString> read(const QString &name) override;
    bool write(const QString &name, const QString &value) override;
    bool remove(const QString &name) override;
    Condition condition() const override { return m_condition.load(); }
    void forgetFailures() override;

    // False when no session bus can be found without autolaunching one: GDBus would
    // otherwise start a stray bus with no keyring behind it, and calls on it hang.
    static bool sessionBusConfigured();
    // Connects to the service in the background, so that the first read does not wait for
    // the connection and its session (a program that is about to read asks for it early).
    static void warmUp();

    // The attribute that names an item, for tools such as secret-tool.
    static constexpr const char *kNameAttribute = "dixo-key";

    // Calls of this store still inside libsecret (for diagnostics and tests).
    int callsInFlight() const;

    struct Call;
    struct Worker;

private:
    enum class Outcome { Done, Failed };
    Outcome run(const std::shared_ptr<Call> &call);

    const std::chrono::milliseconds m_timeout;
    const Clock m_clock;
    // Shared with its thread, which may outlive the store inside a call that never returns.
    const std::shared_ptr<Worker> m_worker;
    std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_quietUntil;
    std::atomic<Condition> m_condition{Condition::ok};
};

} // namespace dixo
