// Settings live in the per-user registry under
// "Software/VB and VBA Program Settings/<application name>/Defaults", the
// place the system's original platform kept per-program settings.
#include "host/settings.h"

#include "host/log.h"
#include "host/settingtext.h"
#include "platform/folders.h"
#include "platform/registry.h"

#include <cmath>

namespace {

// Empty until GetSettingsSection first fills it; nothing else in this file changes it.
QString &section()
{
    static QString s;
    return s;
}

// Turns a value into the text that is stored: a bool gives "-1" for true and "0" for false, a
// double or float keeps 15 significant digits (1.0/3 gives "0.333333333333333", 1e20 gives
// "1e+20"), and anything else takes QVariant's own text, so the int 1 gives "1".
QString numberText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("-1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', 15);
    default:
        return value.toString();
    }
}


} // namespace

QString GetSettingsAppName() { return platform::applicationName(); }

QString GetSettingsSection()
{
    if (section().isEmpty())
        section() = QStringLiteral("Defaults");
    return section();
}

QString GetSettingsKeyPath()
{
    return QStringLiteral("Software/VB and VBA Program Settings/") + GetSettingsAppName() + QLatin1Char('/')
        + GetSettingsSection();
}

// An absent value or an unreadable registry falls back to the default's text, and only Unavailable
// is also logged; an Integer32 is written out in decimal, and any other type is read as text.
QString GetSettingValue(const QString &key, const QVariant &default_value)
{
    const platform::RegistryRead read = platform::Registry::read(platform::RegistryRoot::CurrentUser,
                                                                 GetSettingsKeyPath(), key);
    if (read.status == platform::RegistryStatus::Unavailable)
        NoteRegistryProblem(platform::Registry::problem());
    QString value;
    if (read.status != platform::RegistryStatus::Ok)
        value = numberText(default_value);
    else if (read.value.type == platform::RegistryType::Integer32)
        value = QString::number(read.value.toInteger());
    else
        value = read.value.toText();
    return TrimSettingBlanks(value);
}

void SaveSettingValue(const QString &key, const QVariant &value)
{
    // The value is always written as a text value, numbers included.
    if (!platform::Registry::write(platform::RegistryRoot::CurrentUser, GetSettingsKeyPath(), key,
                                   platform::RegistryValue::text(numberText(value))))
        NoteRegistryProblem(platform::Registry::problem());
}

QString GetOptionKey(const QString &button_name, qint16 option_number)
{
    return TrimSettingBlanks(button_name) + QString::number(option_number);
}


// Traced: a stored "2.5" gives 2, "12" gives 9, "-3" gives 0, and no stored value gives the
// default text "1" and so 1.
qint16 GetSendUrgentTime(const QString &button_name)
{
    constexpr double kDefault = 1;
    const std::optional<double> stored = ParseSettingNumber(GetSettingValue(button_name + QStringLiteral("SendUrgentTime"), 1));
    // nearbyint rounds half to even in the default rounding mode: 2.5 -> 2, 3.5 -> 4.
    const double rounded = std::nearbyint(stored.value_or(kDefault));
    // Clamping before the cast keeps the conversion within qint16, even for a stored 1e20.
    return static_cast<qint16>(std::clamp(rounded, 0.0, 9.0));
}
