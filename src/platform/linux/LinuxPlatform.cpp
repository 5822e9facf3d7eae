/*
 * Picks a mechanism for each desktop service from a registry of candidates, according to the
 * session, and hands out references to what was made. The choice runs once per platform object: in
 * the constructor when session facts are given, otherwise on the first accessor that depends on
 * it. Candidates are filtered by usability, sorted by preference and tried until one can be made;
 * a substitute fills in when none can. Hot keys differ: each request makes a new one, wrapped so
 * that the log tells when the outcome is not what the start line named. The free functions at the
 * end forward to one shared platform object.
 */
#include "platform/linux/LinuxPlatform.h"

#include "common/DiagnosticLog.h"
#include "platform/AccessibilityTrust.h"
#include "platform/ActiveWindow.h"
#include "platform/Clipboard.h"
#include "platform/FallbackSecureStore.h"
#include "platform/GlobalHotkey.h"
#include "platform/KeyMonitors.h"
#include "platform/MicrophonePermission.h"
#include "platform/PanelShell.h"
#include "platform/SoundPlayer.h"
#include "platform/SyntheticKeyboard.h"
#include "platform/linux/LinuxPlatformFactories.h"
#include "platform/linux/SecretServiceStore.h"

#include <QStringList>

#include <algorithm>

namespace dixo {

namespace {

// The usable mechanisms, the preferred first; ties keep the order of registration.
template <class Service>
std::vector<const Mechanism<Service> *> usableInOrder(const std::vector<Mechanism<Service>> &candidates,
                                                      const SessionFacts &facts)
{
    // The pointers refer into `candidates`, so that vector must not change while the result is in
    // use.
    std::vector<const Mechanism<Service> *> usable;
    for (const Mechanism<Service> &candidate : candidates) {
        // A candidate without a factory is skipped; one without a `usable` test counts as usable
        // in every session.
        if (candidate.make && (!candidate.usable || candidate.usable(facts)))
            usable.push_back(&candidate);
    }
    // Lower preference values come first. If A and C share a value and B has a lower one, the
    // order A, B, C becomes B, A, C.
    std::stable_sort(usable.begin(), usable.end(),
                     [](const auto *a, const auto *b) { return a->preference < b->preference; });
    return usable;
}

template <class Service>
const Mechanism<Service> *preferred(const std::vector<Mechanism<Service>> &candidates, const SessionFacts &facts)
{
    // Only names the first candidate, without calling its factory, so the mechanism made later can
    // be a different one.
    const auto usable = usableInOrder(candidates, facts);
    return usable.empty() ? nullptr : usable.front();
}

// A paste backend counts as made only with both halves present; with one missing, make() discards
// it and tries the next candidate. As a non-template overload it wins over the general one below.
bool made(const std::unique_ptr<PasteBackend> &paste)
{
    return paste && paste->keyboard && paste->trust;
}

template <class Service>
bool made(const std::unique_ptr<Service> &service)
{
    return service != nullptr;
}

// The preferred mechanism that can really be made: one whose factory fails (the compositor
// refused the protocol object, no connection) gives way to the next, and the log says so.
template <class Service>
std::unique_ptr<Service> make(const std::vector<Mechanism<Service>> &candidates, const SessionFacts &facts,
                              QString &name)
{
    for (const Mechanism<Service> *candidate : usableInOrder(candidates, facts)) {
        std::unique_ptr<Service> service = candidate->make(facts);
        if (made(service)) {
            name = candidate->name;
            return service;
        }
        LogChannel(QStringLiteral("Platform"))(candidate->name + QStringLiteral(" could not be set up; trying the next way"));
    }
    // The name stays "none" even where the caller then puts a substitute in place, so the log
    // shows that no registered mechanism was made.
    name = QStringLiteral("none");
    return nullptr;
}

// What remains when no mechanism is usable at all (a registry without fallbacks).
class NoKeyboard final : public SyntheticKeyboard
{
public:
    bool modifiersHeld() override { return false; }
    bool postPaste(PasteChord) override { return false; }
};

class NoTrust final : public AccessibilityTrust
{
public:
    bool isProcessTrusted() override { return false; }
};

class NoPanelShell final : public PanelShell
{
public:
    void prepare(QWindow *) override {}
    bool takesFocusOnShow() const override { return false; }
};

// The start line can only name the hot key Dixo will try: whether it binds is known when a
// HotkeyService registers it. This one says so in a second line when that differs from the
// start line: another mechanism was made, or the key did not bind.
class ReportedHotkey final : public GlobalHotkey
{
public:
    ReportedHotkey(std::unique_ptr<GlobalHotkey> hotkey, QString made, bool bindsNothing, QString named)
        : m_hotkey(std::move(hotkey)), m_made(std::move(made)), m_bindsNothing(bindsNothing), m_named(std::move(named))
    {
    }

    int installHandler(std::function<void()> handler) override
    {
        // Kept because a failed installation has to be reported in registerKey(), even when the
        // registration itself returns 0.
        m_installStatus = m_hotkey->installHandler(std::move(handler));
        return m_installStatus;
    }

    int registerKey(QString &reference) override
    {
        const int status = m_hotkey->registerKey(reference);
        const LogChannel log(QStringLiteral("Platform"));
        // The fallback binds no key by design: the start line named it already.
        const int failed = m_installStatus != 0 ? m_installStatus : status;
        // An installation failure takes precedence: install status 3 and register status 0 log
        // status 3, while 0 and 5 log status 5. A mechanism that binds nothing by design skips
        // this branch, but is still named below if the start line named another.
        if (failed != 0 && !m_bindsNothing)
            log(QStringLiteral("hotkey=none bound: %1 failed (status %2); \"dixo toggle\" over D-Bus still works")
                    .arg(m_made)
                    .arg(failed));
        else if (m_made != m_named)
            log(QStringLiteral("hotkey=%1 (not %2)").arg(m_made, m_named));
        // The registration's own status, even if the log line gave the installation's:
        // installHandler() has already returned that one.
        return status;
    }

    void unregisterKey() override { m_hotkey->unregisterKey(); }
    void removeHandler() override { m_hotkey->removeHandler(); }
    QString whyUnavailable(int status) const override { return m_hotkey->whyUnavailable(status); }

private:
    std::unique_ptr<GlobalHotkey> m_hotkey;
    QString m_made;
    // True for a mechanism of fallback preference, whose failing registration is expected and not
    // logged as a failure.
    bool m_bindsNothing;
    // The name in the start line, which can differ from m_made when the preferred factory failed.
    QString m_named;
    int m_installStatus = 0;
};

} // namespace

// Compares whole entries of the colon-separated list, ignoring case: "ubuntu:GNOME" matches
// "gnome", but "GNOME-Classic" does not. An empty list matches nothing.
bool SessionFacts::isDesktop(const QString &name) const
{
    const QStringList names = desktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return std::any_of(names.begin(), names.end(),
                       [&](const QString &one) { return one.compare(name, Qt::CaseInsensitive) == 0; });
}

QString SessionFacts::typeName() const
{
    switch (type) {
    case Type::x11:
        return QStringLiteral("x11");
    case Type::wayland:
        return QStringLiteral("wayland");
    case Type::none:
        break;
    }
    return QStringLiteral("none");
}

LinuxPlatform &LinuxPlatform::instance()
{
    // Constructed on first use, with no facts given, so the session is detected only when an
    // accessor first needs it.
    static LinuxPlatform platform(std::nullopt, [] {
        Registry registry;
        registerMechanisms(registry);
        return registry;
    }());
    return platform;
}

LinuxPlatform::LinuxPlatform(std::optional<SessionFacts> facts, Registry registry) : m_registry(std::move(registry))
{
    m_sounds = createCanberraSoundPlayer();
    m_microphone = createDesktopMicrophonePermission();
    m_secretService = std::make_unique<SecretServiceStore>();
    // Built on the store made in the line above, so the order of these two matters.
    m_secureStore = std::make_unique<FallbackSecureStore>(*m_secretService);
    // Uses the same flag as chooseOnce(), so with facts given the later calls do nothing and the
    // session is not detected.
    if (facts)
        std::call_once(m_chosen, [&] { choose(std::move(*facts)); });
}

void LinuxPlatform::chooseOnce()
{
    // Concurrent first callers wait here until the choice is complete. Nothing run by choose() may
    // call back into an accessor that comes through here, as it would enter the same call_once
    // again.
    std::call_once(m_chosen, [this] { choose(SessionFacts::detect()); });
}

void LinuxPlatform::choose(SessionFacts facts)
{
    // Stored first, because the usability tests and factories below are given m_facts.
    m_facts = std::move(facts);
    const Registry &registry = m_registry;
    // Made anew for every HotkeyService; named here by the preferred one. Whether it binds is
    // known only then: a second line says so when that is not what this line names.
    if (const Mechanism<GlobalHotkey> *hotkey = preferred(registry.hotkeys, m_facts))
        m_choices.hotkey = hotkey->name;
    else
        m_choices.hotkey = QStringLiteral("none");
    if (auto paste = make(registry.pastes, m_facts, m_choices.paste))
        m_paste = std::move(*paste);
    // The accessors dereference both halves without a check, so neither may stay null. make()
    // accepts only complete backends, so these two substitutes apply when no backend was made.
    if (!m_paste.keyboard)
        m_paste.keyboard = std::make_unique<NoKeyboard>();
    if (!m_paste.trust)
        m_paste.trust = std::make_unique<NoTrust>();
    m_clipboard = make(registry.clipboards, m_facts, m_choices.clipboard);
    if (!m_clipboard)
        m_clipboard = createQtClipboard();
    m_stopKeys = make(registry.stopKeys, m_facts, m_choices.stopKeys);
    if (!m_stopKeys)
        m_stopKeys = createKeyMonitors(false);
    m_panel = make(registry.panels, m_facts, m_choices.panel);
    if (!m_panel)
        m_panel = std::make_unique<NoPanelShell>();
    // Needed by make() but not kept: the active window mechanism is not part of the choices or the
    // start line.
    QString activeWindowName;
    m_activeWindow = make(registry.activeWindows, m_facts, activeWindowName);
    // A session of type `none` gets the X11 way too; only Wayland is treated apart.
    if (!m_activeWindow)
        m_activeWindow = m_facts.type == SessionFacts::Type::wayland ? createWaylandActiveWindow() : createX11ActiveWindow();

    // describe() would not do here: it goes through chooseOnce(), and this code is already running
    // inside that call_once.
    LogChannel(QStringLiteral("Platform"))(describeChoices());
}

LinuxPlatform::~LinuxPlatform() = default;

const SessionFacts &LinuxPlatform::session()
{
    chooseOnce();
    return m_facts;
}

const LinuxPlatform::Choices &LinuxPlatform::choices()
{
    chooseOnce();
    return m_choices;
}

QString LinuxPlatform::describe()
{
    chooseOnce();
    return describeChoices();
}

QString LinuxPlatform::describeChoices() const
{
    QString session = m_facts.typeName();
    if (!m_facts.desktop.isEmpty())
        session += QStringLiteral(" (") + m_facts.desktop + QLatin1Char(')');
    // One arg() call with all the values fills the places in a single pass, so a "%1" inside the
    // desktop string is not replaced again. Wayland with desktop "sway" begins "session=wayland
    // (sway) hotkey=".
    return QStringLiteral("session=%1 hotkey=%2 paste=%3 clipboard=%4 stopKeys=%5 panel=%6")
        .arg(session, m_choices.hotkey, m_choices.paste, m_choices.clipboard, m_choices.stopKeys, m_choices.panel);
}

std::unique_ptr<GlobalHotkey> LinuxPlatform::createHotkey()
{
    chooseOnce();
    QString name;
    // Goes through the candidates again, so `name` can differ from m_choices.hotkey if the
    // preferred factory fails this time.
    std::unique_ptr<GlobalHotkey> hotkey = make(m_registry.hotkeys, m_facts, name);
    if (!hotkey) {
        hotkey = createX11GlobalHotkey();
        name = QStringLiteral("X11 key grab");
    }
    // Finds the preference of what was made by its name; of two candidates with the same name the
    // first would count. The X11 substitute above may have no entry, and then its failures are
    // logged like those of a real key.
    const auto made = std::find_if(m_registry.hotkeys.begin(), m_registry.hotkeys.end(),
                                   [&](const Mechanism<GlobalHotkey> &candidate) { return candidate.name == name; });
    const bool bindsNothing = made != m_registry.hotkeys.end() && made->preference >= MechanismPreference::fallback;
    return std::make_unique<ReportedHotkey>(std::move(hotkey), name, bindsNothing, m_choices.hotkey);
}

// These accessors choose first, since the members are null until then. The references stay valid
// as long as the platform object lives.
SyntheticKeyboard &LinuxPlatform::syntheticKeyboard() { chooseOnce(); return *m_paste.keyboard; }
AccessibilityTrust &LinuxPlatform::accessibilityTrust() { chooseOnce(); return *m_paste.trust; }
Clipboard &LinuxPlatform::clipboard() { chooseOnce(); return *m_clipboard; }
KeyMonitors &LinuxPlatform::keyMonitors() { chooseOnce(); return *m_stopKeys; }
PanelShell &LinuxPlatform::panelShell() { chooseOnce(); return *m_panel; }
ActiveWindow &LinuxPlatform::activeWindow() { chooseOnce(); return *m_activeWindow; }
// This accessor and the two below need no choice: their objects are made in the constructor
// whatever the session, so using them does not trigger detection.
SoundPlayer &LinuxPlatform::soundPlayer() { return *m_sounds; }
MicrophonePermission &LinuxPlatform::microphonePermission() { return *m_microphone; }
SecureStore &LinuxPlatform::secureStore() { return *m_secureStore; }

// The one spelling of every platform accessor.
std::unique_ptr<GlobalHotkey> createSystemGlobalHotkey() { return LinuxPlatform::instance().createHotkey(); }
// Unlike the hot key above, which the caller owns, these return references to objects the shared
// platform keeps.
SyntheticKeyboard &systemSyntheticKeyboard() { return LinuxPlatform::instance().syntheticKeyboard(); }
AccessibilityTrust &systemAccessibilityTrust() { return LinuxPlatform::instance().accessibilityTrust(); }
Clipboard &systemClipboard() { return LinuxPlatform::instance().clipboard(); }
KeyMonitors &systemKeyMonitors() { return LinuxPlatform::instance().keyMonitors(); }
PanelShell &systemPanelShell() { return LinuxPlatform::instance().panelShell(); }
ActiveWindow &systemActiveWindow() { return LinuxPlatform::instance().activeWindow(); }
SoundPlayer &systemSoundPlayer() { return LinuxPlatform::instance().soundPlayer(); }
MicrophonePermission &systemMicrophonePermission() { return LinuxPlatform::instance().microphonePermission(); }
SecureStore &systemSecureStore() { return LinuxPlatform::instance().secureStore(); }

} // namespace dixo
