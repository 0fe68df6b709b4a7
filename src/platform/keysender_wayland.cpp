// The Wayland side of the key sender: a client connection that finds the
// seat and the virtual-keyboard manager among the compositor's globals,
// reads the seat keyboard's keymap, and drives one virtual keyboard. The
// compositor leaves the modifier state of a virtual keyboard to its client,
// so every key that changes it is followed by a modifiers request computed
// with the same keymap.
#include "platform/keysender_wayland.h"

#include "platform/error.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <QFile>

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace platform {

namespace {

constexpr uint32_t kEvdevOffset = 8;

uint32_t milliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

} // namespace

// One client connection to the compositor.
class WaylandConnection {
public:
    // Connects and learns the globals and the seat's keymap; raises
    // PlatformError when no compositor answers at display.
    explicit WaylandConnection(const QString &display)
    {
        const QByteArray name = QFile::encodeName(display);
        m_display = wl_display_connect(name.isEmpty() ? nullptr : name.constData());
        if (!m_display)
            throw PlatformError(QStringLiteral("no Wayland compositor answers at \"%1\"").arg(display));
        m_registry = wl_display_get_registry(m_display);
        wl_registry_add_listener(m_registry, &kRegistryListener, this);
        // Globals, then the seat's capabilities, then the keyboard's keymap.
        for (int round = 0; round < 3; ++round)
            roundtrip();
    }

    ~WaylandConnection()
    {
        if (m_virtualKeyboard)
            zwp_virtual_keyboard_v1_destroy(m_virtualKeyboard);
        if (m_manager)
            zwp_virtual_keyboard_manager_v1_destroy(m_manager);
        if (m_keyboard)
            wl_keyboard_destroy(m_keyboard);
        if (m_seat)
            wl_seat_destroy(m_seat);
        if (m_registry)
            wl_registry_destroy(m_registry);
        if (m_state)
            xkb_state_unref(m_state);
        wl_display_disconnect(m_display);
    }

    WaylandConnection(const WaylandConnection &) = delete;
    WaylandConnection &operator=(const WaylandConnection &) = delete;

    bool offersVirtualKeyboard() const { return m_manager && m_seat; }
    const QByteArray &seatKeymap() const { return m_keymap; }
    uint32_t seatGroup() const { return m_group; }

    // Makes the virtual keyboard and hands it layout's keymap.
    void startKeyboard(const KeyLayout &layout)
    {
        if (!offersVirtualKeyboard())
            throw PlatformError(QStringLiteral("the Wayland compositor offers no virtual keyboard"));
        m_virtualKeyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_manager, m_seat);
        const QByteArray keymap = layout.keymapText();
        const int fd = memfd_create("dictkit-keymap", MFD_CLOEXEC);
        if (fd < 0)
            throw PlatformError(QStringLiteral("the keymap for the Wayland compositor could not be made"));
        // The compositor maps size bytes, which include the closing NUL.
        const size_t size = size_t(keymap.size()) + 1;
        const bool written = ::write(fd, keymap.constData(), size) == ssize_t(size);
        if (written)
            zwp_virtual_keyboard_v1_keymap(m_virtualKeyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
        ::close(fd);
        if (!written)
            throw PlatformError(QStringLiteral("the keymap for the Wayland compositor could not be written"));
        m_state = xkb_state_new(layout.keymap());
        xkb_state_update_mask(m_state, 0, 0, 0, 0, 0, layout.group());
        sendModifiers();
        const bool seatHadKeyboard = m_keyboard != nullptr;
        roundtrip();
        if (seatHadKeyboard)
            return;
        // A seat without a keyboard of its own gains one now, and its windows
        // learn of it only now: each asks for the seat's keyboard when told,
        // and a key sent before a window has it is lost to that window. This
        // connection is told with them; once the compositor has handed it
        // the keymap, the windows have been told too and are given a moment
        // to ask.
        roundtrip();
        if (!m_keyboard || m_keymap.isEmpty())
            throw PlatformError(QStringLiteral("the Wayland compositor did not give its seat the virtual keyboard"));
        waitForWindows();
    }

    void key(quint16 code, bool down)
    {
        zwp_virtual_keyboard_v1_key(m_virtualKeyboard, milliseconds(), code,
                                    down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        const xkb_state_component changed = xkb_state_update_key(m_state, code + kEvdevOffset, down ? XKB_KEY_DOWN : XKB_KEY_UP);
        if (changed & (XKB_STATE_MODS_EFFECTIVE | XKB_STATE_LAYOUT_EFFECTIVE))
            sendModifiers();
    }

    // Waits until the compositor has taken every request sent so far.
    void roundtrip()
    {
        if (wl_display_roundtrip(m_display) < 0 || wl_display_get_error(m_display) != 0) {
            const int error = wl_display_get_error(m_display);
            throw PlatformError(QStringLiteral("the Wayland compositor ended the connection (%1)")
                                    .arg(QString::fromLocal8Bit(std::strerror(error ? error : EPIPE))));
        }
    }

private:
    // How long windows are given to ask for a keyboard the seat has just
    // gained. Measured with a Qt window on headless sway with both cores
    // busy (load 16): 10 and 25 ms lost a first keystroke in one run of
    // four, 50 ms none in four; twice that, since nothing tells when every
    // window has asked. Paid once per connection, and only on a seat
    // without a keyboard of its own.
    static void waitForWindows() { ::usleep(100 * 1000); }

    void sendModifiers()
    {
        zwp_virtual_keyboard_v1_modifiers(m_virtualKeyboard, xkb_state_serialize_mods(m_state, XKB_STATE_MODS_DEPRESSED),
                                          xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LATCHED),
                                          xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LOCKED),
                                          xkb_state_serialize_layout(m_state, XKB_STATE_LAYOUT_EFFECTIVE));
    }

    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
    {
        auto *self = static_cast<WaylandConnection *>(data);
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->m_seat) {
            self->m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 4u)));
            wl_seat_add_listener(self->m_seat, &kSeatListener, self);
        } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 && !self->m_manager) {
            self->m_manager = static_cast<zwp_virtual_keyboard_manager_v1 *>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        }
    }
    static void globalRemove(void *, wl_registry *, uint32_t) { }

    static void capabilities(void *data, wl_seat *seat, uint32_t capabilities)
    {
        auto *self = static_cast<WaylandConnection *>(data);
        if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !self->m_keyboard) {
            self->m_keyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(self->m_keyboard, &kKeyboardListener, self);
        }
    }
    static void seatName(void *, wl_seat *, const char *) { }

    static void keymap(void *data, wl_keyboard *, uint32_t format, int32_t fd, uint32_t size)
    {
        auto *self = static_cast<WaylandConnection *>(data);
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
            void *mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                const char *text = static_cast<const char *>(mapped);
                self->m_keymap = QByteArray(text, qsizetype(strnlen(text, size)));
                munmap(mapped, size);
            }
        }
        ::close(fd);
    }
    static void enter(void *, wl_keyboard *, uint32_t, wl_surface *, wl_array *) { }
    static void leave(void *, wl_keyboard *, uint32_t, wl_surface *) { }
    static void keyEvent(void *, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t) { }
    static void modifiers(void *data, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t group)
    {
        static_cast<WaylandConnection *>(data)->m_group = group;
    }
    static void repeatInfo(void *, wl_keyboard *, int32_t, int32_t) { }

    static constexpr wl_registry_listener kRegistryListener { &global, &globalRemove };
    static constexpr wl_seat_listener kSeatListener { &capabilities, &seatName };
    static constexpr wl_keyboard_listener kKeyboardListener { &keymap, &enter, &leave, &keyEvent, &modifiers, &repeatInfo };

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    wl_keyboard *m_keyboard = nullptr;
    zwp_virtual_keyboard_manager_v1 *m_manager = nullptr;
    zwp_virtual_keyboard_v1 *m_virtualKeyboard = nullptr;
    xkb_state *m_state = nullptr;
    QByteArray m_keymap;
    uint32_t m_group = 0;
};

WaylandOffer queryWayland(const QString &display)
{
    WaylandOffer offer;
    try {
        const WaylandConnection connection(display);
        offer.virtualKeyboard = connection.offersVirtualKeyboard();
        if (!connection.seatKeymap().isEmpty())
            offer.layout = KeyLayout::fromKeymap(connection.seatKeymap(), connection.seatGroup());
    } catch (const PlatformError &error) {
        offer.error = error.message();
    }
    return offer;
}

VirtualKeyboardSender::VirtualKeyboardSender(const QString &display, KeyLayout layout)
    : m_display(display), m_layout(std::move(layout))
{
}

VirtualKeyboardSender::~VirtualKeyboardSender() = default;

QString VirtualKeyboardSender::name() const { return QStringLiteral("the Wayland virtual keyboard"); }

void VirtualKeyboardSender::sendKeys(const QString &keys)
{
    const std::vector<KeyStroke> presses = parseKeyString(keys);
    const std::vector<KeyChord> chords = m_layout.chords(keys, presses, false, name());
    if (chords.empty())
        return;
    try {
        if (!m_connection) {
            auto connection = std::make_unique<WaylandConnection>(m_display);
            connection->startKeyboard(m_layout);
            m_connection = std::move(connection);
        }
        for (const KeyChord &chord : chords) {
            for (const quint16 held : chord.held)
                m_connection->key(held, true);
            if (chord.key) {
                m_connection->key(chord.key, true);
                m_connection->key(chord.key, false);
            }
            for (auto held = chord.held.rbegin(); held != chord.held.rend(); ++held)
                m_connection->key(*held, false);
        }
        m_connection->roundtrip();
    } catch (const PlatformError &error) {
        m_connection.reset();
        throw PlatformError(QStringLiteral("The key string \"%1\" was not typed: %2").arg(keys, error.message()));
    }
}

} // namespace platform
