// What every run of dictkit does before its command.
#include "startup.h"

#include "cli/command.h"
#include "customstore.h"
#include "host/log.h"
#include "platform/folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

void NameDictkitApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("dictkit"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DICTKIT_VERSION));
}

void SetUpDictkitHost(const cli::RunNeeds &needs)
{
    const QString logFolder = platform::localAppDataFolder() + QStringLiteral("/Murmelkast/MurmelkastManager");
    // It is there at every run but the first: one stat, not the folder
    // machinery of QDir, which would be the first use of its code.
    struct stat st {};
    if (::stat(QFile::encodeName(logFolder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        QDir().mkpath(logFolder);
    SetLogFolder(logFolder);
    if (needs.functions)
        LoadCustomFunctions();
}
