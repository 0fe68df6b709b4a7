// The texts cMKFDriver composes from its file's fields for display: comments
// with the typist history, the requested time, and content protection.
#include "dictation/mkfdriver.h"

#include "dictation/fieldnames.h"
#include "host/settings.h"
#include "mkfformat/mkfformat.h"

#include <cmath>
#include <limits>
#include <optional>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kSeparator = QString(90, u'*');

QString twoDigits(qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QChar(u'0')); }

// The number a text begins with, as the system reads numbers out of text:
// blanks, a sign, digits with a decimal point, an exponent; nothing when the
// text does not begin with a number.
std::optional<double> leadingNumber(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    const qsizetype start = i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    qsizetype digits = 0;
    while (i < n && text[i].isDigit() && text[i].unicode() < 128)
        ++i, ++digits;
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && text[i].isDigit() && text[i].unicode() < 128)
            ++i, ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        if (j < n && (text[j] == u'+' || text[j] == u'-'))
            ++j;
        if (j < n && text[j].isDigit() && text[j].unicode() < 128) {
            while (j < n && text[j].isDigit() && text[j].unicode() < 128)
                ++j;
            i = j;
        }
    }
    bool ok = false;
    const double value = text.mid(start, i - start).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

} // namespace

QString DecodeCharacterReferences(const QString &text)
{
    const QStringList pieces = text.split(QStringLiteral("&#"));
    QString result = pieces.first();
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString &piece = pieces[i];
        const qsizetype semicolon = piece.indexOf(u';');
        if (semicolon < 0) {
            result += QStringLiteral("&#") + piece;
            continue;
        }
        // Any run of decimal digits, leading zeros and all; a number beyond
        // Unicode (however long) is no character.
        const QStringView number = QStringView(piece).left(semicolon);
        bool digitsOnly = !number.isEmpty();
        uint code = 0;
        for (const QChar c : number) {
            digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
            if (digitsOnly && code <= 0x10FFFF)
                code = code * 10 + uint(c.unicode() - u'0');
        }
        if (!digitsOnly)
            code = 0;
        // Each code below 0x10000 is one UTF-16 unit, so a surrogate pair
        // written as two references comes back as its one character; NUL and
        // codes beyond Unicode give nothing.
        if (code >= 1 && code <= 0xFFFF) {
            result += QChar(char16_t(code));
        } else if (code > 0xFFFF && code <= 0x10FFFF) {
            const char32_t c = code;
            result += QString::fromUcs4(&c, 1);
        }
        result += piece.mid(semicolon + 1);
    }
    return result;
}

QString cMKFDriver::GetComments()
{
    QString result;
    const QString comments = DecodeCharacterReferences(MKF_GetFieldValue(kFieldComments));
    if (!comments.isEmpty())
        result = QStringLiteral("Author Comments:") + kCrLf + comments + kCrLf + kSeparator + kCrLf;

    // A count beyond the 16-bit range cannot be a real count of entries;
    // it lists none rather than tens of thousands of empty ones.
    const std::optional<double> number = leadingNumber(MKF_GetFieldValue(kFieldNumHistory));
    qint64 count = 0;
    if (number && std::isfinite(*number) && *number <= std::numeric_limits<qint16>::max())
        count = qint64(std::floor(*number));

    QString history;
    for (qint64 index = count - 1; index >= 0; --index) {
        const QString nn = twoDigits(index);
        history += MKF_GetFieldValue(kFieldHistoryDate + nn) + kCrLf;
        history += MKF_GetFieldValue(kFieldHistoryName + nn) + kCrLf;
        history += DecodeCharacterReferences(MKF_GetFieldValue(kFieldHistoryText + nn)) + kCrLf;
        history += kSeparator + kCrLf;
    }
    if (!history.isEmpty())
        result += QStringLiteral("Typist History:") + kCrLf + history;
    return result;
}

QString cMKFDriver::GetAuthorTimeRequired()
{
    const QString value = MKF_GetFieldValue(kFieldTimeRequired);
    if (value.isEmpty())
        return QString();
    // A whole number of seconds; a fraction rounds half to even, as the
    // system's conversions do. Not a number, or negative: no time to show.
    const std::optional<double> number = ParseSettingNumber(value);
    if (!number || !std::isfinite(*number))
        return QString();
    const double seconds = std::nearbyint(*number);
    if (seconds < 0 || seconds > std::numeric_limits<qint32>::max())
        return QString();
    const qint64 whole = qint64(seconds);
    return twoDigits(whole / 60) + u':' + twoDigits(whole % 60);
}

QString cMKFDriver::GetProtectedContentPassword() { return MKF_GetPrivateFieldValue(kPrivateFieldContentPassword); }

Boolean cMKFDriver::GetContentProtected()
{
    // A password sealed under another station's library key, or damaged, has
    // no value to show, but the content it protects is protected all the same.
    return Boolean(!GetProtectedContentPassword().isEmpty()
                   || GetMKFPrivateFieldState(m_fileKey, kPrivateFieldContentPassword.toUtf8().constData())
                       == MKF_PRIVATE_SEALED);
}
