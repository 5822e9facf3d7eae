/*
 * Stands in for the desktop's hot key and key monitors. The code under test installs its handlers
 * here, and the test then plays the user through press, typeElsewhere and typeHere, which call
 * those handlers directly on the calling thread. Public status and refusal fields decide
 * beforehand whether an installation succeeds.
 */
#include "support/FakeDesktop.h"

namespace dixo::test {

int FakeGlobalHotkey::installHandler(std::function<void()> handler)
{
    *calls << QStringLiteral("installHandler");
    // A nonzero status leaves an earlier handler in place.
    if (installStatus == 0)
        m_handler = std::move(handler);
    return installStatus;
}

int FakeGlobalHotkey::registerKey(QString &ref)
{
    *calls << QStringLiteral("registerKey");
    // Cleared first, so a refused registration leaves no old reference with the caller.
    ref.clear();
    if (registerStatus != 0)
        return registerStatus;
    m_registered = true;
    ref = reference;
    return 0;
}

void FakeGlobalHotkey::unregisterKey()
{
    *calls << QStringLiteral("unregisterKey");
    m_registered = false;
}

void FakeGlobalHotkey::removeHandler()
{
    *calls << QStringLiteral("removeHandler");
    m_handler = nullptr;
}

void FakeGlobalHotkey::press()
{
    if (m_handler && m_registered)
        m_handler();
}

std::optional<KeyMonitorHandle>
FakeKeyMonitors::addGlobalMonitorForKeyDown(std::function<void(const KeyDownEvent &)> handler)
{
    if (refuseGlobal)
        return std::nullopt;
    // Both maps draw on one counter, so the first handle is 1 and no two monitors share one;
    // removeMonitor can therefore try both maps.
    m_global.emplace(++m_last, std::move(handler));
    return m_last;
}

std::optional<KeyMonitorHandle>
FakeKeyMonitors::addLocalMonitorForKeyDown(std::function<KeyDisposition(const KeyDownEvent &)> handler)
{
    if (refuseLocal)
        return std::nullopt;
    m_local.emplace(++m_last, std::move(handler));
    return m_last;
}

void FakeKeyMonitors::removeMonitor(KeyMonitorHandle handle)
{
    removed << handle;
    m_global.erase(handle);
    m_local.erase(handle);
}

void FakeKeyMonitors::typeElsewhere(quint32 keyCode)
{
    const auto monitors = m_global;   // a handler may remove monitors
    for (const auto &[handle, handler] : monitors)
        handler(KeyDownEvent{keyCode});
}

bool FakeKeyMonitors::typeHere(quint32 keyCode)
{
    const auto monitors = m_local;
    bool discarded = false;
    // The handler stands left of the || so that later monitors still see a key that an earlier one
    // discarded.
    for (const auto &[handle, handler] : monitors)
        discarded = handler(KeyDownEvent{keyCode}) == KeyDisposition::discard || discarded;
    return discarded;
}

} // namespace dixo::test
