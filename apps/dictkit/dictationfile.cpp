// Opening dictation files for the commands, with the locked-file and
// completed-file questions. Taking control of a locked file writes this
// station's locking identifier into it with the command's changes; opening a
// copy works on "<name> (copy).mkf" (or "(copy 2)", ...) beside the original,
// which stays as it was, and makes the copy this station's in the same way.
#include "dictationfile.h"

#include "cli/command.h"
#include "cli/output.h"
#include "dictation/fieldnames.h"
#include "mkfformat/mkfformat.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sys/statvfs.h>
#include <unistd.h>

namespace {

QString copyName(const QString &path)
{
    const QFileInfo info(path);
    for (int n = 1;; ++n) {
        const QString suffix = n == 1 ? QStringLiteral(" (copy)") : QStringLiteral(" (copy %1)").arg(n);
        const QString candidate = info.path() + QLatin1Char('/') + info.completeBaseName() + suffix
            + (info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix());
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

QString whyNotOpened(const QString &path)
{
    const MkfStatus status = MkfLastOpenStatus();
    QString cause = status == MKF_NOT_OURS ? QStringLiteral("not a dictation file dictkit can read")
                                           : QString::fromUtf8(MkfStatusText(status));
    // What the library found wrong: a table not as dictkit defines it, an
    // object it does not make, a value of another type.
    const QString reason = ReadLibraryText([](char *b, qint32 s) { return MkfLastOpenReason(b, s); });
    if (!reason.isEmpty())
        cause += QStringLiteral(": %1").arg(reason);
    return QStringLiteral("cannot open %1: %2").arg(path, cause);
}

} // namespace

DictationFile::DictationFile(const QString &path, Purpose purpose, cli::Output &output) : m_path(path)
{
    if (QFileInfo(path).isDir())
        throw cli::CommandError(QStringLiteral("%1 is a folder, not a dictation file").arg(path));
    if (!QFileInfo(path).isFile())
        throw cli::CommandError(QStringLiteral("no such file: %1").arg(path));
    // Long work over a file's contents (the open's checks, exports, imports,
    // compaction) stops once Ctrl-C or SIGTERM is noted while a ChangeGuard
    // holds them off.
    SetInterruptCheck(&cli::ChangeGuard::interrupted);
    const bool opened = bool(purpose == Purpose::Show ? m_driver.MKF_OpenFileToRead(path) : m_driver.MKF_OpenFile(path));
    if (!opened)
        throw cli::CommandError(whyNotOpened(path));

    if (!m_driver.OurLockedFile()) {
        if (purpose != Purpose::Change) {
            output.note(QStringLiteral("note: %1 is in use by another station (LockingUID \"%2\").")
                            .arg(path, m_driver.MKF_GetFieldValue(kFieldLockingUid)));
        } else {
            switch (m_driver.AskToOpenLockedFile(path)) {
            case 0:
                m_driver.MKF_CloseFile();
                throw cli::CommandError(QStringLiteral("%1 is in use by another station; left as it was.").arg(path));
            case 1: {
                m_driver.MKF_CloseFile();
                const QString copy = copyName(path);
                if (!QFile::copy(path, copy))
                    throw cli::CommandError(QStringLiteral("cannot make the copy %1").arg(copy));
                if (!m_driver.MKF_OpenFile(copy)) {
                    QFile::remove(copy);
                    throw cli::CommandError(whyNotOpened(copy));
                }
                m_path = copy;
                output.note(QStringLiteral("working on a copy: %1").arg(copy));
                break;
            }
            default:
                break;
            }
            // The file taken over, or the copy, is this station's from now
            // on; the identifier is saved with the command's changes.
            m_driver.MKF_AddField(kFieldLockingUid, LockingIdentifier());
        }
    }
    if (purpose == Purpose::Change && m_driver.MKF_GetPercentageComplete() >= 100 && !m_driver.AskToOpenCompletedFile()) {
        m_driver.MKF_CloseFile();
        // A copy made for this command is no use to anyone now.
        if (m_path != path)
            QFile::remove(m_path);
        throw cli::CommandError(QStringLiteral("%1 is completed; left as it was.").arg(path));
    }
    if (purpose == Purpose::Change)
        m_guard.emplace();
}

DictationFile::~DictationFile() { m_driver.MKF_CloseFile(); }

void DictationFile::save()
{
    cli::ChangeGuard::stopIfInterrupted();
    qint16 status = SaveMKFFile(key());
    if (status == MKF_BUSY) {
        // Another program may hold the file for a moment.
        QThread::msleep(1000);
        status = SaveMKFFile(key());
    }
    check(status, QStringLiteral("cannot save %1").arg(m_path));
}

void DictationFile::check(qint16 status, const QString &what) const
{
    if (status == MKF_INTERRUPTED)
        throw cli::Interrupted();
    if (status != MKF_OK)
        throw cli::CommandError(QStringLiteral("%1: %2; nothing was changed.").arg(what, WriteFailureCause(status, m_path)));
}

QString WriteFailureCause(qint16 status, const QString &path)
{
    const QFileInfo file(path);
    const QByteArray folder = QFile::encodeName(file.absolutePath());
    struct statvfs disk = {};
    const bool diskKnown = ::statvfs(folder.constData(), &disk) == 0;
    switch (status) {
    case MKF_DISK_FULL:
        return QStringLiteral("no space is left on the disk that holds %1").arg(path);
    case MKF_BUSY:
        return QStringLiteral("%1 is in use by another program; try again when it is done").arg(path);
    case MKF_DAMAGED:
        return QStringLiteral("%1 is damaged").arg(path);
    case MKF_READ_ONLY:
    case MKF_IO_ERROR:
    case MKF_CANNOT_OPEN:
        if (diskKnown && (disk.f_flag & ST_RDONLY))
            return QStringLiteral("%1 is on a read-only disk").arg(path);
        if (file.exists() && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
            return QStringLiteral("%1 is read-only").arg(path);
        if (::access(folder.constData(), W_OK) != 0)
            return QStringLiteral("the folder %1 is read-only (a change writes a journal beside the file)").arg(file.absolutePath());
        if (diskKnown && disk.f_bavail == 0)
            return QStringLiteral("no space is left on the disk that holds %1").arg(path);
        if (status == MKF_READ_ONLY)
            return QStringLiteral("%1 could only be opened for reading").arg(path);
        break;
    default:
        break;
    }
    return QString::fromUtf8(MkfStatusText(status));
}

void CreateDictationFile(const QString &path)
{
    if (QFileInfo::exists(path))
        throw cli::CommandError(QStringLiteral("%1 exists already; it was left as it was.").arg(path));
    const cli::ChangeGuard guard;
    cMKFDriver driver;
    if (!driver.MKF_CreateFile(path))
        throw cli::CommandError(QStringLiteral("cannot make %1: %2").arg(path, WriteFailureCause(MkfLastOpenStatus(), path)));
    if (cli::ChangeGuard::interrupted()) {
        driver.MKF_CloseFile();
        QFile::remove(path);
        throw cli::Interrupted();
    }
    const bool saved = bool(driver.MKF_SaveFile());
    driver.MKF_CloseFile();
    if (!saved)
        throw cli::CommandError(QStringLiteral("cannot write %1: %2").arg(path, WriteFailureCause(MKF_IO_ERROR, path)));
}
