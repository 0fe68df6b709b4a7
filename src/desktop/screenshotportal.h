// The freedesktop Screenshot portal, for Wayland, where a program cannot
// read the screen by itself. A non-interactive request gives the whole
// screen at once (the desktop may ask the user the first time); an
// interactive one lets the user pick a window or an area in the desktop's
// own dialog. The answer comes later, as the request object's Response
// signal, so a capture calls back instead of returning.
#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>

namespace desktop {

struct PortalShot {
    QImage image;     // the screenshot; null when there is none
    bool cancelled = false; // the user closed the dialog
    QString error;    // why there is none, when not cancelled
};

class ScreenshotPortal : public QObject {
    Q_OBJECT
public:
    explicit ScreenshotPortal(const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // Asks for a screenshot; done is called exactly once (never from
    // inside this call). A non-interactive request that has no answer
    // within timeout_ms is given up; an interactive one waits for the user.
    void take(bool interactive, std::function<void(PortalShot)> done);
    void setTimeout(int milliseconds) { m_timeout = milliseconds; }

    // The portal's version of the interface; 0 when there is no portal.
    uint version() const;

private:
    QDBusConnection m_bus;
    int m_timeout = 30000;
};

} // namespace desktop
