// The key sender: types a string of the key-sending syntax into the window
// that has the keyboard focus. The syntax is the one our custom functions
// save: "^", "%" and "+" hold Ctrl, Alt and Shift for the next character or
// braced key, "{name}" is a special key ("{f5}", "{enter}", "{ }" the space
// bar), and any other character types itself. The parser is shared by every
// sender. The process's sender types through the first backend that reaches
// the session: XTest on X11; on Wayland the RemoteDesktop portal, else the
// compositor's virtual-keyboard protocol, else /dev/uinput. The recording
// sender keeps what it was given, for tests.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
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
    // cannot be typed (see parseKeyString) or the keyboard cannot be
    // reached. A string with a character the sender cannot type is refused
    // before any of it is typed.
    virtual void sendKeys(const QString &keys) = 0;
    // How this sender reaches the keyboard, for people: "XTest",
    // "the RemoteDesktop portal", ...
    virtual QString name() const = 0;
};

// The sender of the process. Unless one was set, it types through the
// backend chosen from the session at its first use (the first keystroke, or
// the first keySenderStatus) and kept for the rest of the run; the choice is
// logged once. Where no backend can type, every non-empty string raises
// PlatformError with the line that says what is missing.
KeySender &currentKeySender();

// Makes sender the one that currentKeySender types through (nullptr returns
// to the one chosen from the session) and returns the one set before it, so
// that a test can put it back.
std::shared_ptr<KeySender> setCurrentKeySender(std::shared_ptr<KeySender> sender);

// Which backend types keys in this run, choosing it if that is not done yet.
struct KeySenderStatus {
    // The name of the backend; empty when none can type.
    QString backend;
    // When none can: what is missing and how to set it up, on one line.
    QString problem;
};
KeySenderStatus keySenderStatus();

// What the last string sent through currentKeySender came to: empty when it
// was typed (or had nothing to type), else why nothing of it was. A custom
// function's container absorbs the sender's error; a program that wants to
// tell its user asks here right after performing the function.
QString lastKeySendFailure();

// Where the key sender writes its log lines (the choice of backend, once).
// The default sink writes them as messages of the logging category
// "dictkit.keys"; a program sets one that writes to its own log. Returns
// the sink it replaced (empty: the default).
using KeySenderLogSink = std::function<void(const QString &line)>;
KeySenderLogSink setKeySenderLogSink(KeySenderLogSink sink);

// What the choice of backend looks at. fromEnvironment reads the session
// from XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY; tests fill it in.
struct KeySession {
    QString sessionType;
    QString waylandDisplay;
    QString x11Display;
    QString uinputPath = QStringLiteral("/dev/uinput");
    // Where the portal's restore token is kept between runs.
    QString restoreTokenFile;

    static KeySession fromEnvironment();
};

// The first backend that can reach the session: XTest in an X11 session; in
// a Wayland session the RemoteDesktop portal where it offers a keyboard (on
// the session bus), else the virtual-keyboard protocol where the compositor
// offers it, else uinput where the user may write it; outside a graphical
// session uinput. sender is null when none can, and problem says why.
struct KeySenderChoice {
    std::shared_ptr<KeySender> sender;
    QString problem;
};
KeySenderChoice chooseKeySender(const KeySession &session);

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
    QString name() const override { return QStringLiteral("the recording sender"); }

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
