// The run-program function. The program is started with the user's own
// rights: a desktop has no per-start elevation, and programs started from a
// button must not run as root.
#include "functions/clsRunProgram.h"

#include "host/log.h"
#include "platform/shell.h"

Boolean clsRunProgram::restore(const QString &save_string)
{
    const QStringList pieces = save_string.split(QLatin1Char('?'));
    display_text = pieces[0];
    if (pieces.size() < 2)
        return False;
    program_path = pieces[1];
    return True;
}

QString clsRunProgram::getSaveString() const
{
    return QStringLiteral("RunProgram ") + display_text + QLatin1Char('?') + program_path;
}

QString clsRunProgram::getName() const { return QStringLiteral("RunProgram ") + display_text; }

QString clsRunProgram::GetTitle() const { return QStringLiteral("Run Program"); }

QVariant clsRunProgram::getDescription() const
{
    return QString(QStringLiteral("Pressing this button will run the designated application. \r\n\r\n"
                                  "This function will run ")
                   + program_path + QStringLiteral("\r\n\r\n") + display_comment);
}

QString clsRunProgram::getAudioFile() const { return QStringLiteral("Blank.wav"); }

QString clsRunProgram::getDisplayText() const { return display_text; }

void clsRunProgram::RunProgram() const
{
    // The user sees no error: a button whose program cannot start simply
    // does nothing. The detailed log keeps the reason for whoever looks.
    if (!platform::startProgram(program_path))
        WriteDetailedLog(QStringLiteral("RunProgram: could not start ") + program_path);
}
