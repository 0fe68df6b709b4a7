// The key-string parser and the process-wide sender. The parser knows every
// braced name our key table writes plus the usual aliases, so that a string
// is rejected the same way whichever sender types it.
#include "platform/keysender.h"

#include "platform/error.h"

#include <mutex>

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

std::mutex senderMutex;
std::shared_ptr<KeySender> &senderSlot()
{
    static std::shared_ptr<KeySender> sender;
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

KeySender &currentKeySender()
{
    std::lock_guard lock(senderMutex);
    std::shared_ptr<KeySender> &sender = senderSlot();
    if (!sender)
        sender = createX11KeySender();
    return *sender;
}

std::shared_ptr<KeySender> setCurrentKeySender(std::shared_ptr<KeySender> sender)
{
    std::lock_guard lock(senderMutex);
    std::shared_ptr<KeySender> previous = std::move(senderSlot());
    senderSlot() = std::move(sender);
    return previous;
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
