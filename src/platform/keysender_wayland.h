// Typing through the Wayland virtual-keyboard protocol, which wlroots
// compositors (sway, Hyprland and the like) offer where the RemoteDesktop
// portal has no keyboard. The sender hands the compositor the keymap it
// types in (the user's layout) and presses key positions of it; a character
// the layout lacks cannot be typed. Also reads the keymap a compositor hands
// its clients, which is the user's active layout for every sender that
// presses key positions.
#pragma once

#include "platform/keysender.h"
#include "platform/keysender_layout.h"

#include <memory>
#include <optional>

namespace platform {

// What the compositor at a display offers.
struct WaylandOffer {
    bool virtualKeyboard = false;
    // The keymap of the seat's keyboard, where the seat has one.
    std::optional<KeyLayout> layout;
    // Empty when the compositor was reached; else why not.
    QString error;
};

// display: a WAYLAND_DISPLAY value (a name in $XDG_RUNTIME_DIR or a path).
WaylandOffer queryWayland(const QString &display);

class WaylandConnection;

class VirtualKeyboardSender : public KeySender {
public:
    // Connects at the first string; a compositor that went away is
    // connected to again at the next one.
    VirtualKeyboardSender(const QString &display, KeyLayout layout);
    ~VirtualKeyboardSender() override;

    void sendKeys(const QString &keys) override;
    QString name() const override;

private:
    QString m_display;
    KeyLayout m_layout;
    std::unique_ptr<WaylandConnection> m_connection;
};

} // namespace platform
