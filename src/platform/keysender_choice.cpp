// The choice of the backend that types keys into the user's session: XTest on
// X11; on Wayland the RemoteDesktop portal, else the compositor's virtual
// keyboard; else /dev/uinput. Part of the desktop module: it reaches X11,
// Wayland and D-Bus.
#include "platform/keysender.h"

#include "platform/folders.h"
#include "platform/keysender_portal.h"
#include "platform/keysender_uinput.h"
#include "platform/keysender_wayland.h"

#include <QDBusConnection>

#include <optional>

namespace platform {

namespace {

// How to give dictkit a way to type where nothing else reaches the session:
// its uinput rule, which comes with the program but is not in force until
// the machine's administrator puts it where udev reads rules (it lets every
// program of the user type into any window).
QString setUpUinput()
{
    const QString name = QStringLiteral("71-dictkit-uinput.rules");
    QString rule = programDataFile(QStringLiteral("udev/") + name);
    if (rule.isEmpty())
        rule = name + QStringLiteral(" (in share/dictkit/udev of dictkit's installation)");
    return QStringLiteral("Install dictkit's uinput rule (README, \"Typing keys on Wayland\"): "
                          "sudo install -m 644 %1 /etc/udev/rules.d/ && sudo udevadm control --reload "
                          "&& sudo modprobe uinput && sudo udevadm trigger --name-match=uinput")
        .arg(rule);
}

} // namespace

KeySenderChoice chooseKeySender(const KeySession &session)
{
    // The session type wins over the display variables: a Wayland session
    // has DISPLAY set for XWayland, whose XTest reaches no native window.
    const bool wayland = session.sessionType == QLatin1String("wayland")
        || (session.sessionType != QLatin1String("x11") && !session.waylandDisplay.isEmpty());
    const bool x11 = !wayland && (session.sessionType == QLatin1String("x11") || !session.x11Display.isEmpty());
    if (x11)
        return { createX11KeySender(), QString() };

    QStringList missing;
    std::optional<KeyLayout> layout;
    if (wayland) {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        const RemoteDesktopOffer portal = queryRemoteDesktop(bus);
        WaylandOffer compositor;
        if (session.waylandDisplay.isEmpty())
            compositor.error = QStringLiteral("WAYLAND_DISPLAY is not set");
        else
            compositor = queryWayland(session.waylandDisplay);
        // The keymap the compositor hands its clients is the layout the user
        // types in; without one, the machine's configured layout.
        layout = compositor.layout ? *compositor.layout : KeyLayout::fromSystem();
        if (portal.offersKeyboard())
            return { std::make_shared<PortalKeySender>(bus, portal.version, *layout, session.restoreTokenFile),
                     QString() };
        missing << (portal.error.isEmpty()
                        ? QStringLiteral("the RemoteDesktop portal offers no keyboard")
                        : QStringLiteral("no RemoteDesktop portal (%1)").arg(portal.error));
        if (compositor.virtualKeyboard)
            return { std::make_shared<VirtualKeyboardSender>(session.waylandDisplay, *layout), QString() };
        missing << (compositor.error.isEmpty() ? QStringLiteral("the Wayland compositor offers no virtual keyboard")
                                               : compositor.error);
    } else {
        missing << QStringLiteral("no graphical session (neither WAYLAND_DISPLAY nor DISPLAY is set)");
    }

    const Result<void> uinput = uinputWritable(session.uinputPath);
    if (uinput)
        return { std::make_shared<UinputKeySender>(session.uinputPath, layout ? *layout : KeyLayout::fromSystem()),
                 QString() };
    missing << uinput.error();
    return { nullptr, QStringLiteral("Keystrokes cannot be typed: %1. %2.")
                          .arg(missing.join(QStringLiteral("; ")), setUpUinput()) };
}

} // namespace platform
