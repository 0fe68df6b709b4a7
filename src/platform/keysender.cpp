// The key-string parser and the process-wide sender. The backends, and the
// choice among them, belong to the desktop part (keysender_choice.cpp): the
// first string to type loads it.
// The parser knows every braced name our key table writes plus the usual
// aliases, so that a string is rejected the same way whichever sender types
// it.
#include "platform/keysender.h"

#include "platform/desktop.h"
#include "platform/error.h"
#include "platform/folders.h"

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
            const DesktopServices *desktop = desktopServices();
            m_choice = desktop ? desktop->chooseKeySender(KeySession::fromEnvironment())
                               : KeySenderChoice { nullptr, QStringLiteral("Keystrokes cannot be typed: %1.").arg(desktopProblem()) };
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
