// The key sender: types a string of the key-sending syntax into the window
// that has the keyboard focus. The syntax is the one our custom functions
// save: "^", "%" and "+" hold Ctrl, Alt and Shift for the next character or
// braced key, "{name}" is a special key ("{f5}", "{enter}", "{ }" the space
// bar), and any other character types itself. The parser is shared by every
// sender; the X11 sender types through XTest, the recording sender keeps what
// it was given for tests.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace platform {

// Modifier flags held down around one key press.
enum KeyModifier : unsigned {
    NoKeyModifier = 0,
    ControlModifier = 1,
    AltModifier = 2,
    ShiftModifier = 4,
};

// The keys a braced name can stand for. F1 to F16 are consecutive.
enum class SpecialKey {
    NoKey,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16,
    Backspace, Tab, Enter, CapsLock, Escape, PageUp, PageDown, End, Home,
    Left, Up, Right, Down, PrintScreen, Insert, Delete, Help, NumLock,
    Break, ScrollLock,
};

// One key typed with its modifiers: a special key, a character, or neither
// (a string ending in prefixes: only the modifiers are pressed and released).
struct KeyStroke {
    unsigned modifiers = NoKeyModifier;
    SpecialKey special = SpecialKey::NoKey;
    char32_t character = 0;

    friend bool operator==(const KeyStroke &, const KeyStroke &) = default;
};

// The presses a key string stands for, in order. Braced names are read
// without regard to case ("{F5}" and "{f5}" are the same key); a single
// character in braces types that character ("{+}" a plus sign, "{ }" a
// space, "{}}" a closing brace). Raises PlatformError for an unknown braced
// name or a brace that is never closed.
std::vector<KeyStroke> parseKeyString(const QString &keys);

// The name a special key is written with in a key string, lower case.
QString specialKeyName(SpecialKey key);

class KeySender {
public:
    virtual ~KeySender();
    // Types keys into the focused window and returns without waiting for
    // the window to process them. Raises PlatformError when the string
    // cannot be typed (see parseKeyString) or the keyboard cannot be reached.
    virtual void sendKeys(const QString &keys) = 0;
};

// The sender of the process: the X11 sender unless one was set.
KeySender &currentKeySender();

// Makes sender the sender of the process (nullptr returns to the X11 one)
// and returns the one it replaces, so that a test can put it back.
std::shared_ptr<KeySender> setCurrentKeySender(std::shared_ptr<KeySender> sender);

// Types through the XTest extension of the X display in $DISPLAY. Each call
// opens its own connection, so a display that appears or goes away between
// calls is noticed.
std::shared_ptr<KeySender> createX11KeySender();

// Keeps every string it is given, and the presses it stands for, instead of
// typing. It rejects what the X11 sender rejects, and can be told to fail
// like a sender without a display.
class RecordingKeySender : public KeySender {
public:
    void sendKeys(const QString &keys) override;

    // While not empty, every sendKeys raises PlatformError with this text.
    void setFailure(const QString &message) { m_failure = message; }

    QStringList sentStrings() const { return m_strings; }
    std::vector<KeyStroke> sentPresses() const { return m_presses; }
    void clear();

private:
    QString m_failure;
    QStringList m_strings;
    std::vector<KeyStroke> m_presses;
};

} // namespace platform
