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
    return QStringLiteral("cannot open %1: %2").arg(path, QString::fromUtf8(MkfStatusText(status)));
}

} // namespace

DictationFile::DictationFile(const QString &path, Purpose purpose, cli::Output &output) : m_path(path)
{
    if (QFileInfo(path).isDir())
        throw cli::CommandError(QStringLiteral("%1 is a folder, not a dictation file").arg(path));
    if (!QFileInfo(path).isFile())
        throw cli::CommandError(QStringLiteral("no such file: %1").arg(path));
    if (!m_driver.MKF_OpenFile(path))
        throw cli::CommandError(whyNotOpened(path));

    if (!m_driver.OurLockedFile()) {
        if (purpose == Purpose::Read) {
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
}

DictationFile::~DictationFile() { m_driver.MKF_CloseFile(); }

void DictationFile::save()
{
    if (!m_driver.MKF_SaveFile())
        throw cli::CommandError(QStringLiteral("cannot save %1 (another program may be using it); nothing was changed.")
                                    .arg(m_path));
}

void CreateDictationFile(const QString &path)
{
    if (QFileInfo::exists(path))
        throw cli::CommandError(QStringLiteral("%1 exists already; it was left as it was.").arg(path));
    cMKFDriver driver;
    if (!driver.MKF_CreateFile(path))
        throw cli::CommandError(whyNotOpened(path));
    const bool saved = bool(driver.MKF_SaveFile());
    driver.MKF_CloseFile();
    if (!saved)
        throw cli::CommandError(QStringLiteral("cannot write %1").arg(path));
}
