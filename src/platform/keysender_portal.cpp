// The RemoteDesktop portal sender. Every portal request answers twice: the
// call returns a request object at once, and the result comes later as that
// object's Response signal, once the desktop (and, at Start, the user) has
// decided. The signal is subscribed to before the call, at the path the
// portal will use, so that an answer arriving before the call's own reply is
// not missed. While a request waits, the event loop runs; a key string sent
// in that time is refused rather than typed out of order.
#include "platform/keysender_portal.h"

#include "platform/portalrequest.h"

#include "platform/error.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

const QString &kService = kPortalService;
const QString &kObject = kPortalObject;
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// Device types and persistence modes of the portal's interface.
constexpr quint32 kKeyboard = 1;
constexpr quint32 kPersistUntilRevoked = 2;
constexpr quint32 kPressed = 1;
constexpr quint32 kReleased = 0;
constexpr int kCallTimeout = 10000;

QVariant readProperty(const QDBusConnection &bus, const QString &name, QString *error)
{
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kObject, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kRemoteDesktop << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, kCallTimeout);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return {};
    }
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

QString objectPathText(const QVariant &value)
{
    if (value.canConvert<QDBusObjectPath>() && value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

RemoteDesktopOffer queryRemoteDesktop(const QDBusConnection &bus)
{
    RemoteDesktopOffer offer;
    if (!bus.isConnected()) {
        offer.error = QStringLiteral("no D-Bus session bus");
        return offer;
    }
    const QVariant types = readProperty(bus, QStringLiteral("AvailableDeviceTypes"), &offer.error);
    if (!offer.error.isEmpty())
        return offer;
    offer.deviceTypes = types.toUInt();
    QString ignored;
    offer.version = readProperty(bus, QStringLiteral("version"), &ignored).toUInt();
    return offer;
}

class PortalKeySender::Session : public QObject {
    Q_OBJECT
public:
    Session(const QDBusConnection &bus, quint32 version, KeyLayout layout, const QString &token_file)
        : m_bus(bus), m_request(bus, this), m_version(version), m_layout(std::move(layout)), m_tokenFile(token_file)
    {
    }

    ~Session() override { close(); }

    QString name() const { return QStringLiteral("the RemoteDesktop portal"); }

    void setAnswerTimeout(int milliseconds) { m_answerTimeout = milliseconds; }

    void sendKeys(const QString &keys)
    {
        const std::vector<KeyStroke> presses = parseKeyString(keys);
        const std::vector<KeyChord> chords = m_layout.chords(keys, presses, true, name());
        if (chords.empty())
            return;
        if (m_busy)
            throw PlatformError(
                QStringLiteral("The key string \"%1\" was not typed: the desktop has not yet allowed typing").arg(keys));
        m_busy = true;
        const auto done = qScopeGuard([this] { m_busy = false; });

        const bool reopened = m_handle.isEmpty();
        if (m_handle.isEmpty())
            open();
        if (!type(chords, keys)) {
            // The session went away without the Closed signal reaching us
            // yet (the desktop locked, say): nothing was typed, so one new
            // session may type the whole string. A new session refused as
            // well is the desktop's answer.
            close();
            if (reopened)
                throw PlatformError(QStringLiteral("The desktop did not take the keys of \"%1\"").arg(keys));
            open();
            if (!type(chords, keys)) {
                close();
                throw PlatformError(QStringLiteral("The desktop did not take the keys of \"%1\"").arg(keys));
            }
        }
    }

private Q_SLOTS:
    void response(uint code, const QVariantMap &results)
    {
        m_answered = true;
        m_response = code;
        m_results = results;
        if (m_loop)
            m_loop->quit();
    }

    void closed(const QVariantMap &)
    {
        // The desktop ended the session (a screen lock, the user stopping
        // it): the next string opens a new one.
        forget();
    }

private:
    // Calls a portal method whose last argument is its options and waits
    // for the request's answer; raises PlatformError unless it succeeded.
    QVariantMap request(const QString &method, QVariantList arguments, QVariantMap options, const QString &what)
    {
        options.insert(QStringLiteral("handle_token"), m_request.listenForToken(newPortalToken()));
        arguments.append(options);
        m_answered = false;

        QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kRemoteDesktop, method);
        call.setArguments(arguments);
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeout);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            m_request.stop();
            throw PlatformError(QStringLiteral("The RemoteDesktop portal refused to %1: %2").arg(what, reply.errorMessage()));
        }
        // Portals older than the handle_token rule choose the path themselves.
        m_request.follow(objectPathText(reply.arguments().value(0)));
        if (!m_answered) {
            QEventLoop loop;
            m_loop = &loop;
            QTimer::singleShot(m_answerTimeout, &loop, &QEventLoop::quit);
            loop.exec();
            m_loop = nullptr;
        }
        if (!m_answered) {
            m_request.closeRequest();
            throw PlatformError(QStringLiteral("The desktop did not answer the request to %1 within %2 s")
                                    .arg(what)
                                    .arg(m_answerTimeout / 1000));
        }
        m_request.stop();
        if (m_response == 1)
            throw PlatformError(QStringLiteral("The request to %1 was declined on the desktop").arg(what));
        if (m_response != 0)
            throw PlatformError(QStringLiteral("The desktop ended the request to %1").arg(what));
        return m_results;
    }

    void open()
    {
        const QVariantMap created = request(QStringLiteral("CreateSession"), {},
                                            { { QStringLiteral("session_handle_token"), newPortalToken() } },
                                            QStringLiteral("open a session for typing keys"));
        m_handle = objectPathText(created.value(QStringLiteral("session_handle")));
        if (m_handle.isEmpty())
            throw PlatformError(QStringLiteral("The RemoteDesktop portal opened a session without a handle"));
        m_bus.connect(kService, m_handle, kSessionInterface, QStringLiteral("Closed"), this, SLOT(closed(QVariantMap)));
        try {
            QVariantMap select { { QStringLiteral("types"), kKeyboard } };
            if (m_version >= 2) {
                select.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
                const QString token = readToken();
                if (!token.isEmpty())
                    select.insert(QStringLiteral("restore_token"), token);
            }
            request(QStringLiteral("SelectDevices"), { QVariant::fromValue(QDBusObjectPath(m_handle)) }, select,
                    QStringLiteral("choose the keyboard"));
            const QVariantMap started = request(QStringLiteral("Start"),
                                                { QVariant::fromValue(QDBusObjectPath(m_handle)), QString() }, {},
                                                QStringLiteral("allow typing keys"));
            if (m_version >= 2) {
                // A token is good for one Start; the next one replaces it.
                const QString token = started.value(QStringLiteral("restore_token")).toString();
                if (token.isEmpty())
                    QFile::remove(m_tokenFile);
                else
                    writeToken(token);
            }
            if (!(started.value(QStringLiteral("devices")).toUInt() & kKeyboard))
                throw PlatformError(QStringLiteral("The desktop allowed the session without its keyboard"));
        } catch (const PlatformError &) {
            close();
            throw;
        }
    }

    bool notify(const QString &method, qint32 value, quint32 state)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kRemoteDesktop, method);
        call << QVariant::fromValue(QDBusObjectPath(m_handle)) << QVariantMap() << value << state;
        return m_bus.call(call, QDBus::Block, kCallTimeout).type() == QDBusMessage::ReplyMessage;
    }

    // False when the first key was not taken: nothing was typed then.
    bool type(const std::vector<KeyChord> &chords, const QString &keys)
    {
        bool typed = false;
        const auto send = [&](const char *method, qint32 value, quint32 state) {
            if (notify(QString::fromLatin1(method), value, state)) {
                typed = true;
                return true;
            }
            if (typed)
                throw PlatformError(QStringLiteral("The desktop stopped taking the keys of \"%1\" partway").arg(keys));
            return false;
        };
        for (const KeyChord &chord : chords) {
            for (const quint16 held : chord.held)
                if (!send("NotifyKeyboardKeycode", held, kPressed))
                    return false;
            if (chord.key) {
                if (!send("NotifyKeyboardKeycode", chord.key, kPressed)
                    || !send("NotifyKeyboardKeycode", chord.key, kReleased))
                    return false;
            } else if (chord.keysym) {
                if (!send("NotifyKeyboardKeysym", qint32(chord.keysym), kPressed)
                    || !send("NotifyKeyboardKeysym", qint32(chord.keysym), kReleased))
                    return false;
            }
            for (auto held = chord.held.rbegin(); held != chord.held.rend(); ++held)
                if (!send("NotifyKeyboardKeycode", *held, kReleased))
                    return false;
        }
        return true;
    }

    void forget()
    {
        if (!m_handle.isEmpty())
            m_bus.disconnect(kService, m_handle, kSessionInterface, QStringLiteral("Closed"), this,
                             SLOT(closed(QVariantMap)));
        m_handle.clear();
    }

    void close()
    {
        if (m_handle.isEmpty())
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(kService, m_handle, kSessionInterface, QStringLiteral("Close"));
        m_bus.call(call, QDBus::NoBlock);
        forget();
    }

    QString readToken() const
    {
        QFile file(m_tokenFile);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.readAll()).trimmed();
    }

    // The token lets any program of this user skip the approval, so the
    // file is the user's alone from its first byte: made with mode 0600
    // under a new name, then renamed over the old one.
    void writeToken(const QString &token) const
    {
        const QFileInfo info(m_tokenFile);
        if (!QDir().mkpath(info.absolutePath()))
            return;
        const QByteArray target = QFile::encodeName(info.absoluteFilePath());
        const QByteArray temporary = target + ".new";
        ::unlink(temporary.constData());
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const QByteArray bytes = token.toUtf8() + '\n';
        const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        ::close(fd);
        if (!written || ::rename(temporary.constData(), target.constData()) != 0)
            ::unlink(temporary.constData());
    }

    QDBusConnection m_bus;
    PortalResponseListener m_request;
    quint32 m_version;
    KeyLayout m_layout;
    QString m_tokenFile;
    int m_answerTimeout = 120000;
    QString m_handle;
    bool m_busy = false;
    QEventLoop *m_loop = nullptr;
    bool m_answered = false;
    uint m_response = 0;
    QVariantMap m_results;
};

PortalKeySender::PortalKeySender(const QDBusConnection &bus, quint32 version, KeyLayout layout,
                                 const QString &token_file)
    : m_session(std::make_unique<Session>(bus, version, std::move(layout), token_file))
{
}

PortalKeySender::~PortalKeySender() = default;

void PortalKeySender::sendKeys(const QString &keys) { m_session->sendKeys(keys); }

QString PortalKeySender::name() const { return m_session->name(); }

void PortalKeySender::setAnswerTimeout(int milliseconds) { m_session->setAnswerTimeout(milliseconds); }

} // namespace platform

#include "keysender_portal.moc"
