#include "recorder/opendictation.h"

#include "recorder/dictationfiles.h"
#include "recorder/recordersettings.h"

#include "mkfformat/mkfformat.h"
#include "workflow/recordersteps.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace recorder {

namespace {

bool isCompletedFile(const QString &path)
{
    const MKFKey key = FastOpenMKFFile(QFile::encodeName(path).constData());
    const bool completed = key != 0 && (GetStatus(key) == StatusCompleted || GetPercentageComplete(key) >= 100);
    CloseMKFFile(key);
    return completed;
}

} // namespace

OpenDictation::OpenDictation(Say say) : m_say(std::move(say)) {}

OpenDictation::~OpenDictation()
{
    // Whoever said things for the file may be gone already.
    m_say = [](const QString &) {};
    if (isOpen())
        close();
}

bool OpenDictation::create(const QString &path, const QString &author)
{
    if (!path.isEmpty())
        if (const QString problem = EnsureFolder(QFileInfo(path).absolutePath()); !problem.isEmpty()) {
            m_say(problem);
            return false;
        }
    if (path.isEmpty() || QFileInfo::exists(path)) {
        m_say(QStringLiteral("cannot make a new file: %1 exists already").arg(path));
        return false;
    }
    if (!m_file.MKF_CreateFile(path)) {
        m_say(QStringLiteral("cannot make the file %1: %2").arg(path, QString::fromUtf8(MkfStatusText(MkfLastOpenStatus()))));
        return false;
    }
    if (const workflow::Outcome locked = m_draftLock.acquire(path); !locked)
        m_say(locked.error);
    m_audio = std::make_unique<DictationAudio>(m_file.GetPrivateKey(), RecordingFormat());
    SetStatus(m_file.GetPrivateKey(), StatusDraft);
    m_file.MKF_AddField(kFieldAuthor, author);
    rememberIdentity();
    return true;
}

bool OpenDictation::open(const QString &path, bool lockDraft, QString *opened)
{
    const OpenOutcome outcome = OpenDictationFile(m_file, path, lockDraft ? &m_draftLock : nullptr);
    if (!outcome.opened) {
        m_say(outcome.message.isEmpty() ? QStringLiteral("%1 was not opened").arg(path) : outcome.message);
        return false;
    }
    if (!outcome.message.isEmpty())
        m_say(outcome.message);
    m_audio = std::make_unique<DictationAudio>(m_file.GetPrivateKey(), RecordingFormat());
    rememberIdentity();
    if (opened)
        *opened = outcome.path;
    return true;
}

void OpenDictation::rememberIdentity()
{
    struct stat info {};
    const bool found = ::stat(QFile::encodeName(m_file.GetFilename()).constData(), &info) == 0;
    m_fileDevice = found ? quint64(info.st_dev) : 0;
    m_fileInode = found ? quint64(info.st_ino) : 0;
    m_moved = false;
    m_unsaved = false;
    m_saveError.clear();
}

bool OpenDictation::stillInPlace()
{
    struct stat info {};
    if (::stat(QFile::encodeName(m_file.GetFilename()).constData(), &info) != 0)
        return false;
    if (m_fileInode == 0) { // not there yet when the file was opened
        m_fileDevice = quint64(info.st_dev);
        m_fileInode = quint64(info.st_ino);
    }
    return quint64(info.st_dev) == m_fileDevice && quint64(info.st_ino) == m_fileInode;
}

OpenDictation::Saved OpenDictation::save()
{
    Saved result;
    if (!m_audio)
        return result;
    std::int16_t status = MKF_OK;
    bool saved = m_audio->save(&result.error, &status);
    // A file removed or renamed under the recorder cannot be saved where
    // it was (SQLite refuses, or the saves go where nobody finds them); what
    // the recorder holds stays readable for the rescue copy at closing.
    if (m_moved) {
        result.error.clear(); // said when it was noticed
        return result;
    }
    if (!stillInPlace()) {
        m_moved = true;
        m_unsaved = true;
        saved = false;
        result.error = QStringLiteral("%1 was removed or renamed while it was open: close it to keep what it holds in a "
                                      "rescue copy beside where it was")
                           .arg(m_file.GetFilename());
    }
    if (saved) {
        m_saveError.clear();
        m_unsaved = false;
        result.saved = true;
        return result;
    }
    result.failed = true;
    if (!m_moved && status != MKF_BUSY) {
        // The format has taken back what was not saved (at most the moment
        // since the last save): the file goes on as it was last saved.
        result.lostTail = true;
        result.error += QStringLiteral("; the last moment of the recording, since the file was last saved, is lost");
    } else if (!m_moved) {
        m_unsaved = true;
        result.error += QStringLiteral("; it is tried again, and on closing what it holds is kept in a rescue copy beside it");
    }
    return result;
}

bool OpenDictation::firstFailure(const QString &error)
{
    const bool first = m_saveError.isEmpty();
    m_saveError = error;
    return first;
}

bool OpenDictation::reopenAsSaved()
{
    const QString path = m_file.GetFilename();
    m_audio.reset();
    m_file.MKF_CloseFile();
    if (!m_file.MKF_OpenFile(path)) {
        m_say(QStringLiteral("%1 cannot be opened again: %2").arg(path, QString::fromUtf8(MkfStatusText(MkfLastOpenStatus()))));
        return false;
    }
    m_audio = std::make_unique<DictationAudio>(m_file.GetPrivateKey(), RecordingFormat());
    // The failure that made this needed is still the one said last.
    const QString said = m_saveError;
    rememberIdentity();
    m_saveError = said;
    return true;
}

QString OpenDictation::writeRescueCopy()
{
    const QFileInfo info(m_file.GetFilename());
    QString copy;
    for (int n = 1; n < 1000
         && (copy.isEmpty() || QFileInfo::exists(copy + QStringLiteral(".mkf")) || QFileInfo::exists(copy + QStringLiteral(".wav")));
         ++n)
        copy = info.dir().filePath(info.completeBaseName()
                                   + (n == 1 ? QStringLiteral(" (rescued)") : QStringLiteral(" (rescued %1)").arg(n)));
    const qint32 key = m_file.GetPrivateKey();
    // A file that saves (removed or renamed) is copied whole, markers and
    // all; one that does not is still read as the recorder holds it, its
    // audio at least.
    if (m_moved && SaveMKFFile(key) == MKF_OK
        && WriteCompactCopy(key, QFile::encodeName(copy + QStringLiteral(".mkf")).constData()) == MKF_OK)
        return copy + QStringLiteral(".mkf");
    QFile::remove(copy + QStringLiteral(".mkf"));
    if (ExportWav(key, QFile::encodeName(copy + QStringLiteral(".wav")).constData(), MKF_KEEP_EXISTING) == MKF_OK)
        return copy + QStringLiteral(".wav");
    return QString();
}

bool OpenDictation::close()
{
    if (!m_audio)
        return false;
    const QString path = m_file.GetFilename();
    const QString name = workflow::DictationName(path);
    bool told = false;
    if (m_unsaved) {
        // Nothing recorded goes without the user being told where it is.
        const QString copy = writeRescueCopy();
        if (copy.endsWith(QLatin1String(".mkf")))
            m_say(QStringLiteral("%1 could not be saved where it was: everything it held is kept in %2").arg(name, copy));
        else if (!copy.isEmpty())
            m_say(QStringLiteral("%1 could not be saved where it was: its audio is kept in %2 (its markers and fields "
                                 "are not)")
                      .arg(name, copy));
        else
            m_say(QStringLiteral("%1 could not be saved, nor a rescue copy written beside it: what was not saved is lost")
                      .arg(name));
        told = true;
    }
    m_file.MKF_CloseFile();
    m_draftLock.release();
    // A claim not completed goes back to the outbox for any typist; a
    // completed one not sent back is sent back at the station's next start.
    if (workflow::HoldsClaim(path) && !isCompletedFile(path))
        if (const workflow::Outcome released = workflow::Release(path); !released)
            m_say(released.error);
    m_audio.reset();
    m_unsaved = false;
    m_moved = false;
    m_saveError.clear();
    return told;
}

void OpenDictation::forget()
{
    m_file.MKF_CloseFile();
    m_draftLock.release();
    m_audio.reset();
    m_unsaved = false;
    m_moved = false;
    m_saveError.clear();
}

} // namespace recorder
