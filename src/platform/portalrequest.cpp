// The request plumbing shared by the portal clients.
#include "platform/portalrequest.h"

#include <QCoreApplication>
#include <QDBusMessage>

#include <atomic>

namespace platform {

namespace {

// The one signature string serves connect and disconnect alike, so stop removes exactly the
// connection listen made.
const char *const kResponseSlot = SLOT(response(uint, QVariantMap));

} // namespace

QString newPortalToken()
{
    // Atomic, so threads asking at once still get distinct numbers; in process 300 the second
    // token ends "300_2".
    static std::atomic<quint64> count = 0;
    return QStringLiteral("dictkit%1_%2").arg(QCoreApplication::applicationPid()).arg(++count);
}

QString portalSenderName(const QDBusConnection &bus)
{
    QString sender = bus.baseService();
    // The first character is removed only when it is a colon; ":1.7" becomes "1_7".
    return sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0).replace(QLatin1Char('.'), QLatin1Char('_'));
}

QString portalObjectPath(const QDBusConnection &bus, const QString &kind, const QString &token)
{
    return QStringLiteral("/org/freedesktop/portal/desktop/%1/%2/%3").arg(kind, portalSenderName(bus), token);
}

PortalResponseListener::PortalResponseListener(const QDBusConnection &bus, QObject *receiver)
    : m_bus(bus), m_receiver(receiver)
{
}

void PortalResponseListener::listen(const QString &path)
{
    // The previous connection goes first, so the receiver hears at most one request's Response.
    stop();
    m_path = path;
    m_bus.connect(kPortalService, m_path, kPortalRequest, QStringLiteral("Response"), m_receiver, kResponseSlot);
}

QString PortalResponseListener::listenForToken(const QString &token)
{
    listen(portalObjectPath(m_bus, QStringLiteral("request"), token));
    return token;
}

void PortalResponseListener::follow(const QString &returned_path)
{
    // An empty path, or the one already listened to, leaves the current connection as it is.
    if (!returned_path.isEmpty() && returned_path != m_path)
        listen(returned_path);
}

void PortalResponseListener::stop()
{
    // With no path there is nothing to disconnect, so stopping twice does nothing.
    if (m_path.isEmpty())
        return;
    m_bus.disconnect(kPortalService, m_path, kPortalRequest, QStringLiteral("Response"), m_receiver, kResponseSlot);
    m_path.clear();
}

void PortalResponseListener::closeRequest()
{
    if (m_path.isEmpty())
        return;
    // NoBlock sends Close without waiting for a reply.
    m_bus.call(QDBusMessage::createMethodCall(kPortalService, m_path, kPortalRequest, QStringLiteral("Close")), QDBus::NoBlock);
    stop();
}

} // namespace platform
