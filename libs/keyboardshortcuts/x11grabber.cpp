/*
 * Grabs global keyboard shortcuts on X11 through XCB and reports when they are released.
 * instance() lazily creates one grabber once Qt has an X11 connection, and the grabber filters
 * native events for key presses and releases on the root windows and for keyboard-map changes.
 * hold() records a named shortcut and grabs its keycodes on every root with each Caps Lock and Num
 * Lock combination. m_holders counts the names per key, so a key shared by names is ungrabbed only
 * when the last one lets go. Presses are matched to names in m_down, and each release is checked
 * against auto-repeat before released() is emitted; map changes schedule remap(), and
 * setSuspended() drops or restores every grab.
 */
#include "x11grabber.h"

#include "keysyms.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

// xkb.h names a member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#define XK_MISCELLANY
#include <X11/keysymdef.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace KeyboardShortcuts::detail {

namespace {

// X sends an auto-repeated key as a release followed at once by a press;
// where the key's state cannot be asked, a release not followed by a press
// within this time is the real one.
constexpr int kRepeatWindowMs = 25;

// Shift, Control and Mod1 to Mod5 are compared when a press is matched. Lock is left out here, and
// Num Lock is masked off in handlePress, so a press matches whatever the lock state.
constexpr std::uint16_t kModifierBits = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1
                                      | XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4
                                      | XCB_MOD_MASK_5;

// XCB replies, errors and keycode lists are allocated with malloc and must be released with
// free().
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

} // namespace

X11Grabber *X11Grabber::instance()
{
    // A QPointer, so a grabber destroyed with the application reads as null and is created again
    // instead of dangling.
    static QPointer<X11Grabber> grabber;
    // Every call without an X11 connection returns null; the warning is printed only for the
    // first.
    static bool warned = false;
    if (grabber)
        return grabber;

    xcb_connection_t *connection = nullptr;
    if (qGuiApp) {
        if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            connection = x11->connection();
    }
    if (!connection) {
        if (!warned) {
            qWarning("KeyboardShortcuts: no X11 connection (platform \"%s\"); global shortcuts are disabled",
                     qPrintable(QGuiApplication::platformName()));
            warned = true;
        }
        return nullptr;
    }
    // A child of the application: it goes with the connection it uses.
    grabber = new X11Grabber(connection, qGuiApp);
    return grabber;
}

X11Grabber::X11Grabber(xcb_connection_t *connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
    // One root per screen; grabs and the event checks cover all of them.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(m_connection)); it.rem; xcb_screen_next(&it))
        m_roots.push_back(it.data->root);

    // The filter looks for XKB events only when m_xkbFirstEvent is non-zero.
    if (const auto *xkb = xcb_get_extension_data(m_connection, &xcb_xkb_id); xkb && xkb->present)
        m_xkbFirstEvent = xkb->first_event;

    m_keySymbols = xcb_key_symbols_alloc(m_connection);
    // Must come after the key-symbol table, because readModifierMapping looks up keysyms through
    // it.
    readModifierMapping();
    qGuiApp->installNativeEventFilter(this);
}

X11Grabber::~X11Grabber()
{
    // Runs while the application goes away, after its connection is closed:
    // the grabs end with the connection, so no request is sent here.
    if (m_keySymbols)
        xcb_key_symbols_free(m_keySymbols);
}

GrabResult X11Grabber::hold(const QString &name, const std::optional<Shortcut> &shortcut)
{
    // Holding a name again first drops its old grab, so changing a shortcut never leaves the old
    // keys grabbed.
    if (auto it = m_entries.find(name); it != m_entries.end()) {
        release(*it, lockVariants());
        m_entries.erase(it);
    }
    if (!shortcut)
        return GrabResult::NoKeys;

    // Recorded even while suspended, so that setSuspended(false) grabs it later.
    auto it = m_entries.insert(name, Entry{*shortcut, {}});
    if (m_suspended)
        return GrabResult::Deferred;
    // A failed acquire leaves the entry registered with held false; a later resume, or a remap
    // that finds its keys moved, tries again.
    const GrabResult result = acquire(name, *it);
    if (result != GrabResult::Grabbed)
        reportGrabFailure(name, *shortcut, result);
    return result;
}

void X11Grabber::setSuspended(bool suspended)
{
    if (suspended == m_suspended)
        return;
    m_suspended = suspended;
    if (suspended) {
        // release does nothing for entries that are not held. Pressed and pending-release state is
        // dropped, since ungrabbed keys send no events to finish it.
        for (auto &entry : m_entries)
            release(entry, lockVariants());
        m_down.clear();
        m_pendingRelease.clear();
        return;
    }
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        const GrabResult result = acquire(it.key(), *it);
        if (result != GrabResult::Grabbed)
            reportGrabFailure(it.key(), it->shortcut, result);
    }
}

std::vector<std::uint16_t> X11Grabber::lockVariants() const
{
    // X matches a grab's modifiers exactly, so each shortcut is grabbed once per lock combination:
    // 2 variants, or 4 when a Num Lock bit is known. Ctrl with Num Lock on Mod2 gives Ctrl,
    // Ctrl|Lock, Ctrl|Mod2 and Ctrl|Lock|Mod2.
    std::vector<std::uint16_t> variants{0, XCB_MOD_MASK_LOCK};
    if (m_numLockMask) {
        variants.push_back(m_numLockMask);
        variants.push_back(XCB_MOD_MASK_LOCK | m_numLockMask);
    }
    return variants;
}

std::vector<X11Grabber::Key> X11Grabber::keysFor(const Shortcut &shortcut) const
{
    std::vector<Key> keys;
    const std::uint32_t keysym = keysymForQtKey(shortcut.key());
    // An empty result, from a key with no keysym or a missing symbol table, makes acquire return
    // NoKeyCode.
    if (!keysym || !m_keySymbols)
        return keys;

    std::uint16_t modifiers = 0;
    const Qt::KeyboardModifiers qt = shortcut.modifiers();
    if (qt & Qt::ShiftModifier)
        modifiers |= XCB_MOD_MASK_SHIFT;
    if (qt & Qt::ControlModifier)
        modifiers |= XCB_MOD_MASK_CONTROL;
    // Alt and Meta use whatever modifier bits the server gives the Alt and Super keys, as found by
    // readModifierMapping.
    if (qt & Qt::AltModifier)
        modifiers |= m_altMask;
    if (qt & Qt::MetaModifier)
        modifiers |= m_superMask;

    // The list ends at XCB_NO_SYMBOL and may repeat a keycode whose keysym sits in several
    // columns; the repeats are dropped.
    XcbPtr<xcb_keycode_t> keycodes(xcb_key_symbols_get_keycode(m_keySymbols, keysym));
    std::vector<xcb_keycode_t> unique;
    for (const xcb_keycode_t *kc = keycodes.get(); kc && *kc != XCB_NO_SYMBOL; ++kc) {
        if (std::find(unique.begin(), unique.end(), *kc) == unique.end())
            unique.push_back(*kc);
    }
    // One Key per root and keycode: two screens and two keycodes give four keys.
    for (xcb_window_t root : m_roots) {
        for (xcb_keycode_t kc : unique)
            keys.push_back(Key{root, kc, modifiers});
    }
    return keys;
}

GrabResult X11Grabber::acquire(const QString &name, Entry &entry)
{
    Q_UNUSED(name);
    entry.keys = keysFor(entry.shortcut);
    const std::vector<Key> &keys = entry.keys;
    if (keys.empty())
        return GrabResult::NoKeyCode;

    const std::vector<std::uint16_t> variants = lockVariants();
    std::vector<Key> fresh;
    std::vector<xcb_void_cookie_t> cookies;
    for (const Key &key : keys) {
        // A key already grabbed for another name gets no new grab, but it is still counted for
        // this name below.
        if (m_holders.count(key))
            continue; // already ours through another name
        fresh.push_back(key);
        for (std::uint16_t lock : variants) {
            // Every grab is sent before any is checked, so the checks below do not wait on each
            // grab in turn.
            cookies.push_back(xcb_grab_key_checked(m_connection, 0, key.root, key.modifiers | lock,
                                                   key.keycode, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
        }
    }

    bool failed = false;
    for (const xcb_void_cookie_t &cookie : cookies) {
        if (XcbPtr<xcb_generic_error_t> error{xcb_request_check(m_connection, cookie)}) {
            // XCB_ACCESS means another client holds the combination, which is reported as Taken
            // without a warning; any other error is logged as well.
            if (error->error_code != XCB_ACCESS)
                qWarning("KeyboardShortcuts: XGrabKey failed with X error %d", error->error_code);
            failed = true;
        }
    }
    if (failed) {
        // All or nothing: half a grab would fire with Num Lock but not without.
        for (const Key &key : fresh) {
            for (std::uint16_t lock : variants)
                xcb_ungrab_key(m_connection, key.keycode, key.root, key.modifiers | lock);
        }
        xcb_flush(m_connection);
        return GrabResult::Taken;
    }
    // Every key is counted, including those another name already held, so that each release can
    // pair its decrement.
    for (const Key &key : keys)
        ++m_holders[key];
    entry.held = true;
    return GrabResult::Grabbed;
}

void X11Grabber::release(Entry &entry, const std::vector<std::uint16_t> &variants)
{
    if (!entry.held)
        return;
    entry.held = false;
    for (const Key &key : entry.keys) {
        auto it = m_holders.find(key);
        // A key is ungrabbed only when its count reaches zero; keys missing from m_holders are
        // skipped.
        if (it == m_holders.end() || --it->second > 0)
            continue;
        m_holders.erase(it);
        // The grabs are undone with the lock variants given by the caller; remap passes the old
        // ones, which the grabs were made with.
        for (std::uint16_t lock : variants)
            xcb_ungrab_key(m_connection, key.keycode, key.root, key.modifiers | lock);
    }
    xcb_flush(m_connection);
}

void X11Grabber::readModifierMapping()
{
    m_numLockMask = 0;
    std::uint16_t alt = 0;
    std::uint16_t super = 0;
    XcbPtr<xcb_get_modifier_mapping_reply_t> reply{
        xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr)};
    if (reply && m_keySymbols) {
        const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
        const int perModifier = reply->keycodes_per_modifier;
        // The map lists keycodes_per_modifier keycodes for each of the 8 modifiers, Shift, Lock,
        // Control and Mod1 to Mod5, and bit is that modifier's mask.
        for (int modifier = 0; modifier < 8; ++modifier) {
            const auto bit = std::uint16_t(1u << modifier);
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t kc = keycodes[modifier * perModifier + i];
                if (!kc)
                    continue;
                for (int column = 0; column < 4; ++column) {
                    switch (xcb_key_symbols_get_keysym(m_keySymbols, kc, column)) {
                    case XK_Num_Lock:
                        m_numLockMask = bit;
                        break;
                    case XK_Alt_L:
                    case XK_Alt_R:
                        // The first modifier found for Alt, or for Super, is kept, whereas for Num
                        // Lock the last one found wins.
                        alt = alt ? alt : bit;
                        break;
                    case XK_Super_L:
                    case XK_Super_R:
                        super = super ? super : bit;
                        break;
                    default:
                        break;
                    }
                }
            }
        }
    }
    // When the map has no Alt or Super key, Mod1 and Mod4 are assumed.
    m_altMask = alt ? alt : std::uint16_t(XCB_MOD_MASK_1);
    m_superMask = super ? super : std::uint16_t(XCB_MOD_MASK_4);
}

void X11Grabber::scheduleRemap()
{
    // Notifications that arrive before the timer fires share one remap.
    if (m_remapPending)
        return;
    m_remapPending = true;
    // Out of the event filter, and once for a burst of notifications.
    QTimer::singleShot(0, this, &X11Grabber::remap);
}

void X11Grabber::remap()
{
    m_remapPending = false;
    // The server also announces a new map each time input switches between
    // keyboards (XTest included); only keys whose codes moved are grabbed anew.
    const std::vector<std::uint16_t> oldVariants = lockVariants();
    if (m_keySymbols)
        xcb_key_symbols_free(m_keySymbols);
    m_keySymbols = xcb_key_symbols_alloc(m_connection);
    readModifierMapping();
    // When Num Lock moved to another bit, every variant changes, so every entry is grabbed anew.
    const bool locksMoved = lockVariants() != oldVariants;

    QList<QString> moved;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (locksMoved || keysFor(it->shortcut) != it->keys)
            moved.append(it.key());
    }
    // All moved entries are released before any is grabbed again, so a key shared by two moved
    // names reaches zero and is ungrabbed before either grabs anew.
    for (const QString &name : moved) {
        Entry &entry = *m_entries.find(name);
        release(entry, oldVariants);
        // The name no longer counts as down, so a later release of its old keycode emits nothing
        // for it.
        for (auto &names : m_down)
            names.remove(name);
    }
    // While suspended the moved entries stay released; setSuspended(false) grabs them.
    if (m_suspended)
        return;
    for (const QString &name : moved) {
        Entry &entry = *m_entries.find(name);
        const GrabResult result = acquire(name, entry);
        if (result != GrabResult::Grabbed)
            reportGrabFailure(name, entry.shortcut, result);
    }
}

bool X11Grabber::isRoot(xcb_window_t window) const
{
    return std::find(m_roots.begin(), m_roots.end(), window) != m_roots.end();
}

void X11Grabber::handlePress(xcb_window_t root, xcb_keycode_t keycode, std::uint16_t state)
{
    // A press while a release waits out the repeat window means the key was auto-repeated; the
    // pending release is cancelled and the shortcut stays down.
    if (m_pendingRelease.remove(keycode))
        return; // auto-repeat: the key never went up

    // With Ctrl, Caps Lock and Num Lock on Mod2, the state is 0x16; masking with kModifierBits
    // leaves 0x14, and removing Num Lock leaves 0x04, which is Ctrl and matches the grab's base
    // modifiers.
    const auto modifiers = std::uint16_t(state & kModifierBits & ~m_numLockMask);
    const Key pressed{root, keycode, modifiers};
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        // Each held name whose keys include this root, keycode and modifiers is recorded; several
        // names may share one key.
        if (it->held && std::find(it->keys.begin(), it->keys.end(), pressed) != it->keys.end())
            m_down[keycode].insert(it.key());
    }
}

bool X11Grabber::handleRelease(xcb_window_t root, xcb_keycode_t keycode)
{
    Q_UNUSED(root);
    if (!m_down.contains(keycode))
        return false;
    // An auto-repeated key sends its release and the next press in one go,
    // so by the time the server answers a query the key is down again; a
    // real release leaves it up. That decides at once, where waiting for a
    // press that may follow would delay every shortcut by the wait.
    if (XcbPtr<xcb_query_keymap_reply_t> keymap{
            xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), nullptr)}) {
        // The reply is a 256-bit vector with one bit per keycode; keycode 38, for example, is bit
        // 6 of byte 4.
        if (keymap->keys[keycode / 8] & (1 << (keycode % 8)))
            return true;
        // Out of the event filter: a handler may run the event loop.
        QTimer::singleShot(0, this, [this, names = m_down.take(keycode)] {
            for (const QString &name : names)
                Q_EMIT released(name);
        });
        return true;
    }
    // This fallback runs when the query fails, and the release waits kRepeatWindowMs. The serial
    // makes the timer of an earlier release of the same key, since replaced by a newer one, do
    // nothing.
    const quint64 serial = ++m_releaseSerial;
    m_pendingRelease.insert(keycode, serial);
    QTimer::singleShot(kRepeatWindowMs, this, [this, keycode, serial] {
        auto it = m_pendingRelease.find(keycode);
        if (it == m_pendingRelease.end() || *it != serial)
            return;
        m_pendingRelease.erase(it);
        const QSet<QString> names = m_down.take(keycode);
        for (const QString &name : names)
            Q_EMIT released(name);
    });
    return true;
}

bool X11Grabber::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
    Q_UNUSED(result);
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks events that another client sent; it is masked off, so those are handled
    // like the server's own.
    const std::uint8_t type = event->response_type & 0x7f;

    switch (type) {
    case XCB_KEY_PRESS: {
        const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event);
        // Only events delivered to a root window come from the grabs; all others are left to Qt.
        if (!isRoot(key->event))
            return false;
        handlePress(key->root, key->detail, key->state);
        // Returning true keeps Qt from handling the grabbed key itself.
        return true;
    }
    case XCB_KEY_RELEASE: {
        const auto *key = reinterpret_cast<const xcb_key_release_event_t *>(event);
        if (!isRoot(key->event))
            return false;
        handleRelease(key->root, key->detail);
        return true;
    }
    case XCB_MAPPING_NOTIFY: {
        const auto *mapping = reinterpret_cast<const xcb_mapping_notify_event_t *>(event);
        if (mapping->request == XCB_MAPPING_KEYBOARD || mapping->request == XCB_MAPPING_MODIFIER)
            scheduleRemap();
        // Passed on to Qt as well, instead of being consumed.
        return false;
    }
    default:
        break;
    }

    // Every XKB event arrives under the extension's single event code, with its kind carried in
    // the following byte.
    if (m_xkbFirstEvent && type == m_xkbFirstEvent) {
        // Byte 1 of every XKB event is its kind.
        const std::uint8_t xkbType = reinterpret_cast<const std::uint8_t *>(event)[1];
        if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY)
            scheduleRemap();
    }
    return false;
}

} // namespace KeyboardShortcuts::detail
