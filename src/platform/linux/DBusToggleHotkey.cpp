#include "platform/GlobalHotkey.h"
#include "platform/linux/LinuxPlatformFactories.h"

namespace dixo {

namespace {

// No way to hear a key combination here: the desktop's own shortcut runs "dixo toggle",
// which reaches the running program over D-Bus. Installing succeeds, registering says why not.
class DBusToggleHotkey final : public GlobalHotkey
{
public:
    explicit DBusToggleHotkey(QString why) : m_why(std::move(why)) {}

    int installHandler(std::function<void()>) override { return 0; }
    int registerKey(QString &reference) override
    {
        reference.clear();
        return kUnavailable;
    }
    void unregisterKey() override {}
    void removeHandler() override {}
    QString whyUnavailable(int status) const override { return status == kUnavailable ? m_why : QString(); }

private:
    QString m_why;
};

} // namespace

std::unique_ptr<GlobalHotkey> createDBusToggleHotkey(const QString &why)
{
    return std::make_unique<DBusToggleHotkey>(why);
}

} // namespace dixo
