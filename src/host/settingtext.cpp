// How a stored setting reads as text and as a number: below both the
// settings store and the log, which read the detailed-log switch the same
// way.
#include "host/settingtext.h"

#include <cmath>

QString TrimSettingBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == QLatin1Char(' '))
        ++begin;
    while (end > begin && text[end - 1] == QLatin1Char(' '))
        --end;
    return text.sliced(begin, end - begin);
}

std::optional<double> ParseSettingNumber(const QString &text)
{
    const QString trimmed = TrimSettingBlanks(text);
    // toDouble would also skip other white space around the number.
    if (trimmed.isEmpty() || trimmed.front().isSpace() || trimmed.back().isSpace())
        return std::nullopt;
    bool ok = false;
    const double number = trimmed.toDouble(&ok); // C locale: "." is the decimal point
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}
