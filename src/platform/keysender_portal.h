// Typing through the freedesktop RemoteDesktop portal, the way GNOME and KDE
// let a program press keys in a Wayland session. The user approves the
// session once per run in a dialog of the desktop; where the portal keeps
// approvals (interface version 2 or later) its restore token is kept in a
// file only the user can read, so the dialog is not shown again. Key
// positions are pressed for the user's layout; a character the layout lacks
// is sent as its keysym.
#pragma once

#include "platform/keysender.h"
#include "platform/keysender_layout.h"

#include <QDBusConnection>

#include <memory>

namespace platform {

// What the portal on a bus offers.
struct RemoteDesktopOffer {
    // Bits of the device types: 1 keyboard, 2 pointer, 4 touchscreen.
    quint32 deviceTypes = 0;
    quint32 version = 0;
    // Empty when the portal answered; else why it did not.
    QString error;

    bool offersKeyboard() const { return error.isEmpty() && (deviceTypes & 1); }
};
RemoteDesktopOffer queryRemoteDesktop(const QDBusConnection &bus);

class PortalKeySender : public KeySender {
public:
    // bus: the session bus the portal is on; version: the portal's
    // interface version; token_file: where the restore token is kept.
    PortalKeySender(const QDBusConnection &bus, quint32 version, KeyLayout layout, const QString &token_file);
    ~PortalKeySender() override;

    // Opens a session first where none is open: the first string of a run,
    // and the first after the desktop closed the session (a screen lock).
    void sendKeys(const QString &keys) override;
    QString name() const override;

    // How long a request may wait for the desktop's answer, which includes
    // the time the user takes to approve.
    void setAnswerTimeout(int milliseconds);

private:
    class Session;
    std::unique_ptr<Session> m_session;
};

} // namespace platform
