// A stand-in for the desktop's RemoteDesktop portal, for tests on a private
// session bus: it owns org.freedesktop.portal.Desktop, answers sessions the
// way xdg-desktop-portal does (a request object at once, its Response signal
// after the reply), hands out restore tokens "token-1", "token-2", ..., and
// records every call. A test steers it through org.dictkit.FakePortal at
// /org/dictkit/FakePortal: what it offers, how Start answers, closing the
// session as a screen lock would.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMap>
#include <QTimer>

#include <cstdio>

namespace {

// All three exported objects share this state, so the control's settings reach the portal's next
// answers. sessionCount only grows, so each new session gets a fresh path.
struct State {
    uint version = 2;
    uint deviceTypes = 3;
    uint startResponse = 0;
    int tokens = 0;
    QStringList calls;
    // Session path → whether persistence was asked for at SelectDevices.
    QMap<QString, bool> sessions;
    int sessionCount = 0;
};

State state;

void respond(const QString &path, uint code, const QVariantMap &results)
{
    // After the method's reply, as the real portal answers.
    QTimer::singleShot(0, [path, code, results] {
        QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << code << results;
        QDBusConnection::sessionBus().send(signal);
    });
}

class Session : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")
public:
    explicit Session(const QString &path) : m_path(path) { }

public Q_SLOTS:
    void Close()
    {
        state.calls << QStringLiteral("Close");
        state.sessions.remove(m_path);
        // The path is no longer registered from here on, so later keys for this session are
        // refused. deleteLater is used because the object is still handling this call.
        QDBusConnection::sessionBus().unregisterObject(m_path);
        deleteLater();
    }

private:
    QString m_path;
};

class RemoteDesktop : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.RemoteDesktop")
    Q_PROPERTY(uint AvailableDeviceTypes READ availableDeviceTypes)
    Q_PROPERTY(uint version READ version)
public:
    uint availableDeviceTypes() const { return state.deviceTypes; }
    uint version() const { return state.version; }

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap &options)
    {
        state.calls << QStringLiteral("CreateSession");
        // The caller's name and the counter make the path: a caller ":1.42" opening its third
        // session gets ".../session/1_42/s3". A new session starts without persistence.
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/s%2")
                                 .arg(sender(), QString::number(++state.sessionCount));
        state.sessions.insert(path, false);
        QDBusConnection::sessionBus().registerObject(path, new Session(path), QDBusConnection::ExportAllSlots);
        const QString request = requestPath(options);
        // The handle is a string in the portal's results, not an object path.
        respond(request, 0, { { QStringLiteral("session_handle"), path } });
        return QDBusObjectPath(request);
    }

    QDBusObjectPath SelectDevices(const QDBusObjectPath &session, const QVariantMap &options)
    {
        QString call = QStringLiteral("SelectDevices");
        // Only these keys are recorded, in this order, each as key=value.
        for (const char *key : { "types", "persist_mode", "restore_token" })
            if (options.contains(QLatin1String(key)))
                call += QStringLiteral(" %1=%2").arg(QLatin1String(key), options.value(QLatin1String(key)).toString());
        state.calls << call;
        const QString request = requestPath(options);
        if (!state.sessions.contains(session.path())) {
            respond(request, 2, {});
        } else {
            // Persistence counts as asked for whenever persist_mode is present, whatever its
            // value.
            state.sessions[session.path()] = options.contains(QStringLiteral("persist_mode"));
            respond(request, 0, {});
        }
        return QDBusObjectPath(request);
    }

    QDBusObjectPath Start(const QDBusObjectPath &session, const QString &, const QVariantMap &options)
    {
        state.calls << QStringLiteral("Start");
        const QString request = requestPath(options);
        QVariantMap results { { QStringLiteral("devices"), uint(state.deviceTypes & 1) } };
        // A session that is unknown reads as false, so it gets no token. A token is handed out
        // only after persistence was asked for and with version 2 or above, and each one advances
        // the counter.
        if (state.sessions.value(session.path()) && state.version >= 2)
            results.insert(QStringLiteral("restore_token"), QStringLiteral("token-%1").arg(++state.tokens));
        // Any non-zero response code is sent with empty results.
        respond(request, state.startResponse, state.startResponse == 0 ? results : QVariantMap());
        return QDBusObjectPath(request);
    }

    void NotifyKeyboardKeycode(const QDBusObjectPath &session, const QVariantMap &, int keycode, uint pressed)
    {
        notify(session, QStringLiteral("Keycode %1").arg(keycode), pressed);
    }

    void NotifyKeyboardKeysym(const QDBusObjectPath &session, const QVariantMap &, int keysym, uint pressed)
    {
        // Keysyms are logged in hex, so keysym 233 pressed reads "Keysym 0xe9 down".
        notify(session, QStringLiteral("Keysym 0x%1").arg(keysym, 0, 16), pressed);
    }

private:
    // The caller's unique name without its leading colon, with dots turned to underscores: ":1.42"
    // gives "1_42".
    QString sender() const { return message().service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_')); }

    QString requestPath(const QVariantMap &options) const
    {
        return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
            .arg(sender(), options.value(QStringLiteral("handle_token")).toString());
    }

    void notify(const QDBusObjectPath &session, const QString &what, uint pressed)
    {
        const QString call = what + (pressed ? QStringLiteral(" down") : QStringLiteral(" up"));
        // A key for a session that was closed or dropped is recorded with " refused" and answered
        // with an AccessDenied error, as a screen lock would leave it.
        if (!state.sessions.contains(session.path())) {
            state.calls << call + QStringLiteral(" refused");
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("No such session"));
            return;
        }
        state.calls << call;
    }
};

class Control : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.dictkit.FakePortal")
public Q_SLOTS:
    QStringList Calls() const { return state.calls; }
    void ClearCalls() { state.calls.clear(); }
    void SetVersion(uint version) { state.version = version; }
    void SetDeviceTypes(uint types) { state.deviceTypes = types; }
    void SetStartResponse(uint response) { state.startResponse = response; }

    // The desktop ends every session, telling its client.
    void CloseSessions()
    {
        // Each session is told it is Closed first, and only then forgotten.
        for (const QString &path : state.sessions.keys()) {
            QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Session"),
                                                             QStringLiteral("Closed"));
            signal << QVariantMap();
            QDBusConnection::sessionBus().send(signal);
        }
        dropSessions();
    }

    // The sessions end without a word: the client learns it at its next key.
    void DropSessions() { dropSessions(); }

private:
    static void dropSessions()
    {
        // Unregistering each path makes later calls to it fail, and clearing the map makes keys
        // for it refused.
        for (const QString &path : state.sessions.keys())
            QDBusConnection::sessionBus().unregisterObject(path);
        state.sessions.clear();
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    RemoteDesktop portal;
    Control control;
    // The name is taken last, so by the time a client can find it both objects answer. Any failure
    // prints the bus error and exits with 1, so the test can see the fake did not start.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
        || !bus.registerObject(QStringLiteral("/org/dictkit/FakePortal"), &control, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fakeportal: cannot take the portal's name: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    return app.exec();
}

#include "fakeportal.moc"
