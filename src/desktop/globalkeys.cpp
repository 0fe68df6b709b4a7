// Which way global keys are bound, and what is shared by the ways: the
// keysyms of Qt's keys and the word for a desktop without a way.
#include "desktop/globalkeys.h"

#include <xkbcommon/xkbcommon.h>

namespace desktop {

GlobalKeys::~GlobalKeys() = default;

namespace {

// The binder used where keys cannot be bound. It binds nothing, and when keys were asked for it
// keeps one problem: the reason followed by the desktop settings hint.
class UnboundGlobalKeys : public GlobalKeys {
public:
    UnboundGlobalKeys(const QString &why, QObject *parent) : GlobalKeys(parent), m_why(why) { }
    void bind(const QList<GlobalKey> &keys) override
    {
        // Problems are rebuilt on each bind and statusChanged is always emitted, so binding an
        // empty key list clears an earlier problem.
        m_problems.clear();
        if (!keys.isEmpty())
            m_problems << QStringLiteral("global keys: %1. %2").arg(m_why, desktopBindingHint());
        Q_EMIT statusChanged();
    }
    // An empty name: no backend binds the keys.
    QString backend() const override { return QString(); }

private:
    QString m_why;
};

} // namespace

std::unique_ptr<GlobalKeys> createUnboundGlobalKeys(const QString &why, QObject *parent)
{
    return std::make_unique<UnboundGlobalKeys>(why, parent);
}

// Chooses the binder from the session: Wayland (either variable) goes to the portal, a set DISPLAY
// goes to X11, and anything else goes to the unbound binder with its reason.
std::unique_ptr<GlobalKeys> createGlobalKeys(QObject *parent)
{
    const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (wayland) {
        // A grab on Xwayland's root sees only the keys typed into X11 windows.
        return createPortalGlobalKeys(QDBusConnection::sessionBus(), parent);
    }
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        // A null result from createX11GlobalKeys falls back to the unbound binder, which names the
        // display. For example, with DISPLAY=:1 the reason reads "the X server :1 cannot be
        // reached".
        if (std::unique_ptr<GlobalKeys> x11 = createX11GlobalKeys(QString(), parent))
            return x11;
        return createUnboundGlobalKeys(QStringLiteral("the X server %1 cannot be reached").arg(qEnvironmentVariable("DISPLAY")),
                                       parent);
    }
    return createUnboundGlobalKeys(QStringLiteral("no desktop session (neither X11 nor Wayland) to take keys from"), parent);
}

QString desktopBindingHint()
{
    // Appended by the unbound binder after its reason. The commands address the player by name, so
    // keys bound in the desktop's settings can drive it.
    return QStringLiteral("Bind keys in the desktop's keyboard settings to commands instead: "
                          "'playerctl -p dictkit play-pause' (play), 'playerctl -p dictkit stop', "
                          "'playerctl -p dictkit position 5-' (back 5 s), 'playerctl -p dictkit position 5+' (on 5 s)");
}

// Maps a Qt key to an xkb keysym, or 0 when there is none. Function keys and letters are offsets
// from the first keysym. Key_F5 gives XKB_KEY_F1 + 4. Key_C gives XKB_KEY_a + 2, the lower-case
// keysym, since Qt codes letters in upper case.
quint32 keysymOf(Qt::Key key)
{
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XKB_KEY_F1 + quint32(key - Qt::Key_F1);
    // Letters are tested before the Latin-1 range. Otherwise A to Z would map to the upper-case
    // keysyms.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return XKB_KEY_a + quint32(key - Qt::Key_A);
    if (key >= Qt::Key_Space && key <= Qt::Key_ydiaeresis)
        return quint32(key); // Latin-1 keysyms are the characters' codes
    // Keys outside those ranges are found by a linear scan of this table. A key not in it gives 0.
    static const struct {
        Qt::Key key;
        quint32 keysym;
    } table[] = {
        { Qt::Key_Escape, XKB_KEY_Escape },
        { Qt::Key_Tab, XKB_KEY_Tab },
        { Qt::Key_Backspace, XKB_KEY_BackSpace },
        { Qt::Key_Return, XKB_KEY_Return },
        { Qt::Key_Enter, XKB_KEY_KP_Enter },
        { Qt::Key_Insert, XKB_KEY_Insert },
        { Qt::Key_Delete, XKB_KEY_Delete },
        { Qt::Key_Pause, XKB_KEY_Pause },
        { Qt::Key_Print, XKB_KEY_Print },
        { Qt::Key_Home, XKB_KEY_Home },
        { Qt::Key_End, XKB_KEY_End },
        { Qt::Key_Left, XKB_KEY_Left },
        { Qt::Key_Up, XKB_KEY_Up },
        { Qt::Key_Right, XKB_KEY_Right },
        { Qt::Key_Down, XKB_KEY_Down },
        { Qt::Key_PageUp, XKB_KEY_Page_Up },
        { Qt::Key_PageDown, XKB_KEY_Page_Down },
        { Qt::Key_ScrollLock, XKB_KEY_Scroll_Lock },
        { Qt::Key_MediaPlay, XKB_KEY_XF86AudioPlay },
        { Qt::Key_MediaStop, XKB_KEY_XF86AudioStop },
        { Qt::Key_MediaPrevious, XKB_KEY_XF86AudioPrev },
        { Qt::Key_MediaNext, XKB_KEY_XF86AudioNext },
        { Qt::Key_MediaRecord, XKB_KEY_XF86AudioRecord },
        { Qt::Key_MediaPause, XKB_KEY_XF86AudioPause },
        { Qt::Key_AudioRewind, XKB_KEY_XF86AudioRewind },
        { Qt::Key_AudioForward, XKB_KEY_XF86AudioForward },
    };
    for (const auto &entry : table)
        if (entry.key == key)
            return entry.keysym;
    return 0;
}

// Builds the portal's trigger text: the modifiers in the fixed order CTRL, ALT, SHIFT, LOGO, then
// the keysym's xkb name, joined by '+'. For example, Ctrl+Shift+F5 gives "CTRL+SHIFT+F5", and
// Alt+P gives "ALT+p".
QString portalTrigger(QKeyCombination key)
{
    const quint32 keysym = keysymOf(key.key());
    char name[64];
    // A key without a keysym, or a keysym xkb cannot name (a result of 0 or less), gives an empty
    // trigger.
    if (keysym == 0 || xkb_keysym_get_name(keysym, name, sizeof name) <= 0)
        return QString();
    QStringList parts;
    const Qt::KeyboardModifiers mods = key.keyboardModifiers();
    if (mods & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (mods & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (mods & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    if (mods & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    parts << QString::fromLatin1(name);
    return parts.join(QLatin1Char('+'));
}

} // namespace desktop
