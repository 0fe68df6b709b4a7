// How a stored setting's text is read: its blanks, and the number it holds.
#pragma once

#include <QString>

#include <optional>

// The text without leading and trailing blanks: the blank character U+0020
// alone. Tabs, line breaks and no-break spaces are part of the text, as they
// are for the system's own Trim.
QString TrimSettingBlanks(const QString &text);

// A stored setting taken as a number, the way the system reads numbers out
// of text: optional blanks (U+0020) around, sign, digits, decimal point,
// exponent. Empty when the text is not a number.
std::optional<double> ParseSettingNumber(const QString &text);
