// The X11 key sender: types parsed key presses into the focused window with
// the XTest extension. This is the only file that includes X11 headers; they
// define True, False, Bool and None as macros, so nothing of them may leak
// into a header.
//
// A character is typed with the key that carries it in the layout active at
// that keystroke (XKB's group: with "us,de" the one the user switched to),
// with Shift where the layout puts it on the shifted level. A character
// the active layout does not carry on those levels (one of another layout, one
// behind AltGr, or a special key such as F13 on a short keyboard) is typed
// through an unused keycode that is given its symbol first, the way X
// clients have long typed what a layout lacks.
#include "platform/keysender.h"

#include "platform/error.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <memory>

namespace platform {

namespace {

struct DisplayCloser {
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

KeySym keysymOfSpecial(SpecialKey key)
{
    if (key >= SpecialKey::F1 && key <= SpecialKey::F16)
        return XK_F1 + KeySym(int(key) - int(SpecialKey::F1));
    switch (key) {
    case SpecialKey::Backspace: return XK_BackSpace;
    case SpecialKey::Tab: return XK_Tab;
    case SpecialKey::Enter: return XK_Return;
    case SpecialKey::CapsLock: return XK_Caps_Lock;
    case SpecialKey::Escape: return XK_Escape;
    case SpecialKey::PageUp: return XK_Page_Up;
    case SpecialKey::PageDown: return XK_Page_Down;
    case SpecialKey::End: return XK_End;
    case SpecialKey::Home: return XK_Home;
    case SpecialKey::Left: return XK_Left;
    case SpecialKey::Up: return XK_Up;
    case SpecialKey::Right: return XK_Right;
    case SpecialKey::Down: return XK_Down;
    case SpecialKey::PrintScreen: return XK_Print;
    case SpecialKey::Insert: return XK_Insert;
    case SpecialKey::Delete: return XK_Delete;
    case SpecialKey::Help: return XK_Help;
    case SpecialKey::NumLock: return XK_Num_Lock;
    case SpecialKey::Break: return XK_Break;
    case SpecialKey::ScrollLock: return XK_Scroll_Lock;
    default: return NoSymbol;
    }
}

KeySym keysymOfCharacter(char32_t character)
{
    switch (character) {
    case U'\n':
    case U'\r':
        return XK_Return;
    case U'\t':
        return XK_Tab;
    case U'\b':
        return XK_BackSpace;
    default:
        break;
    }
    // Latin-1 keysyms are the code points themselves; every other character
    // has the Unicode keysym range.
    if (character >= 0x20 && character <= 0x7e)
        return KeySym(character);
    if (character >= 0xa0 && character <= 0xff)
        return KeySym(character);
    return KeySym(0x01000000 | character);
}

// One connection's view of the keyboard mapping, through XKB: the core
// mapping lists every group of a key side by side, so that with two layouts
// ("us,de") its first columns are the first layout whatever the user has
// switched to.
class Keyboard {
public:
    explicit Keyboard(Display *display) : m_display(display) { read(); }
    ~Keyboard() { XkbFreeKeyboard(m_xkb, 0, 1); }

    Keyboard(const Keyboard &) = delete;
    Keyboard &operator=(const Keyboard &) = delete;

    // The layout (XKB group) the user types in now. Read afresh for every
    // keystroke, so that a switch between two of them is followed.
    int activeGroup() const
    {
        XkbStateRec state {};
        if (XkbGetState(m_display, XkbUseCoreKbd, &state) != Success)
            throw PlatformError(QStringLiteral("The keyboard state of the X display cannot be read"));
        return state.group;
    }

    // The keycode that types sym in group and whether it needs Shift; 0 when
    // the group does not carry sym on a plain or shifted level.
    KeyCode find(KeySym sym, int group, bool &needs_shift) const
    {
        for (const bool shifted : { false, true }) {
            for (int code = m_xkb->min_key_code; code <= m_xkb->max_key_code; ++code) {
                if (XkbKeyNumGroups(m_xkb, code) == 0)
                    continue;
                const int g = effectiveGroup(code, group);
                const int level = shifted ? shiftLevel(code, g) : 0;
                if ((!shifted || level > 0) && XkbKeySymEntry(m_xkb, code, level, g) == sym) {
                    needs_shift = shifted;
                    return KeyCode(code);
                }
            }
        }
        needs_shift = false;
        return 0;
    }

    // Gives sym to a keycode that had no symbol at all and returns it; 0 when
    // every keycode is taken. The keycode keeps sym afterwards: a window reads
    // a key through the mapping it fetches when told of the change, which may
    // be after this send is over, so putting the old mapping back would race
    // with it. No physical key sends an unused keycode, and the next send
    // that needs sym finds it there (in every group: a key of one group is
    // the same key in all of them).
    KeyCode mapSpare(KeySym sym)
    {
        for (int code = m_xkb->max_key_code; code >= m_xkb->min_key_code; --code) {
            if (XkbKeyNumGroups(m_xkb, code) != 0)
                continue;
            KeySym both[2] = { sym, sym };
            XChangeKeyboardMapping(m_display, code, 2, both, 1);
            XSync(m_display, 0);
            XkbFreeKeyboard(m_xkb, 0, 1);
            read();
            return KeyCode(code);
        }
        return 0;
    }

private:
    void read()
    {
        m_xkb = XkbGetMap(m_display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        if (!m_xkb)
            throw PlatformError(QStringLiteral("The keyboard mapping of the X display cannot be read"));
    }

    // The group a key reads group as: a key with fewer groups than the
    // layouts wraps, clamps or redirects, as its own setting says.
    int effectiveGroup(int code, int group) const
    {
        const int groups = XkbKeyNumGroups(m_xkb, code);
        if (group < groups)
            return group;
        const unsigned char info = XkbKeyGroupInfo(m_xkb, code);
        switch (XkbOutOfRangeGroupAction(info)) {
        case XkbClampIntoRange: return groups - 1;
        case XkbRedirectIntoRange: {
            const int to = XkbOutOfRangeGroupNumber(info);
            return to < groups ? to : 0;
        }
        default: return group % groups;
        }
    }

    // The level Shift alone selects on this key in group g; 0 where Shift
    // changes nothing.
    int shiftLevel(int code, int g) const
    {
        const XkbKeyTypePtr type = XkbKeyKeyType(m_xkb, code, g);
        for (int i = 0; i < type->map_count; ++i) {
            const XkbKTMapEntryRec &entry = type->map[i];
            if (entry.active && entry.mods.mask == ShiftMask)
                return entry.level < XkbKeyGroupWidth(m_xkb, code, g) ? entry.level : 0;
        }
        return 0;
    }

    Display *m_display;
    XkbDescPtr m_xkb = nullptr;
};

// Xlib's default error handler ends the process. While a send runs, errors
// of its own connection are counted instead, so that a refused request (say,
// another client changing the keyboard mapping at the same moment) fails the
// send; errors of any other Xlib connection go to the handler that was there.
class ErrorTrap {
public:
    explicit ErrorTrap(Display *display)
    {
        s_display = display;
        s_errors = 0;
        s_previous = XSetErrorHandler(&ErrorTrap::handle);
    }
    ~ErrorTrap()
    {
        XSetErrorHandler(s_previous);
        s_display = nullptr;
    }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

    int errors() const { return s_errors; }

private:
    static int handle(Display *display, XErrorEvent *event)
    {
        if (display == s_display) {
            ++s_errors;
            return 0;
        }
        return s_previous ? s_previous(display, event) : 0;
    }

    static inline Display *s_display = nullptr;
    static inline int s_errors = 0;
    static inline XErrorHandler s_previous = nullptr;
};

class X11KeySender : public KeySender {
public:
    QString name() const override { return QStringLiteral("XTest (X11)"); }

    void sendKeys(const QString &keys) override
    {
        // Parse first: a string that cannot be typed types nothing at all.
        const std::vector<KeyStroke> presses = parseKeyString(keys);
        if (presses.empty())
            return;

        DisplayPtr display(XOpenDisplay(nullptr));
        if (!display)
            throw PlatformError(QStringLiteral("No X display to type keys on (DISPLAY is \"%1\")")
                                    .arg(QString::fromLocal8Bit(qgetenv("DISPLAY"))));
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor))
            throw PlatformError(QStringLiteral("The X display has no XTest extension to type keys with"));
        int xkb_opcode = 0, xkb_event = 0, xkb_error = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
        if (!XkbQueryExtension(display.get(), &xkb_opcode, &xkb_event, &xkb_error, &xkb_major, &xkb_minor))
            throw PlatformError(QStringLiteral("The X display has no XKB extension to read its keyboard layouts with"));

        const ErrorTrap trap(display.get());
        Keyboard keyboard(display.get());
        const KeyCode control = modifierCode(display.get(), XK_Control_L);
        const KeyCode alt = modifierCode(display.get(), XK_Alt_L);
        const KeyCode shift = modifierCode(display.get(), XK_Shift_L);

        for (const KeyStroke &press : presses) {
            bool needs_shift = false;
            KeyCode code = 0;
            const KeySym sym = press.special != SpecialKey::NoKey ? keysymOfSpecial(press.special)
                : press.character != 0                         ? keysymOfCharacter(press.character)
                                                               : NoSymbol;
            if (sym != NoSymbol) {
                code = keyboard.find(sym, keyboard.activeGroup(), needs_shift);
                // A special key is itself, whatever level the mapping puts it on.
                if (press.special != SpecialKey::NoKey)
                    needs_shift = false;
                if (!code)
                    code = keyboard.mapSpare(sym);
            }
            if (sym != NoSymbol && !code)
                throw PlatformError(QStringLiteral("The key string \"%1\" has a key the keyboard cannot type").arg(keys));

            // Modifiers go down in the order they were written and come up
            // in reverse, so the window sees a well-formed chord.
            KeyCode held[3] = { 0, 0, 0 };
            int count = 0;
            if (press.modifiers & ControlModifier)
                held[count++] = control;
            if (press.modifiers & AltModifier)
                held[count++] = alt;
            if ((press.modifiers & ShiftModifier) || needs_shift)
                held[count++] = shift;
            for (int i = 0; i < count; ++i)
                XTestFakeKeyEvent(display.get(), held[i], 1, CurrentTime);
            bool grabbed = false;
            if (code) {
                XTestFakeKeyEvent(display.get(), code, 1, CurrentTime);
                // Shift alone types a character; the chords a window
                // manager takes hold Ctrl or Alt.
                grabbed = (press.modifiers & (ControlModifier | AltModifier)) && keyboardGrabbed(display.get());
                if (!grabbed)
                    XTestFakeKeyEvent(display.get(), code, 0, CurrentTime);
            }
            for (int i = count - 1; i >= 0; --i)
                XTestFakeKeyEvent(display.get(), held[i], 0, CurrentTime);
            if (grabbed)
                XTestFakeKeyEvent(display.get(), code, 0, CurrentTime);
        }
        // The server has taken the keys once this returns; the window
        // processes them in its own time, which is not waited for.
        XSync(display.get(), 0);
        if (trap.errors())
            throw PlatformError(QStringLiteral("The X display refused to type the key string \"%1\"").arg(keys));
    }

private:
    // Whether a client other than the focused window has the keyboard: the
    // chord just pressed is one a window manager (or a program's global key)
    // grabs, such as Alt+Tab. Such a grabber takes the keyboard for itself
    // only once it has read the key, and sees the modifier's release only
    // after that; released back to back, the modifier's release reaches the
    // window instead, and the window manager's switcher stays open and eats
    // the next keystroke. No pause is long enough on a busy machine (openbox
    // under Xvfb missed it with 70 ms), so the chord is released in the
    // other order instead: while the key is down the server's grab for it
    // holds, and every release goes to the grabber, whenever it gets to them.
    // Asked by grabbing the keyboard: a grab fails while another is on.
    static bool keyboardGrabbed(Display *display)
    {
        const int status = XGrabKeyboard(display, DefaultRootWindow(display), 0, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status == GrabSuccess)
            XUngrabKeyboard(display, CurrentTime);
        return status == AlreadyGrabbed;
    }

    static KeyCode modifierCode(Display *display, KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(display, sym);
        if (!code)
            throw PlatformError(QStringLiteral("The keyboard mapping of the X display has no modifier key %1")
                                    .arg(QString::fromLatin1(XKeysymToString(sym))));
        return code;
    }
};

} // namespace

std::shared_ptr<KeySender> createX11KeySender() { return std::make_shared<X11KeySender>(); }

} // namespace platform
