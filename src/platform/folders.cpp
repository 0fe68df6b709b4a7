// Well-known folders resolved from the XDG environment and /proc.
#include "platform/folders.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

namespace {

QString xdgFolder(const char *variable, const char *fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackUnderHome));
}

} // namespace

QString localAppDataFolder() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

QString configFolder() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

QString executablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QString executableFolder()
{
    const QString path = executablePath();
    return path.isEmpty() ? QDir::currentPath() : QFileInfo(path).absolutePath();
}

QString applicationName()
{
    const QString name = QFileInfo(executablePath()).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

} // namespace platform
