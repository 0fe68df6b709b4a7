// Well-known folders resolved from the XDG environment and /proc.
#include "platform/folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace platform {

namespace {

QString xdgFolder(const char *variable, const char *fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackUnderHome));
}

// The executable's path as the kernel shows it at this moment. Once the file
// is removed, or replaced by a new build or an upgrade, the kernel adds
// " (deleted)" to it; that is no part of the program's name, unless the
// running file really is called so.
QString currentExecutablePath()
{
    const QString self = QStringLiteral("/proc/self/exe");
    QString path = QFileInfo(self).symLinkTarget();
    const QString deleted = QStringLiteral(" (deleted)");
    if (path.endsWith(deleted)) {
        struct stat running {}, named {};
        const bool same = ::stat(QFile::encodeName(self).constData(), &running) == 0
            && ::stat(QFile::encodeName(path).constData(), &named) == 0 && running.st_dev == named.st_dev
            && running.st_ino == named.st_ino;
        if (!same)
            path.chop(deleted.size());
    }
    return path;
}

} // namespace

QString localAppDataFolder() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

QString configFolder() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

QString executablePath()
{
    // Fixed at the first call, early in every run: the settings and the log
    // are named after the program, and must keep their names while the
    // executable is replaced, moved or removed under a program that runs on.
    static const QString path = currentExecutablePath();
    return path;
}

QString executableFolder()
{
    const QString path = executablePath();
    return path.isEmpty() ? QDir::currentPath() : QFileInfo(path).absolutePath();
}

QString applicationName()
{
    // Every settings read and log line names the program: worked out once.
    static const QString name = [] {
        const QString file = QFileInfo(executablePath()).fileName();
        const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
        return dot > 0 ? file.left(dot) : file;
    }();
    return name;
}

} // namespace platform
