#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace dixo {

// The one running instance of the tray application and the way other processes reach it:
// a well-known name on the user's D-Bus session bus. Only the user's own processes can
// connect to that bus.
class SingleInstance
{
public:
    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // Takes the name; false when another instance holds it or there is no session bus
    // (then no other instance can be asked either).
    bool claim();
    bool isClaimed() const { return m_claimed; }

    // Run on the main thread when another process asks; unset callbacks do nothing.
    std::function<void()> onToggle;
    std::function<void()> onShowSettings;
    // Another process signed in or out: the stored account changed under the running one.
    std::function<void()> onAccountChanged;

    enum class Answer { done, notRunning, failed };
    struct Reply
    {
        Answer answer;
        QString message;   // why it failed, for `failed`
    };
    // Asks the running instance; blocks for at most a few seconds.
    static Reply requestToggle();
    static Reply requestShowSettings();
    static Reply notifyAccountChanged();

private:
    bool m_claimed = false;
    std::unique_ptr<QObject> m_adaptor;
};

} // namespace dixo
