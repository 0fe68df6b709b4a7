// Global keys on X11: a passive grab of each key on the root window, on a
// connection of our own (plain XCB, read through a socket notifier), so it
// works the same under the window and on the terminal. A grab names the
// exact modifiers, so each key is grabbed once more for every state of Caps
// Lock and Num Lock, which would otherwise hide it. The X server gives a key
// to one client only: one another program grabbed first is refused with
// BadAccess, and said so.
#include "desktop/globalkeys.h"

#include <QKeySequence>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace desktop {

namespace {

// XCB replies, errors and events are allocated with malloc and must be released with free;
// Reply<T> owns one.
struct FreeReply {
    void operator()(void *p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

constexpr quint8 kBadAccess = 10;
constexpr quint32 kNumLockKeysym = 0xff7f;

class X11GlobalKeys : public GlobalKeys {
public:
    // The object owns the connection. The socket notifier calls readEvents when the X server sends
    // data. The Num Lock mask is read once here, so a later remap of Num Lock is not followed.
    X11GlobalKeys(xcb_connection_t *connection, xcb_window_t root, QObject *parent)
        : GlobalKeys(parent), m_c(connection), m_root(root)
    {
        m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_c), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
        m_numLock = numLockMask();
    }

    ~X11GlobalKeys() override
    {
        // The notifier is removed before the connection, and with it its socket, is closed.
        m_notifier.reset();
        xcb_disconnect(m_c); // the grabs go with the connection
    }

    QString backend() const override { return QStringLiteral("X11"); }

    // Earlier grabs are released first. Each key is grabbed on every keycode that yields its
    // keysym, once per lock variant: Ctrl+F9 with Num Lock on Mod2 gives Control, Control|Lock,
    // Control|Mod2 and Control|Lock|Mod2. A key is kept whole or not at all: a BadAccess on any
    // grab, or no grab that succeeded, releases the grabs already made for it.
    void bind(const QList<GlobalKey> &keys) override
    {
        for (const Grab &g : m_grabs)
            ungrab(g.code, g.modifiers);
        m_grabs.clear();
        m_problems.clear();
        m_bound.clear();
        for (const GlobalKey &key : keys) {
            const QString name = QKeySequence(key.key).toString(QKeySequence::PortableText);
            const quint32 keysym = keysymOf(key.key.key());
            const QList<xcb_keycode_t> codes = keycodesOf(keysym);
            if (codes.isEmpty()) {
                m_problems << QStringLiteral("global key %1 (%2): this keyboard has no such key").arg(name, key.description);
                continue;
            }
            const quint16 modifiers = modifiersOf(key.key.keyboardModifiers());
            bool taken = false;
            QList<Grab> grabbed;
            for (const xcb_keycode_t code : codes) {
                for (const quint16 lock : lockVariants()) {
                    // owner_events 0 and both modes asynchronous, so the keyboard and pointer are
                    // not frozen while the grab fires.
                    const xcb_void_cookie_t cookie = xcb_grab_key_checked(m_c, 0, m_root, modifiers | lock, code,
                                                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
                    // Each checked grab is a round trip; an error other than BadAccess skips only
                    // that variant.
                    const Reply<xcb_generic_error_t> error(xcb_request_check(m_c, cookie));
                    if (error) {
                        taken = taken || error->error_code == kBadAccess;
                        continue;
                    }
                    grabbed.append({ key.id, code, quint16(modifiers | lock) });
                }
            }
            if (taken || grabbed.isEmpty()) {
                for (const Grab &g : grabbed)
                    ungrab(g.code, g.modifiers);
                m_problems << (taken ? QStringLiteral("global key %1 (%2) is taken by another program: choose another "
                                                      "key in the settings")
                                           .arg(name, key.description)
                                     : QStringLiteral("global key %1 (%2) could not be grabbed").arg(name, key.description));
                continue;
            }
            m_grabs.append(grabbed);
            m_bound << QStringLiteral("%1 %2").arg(name, key.description);
        }
        xcb_flush(m_c);
        // xcb_request_check may have read events off the socket into XCB's queue; the notifier
        // would not fire for those, so they are read here.
        readEvents(); // any the replies above took in with them
        Q_EMIT statusChanged();
    }

private:
    // One per keycode and modifier combination; down and releasedAt hold that combination's own
    // repeat state.
    struct Grab {
        QString id;
        xcb_keycode_t code;
        quint16 modifiers;
        bool down = false;
        xcb_timestamp_t releasedAt = 0;
    };

    QList<quint16> lockVariants() const
    {
        // With Num Lock on Mod2 (0x10) this gives 0, 0x02, 0x10 and 0x12.
        return { 0, XCB_MOD_MASK_LOCK, m_numLock, quint16(XCB_MOD_MASK_LOCK | m_numLock) };
    }

    // Alt and Meta are fixed to Mod1 and Mod4; the server's modifier map is not consulted for
    // them.
    quint16 modifiersOf(Qt::KeyboardModifiers mods) const
    {
        quint16 m = 0;
        if (mods & Qt::ShiftModifier)
            m |= XCB_MOD_MASK_SHIFT;
        if (mods & Qt::ControlModifier)
            m |= XCB_MOD_MASK_CONTROL;
        if (mods & Qt::AltModifier)
            m |= XCB_MOD_MASK_1;
        if (mods & Qt::MetaModifier)
            m |= XCB_MOD_MASK_4;
        return m;
    }

    void ungrab(xcb_keycode_t code, quint16 modifiers) { xcb_ungrab_key(m_c, code, m_root, modifiers); }

    // Every key code whose first group gives keysym, shifted or not.
    QList<xcb_keycode_t> keycodesOf(quint32 keysym) const
    {
        QList<xcb_keycode_t> codes;
        // Keysym 0 matches no key, so a key without a known keysym gets no codes.
        if (keysym == 0)
            return codes;
        const xcb_setup_t *setup = xcb_get_setup(m_c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        const Reply<xcb_get_keyboard_mapping_reply_t> map(
            xcb_get_keyboard_mapping_reply(m_c, xcb_get_keyboard_mapping(m_c, setup->min_keycode, quint8(count)), nullptr));
        if (!map)
            return codes;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map.get());
        const int per = map->keysyms_per_keycode;
        // Only the first two levels of the first group are checked, so a key reached through AltGr
        // or another group is not found. A keycode that carries the keysym on both levels is
        // listed once.
        for (int i = 0; i < count; ++i)
            for (int level = 0; level < std::min(per, 2); ++level)
                if (syms[i * per + level] == keysym && !codes.contains(xcb_keycode_t(setup->min_keycode + i)))
                    codes.append(xcb_keycode_t(setup->min_keycode + i));
        return codes;
    }

    // The modifier Num Lock sets, usually Mod2.
    quint16 numLockMask() const
    {
        const QList<xcb_keycode_t> numLock = keycodesOf(kNumLockKeysym);
        const Reply<xcb_get_modifier_mapping_reply_t> map(
            xcb_get_modifier_mapping_reply(m_c, xcb_get_modifier_mapping(m_c), nullptr));
        if (!map || numLock.isEmpty())
            return XCB_MOD_MASK_2;
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(map.get());
        const int per = map->keycodes_per_modifier;
        for (int mod = 0; mod < 8; ++mod)
            for (int i = 0; i < per; ++i)
                if (codes[mod * per + i] != 0 && numLock.contains(codes[mod * per + i]))
                    return quint16(1u << mod);
        return XCB_MOD_MASK_2;
    }

    void readEvents()
    {
        // Every queued event is handled; the 0x80 bit, set on events sent by other clients, is
        // masked off the type.
        while (xcb_generic_event_t *raw = xcb_poll_for_event(m_c)) {
            const Reply<xcb_generic_event_t> event(raw);
            const quint8 type = event->response_type & 0x7f;
            if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
                continue;
            const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event.get());
            for (Grab &g : m_grabs) {
                // Only the low eight bits of state are compared, the modifier bits, so held mouse
                // buttons do not stop a match. The first matching grab handles the event.
                if (g.code != key->detail || g.modifiers != (key->state & 0xff))
                    continue;
                if (type == XCB_KEY_RELEASE) {
                    g.down = false;
                    g.releasedAt = key->time;
                } else {
                    // The X server's own repeat lets go and presses again
                    // at the same moment: that is the key still held.
                    const bool repeat = g.down || (g.releasedAt != 0 && g.releasedAt == key->time);
                    g.down = true;
                    if (!repeat)
                        Q_EMIT activated(g.id);
                }
                break;
            }
        }
        // On a broken connection the notifier is switched off, so it stops firing for a dead
        // socket.
        if (xcb_connection_has_error(m_c))
            m_notifier->setEnabled(false);
    }

    xcb_connection_t *m_c;
    xcb_window_t m_root;
    quint16 m_numLock = XCB_MOD_MASK_2;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QList<Grab> m_grabs;
};

} // namespace

std::unique_ptr<GlobalKeys> createX11GlobalKeys(const QString &display, QObject *parent)
{
    int screenNumber = 0;
    const QByteArray name = display.toLocal8Bit();
    // A null display name makes xcb_connect read $DISPLAY; screenNumber receives the screen the
    // name selects.
    xcb_connection_t *c = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    if (xcb_connection_has_error(c)) {
        // xcb_connect returns a connection object even on failure, and it must still be freed.
        xcb_disconnect(c);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The roots are walked to the screen the display named; a number past the last screen gives
    // nullptr.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return nullptr;
    }
    return std::make_unique<X11GlobalKeys>(c, it.data->root, parent);
}

} // namespace desktop
