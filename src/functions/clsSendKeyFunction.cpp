// The send-keystroke function and the key table it names keys with. The key
// codes are the virtual-key codes saved in users' custom functions, so the
// table keeps the names and tokens they have always had, gaps included (the
// arrow keys other than left have no token and type nothing).
#include "functions/clsSendKeyFunction.h"

#include "host/settings.h"
#include "platform/keysender.h"

#include <cmath>
#include <optional>

namespace {

struct KeyRow {
    qint16 key_code;
    const char *name;
    const char *token;
};

// Frozen: the single codes of the key table. Code 192's name and token are
// the grave accent; 46's token carries a trailing blank, typed as a space.
constexpr KeyRow kSingleKeys[] = {
    { 3, "Cancel", "" },
    { 8, "BACKSPACE", "{BACKSPACE}" },
    { 9, "TAB", "{TAB}" },
    { 12, "CLEAR", "" },
    { 13, "ENTER", "{ENTER}" },
    { 16, "", "" },
    { 17, "", "" },
    { 18, "", "" },
    { 19, "PAUSE", "" },
    { 20, "CAPS LOCK", "{CAPSLOCK}" },
    { 27, "ESC", "{ESC}" },
    { 32, "SPACEBAR", "{ }" },
    { 33, "PAGE UP", "{PGUP}" },
    { 34, "PAGE DOWN", "{PGDN}" },
    { 35, "END", "{END}" },
    { 36, "HOME", "{HOME}" },
    { 37, "L Arrow", "{LEFT}" },
    { 38, "U Arrow", "" },
    { 39, "R Arrow", "" },
    { 40, "D Arrow", "" },
    { 41, "SELECT", "" },
    { 42, "PRINT SCREEN", "{PRTSC}" },
    { 43, "EXECUTE", "" },
    { 44, "SNAPSHOT", "" },
    { 45, "INSERT", "{INSERT}" },
    { 46, "DELETE", "{DELETE} " },
    { 47, "HELP", "{HELP}" },
    { 106, "[NUM] *", "*" },
    { 107, "[NUM] +", "+" },
    { 108, "[NUM] ENTER", "{ENTER}" },
    { 109, "[NUM] -", "-" },
    { 110, "[NUM] .", "." },
    { 111, "[NUM] /", "/" },
    { 144, "NUM LOCK", "{NUMLOCK}" },
    { 186, ";", ";" },
    { 187, "=", "=" },
    { 188, ",", "," },
    { 189, "-", "-" },
    { 190, ".", "." },
    { 191, "/", "/" },
    { 192, "`", "`" },
    { 219, "[", "[" },
    { 220, "\\", "\\" },
    { 221, "]", "]" },
    { 222, "'", "'" },
};

const KeyRow *findSingleKey(qint16 key_code)
{
    for (const KeyRow &row : kSingleKeys)
        if (row.key_code == key_code)
            return &row;
    return nullptr;
}

// The key's token as the table writes it, before lower-casing.
QString tableToken(qint16 key_code)
{
    if (key_code >= 65 && key_code <= 90)
        return QString(QChar(key_code));
    if (key_code >= 48 && key_code <= 57)
        return QString(QChar(key_code));
    if (key_code >= 112 && key_code <= 127)
        return QStringLiteral("{F%1}").arg(key_code - 111);
    if (key_code >= 96 && key_code <= 105)
        return QString::number(key_code - 96);
    if (const KeyRow *row = findSingleKey(key_code))
        return QString::fromLatin1(row->token);
    return QString();
}

// A saved number read the way the system converts text to a 16-bit integer:
// decimal text, rounded half to even; out of range or not a number is empty.
std::optional<qint16> toInteger16(const QString &piece)
{
    // The pieces come from splitting at single blanks, so an empty piece
    // means two blanks in a row: not a number, even though trimming would
    // make it look like one.
    if (piece.isEmpty())
        return std::nullopt;
    const std::optional<double> number = ParseSettingNumber(piece);
    if (!number)
        return std::nullopt;
    const double rounded = std::nearbyint(*number);
    if (rounded < -32768.0 || rounded > 32767.0)
        return std::nullopt;
    return static_cast<qint16>(rounded);
}

} // namespace

QString GetKeyName(qint16 key_code)
{
    if (key_code >= 65 && key_code <= 90)
        return QString(QChar(key_code));
    if (key_code >= 48 && key_code <= 57)
        return QString(QChar(key_code));
    if (key_code >= 112 && key_code <= 127)
        return QStringLiteral("F") + QString::number(key_code - 111);
    if (key_code >= 96 && key_code <= 105)
        return QStringLiteral("[NUM] ") + QString::number(key_code - 96);
    if (const KeyRow *row = findSingleKey(key_code))
        return QString::fromLatin1(row->name);
    return QStringLiteral("N/A");
}

QString GetSendKeysToken(qint16 key_code) { return tableToken(key_code).toLower(); }

QString GetShiftText(qint16 shift_state)
{
    QString text;
    if (shift_state & SHIFT_FLAG_CTRL)
        text += QStringLiteral("Ctrl + ");
    if (shift_state & SHIFT_FLAG_ALT)
        text += QStringLiteral("Alt + ");
    if (shift_state & SHIFT_FLAG_SHIFT)
        text += QStringLiteral("Shift + ");
    return text;
}

QString GetShiftPrefix(qint16 shift_state)
{
    QString prefix;
    if (shift_state & SHIFT_FLAG_CTRL)
        prefix += QLatin1Char('^');
    if (shift_state & SHIFT_FLAG_ALT)
        prefix += QLatin1Char('%');
    if (shift_state & SHIFT_FLAG_SHIFT)
        prefix += QLatin1Char('+');
    return prefix;
}

Boolean clsSendKeyFunction::restore(const QString &save_string)
{
    // Piece 0 is the word "SendKeys"; it is not checked.
    const QStringList pieces = save_string.split(QLatin1Char(' '));
    if (pieces.size() < 2)
        return False;
    const std::optional<qint16> code = toInteger16(pieces[1]);
    if (!code)
        return False;
    key_code = *code;
    if (pieces.size() < 3)
        return False;
    const std::optional<qint16> state = toInteger16(pieces[2]);
    if (!state)
        return False;
    shift_state = *state;
    return True;
}

QString clsSendKeyFunction::getSaveString() const
{
    return QStringLiteral("SendKeys %1 %2").arg(key_code).arg(shift_state);
}

QString clsSendKeyFunction::getName() const { return QStringLiteral("SendKeys") + getDisplayText(); }

QString clsSendKeyFunction::GetTitle() const { return QStringLiteral("Send Key Sequence"); }

void clsSendKeyFunction::sendKeystring() const
{
    // Handed on as built, even when empty: the sender decides what an empty
    // string does.
    platform::currentKeySender().sendKeys(BuildSendKeyString());
}

QVariant clsSendKeyFunction::getDescription() const
{
    return QString(QStringLiteral("Pressing this button will send the designated sequence of keystrokes to the "
                                  "current active application\r\n\r\nThis function is set to ")
                   + getDisplayText() + QStringLiteral("\r\n\r\n") + display_comment);
}

QString clsSendKeyFunction::getAudioFile() const { return QStringLiteral("Blank.wav"); }

QString clsSendKeyFunction::getDisplayText() const { return GetShiftText(shift_state) + GetKeyName(key_code); }

QString clsSendKeyFunction::BuildSendKeyString() const
{
    return GetShiftPrefix(shift_state) + GetSendKeysToken(key_code);
}
