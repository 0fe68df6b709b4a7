// The key-string parser, the choice of backend and the process-wide sender.
// The parser knows every braced name our key table writes plus the usual
// aliases, so that a string is rejected the same way whichever sender types
// it.
#include "platform/keysender.h"

#include "platform/error.h"
#include "platform/folders.h"
#include "platform/keysender_portal.h"
#include "platform/keysender_uinput.h"
#include "platform/keysender_wayland.h"

#include <QDBusConnection>
#include <QLoggingCategory>

#include <mutex>
#include <optional>

namespace platform {

namespace {

struct NamedKey {
    const char *name;
    SpecialKey key;
};

// The first name of each key is the one specialKeyName gives back.
constexpr NamedKey kNamedKeys[] = {
    { "backspace", SpecialKey::Backspace }, { "bs", SpecialKey::Backspace }, { "bksp", SpecialKey::Backspace },
    { "tab", SpecialKey::Tab },
    { "enter", SpecialKey::Enter },
    { "capslock", SpecialKey::CapsLock },
    { "esc", SpecialKey::Escape }, { "escape", SpecialKey::Escape },
    { "pgup", SpecialKey::PageUp },
    { "pgdn", SpecialKey::PageDown },
    { "end", SpecialKey::End },
    { "home", SpecialKey::Home },
    { "left", SpecialKey::Left },
    { "up", SpecialKey::Up },
    { "right", SpecialKey::Right },
    { "down", SpecialKey::Down },
    { "prtsc", SpecialKey::PrintScreen },
    { "insert", SpecialKey::Insert }, { "ins", SpecialKey::Insert },
    { "delete", SpecialKey::Delete }, { "del", SpecialKey::Delete },
    { "help", SpecialKey::Help },
    { "numlock", SpecialKey::NumLock },
    { "break", SpecialKey::Break },
    { "scrolllock", SpecialKey::ScrollLock },
};

SpecialKey keyOfName(const QString &lower_name)
{
    if (lower_name.size() >= 2 && lower_name.size() <= 3 && lower_name.startsWith(QLatin1Char('f'))) {
        bool ok = false;
        const int number = lower_name.mid(1).toInt(&ok);
        if (ok && number >= 1 && number <= 16 && lower_name[1] != QLatin1Char('0'))
            return SpecialKey(int(SpecialKey::F1) + number - 1);
    }
    for (const NamedKey &named : kNamedKeys)
        if (lower_name == QLatin1String(named.name))
            return named.key;
    return SpecialKey::NoKey;
}

unsigned prefixModifier(QChar c)
{
    switch (c.unicode()) {
    case '^':
        return ControlModifier;
    case '%':
        return AltModifier;
    case '+':
        return ShiftModifier;
    default:
        return NoKeyModifier;
    }
}

Q_LOGGING_CATEGORY(lcKeys, "dictkit.keys")

// How to give dictkit a way to type where nothing else reaches the session.
const char *const kSetUpUinput =
    "Install dictkit's uinput rule (README, \"Typing keys on Wayland\"): "
    "sudo install -m 644 packaging/udev/71-dictkit-uinput.rules /etc/udev/rules.d/ && sudo udevadm control --reload "
    "&& sudo modprobe uinput && sudo udevadm trigger --name-match=uinput";

// The sender currentKeySender gives out: it types through the sender set by
// a test or the one chosen from the session, and keeps the outcome of the
// last string for lastKeySendFailure.
class ProcessKeySender : public KeySender {
public:
    void sendKeys(const QString &keys) override
    {
        try {
            // A string that cannot be read is refused before any backend is
            // looked for. Every string reaches the sender, even one with
            // nothing to type; only that one needs none.
            const bool nothing = parseKeyString(keys).empty();
            if (const std::shared_ptr<KeySender> sender = active(!nothing))
                sender->sendKeys(keys);
            setLastFailure(QString());
        } catch (const PlatformError &error) {
            setLastFailure(error.message());
            throw;
        }
    }

    QString name() const override
    {
        const KeySenderStatus status = const_cast<ProcessKeySender *>(this)->status();
        return status.backend;
    }

    KeySenderStatus status()
    {
        std::lock_guard lock(m_mutex);
        if (m_set)
            return { m_set->name(), QString() };
        const KeySenderChoice &choice = chosen();
        return { choice.sender ? choice.sender->name() : QString(), choice.problem };
    }

    std::shared_ptr<KeySender> set(std::shared_ptr<KeySender> sender)
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_set, std::move(sender));
    }

    QString lastFailure()
    {
        std::lock_guard lock(m_mutex);
        return m_lastFailure;
    }

    KeySenderLogSink setSink(KeySenderLogSink sink)
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_sink, std::move(sink));
    }

private:
    std::shared_ptr<KeySender> active(bool required)
    {
        std::lock_guard lock(m_mutex);
        if (m_set)
            return m_set;
        const KeySenderChoice &choice = chosen();
        if (!choice.sender && required)
            throw PlatformError(choice.problem);
        return choice.sender;
    }

    // Called with m_mutex held. The choice is made once and kept: a backend
    // that fails later (a portal session refused) fails its strings, it
    // does not hand the keys to another backend behind the user's back.
    const KeySenderChoice &chosen()
    {
        if (!m_choice) {
            m_choice = chooseKeySender(KeySession::fromEnvironment());
            log(m_choice->sender ? QStringLiteral("Keystrokes are typed through %1.").arg(m_choice->sender->name())
                                 : m_choice->problem);
        }
        return *m_choice;
    }

    void log(const QString &line) const
    {
        if (m_sink)
            m_sink(line);
        else
            qCInfo(lcKeys).noquote() << line;
    }

    void setLastFailure(const QString &failure)
    {
        std::lock_guard lock(m_mutex);
        m_lastFailure = failure;
    }

    std::mutex m_mutex;
    std::shared_ptr<KeySender> m_set;
    std::optional<KeySenderChoice> m_choice;
    QString m_lastFailure;
    KeySenderLogSink m_sink;
};

ProcessKeySender &processSender()
{
    static ProcessKeySender sender;
    return sender;
}

} // namespace

KeySender::~KeySender() = default;

QString specialKeyName(SpecialKey key)
{
    if (key >= SpecialKey::F1 && key <= SpecialKey::F16)
        return QStringLiteral("f%1").arg(int(key) - int(SpecialKey::F1) + 1);
    for (const NamedKey &named : kNamedKeys)
        if (named.key == key)
            return QString::fromLatin1(named.name);
    return QString();
}

std::vector<KeyStroke> parseKeyString(const QString &keys)
{
    std::vector<KeyStroke> presses;
    unsigned held = NoKeyModifier;
    qsizetype i = 0;
    while (i < keys.size()) {
        const QChar c = keys[i];
        if (const unsigned modifier = prefixModifier(c)) {
            held |= modifier;
            ++i;
            continue;
        }
        KeyStroke press;
        press.modifiers = held;
        if (c == QLatin1Char('{')) {
            // "{}}" is a closing brace: a name is at least one character, so
            // the first "}" after the opening one may belong to the name.
            const qsizetype close = keys.indexOf(QLatin1Char('}'), i + 2);
            if (close < 0)
                throw PlatformError(QStringLiteral("The key string \"%1\" has a \"{\" that is never closed").arg(keys));
            const QString name = keys.mid(i + 1, close - i - 1);
            const QList<uint> code_points = name.toUcs4();
            if (code_points.size() == 1 && keyOfName(name.toLower()) == SpecialKey::NoKey) {
                press.character = char32_t(code_points[0]);
            } else {
                press.special = keyOfName(name.toLower());
                if (press.special == SpecialKey::NoKey)
                    throw PlatformError(QStringLiteral("The key string \"%1\" names an unknown key {%2}").arg(keys, name));
            }
            i = close + 1;
        } else if (c.isHighSurrogate() && i + 1 < keys.size() && keys[i + 1].isLowSurrogate()) {
            press.character = QChar::surrogateToUcs4(c, keys[i + 1]);
            i += 2;
        } else {
            press.character = c.unicode();
            ++i;
        }
        presses.push_back(press);
        held = NoKeyModifier;
    }
    if (held != NoKeyModifier)
        presses.push_back(KeyStroke { held, SpecialKey::NoKey, 0 });
    return presses;
}

KeySender &currentKeySender() { return processSender(); }

std::shared_ptr<KeySender> setCurrentKeySender(std::shared_ptr<KeySender> sender)
{
    return processSender().set(std::move(sender));
}

KeySenderStatus keySenderStatus() { return processSender().status(); }

QString lastKeySendFailure() { return processSender().lastFailure(); }

KeySenderLogSink setKeySenderLogSink(KeySenderLogSink sink) { return processSender().setSink(std::move(sink)); }

KeySession KeySession::fromEnvironment()
{
    KeySession session;
    session.sessionType = QString::fromLocal8Bit(qgetenv("XDG_SESSION_TYPE")).trimmed().toLower();
    session.waylandDisplay = QString::fromLocal8Bit(qgetenv("WAYLAND_DISPLAY"));
    session.x11Display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    session.restoreTokenFile = localAppDataFolder() + QStringLiteral("/Murmelkast/remote-desktop-token");
    return session;
}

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

    QString reason;
    if (uinputWritable(session.uinputPath, &reason))
        return { std::make_shared<UinputKeySender>(session.uinputPath, layout ? *layout : KeyLayout::fromSystem()),
                 QString() };
    missing << reason;
    return { nullptr, QStringLiteral("Keystrokes cannot be typed: %1. %2.")
                          .arg(missing.join(QStringLiteral("; ")), QString::fromLatin1(kSetUpUinput)) };
}

void RecordingKeySender::sendKeys(const QString &keys)
{
    if (!m_failure.isEmpty())
        throw PlatformError(m_failure);
    std::vector<KeyStroke> presses = parseKeyString(keys);
    m_strings.append(keys);
    m_presses.insert(m_presses.end(), presses.begin(), presses.end());
}

void RecordingKeySender::clear()
{
    m_strings.clear();
    m_presses.clear();
}

} // namespace platform
