// The request plumbing every freedesktop portal call shares: a method that
// takes a handle_token answers later, as the Response signal of a request
// object whose path is made from our unique bus name and that token. The
// Response is listened for before the call goes out, so an answer that
// overtakes the call's own reply is not missed; portals older than the
// handle_token rule choose the path themselves, and the listener follows.
#pragma once

#include <QDBusConnection>
#include <QString>

class QObject;

namespace platform {

inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPortalObject = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kPortalRequest = QStringLiteral("org.freedesktop.portal.Request");

// A token for handle_token or session_handle_token, new in this process.
QString newPortalToken();

// Our unique bus name as the portal writes it into object paths (":1.42"
// becomes "1_42").
QString portalSenderName(const QDBusConnection &bus);

// The path of the request (kind "request") or session (kind "session") that
// the portal makes for token.
QString portalObjectPath(const QDBusConnection &bus, const QString &kind, const QString &token);

// Connects a receiver's slot "response(uint, QVariantMap)" to the Response
// of one request at a time; disconnects when it listens elsewhere, stops, or
// goes.
class PortalResponseListener {
public:
    PortalResponseListener(const QDBusConnection &bus, QObject *receiver);
    ~PortalResponseListener() { stop(); }
    PortalResponseListener(const PortalResponseListener &) = delete;
    PortalResponseListener &operator=(const PortalResponseListener &) = delete;

    // Listens to the request at path instead of the one before.
    void listen(const QString &path);
    // Listens to the request made for token; the token back, for the call's
    // handle_token.
    QString listenForToken(const QString &token);
    // Follows a request path the portal returned, when it is another one.
    void follow(const QString &returned_path);
    void stop();
    // Asks the portal to end the request listened to (it will not answer).
    void closeRequest();

    const QString &path() const { return m_path; }

private:
    QDBusConnection m_bus;
    QObject *m_receiver;
    QString m_path;
};

} // namespace platform
