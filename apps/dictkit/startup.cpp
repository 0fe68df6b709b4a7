// What every run of dictkit does before its command.
#include "startup.h"

#include "cli/command.h"
#include "customstore.h"
#include "host/log.h"
#include "platform/folders.h"

#include <QCoreApplication>
#include <QDir>

void NameDictkitApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("dictkit"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DICTKIT_VERSION));
}

void SetUpDictkitHost(const cli::RunNeeds &needs)
{
    const QString logFolder = platform::localAppDataFolder() + QStringLiteral("/Murmelkast/MurmelkastManager");
    QDir().mkpath(logFolder);
    SetLogFolder(logFolder);
    if (needs.functions)
        LoadCustomFunctions();
}
