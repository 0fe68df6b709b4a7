// Trash through GIO, whose g_file_trash follows the freedesktop.org trash
// specification for every volume, and exclusive temporary files.
#include "platform/files.h"

#include "platform/folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <unistd.h>

#undef signals
#include <gio/gio.h>

namespace platform {

TrashOutcome moveToTrash(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return TrashOutcome::Failed;
    // GIO falls back to odd places when the home trash's parent is missing;
    // make sure it exists so files from the home volume land where users look.
    QDir().mkpath(localAppDataFolder() + QStringLiteral("/Trash/files"));
    QDir().mkpath(localAppDataFolder() + QStringLiteral("/Trash/info"));

    GFile *file = g_file_new_for_path(QFile::encodeName(info.absoluteFilePath()).constData());
    GError *error = nullptr;
    const gboolean ok = g_file_trash(file, nullptr, &error);
    // GIO answers "not supported" where the volume has no trash: system
    // mounts such as a tmpfs, a volume whose trash folder cannot be made, a
    // trash that turns out to lie on another file system.
    const bool noTrash = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
    if (error)
        g_error_free(error);
    g_object_unref(file);
    if (ok)
        return QFileInfo::exists(path) ? TrashOutcome::Failed : TrashOutcome::Trashed;
    return noTrash ? TrashOutcome::NoTrash : TrashOutcome::Failed;
}

QString createTempFile(const QString &folder, const QString &prefix)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return {};
    // Start at a random number like the platform did and walk the 16-bit space.
    const quint32 start = QRandomGenerator::global()->bounded(0x10000u);
    for (quint32 i = 0; i < 0x10000u; ++i) {
        const quint32 unique = ((start + i) & 0xFFFFu);
        if (unique == 0)
            continue;
        const QString name = prefix + QString::number(unique, 16).toUpper().rightJustified(4, QLatin1Char('0'))
            + QStringLiteral(".tmp");
        const QString path = QDir(folder).absoluteFilePath(name);
        const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace platform
