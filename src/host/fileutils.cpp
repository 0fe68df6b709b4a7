// File utilities on QFileInfo and the platform's trash and temporary files.
#include "host/fileutils.h"

#include "host/log.h"
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

qint32 g_fallbackCounter = 0;

} // namespace

Boolean FileExists(const QString &path)
{
    if (path.isEmpty())
        return False;
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

Boolean IsSameFile(const QString &path_a, const QString &path_b)
{
    struct stat a {}, b {};
    if (path_a.isEmpty() || path_b.isEmpty())
        return False;
    if (::stat(QFile::encodeName(path_a).constData(), &a) != 0 || ::stat(QFile::encodeName(path_b).constData(), &b) != 0)
        return False;
    const auto sameTime = [](const timespec &x, const timespec &y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; };
    return QFileInfo(path_a).absoluteFilePath() == QFileInfo(path_b).absoluteFilePath()
        && a.st_mode == b.st_mode
        && sameTime(a.st_ctim, b.st_ctim)
        && sameTime(a.st_atim, b.st_atim)
        && sameTime(a.st_mtim, b.st_mtim);
}

Boolean DeleteFileToRecycleBin(const QString &path, Boolean)
{
    return platform::moveToTrash(path) == platform::TrashOutcome::Trashed;
}

Boolean MoveFileReplacing(const QString &source, const QString &destination)
{
    if (!FileExists(source))
        return False;
    if (FileExists(destination) && !IsSameFile(source, destination)) {
        switch (platform::moveToTrash(destination)) {
        case platform::TrashOutcome::Trashed:
            break;
        case platform::TrashOutcome::NoTrash:
            // No trash on this volume (a tmpfs, where TEMP often lies): the
            // replaced file is deleted, as the system does without a recycle bin.
            if (!QFile::remove(destination))
                return False;
            break;
        case platform::TrashOutcome::Failed:
            return False;
        }
    }
    // Like the original move, this refuses a taken destination: a destination
    // that is the same file as the source stays and the result is False.
    if (QFileInfo::exists(destination) || !QFile::rename(source, destination))
        return False;
    return FileExists(destination);
}

QString StripExtension(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : path.left(dot);
}

QString GetTempFolder()
{
    // An empty TEMP counts as unset: taken literally it would put temporary
    // files at the root of the file system.
    const QString temp = qEnvironmentVariable("TEMP");
    if (!temp.isEmpty())
        return temp;
    const QString tmpdir = qEnvironmentVariable("TMPDIR");
    return tmpdir.isEmpty() ? QStringLiteral("/tmp") : tmpdir;
}

QString GetTempFileNameWithExtension(const QString &extension) { return GetTempFileNameWithExtension(extension, QString()); }

QString GetTempFileNameWithExtension(const QString &extension, const QString &in_folder)
{
    const QString folder = in_folder.isEmpty() ? GetTempFolder() : in_folder;
    // A "~XXXX.tmp" is ours alone, but "~XXXX" + extension may belong to
    // another process (or an earlier run); moving onto it would trash that
    // file, so such a number is given back and another one taken.
    for (int attempt = 0; attempt < 32; ++attempt) {
        const QString temp = platform::createTempFile(folder, QStringLiteral("~"));
        if (temp.isEmpty())
            break;
        const QString newName = StripExtension(temp) + extension;
        if (newName != temp && QFileInfo::exists(newName)) {
            QFile::remove(temp);
            continue;
        }
        MoveFileReplacing(temp, newName);
        return newName;
    }
    WriteLog(QStringLiteral("Unable to generate temp file name from Windows. Create own one"));
    ++g_fallbackCounter;
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + QLatin1Char('~') + QString::number(g_fallbackCounter).rightJustified(4, QLatin1Char('0')) + extension;
}
