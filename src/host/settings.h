// The settings store: the user's choices for the hand control (assigned
// functions, options, urgent seconds, hidden tutorial options), text values
// under text keys in section "Defaults" of the application name. Nothing is
// cached: every read goes to the per-user registry, every write reaches it.
#pragma once

#include "host/settingtext.h"

#include <QString>
#include <QVariant>

#include <optional>

// The stored value of key, or the default (a number becomes its decimal text),
// with leading and trailing blanks removed. A blank is U+0020 only: tabs, line
// breaks and no-break spaces stay.
QString GetSettingValue(const QString &key, const QVariant &default_value);

// Stores value as text (numbers in decimal) under key. A refused write leaves
// the old value and is noted in the log.
void SaveSettingValue(const QString &key, const QVariant &value);

// The button name without leading and trailing blanks (U+0020 only),
// followed by the option number in decimal.
QString GetOptionKey(const QString &button_name, qint16 option_number);

// Seconds the button must be held to send as urgent: the setting button name
// + "SendUrgentTime" (default 1), rounded half to even, clamped to 0..9. A
// stored text that is not a number reads as the default.
qint16 GetSendUrgentTime(const QString &button_name);

// The executable's name without extension.
QString GetSettingsAppName();

// "Defaults".
QString GetSettingsSection();

// The registry key path that holds the settings of this program.
QString GetSettingsKeyPath();

// ParseSettingNumber, how a stored text reads as a number, is in
// settingtext.h, which the log shares.
