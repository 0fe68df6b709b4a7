// Trash through GIO, whose g_file_trash keeps to the freedesktop.org trash
// layout on every volume, and exclusive temporary files. GIO and the
// libraries it brings are loaded at the first file put in the trash, not
// when the program starts: most runs never trash anything.
#include "platform/files.h"

#include "platform/folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#undef signals
#include <gio/gio.h>

namespace platform {

namespace {

// The few GIO calls the trash makes, looked up once.
struct Gio {
    GFile *(*fileForPath)(const char *) = nullptr;
    gboolean (*trash)(GFile *, GCancellable *, GError **) = nullptr;
    GQuark (*ioErrorQuark)() = nullptr;
    void (*errorFree)(GError *) = nullptr;
    void (*unref)(gpointer) = nullptr;

    bool loaded() const { return fileForPath && trash && ioErrorQuark && errorFree && unref; }
};

const Gio &gio()
{
    static const Gio calls = [] {
        Gio g;
        void *lib = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return g;
        g.fileForPath = reinterpret_cast<decltype(g.fileForPath)>(::dlsym(lib, "g_file_new_for_path"));
        g.trash = reinterpret_cast<decltype(g.trash)>(::dlsym(lib, "g_file_trash"));
        g.ioErrorQuark = reinterpret_cast<decltype(g.ioErrorQuark)>(::dlsym(lib, "g_io_error_quark"));
        g.errorFree = reinterpret_cast<decltype(g.errorFree)>(::dlsym(lib, "g_error_free"));
        g.unref = reinterpret_cast<decltype(g.unref)>(::dlsym(lib, "g_object_unref"));
        return g;
    }();
    return calls;
}

} // namespace

TrashOutcome moveToTrash(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return TrashOutcome::Failed;
    // GIO falls back to odd places when the home trash's parent is missing;
    // make sure it exists so files from the home volume land where users look.
    QDir().mkpath(localAppDataFolder() + QStringLiteral("/Trash/files"));
    QDir().mkpath(localAppDataFolder() + QStringLiteral("/Trash/info"));

    const Gio &g = gio();
    if (!g.loaded())
        return TrashOutcome::Failed;
    GFile *file = g.fileForPath(QFile::encodeName(info.absoluteFilePath()).constData());
    GError *error = nullptr;
    const gboolean ok = g.trash(file, nullptr, &error);
    // GIO answers "not supported" where the volume has no trash: system
    // mounts such as a tmpfs, a volume whose trash folder cannot be made, a
    // trash that turns out to lie on another file system.
    const bool noTrash = error && error->domain == g.ioErrorQuark() && error->code == G_IO_ERROR_NOT_SUPPORTED;
    if (error)
        g.errorFree(error);
    g.unref(file);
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
