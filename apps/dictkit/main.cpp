// dictkit: until the subcommands exist, a smoke run of the host services:
// it sets the log folder as the recorder does, writes a log line and reads a
// setting, and prints what it did.
#include "host/log.h"
#include "host/settings.h"
#include "platform/folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString logFolder = platform::localAppDataFolder() + QStringLiteral("/Murmelkast/MurmelkastManager");
    QDir().mkpath(logFolder);
    SetLogFolder(logFolder);
    WriteLog(QStringLiteral("dictkit smoke run"));
    QTextStream out(stdout);
    out << "log file: " << GetLogFileName() << '\n'
        << "JogButtonUp is assigned: " << GetSettingValue(QStringLiteral("JogButtonUp"), QStringLiteral("Begining of File")) << '\n';
    return 0;
}
