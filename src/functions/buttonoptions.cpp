// Reading a button's options. Everything that acts on an option calls this
// file, so a damaged value is read the same way by the driver, the recorder,
// the tutorial and the command line.
#include "functions/buttonoptions.h"

#include "host/log.h"
#include "host/settings.h"

#include <cmath>
#include <limits>

ButtonOptionState ReadButtonOption(const QString &button_name, qint16 option_number)
{
    const QString key = GetOptionKey(button_name, option_number);
    const QString stored = GetSettingValue(key, 0);
    const std::optional<double> number = ParseSettingNumber(stored);
    // nearbyint rounds half to even in the default rounding mode.
    const double rounded = number ? std::nearbyint(*number) : 0;
    if (!number || rounded < std::numeric_limits<qint16>::min() || rounded > std::numeric_limits<qint16>::max()) {
        WriteLog(QStringLiteral("Option %1 holds \"%2\", which is no option state; it counts as off").arg(key, stored));
        return ButtonOptionState::NotSet;
    }
    switch (qint16(rounded)) {
    case 0: return ButtonOptionState::Off;
    case 2: return ButtonOptionState::Greyed;
    default: return ButtonOptionState::On;
    }
}

bool IsButtonOptionOn(ButtonOptionState state)
{
    return state == ButtonOptionState::On || state == ButtonOptionState::Greyed;
}

ButtonOptions ReadButtonOptions(const QString &button_name)
{
    ButtonOptions options;
    options.Option1 = Boolean(IsButtonOptionOn(ReadButtonOption(button_name, 1)));
    options.Option2 = Boolean(IsButtonOptionOn(ReadButtonOption(button_name, 2)));
    options.UrgentTime = GetSendUrgentTime(button_name);
    return options;
}
