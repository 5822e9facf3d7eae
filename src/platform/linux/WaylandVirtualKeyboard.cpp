/*
 * Turns a paste chord into key events on a virtual keyboard that the compositor treats as an input
 * device of the seat. create() compiles a keymap, looks up in it the key codes and modifier masks
 * the chords need, and upload() hands the same keymap to the compositor, so codes and keymap
 * always agree. postPaste() then plays a chord through key() and the modifier requests and waits
 * for the compositor to handle it. The keymap must be sent before the first key, which is why
 * create() returns an object only after upload() has succeeded.
 */
#include "platform/linux/WaylandVirtualKeyboard.h"

#include "platform/linux/WaylandVirtualKeyboardProtocol.h"
#include "platform/linux/WlrConnection.h"

#include <QLoggingCategory>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// Defined at global scope in WlrConnection.cpp, so this declaration has to stay outside the
// namespace to name the same category.
Q_DECLARE_LOGGING_CATEGORY(lcWayland)

namespace dixo {

namespace {

// xkb key codes are Linux input event codes shifted by 8.
constexpr uint32_t kEvdevOffset = 8;

// Lets unique_ptr give back the keymap reference on each early return of create().
struct KeymapDeleter
{
    void operator()(xkb_keymap *keymap) const { xkb_keymap_unref(keymap); }
};
struct ContextDeleter
{
    void operator()(xkb_context *context) const { xkb_context_unref(context); }
};

// The first key whose unshifted symbol is `symbol`.
uint32_t keyFor(xkb_keymap *keymap, xkb_keysym_t symbol)
{
    // Looks only at layout 0, level 0, the symbol a key gives without modifiers. For XKB_KEY_v in
    // the US keymap the match is xkb code 55, returned as 55 - 8 = 47, the input event code of V.
    // The lowest matching code wins.
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        const xkb_keysym_t *symbols = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &symbols);
        for (int i = 0; i < count; ++i) {
            if (symbols[i] == symbol && code >= kEvdevOffset)
                return code - kEvdevOffset;
        }
    }
    // 0 is the reserved input event code and no real key, so it can stand for "not found".
    return 0;
}

// The bit of a modifier in the masks of the modifiers request: index 2 gives 1 << 2 = 4. A
// modifier the keymap lacks gives 0, which create() treats as a failure.
uint32_t maskOf(xkb_keymap *keymap, const char *modifier)
{
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, modifier);
    return index == XKB_MOD_INVALID ? 0 : 1u << index;
}

uint32_t now()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

std::unique_ptr<WaylandVirtualKeyboard> WaylandVirtualKeyboard::create(std::shared_ptr<WlrConnection> connection)
{
    if (!connection || !connection->seat())
        return nullptr;
    // From here to the construction of the keyboard no object owns the manager proxy, so each
    // early return has to destroy it.
    auto *manager = static_cast<wl_proxy *>(connection->bind(&wayland::virtualKeyboardManagerInterface, 1));
    if (!manager)
        return nullptr;

    // A fixed US keymap: the user's own layout and environment do not change where V is.
    std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
        context ? xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr);
    char *text = keymap ? xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    if (!text) {
        qCWarning(lcWayland, "no keymap for the virtual keyboard (xkeyboard-config missing?)");
        wl_proxy_destroy(manager);
        return nullptr;
    }
    // The byte array takes a copy, because the string from xkbcommon is malloc'ed and belongs to
    // the caller, who frees it.
    QByteArray keymapText(text);
    free(text);

    Keys keys;
    keys.control = keyFor(keymap.get(), XKB_KEY_Control_L);
    keys.shift = keyFor(keymap.get(), XKB_KEY_Shift_L);
    keys.v = keyFor(keymap.get(), XKB_KEY_v);
    keys.insert = keyFor(keymap.get(), XKB_KEY_Insert);
    keys.controlMask = maskOf(keymap.get(), XKB_MOD_NAME_CTRL);
    keys.shiftMask = maskOf(keymap.get(), XKB_MOD_NAME_SHIFT);
    // A zero code or mask means the keymap lacks that key or modifier, and some chord could not be
    // played in full.
    if (!keys.control || !keys.shift || !keys.v || !keys.insert || !keys.controlMask || !keys.shiftMask) {
        wl_proxy_destroy(manager);
        return nullptr;
    }

    // The object owns the manager from here on, so a failed upload() needs no cleanup: its
    // destructor destroys both proxies.
    std::unique_ptr<WaylandVirtualKeyboard> keyboard(
        new WaylandVirtualKeyboard(std::move(connection), manager, std::move(keymapText), keys));
    if (!keyboard->upload())
        return nullptr;
    return keyboard;
}

WaylandVirtualKeyboard::WaylandVirtualKeyboard(std::shared_ptr<WlrConnection> connection, wl_proxy *manager,
                                               QByteArray keymap, Keys keys)
    : m_connection(std::move(connection)), m_manager(manager), m_keymap(std::move(keymap)), m_keys(keys)
{
}

WaylandVirtualKeyboard::~WaylandVirtualKeyboard()
{
    // The keyboard may be null, as upload() is what creates it. Its destroy request is only queued
    // here; the flush below sends it, while m_connection is still held.
    if (m_keyboard)
        wayland::destroyVirtualKeyboard(m_keyboard);
    if (m_manager)
        wl_proxy_destroy(m_manager);
    m_connection->flush();
}

bool WaylandVirtualKeyboard::upload()
{
    // Created before anything can fail, so m_keyboard is set even when this method returns false,
    // and the destructor takes care of it.
    m_keyboard = wayland::createVirtualKeyboard(m_manager, m_connection->seat());
    // The compositor maps the keymap from a file; the size counts the closing NUL.
    const int fd = memfd_create("dixo-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return false;
    const qsizetype size = m_keymap.size() + 1;
    bool written = true;
    // write() may take only part of the data, so the loop goes on from the offset reached; a
    // result of 0 or less ends it with `written` false. Sealing has to follow the loop, since
    // F_SEAL_WRITE forbids further writes.
    for (qsizetype offset = 0; offset < size && written;) {
        const ssize_t n = write(fd, m_keymap.constData() + offset, size_t(size - offset));
        written = n > 0;
        offset += n > 0 ? n : 0;
    }
    // Sealed, so that the compositor may map it without fear of it shrinking.
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    if (written)
        wayland::sendKeymap(m_keyboard, wayland::kKeymapFormatXkbV1, fd, uint32_t(size));
    // libwayland duplicates the descriptor when it queues the request, so ours can be closed
    // before the flush.
    close(fd);
    // A compositor that refuses untrusted keyboards says so with a protocol error.
    return written && m_connection->roundtrip();
}

void WaylandVirtualKeyboard::key(uint32_t code, bool pressed)
{
    // The code goes out as an input event code, without the xkb offset that keyFor() has already
    // taken off.
    wayland::sendKey(m_keyboard, now(), code, pressed ? wayland::kKeyPressed : wayland::kKeyReleased);
}

bool WaylandVirtualKeyboard::postPaste(PasteChord chord)
{
    if (m_connection->isBroken() || !m_keyboard)
        return false;
    // Each modifier as a key of its own and as the keyboard's modifier state, the way a real
    // keyboard reports it, so that clients see Control both in the keys and in the state.
    uint32_t modifiers = 0;
    // A mask of 0 marks a plain key, which leaves the modifier state alone and sends no modifiers
    // request.
    auto press = [&](uint32_t code, uint32_t mask) {
        key(code, true);
        if (mask) {
            modifiers |= mask;
            wayland::sendModifiers(m_keyboard, modifiers, 0, 0, 0);
        }
    };
    auto release = [&](uint32_t code, uint32_t mask) {
        key(code, false);
        if (mask) {
            modifiers &= ~mask;
            wayland::sendModifiers(m_keyboard, modifiers, 0, 0, 0);
        }
    };
    // Keys are released in the reverse order of their presses, so V or Insert goes down and up
    // while its modifiers are held. With Control as 4 and Shift as 1, controlShiftV reports the
    // states 4, 5, then 4, 0. Each chord must end at 0, or the virtual keyboard would keep a
    // modifier down after the paste.
    switch (chord) {
    case PasteChord::controlV:
        press(m_keys.control, m_keys.controlMask);
        press(m_keys.v, 0);
        release(m_keys.v, 0);
        release(m_keys.control, m_keys.controlMask);
        break;
    case PasteChord::controlShiftV:
        press(m_keys.control, m_keys.controlMask);
        press(m_keys.shift, m_keys.shiftMask);
        press(m_keys.v, 0);
        release(m_keys.v, 0);
        release(m_keys.shift, m_keys.shiftMask);
        release(m_keys.control, m_keys.controlMask);
        break;
    case PasteChord::shiftInsert:
        press(m_keys.shift, m_keys.shiftMask);
        press(m_keys.insert, 0);
        release(m_keys.insert, 0);
        release(m_keys.shift, m_keys.shiftMask);
        break;
    }
    // The requests are only queued until here. True means that the compositor has processed them,
    // not that an application has pasted.
    return m_connection->roundtrip();
}

WaylandVirtualKeyboardTrust::WaylandVirtualKeyboardTrust(std::shared_ptr<WlrConnection> connection)
    : m_connection(std::move(connection))
{
}

// Follows the state of the connection: once that breaks, the answer stays false, as a broken
// connection is not reopened. A null connection gives false too.
bool WaylandVirtualKeyboardTrust::isProcessTrusted()
{
    return m_connection && !m_connection->isBroken();
}

} // namespace dixo
