// Key positions for the senders that press keys rather than name symbols
// (the RemoteDesktop portal, the Wayland virtual keyboard, /dev/uinput):
// which key, by its Linux input key code, and which modifier keys type each
// press of a key string under the user's keyboard layout. The character that
// arrives depends on the layout: "z" is the key labelled Z on a US keyboard
// but the one labelled Y on a German one. libxkbcommon reads the layout.
#pragma once

#include "platform/keysender.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

struct xkb_keymap;

namespace platform {

// One press of a key string as key positions: the keys held, in the order
// they go down (they come up in reverse), and the key pressed among them.
struct KeyChord {
    std::vector<quint16> held;
    // The Linux input key code; 0 when only the held keys are pressed (a
    // string ending in prefixes) or when keysym is set instead.
    quint16 key = 0;
    // Set when the layout has no key for the character: its keysym, for a
    // sender that can type symbols the layout lacks.
    quint32 keysym = 0;

    friend bool operator==(const KeyChord &, const KeyChord &) = default;
};

// The names a layout is built from, as /etc/default/keyboard writes them
// (XKBMODEL, XKBLAYOUT, XKBVARIANT, XKBOPTIONS). Empty names take
// libxkbcommon's defaults ("evdev", "pc105", "us").
struct KeyLayoutNames {
    QString rules;
    QString model;
    QString layout;
    QString variant;
    QString options;
};

class KeyLayout {
public:
    // Raise PlatformError when libxkbcommon cannot build the layout.
    static KeyLayout fromNames(const KeyLayoutNames &names);
    // A compiled keymap as a compositor hands it to its clients; group is
    // the layout of the keymap that is active (0 for the first).
    static KeyLayout fromKeymap(const QByteArray &keymap_text, quint32 group = 0);

    // The layout configured for the machine: the XKB_DEFAULT_* variables
    // where any is set, else keyboard_file (Debian's keyboard configuration),
    // else US. Never raises: a configuration that does not build gives US.
    static KeyLayout fromSystem(const QString &keyboard_file = QStringLiteral("/etc/default/keyboard"));

    // The layout's own name ("German", "English (US)"), for messages.
    QString name() const;
    quint32 group() const;
    // The compiled keymap as text, for a compositor that is handed one.
    QByteArray keymapText() const;
    // The compiled keymap, for a sender that tracks modifier state with it.
    xkb_keymap *keymap() const;

    // The keys that type press. A character the layout has no key for
    // gives a chord with keysym set and key 0; a character without any
    // keysym gives keysym 0 as well.
    KeyChord chord(const KeyStroke &press) const;

    // The chords of every press of keys, which parseKeyString has read into
    // presses. Unless keysyms are allowed, raises PlatformError naming the
    // first character the layout cannot type and sender_name, so that a
    // string is either typed whole or not at all.
    std::vector<KeyChord> chords(const QString &keys, const std::vector<KeyStroke> &presses, bool keysyms_allowed,
                                 const QString &sender_name) const;

private:
    struct Data;
    explicit KeyLayout(std::shared_ptr<const Data> data);
    std::shared_ptr<const Data> d;
};

// The Linux input key code of a special key ("{f5}" is KEY_F5).
quint16 inputCodeOfSpecial(SpecialKey key);

// The key codes the syntax's Ctrl, Alt and Shift press: the left-hand keys.
quint16 inputCodeOfModifier(KeyModifier modifier);

} // namespace platform
