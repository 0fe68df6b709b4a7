// Each request listens for its Response at the path the portal will use
// (built from our bus name and a token of ours) before the call goes out,
// so an answer that overtakes the call's own reply is not missed. The
// screenshot arrives as a file URI; its pixels are read and the file, which
// the desktop made for us, is left where the desktop put it.
#include "desktop/screenshotportal.h"

#include "platform/portalbackends.h"
#include "platform/portalrequest.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QImageReader>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace desktop {

namespace {

using platform::kPortalObject;
using platform::kPortalService;

const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");

// One request in flight: it owns its signal subscription and ends itself.
class Request : public QObject {
    Q_OBJECT
public:
    Request(const QDBusConnection &bus, const QString &token, std::function<void(PortalShot)> done)
        : m_response(bus, this), m_done(std::move(done))
    {
        m_response.listenForToken(token);
    }

    void follow(const QString &path) { m_response.follow(path); }

    void giveUp(const QString &why)
    {
        if (m_finished)
            return;
        m_response.closeRequest();
        PortalShot shot;
        shot.error = why;
        finish(shot);
    }

    void finish(const PortalShot &shot)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_response.stop();
        // Called back from the event loop, never from inside a D-Bus
        // dispatch, and the request is gone before done can start another.
        QTimer::singleShot(0, qApp, [done = std::move(m_done), shot] { done(shot); });
        deleteLater();
    }

private Q_SLOTS:
    void response(uint code, const QVariantMap &results)
    {
        PortalShot shot;
        if (code == 1) {
            shot.cancelled = true;
        } else if (code != 0) {
            shot.error = QStringLiteral("the desktop did not take the screenshot");
        } else {
            const QUrl uri(results.value(QStringLiteral("uri")).toString());
            if (!uri.isLocalFile()) {
                shot.error = QStringLiteral("the desktop gave no screenshot file");
            } else {
                QImageReader reader(uri.toLocalFile());
                shot.image = reader.read();
                if (shot.image.isNull())
                    shot.error = QStringLiteral("the screenshot %1 cannot be read: %2").arg(uri.toLocalFile(), reader.errorString());
            }
        }
        finish(shot);
    }

private:
    platform::PortalResponseListener m_response;
    std::function<void(PortalShot)> m_done;
    bool m_finished = false;
};

} // namespace

ScreenshotPortal::ScreenshotPortal(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus) { }

uint ScreenshotPortal::version() const
{
    QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalObject, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kScreenshot << QStringLiteral("version");
    const QDBusMessage reply = m_bus.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return 0;
    return reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
}

void ScreenshotPortal::take(bool interactive, std::function<void(PortalShot)> done)
{
    if (!m_bus.isConnected()) {
        QTimer::singleShot(0, qApp, [done = std::move(done)] {
            done(PortalShot { QImage(), false, QStringLiteral("no D-Bus session bus for the Screenshot portal") });
        });
        return;
    }
    const QString token = platform::newPortalToken();
    auto *request = new Request(m_bus, token, std::move(done));
    const QPointer<Request> alive(request);

    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalObject, kScreenshot, QStringLiteral("Screenshot"));
    call << QString() // no parent window to name
         << QVariantMap { { QStringLiteral("handle_token"), token },
                          { QStringLiteral("modal"), true },
                          { QStringLiteral("interactive"), interactive } };
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 10000), request);
    connect(watcher, &QDBusPendingCallWatcher::finished, request, [alive](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (!alive)
            return;
        if (reply.isError()) {
            const QDBusError e = reply.error();
            alive->giveUp(e.type() == QDBusError::ServiceUnknown || e.type() == QDBusError::UnknownInterface
                                  || e.type() == QDBusError::UnknownObject || e.type() == QDBusError::UnknownMethod
                              ? QStringLiteral("no Screenshot portal on this desktop (%1)").arg([] {
                                    const QString missing = platform::missingPortalBackend(QStringLiteral("Screenshot"));
                                    return missing.isEmpty()
                                        ? QStringLiteral("xdg-desktop-portal does not answer on the session bus")
                                        : missing;
                                }())
                              : QStringLiteral("the Screenshot portal refused: %1").arg(e.message()));
            return;
        }
        alive->follow(reply.value().path());
    });
    if (!interactive)
        QTimer::singleShot(m_timeout, request, [alive] {
            if (alive)
                alive->giveUp(QStringLiteral("the Screenshot portal did not answer"));
        });
}

} // namespace desktop

#include "screenshotportal.moc"
