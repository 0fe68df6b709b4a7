// Well-known folders resolved from the XDG environment and /proc.
#include "platform/folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <string>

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

// Asked for at every settings read: worked out again only when the variables
// it comes from have changed (a test or the demo may point them elsewhere).
// An empty variable counts as unset, here as in xdgFolder.
QString cachedXdgFolder(const char *variable, const char *fallbackUnderHome)
{
    struct Cached {
        QByteArray value, home;
        QString folder;
        bool valid = false;
    };
    thread_local std::map<std::string, Cached> cache;
    Cached &c = cache[variable];
    const QByteArray value = qgetenv(variable); // under Qt's lock on the environment
    const QByteArray home = qgetenv("HOME");
    if (!c.valid || c.value != value || c.home != home) {
        c.value = value;
        c.home = home;
        c.folder = xdgFolder(variable, fallbackUnderHome);
        c.valid = true;
    }
    return c.folder;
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

QString localAppDataFolder() { return cachedXdgFolder("XDG_DATA_HOME", ".local/share"); }

QString configFolder() { return cachedXdgFolder("XDG_CONFIG_HOME", ".config"); }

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

QString programDataFile(const QString &relative)
{
    const QDir program(executableFolder());
    for (const char *share : { "../share/dictkit/", "../../share/dictkit/" }) {
        const QString path = QDir::cleanPath(program.filePath(QString::fromLatin1(share) + relative));
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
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
