// dictkit setting: shows and changes the recorder's settings (folders,
// audio, winding, playback, sending), checked as the recorder reads them.
#include "commands/commands.h"

#include "cli/output.h"
#include "recorder/recordersettings.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace cli;

namespace {

// Handles the setting command in three forms, chosen by the number of arguments: none lists every
// recorder setting, one prints a value, and two store a value. The list writes JSON rows or padded
// text lines. An unknown name is refused with a UsageError that names every key. A value that
// SetRecorderSetting rejects is refused with the problem text it returns.
int setting(Invocation &call)
{
    if (call.arguments().isEmpty()) {
        QJsonArray rows;
        for (const recorder::SettingInfo &s : recorder::RecorderSettings()) {
            // The two folders and the author name are read through their own getters, and every
            // other key through RecorderSetting, so the list shows what those getters return.
            const QString value = s.key == QLatin1String("DictationFolder") ? recorder::DictationFolder()
                : s.key == QLatin1String("OutboxFolder")                    ? recorder::OutboxFolder()
                : s.key == QLatin1String("AuthorName")                      ? recorder::AuthorName()
                                                                            : recorder::RecorderSetting(s.key);
            // Text rows left-align the key in an 18-character column (a field width of -18) and
            // show an empty value as "" so the columns still line up.
            if (call.json())
                rows.append(QJsonObject { { QStringLiteral("name"), s.key }, { QStringLiteral("value"), value },
                                          { QStringLiteral("help"), s.help } });
            else
                call.out().line(QStringLiteral("%1 %2  %3").arg(s.key, -18).arg(value.isEmpty() ? QStringLiteral("\"\"") : value, s.help));
        }
        if (call.json())
            call.out().writeJson(rows);
        return kExitOk;
    }
    const QString name = call.argument(0);
    if (!recorder::FindRecorderSetting(name)) {
        QStringList names;
        for (const recorder::SettingInfo &s : recorder::RecorderSettings())
            names << s.key;
        throw UsageError(QStringLiteral("no recorder setting \"%1\". Settings: %2.").arg(name, names.join(QStringLiteral(", "))));
    }
    // A single argument prints the value from RecorderSetting, even for the three keys the list
    // reads through getters.
    if (call.arguments().size() == 1) {
        call.out().line(recorder::RecorderSetting(name));
        return kExitOk;
    }
    // An empty string from SetRecorderSetting means the value was stored; any other text is the
    // reason it was refused.
    if (const QString problem = recorder::SetRecorderSetting(name, call.argument(1)); !problem.isEmpty())
        throw UsageError(problem);
    return kExitOk;
}

} // namespace

Command settingCommand()
{
    return { QStringLiteral("setting"), QStringLiteral("[NAME [VALUE]]"),
             QStringLiteral("Show or change the recorder's settings."),
             QStringLiteral("Without arguments lists every recorder setting with its value; with NAME prints its value; "
                            "with NAME and VALUE stores it (checked: numbers in range, absolute folders).\n"
                            "Example:\n  dictkit setting OutboxFolder /srv/dictation/outbox"),
             { jsonOption() }, 0, 2, setting };
}
