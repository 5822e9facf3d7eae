#include "common/DiagnosticLog.h"
#include "platform/KeyMonitors.h"
#include "platform/linux/LinuxPlatformFactories.h"
#include "platform/linux/X11KeyRecorder.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include <map>

namespace dixo {

namespace {

bool isModifierOnly(int key)
{
    switch (key) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Meta: case Qt::Key_Alt:
    case Qt::Key_AltGr: case Qt::Key_CapsLock: case Qt::Key_NumLock: case Qt::Key_Super_L:
    case Qt::Key_Super_R: case Qt::Key_Hyper_L: case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

// Sees key presses on their way to this program's windows.
class LocalKeyFilter final : public QObject
{
public:
    explicit LocalKeyFilter(std::function<KeyDisposition(const KeyDownEvent &)> handler)
        : m_handler(std::move(handler))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Before a press is delivered, the focus object is asked whether it overrides a
        // shortcut for it. Deciding there keeps a discarded key from running a shortcut too.
        if (event->type() == QEvent::ShortcutOverride) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (isModifierOnly(key->key()))
                return false;
            m_decided = Decided{key->key(), key->timestamp(), m_handler(KeyDownEvent{key->nativeScanCode()})};
            if (m_decided->disposition == KeyDisposition::discard) {
                event->accept();   // no shortcut: the press itself comes, and goes nowhere
                return true;
            }
            return false;
        }
        // A key event reaches the window first and then travels on to its items; only the
        // window's copy counts, so a press is seen once.
        if (event->type() == QEvent::KeyPress && watched->isWindowType()) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (isModifierOnly(key->key()))
                return false;
            if (m_decided && m_decided->key == key->key() && m_decided->timestamp == key->timestamp()) {
                const KeyDisposition disposition = m_decided->disposition;
                m_decided.reset();
                return disposition == KeyDisposition::discard;
            }
            m_decided.reset();
            return m_handler(KeyDownEvent{key->nativeScanCode()}) == KeyDisposition::discard;
        }
        return false;
    }

private:
    struct Decided
    {
        int key;
        quint64 timestamp;
        KeyDisposition disposition;
    };

    std::function<KeyDisposition(const KeyDownEvent &)> m_handler;
    std::optional<Decided> m_decided;   // the press whose shortcut check was already answered
};

class SystemKeyMonitors final : public KeyMonitors
{
public:
    explicit SystemKeyMonitors(bool otherApplications) : m_otherApplications(otherApplications) {}

    std::optional<KeyMonitorHandle>
    addGlobalMonitorForKeyDown(std::function<void(const KeyDownEvent &)> handler) override
    {
        if (!m_otherApplications) {
            // A Wayland compositor sends keys only to the focused client; said once per run.
            if (!m_toldBlind) {
                m_toldBlind = true;
                LogChannel(QStringLiteral("Platform"))(
                    QStringLiteral("Stop keys typed into other applications cannot be seen on Wayland; "
                                   "the hot key, the panel's keys and its stop button still stop"));
            }
            return std::nullopt;
        }
        const KeyMonitorHandle handle = ++m_lastHandle;
        auto recorder = x11::KeyRecorder::start([this, handle, handler](quint32 keyCode) {
            // Keys for our own windows belong to the local monitors, as on desktops whose
            // global monitors see only other applications.
            if (QGuiApplication::focusWindow())
                return;
            // Handlers run from the event loop, never inside the X callback, so that they may
            // remove this monitor.
            QTimer::singleShot(0, QCoreApplication::instance(), [this, handle, handler, keyCode] {
                if (m_global.count(handle))
                    handler(KeyDownEvent{keyCode});
            });
        });
        if (!recorder)
            return std::nullopt;
        m_global.emplace(handle, std::move(recorder));
        return handle;
    }

    std::optional<KeyMonitorHandle>
    addLocalMonitorForKeyDown(std::function<KeyDisposition(const KeyDownEvent &)> handler) override
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return std::nullopt;
        const KeyMonitorHandle handle = ++m_lastHandle;
        auto *filter = new LocalKeyFilter(std::move(handler));
        app->installEventFilter(filter);
        m_local.emplace(handle, filter);
        return handle;
    }

    void removeMonitor(KeyMonitorHandle handle) override
    {
        m_global.erase(handle);
        auto local = m_local.find(handle);
        if (local != m_local.end()) {
            // The filter may be the one running right now.
            if (local->second) {
                if (QCoreApplication *app = QCoreApplication::instance())
                    app->removeEventFilter(local->second);
                local->second->deleteLater();
            }
            m_local.erase(local);
        }
    }

private:
    const bool m_otherApplications;
    bool m_toldBlind = false;
    KeyMonitorHandle m_lastHandle = 0;
    std::map<KeyMonitorHandle, std::unique_ptr<x11::KeyRecorder>> m_global;
    std::map<KeyMonitorHandle, QPointer<LocalKeyFilter>> m_local;
};

} // namespace

std::unique_ptr<KeyMonitors> createKeyMonitors(bool otherApplications)
{
    return std::make_unique<SystemKeyMonitors>(otherApplications);
}

} // namespace dixo
