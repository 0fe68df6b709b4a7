// Global keys through the GlobalShortcuts portal (Wayland): a session of
// ours, the keys bound in it as shortcuts with the settings' keys as their
// preferred triggers (the desktop may ask the user, who has the last word),
// and the portal's Activated signal for a press. As with every portal call,
// the answer comes as the Response signal of a request object whose path is
// made from our bus name and a token, listened to before the call goes out.
// New keys from the settings close the session and bind in a new one.
#include "desktop/globalkeys.h"

#include "platform/portalrequest.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QKeySequence>

namespace desktop {

namespace {

using platform::kPortalObject;
using platform::kPortalService;

// Both the method calls and the Activated signal use this interface on the portal object; the
// Session interface is used only to Close a session, on the session's own object path.
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// The (sa{sv}) structure the portal takes in BindShortcuts and gives back under "shortcuts" in the
// Response; the two operators below marshal it in that order of fields.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

} // namespace
} // namespace desktop

// Declared at global scope so QVariant::fromValue and qdbus_cast can carry PortalShortcut and
// lists of it.
Q_DECLARE_METATYPE(desktop::PortalShortcut)

QDBusArgument &operator<<(QDBusArgument &argument, const desktop::PortalShortcut &shortcut)
{
    // The field order here must match the one read in operator>>, or the portal's answer is read
    // into the wrong fields.
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, desktop::PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace desktop {

namespace {

class PortalGlobalKeys : public GlobalKeys {
    Q_OBJECT
public:
    // The metatypes are registered before any bind can marshal a shortcut list. Activated is
    // listened to for every session on the bus; shortcutActivated keeps only ours.
    PortalGlobalKeys(const QDBusConnection &bus, QObject *parent) : GlobalKeys(parent), m_bus(bus), m_response(bus, this)
    {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        m_bus.connect(kPortalService, kPortalObject, kShortcuts, QStringLiteral("Activated"), this,
                      SLOT(shortcutActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    }

    // Closing the session asks the portal to drop its shortcuts; the call does not wait for an
    // answer.
    ~PortalGlobalKeys() override { closeSession(); }

    QString backend() const override { return QStringLiteral("the GlobalShortcuts portal"); }

    // Two requests in turn: CreateSession, then from its Response BindShortcuts, whose Response
    // sets m_bound and m_problems and emits statusChanged. m_keys is kept so that answer can be
    // matched by id. An empty list closes the session and reports an empty status at once.
    void bind(const QList<GlobalKey> &keys) override
    {
        closeSession();
        m_keys = keys;
        m_bound.clear();
        m_problems.clear();
        if (keys.isEmpty()) {
            Q_EMIT statusChanged();
            return;
        }
        if (!m_bus.isConnected()) {
            fail(QStringLiteral("global keys: no D-Bus session bus to reach the GlobalShortcuts portal. %1").arg(desktopBindingHint()));
            return;
        }
        // The session path is worked out from our bus name and the token before the answer comes;
        // a session_handle in the Response replaces it.
        const QString token = platform::newPortalToken();
        m_sessionPath = platform::portalObjectPath(m_bus, QStringLiteral("session"), token);
        // listen() runs while the argument list is built, so the response listener is armed before
        // call() sends the request.
        call(QStringLiteral("CreateSession"),
             { QVariantMap { { QStringLiteral("handle_token"), listen(Step::CreateSession) },
                             { QStringLiteral("session_handle_token"), token } } });
    }

private Q_SLOTS:
    // Taking m_step and leaving None means a second Response, with nothing awaited, falls through
    // both branches and changes nothing. Code 1 is the user's refusal in the dialog; any other
    // non-zero code is reported with the binding hint.
    void response(uint code, const QVariantMap &results)
    {
        const Step step = std::exchange(m_step, Step::None);
        unlisten();
        if (code != 0) {
            fail(code == 1 ? QStringLiteral("global keys: not allowed in the desktop's dialog")
                           : QStringLiteral("global keys: the GlobalShortcuts portal refused them. %1").arg(desktopBindingHint()));
            return;
        }
        if (step == Step::CreateSession) {
            const QString session = results.value(QStringLiteral("session_handle")).toString();
            if (!session.isEmpty())
                m_sessionPath = session;
            // The session counts as open only once the portal has answered, so closeSession sends
            // Close only for a session the portal made.
            m_sessionOpen = true;
            bindShortcuts();
            return;
        }
        // Each requested key is looked up by id in the shortcuts the desktop returned. A key that
        // is found shows the desktop's trigger_description, or our own key name when that is
        // empty: id "play" with F9 and "Play", given back as "Ctrl+F9", becomes "Ctrl+F9 Play". A
        // key not found becomes a problem line.
        if (step == Step::Bind) {
            QList<PortalShortcut> given;
            const QVariant shortcuts = results.value(QStringLiteral("shortcuts"));
            // Without a "shortcuts" entry, given stays empty and every key is reported as not
            // bound.
            if (shortcuts.canConvert<QDBusArgument>())
                given = qdbus_cast<QList<PortalShortcut>>(shortcuts.value<QDBusArgument>());
            for (const GlobalKey &key : m_keys) {
                const auto it = std::find_if(given.cbegin(), given.cend(), [&](const PortalShortcut &s) { return s.id == key.id; });
                const QString trigger = it == given.cend() ? QString()
                                                           : it->properties.value(QStringLiteral("trigger_description")).toString();
                if (it == given.cend())
                    m_problems << QStringLiteral("global key %1 (%2) was not bound by the desktop")
                                      .arg(QKeySequence(key.key).toString(QKeySequence::PortableText), key.description);
                else
                    m_bound << QStringLiteral("%1 %2").arg(trigger.isEmpty() ? QKeySequence(key.key).toString(QKeySequence::PortableText)
                                                                             : trigger,
                                                           key.description);
            }
            Q_EMIT statusChanged();
        }
    }

    // Presses from a session closed by a newer bind, or from other programs' sessions, are dropped
    // by the path and open checks.
    void shortcutActivated(const QDBusObjectPath &session, const QString &id, qulonglong timestamp, const QVariantMap &options)
    {
        Q_UNUSED(timestamp);
        Q_UNUSED(options);
        if (m_sessionOpen && session.path() == m_sessionPath)
            Q_EMIT activated(id);
    }

private:
    // Which request the next Response answers; None while nothing is awaited.
    enum class Step { None, CreateSession, Bind };

    // Listens for the answer to the next request; its token back.
    QString listen(Step step)
    {
        m_step = step;
        return m_response.listenForToken(platform::newPortalToken());
    }

    void unlisten() { m_response.stop(); }

    // A key without a keysym goes out with no preferred_trigger, leaving the trigger to the
    // desktop and the user. The empty string is the parent window argument.
    void bindShortcuts()
    {
        QList<PortalShortcut> shortcuts;
        for (const GlobalKey &key : m_keys) {
            QVariantMap properties { { QStringLiteral("description"), key.description } };
            if (const QString trigger = portalTrigger(key.key); !trigger.isEmpty())
                properties.insert(QStringLiteral("preferred_trigger"), trigger);
            shortcuts.append({ key.id, properties });
        }
        call(QStringLiteral("BindShortcuts"),
             { QVariant::fromValue(QDBusObjectPath(m_sessionPath)), QVariant::fromValue(shortcuts), QString(),
               QVariantMap { { QStringLiteral("handle_token"), listen(Step::Bind) } } });
    }

    // The call has a 10000 ms timeout. A successful reply carries only the request path and is
    // ignored. On an error the awaited step and the listener are cleared, so a late Response
    // cannot be taken for it. Unknown service, interface, object or method means there is no
    // portal; other errors are passed on with their message.
    void call(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kPortalService, kPortalObject, kShortcuts, method);
        message.setArguments(arguments);
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, 10000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *w;
            if (!reply.isError())
                return; // the answer comes as the request's Response
            m_step = Step::None;
            unlisten();
            const QDBusError e = reply.error();
            fail(e.type() == QDBusError::ServiceUnknown || e.type() == QDBusError::UnknownInterface
                         || e.type() == QDBusError::UnknownObject || e.type() == QDBusError::UnknownMethod
                     ? QStringLiteral("global keys: this desktop has no GlobalShortcuts portal. %1").arg(desktopBindingHint())
                     : QStringLiteral("global keys: the GlobalShortcuts portal refused: %1. %2")
                           .arg(e.message(), desktopBindingHint()));
        });
    }

    // A failure replaces every earlier problem with this one line and leaves no key listed as
    // bound.
    void fail(const QString &why)
    {
        m_problems = QStringList { why };
        m_bound.clear();
        Q_EMIT statusChanged();
    }

    void closeSession()
    {
        unlisten();
        m_step = Step::None;
        // NoBlock, so the destructor and bind do not wait on the bus.
        if (m_sessionOpen)
            m_bus.call(QDBusMessage::createMethodCall(kPortalService, m_sessionPath, kSession, QStringLiteral("Close")), QDBus::NoBlock);
        m_sessionOpen = false;
    }

    QDBusConnection m_bus;
    platform::PortalResponseListener m_response;
    QList<GlobalKey> m_keys;
    // Set in bind before the session exists; compared against the session of each Activated
    // signal.
    QString m_sessionPath;
    bool m_sessionOpen = false;
    Step m_step = Step::None;
};

} // namespace

// Never returns null: a missing bus or portal is reported by bind through problems().
std::unique_ptr<GlobalKeys> createPortalGlobalKeys(const QDBusConnection &bus, QObject *parent)
{
    return std::make_unique<PortalGlobalKeys>(bus, parent);
}

} // namespace desktop

#include "globalkeys_portal.moc"
