// Files on disk are the contract with the typists' side: a sent file appears
// in the outbox whole or not at all, under a name nobody else is using, and
// the author's draft is only marked sent once the copy is in place.
#include "recorder/dictationfiles.h"

#include "dictation/fieldnames.h"
#include "dictation/mkfdriver.h"
#include "images/imagexdriver.h"
#include "mkfformat/mkfformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recorder {

namespace {

QString safeName(QString name)
{
    static const QRegularExpression unsafe(QStringLiteral("[/\\\\:*?\"<>|\\x00-\\x1f]"));
    name.replace(unsafe, QStringLiteral("_"));
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("dictation") : name;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

// Writes the open file into a new hidden file in folder, on disk when it
// returns. The copy leaves out the pages the file no longer uses (among them
// those of bitmaps just converted): who gets it gets what the dictation
// holds, not what it once held.
bool copyToHidden(std::int32_t key, const QString &folder, QString *hidden, QString *error)
{
    bool claimed = false;
    for (int attempt = 0; attempt < 100 && !claimed; ++attempt) {
        *hidden = QDir(folder).filePath(QStringLiteral(".sending-%1-%2.part").arg(::getpid()).arg(attempt));
        const int fd = ::open(QFile::encodeName(*hidden).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) {
            *error = QStringLiteral("cannot write into %1: %2").arg(folder, errnoText(errno));
            return false;
        }
        if (fd >= 0) {
            ::close(fd);
            claimed = true;
        }
    }
    if (!claimed) {
        *error = QStringLiteral("cannot write into %1: no free temporary name").arg(folder);
        return false;
    }
    const MkfStatus status = WriteCompactCopy(key, QFile::encodeName(*hidden).constData());
    if (status == MKF_OK)
        return true;
    QFile::remove(*hidden);
    *error = QStringLiteral("cannot write into %1: %2").arg(folder, QString::fromUtf8(MkfStatusText(status)));
    return false;
}

// Renames hidden to target unless target exists. 1 done, 0 target taken,
// -1 failed (error set).
int renameNoReplace(const QString &hidden, const QString &target, QString *error)
{
    const QByteArray from = QFile::encodeName(hidden);
    const QByteArray to = QFile::encodeName(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 1;
    if (errno == EEXIST)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        *error = QStringLiteral("cannot place %1: %2").arg(target, errnoText(errno));
        return -1;
    }
    // Filesystems without a no-replace rename (some network shares): a hard
    // link is refused just as atomically when the name is taken.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 1;
    }
    if (errno == EEXIST)
        return 0;
    *error = QStringLiteral("cannot place %1: %2").arg(target, errnoText(errno));
    return -1;
}

// Places hidden in its folder as name, or "name (2)" ... when taken.
bool placeInOutbox(const QString &hidden, const QString &folder, const QString &baseName, const QString &suffix,
                   QString *target, QString *error)
{
    for (int n = 1; n < 10000; ++n) {
        const QString name = n == 1 ? baseName + suffix : QStringLiteral("%1 (%2)%3").arg(baseName).arg(n).arg(suffix);
        *target = QDir(folder).filePath(name);
        const int placed = renameNoReplace(hidden, *target, error);
        if (placed == 1) {
            syncFolder(folder);
            return true;
        }
        if (placed < 0)
            break;
    }
    if (error->isEmpty())
        *error = QStringLiteral("no free name for %1 in %2").arg(baseName + suffix, folder);
    QFile::remove(hidden);
    return false;
}

void convertMarkerImages(std::int32_t key)
{
    const MarkerImageWork work(key);
    ImageXDriver &images = ImageXDriver::instance();
    if (!work.isValid() || !images.Initialise())
        return;
    images.CompactMarkerImages();
}

} // namespace

QString DescribeDictationState(std::int32_t status, std::int16_t priority, std::int32_t percentage)
{
    if (status == StatusCompleted || percentage >= 100)
        return QStringLiteral("complete");
    if (status == StatusSent)
        return priority == PriorityUrgent ? QStringLiteral("urgent") : QStringLiteral("sent");
    return QStringLiteral("draft");
}

QString NewDictationPath(const QString &folder, const QString &pattern, const QString &author, const QDateTime &now)
{
    QString base = pattern;
    base.replace(QStringLiteral("{author}"), author);
    base.replace(QStringLiteral("{date}"), now.toString(QStringLiteral("yyyyMMdd")));
    base.replace(QStringLiteral("{time}"), now.toString(QStringLiteral("hhmmss")));
    const bool numbered = base.contains(QStringLiteral("{n}"));
    for (int n = 1; n < 100000; ++n) {
        QString name = base;
        if (numbered)
            name.replace(QStringLiteral("{n}"), QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0')));
        else if (n > 1)
            name += QStringLiteral("-%1").arg(n);
        const QString path = QDir(folder).filePath(safeName(name) + QStringLiteral(".mkf"));
        if (!QFileInfo::exists(path))
            return path;
    }
    return QString();
}

QStringList ListDictations(const QString &folder)
{
    QStringList paths;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({ QStringLiteral("*.mkf") }, QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

QString EnsureFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir() || QDir().mkpath(folder))
        return QString();
    return QStringLiteral("cannot make the folder %1").arg(folder);
}

OpenOutcome OpenDictation(cMKFDriver &driver, const QString &path)
{
    OpenOutcome outcome;
    outcome.path = path;
    if (!QFileInfo(path).isFile()) {
        outcome.message = QStringLiteral("no dictation file %1").arg(path);
        return outcome;
    }
    if (!driver.MKF_OpenFile(path)) {
        const MkfStatus status = MkfLastOpenStatus();
        char reason[512] = {};
        MkfLastOpenReason(reason, sizeof reason);
        outcome.message = QStringLiteral("%1 cannot be opened: %2%3")
                              .arg(path,
                                   status == MKF_NOT_OURS ? QStringLiteral("not a dictation file dictkit can read")
                                                          : QString::fromUtf8(MkfStatusText(status)),
                                   *reason ? QStringLiteral(": ") + QString::fromUtf8(reason) : QString());
        return outcome;
    }
    if (!driver.OurLockedFile()) {
        switch (driver.AskToOpenLockedFile(path)) {
        case 1: {
            driver.MKF_CloseFile();
            const QFileInfo info(path);
            QString copy;
            for (int n = 1; n < 1000; ++n) {
                copy = info.dir().filePath(info.completeBaseName()
                                           + (n == 1 ? QStringLiteral(" (copy)") : QStringLiteral(" (copy %1)").arg(n))
                                           + QStringLiteral(".mkf"));
                if (!QFileInfo::exists(copy))
                    break;
            }
            if (!QFile::copy(path, copy) || !driver.MKF_OpenFile(copy)) {
                outcome.message = QStringLiteral("cannot make a copy of %1").arg(path);
                return outcome;
            }
            driver.MKF_AddField(kFieldLockingUid, LockingIdentifier());
            driver.MKF_SaveFile();
            outcome.path = copy;
            outcome.message = QStringLiteral("working on a copy: %1").arg(copy);
            break;
        }
        case 2:
            driver.MKF_AddField(kFieldLockingUid, LockingIdentifier());
            if (!driver.MKF_SaveFile()) {
                driver.MKF_CloseFile();
                outcome.message = QStringLiteral("cannot take control of %1: it could not be saved").arg(path);
                return outcome;
            }
            outcome.message = QStringLiteral("took control of %1").arg(path);
            break;
        default:
            driver.MKF_CloseFile();
            outcome.message = QStringLiteral("%1 is in use by another station; not opened").arg(path);
            return outcome;
        }
    }
    if (driver.MKF_GetPercentageComplete() >= 100 || driver.MKF_GetStatus() == StatusCompleted) {
        if (!driver.AskToOpenCompletedFile()) {
            driver.MKF_CloseFile();
            outcome.message = QStringLiteral("%1 is completed; not opened").arg(outcome.path);
            return outcome;
        }
        driver.MKF_SetPercentageComplete(0);
        SetStatus(driver.GetPrivateKey(), StatusDraft);
        driver.MKF_SaveFile();
    }
    outcome.opened = true;
    return outcome;
}

SendOutcome SendDictation(cMKFDriver &driver, const SendRequest &request)
{
    SendOutcome outcome;
    const std::int32_t key = driver.GetPrivateKey();
    const QString source = driver.GetFilename();
    if (key == 0 || source.isEmpty()) {
        outcome.message = QStringLiteral("no file is open");
        return outcome;
    }
    if (const QString problem = EnsureFolder(request.outbox); !problem.isEmpty()) {
        outcome.message = problem;
        return outcome;
    }
    if (!QFileInfo(request.outbox).isWritable()) {
        outcome.message = QStringLiteral("cannot write into the outbox %1").arg(request.outbox);
        return outcome;
    }

    const std::int32_t oldStatus = GetStatus(key);
    const std::int16_t oldPriority = GetPriority(key);
    SetStatus(key, StatusSent);
    SetPriority(key, request.urgent ? PriorityUrgent : PriorityNormal);
    driver.MKF_AddField(kFieldAuthor, request.author);
    driver.MKF_AddField(kFieldSentAt, QDateTime::currentDateTime().toString(Qt::ISODate));
    if (request.convertImages)
        convertMarkerImages(key);

    auto undo = [&](const QString &why) {
        SetStatus(key, oldStatus);
        SetPriority(key, oldPriority);
        driver.MKF_SaveFile();
        outcome.message = why;
        return outcome;
    };
    if (!driver.MKF_SaveFile())
        return undo(QStringLiteral("the file could not be saved before sending"));

    QString hidden;
    QString error;
    const QString baseName = safeName(QFileInfo(source).completeBaseName());
    if (request.asWav) {
        hidden = QDir(request.outbox).filePath(QStringLiteral(".sending-%1.wav.part").arg(::getpid()));
        const MkfStatus status = ExportWav(key, QFile::encodeName(hidden).constData());
        if (status != MKF_OK) {
            QFile::remove(hidden);
            return undo(QStringLiteral("the WAV file could not be written into %1: %2")
                            .arg(request.outbox, QString::fromUtf8(MkfStatusText(status))));
        }
    } else if (!copyToHidden(key, request.outbox, &hidden, &error)) {
        return undo(error);
    }
    const QString suffix = request.asWav ? QStringLiteral(".wav") : QStringLiteral(".mkf");
    if (!placeInOutbox(hidden, request.outbox, baseName, suffix, &outcome.target, &error))
        return undo(error);
    outcome.sent = true;
    if (QFileInfo(outcome.target).completeBaseName() != baseName)
        outcome.message = QStringLiteral("%1 was taken in the outbox; sent as %2")
                              .arg(baseName + suffix, QFileInfo(outcome.target).fileName());
    return outcome;
}

QStringList ListSentDictations(const QString &folder)
{
    QStringList urgent;
    QStringList normal;
    for (const QString &path : ListDictations(folder)) {
        const QByteArray encoded = QFile::encodeName(path);
        const MKFKey key = FastOpenMKFFile(encoded.constData());
        if (key == 0)
            continue;
        const bool waiting = GetStatus(key) == StatusSent && GetPercentageComplete(key) < 100;
        const bool isUrgent = GetPriority(key) == PriorityUrgent;
        CloseMKFFile(key);
        if (waiting)
            (isUrgent ? urgent : normal) << path;
    }
    return urgent + normal;
}

namespace {

QString indexText(qint64 index) { return QStringLiteral("%1").arg(index, 2, 10, QLatin1Char('0')); }

// The number of history entries as the comments display counts them: the
// whole number the field begins with; 0 when it begins with none.
qint64 historyCount(cMKFDriver &driver)
{
    static const QRegularExpression leading(QStringLiteral("^[ \\t]*\\+?(\\d+)"));
    const QRegularExpressionMatch match = leading.match(driver.MKF_GetFieldValue(kFieldNumHistory));
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const qint64 count = match.captured(1).toLongLong(&ok);
    return ok ? count : std::numeric_limits<qint16>::max() + qint64(1);
}

} // namespace

QList<HistoryEntry> TypistHistory(cMKFDriver &driver)
{
    QList<HistoryEntry> entries;
    const qint64 count = std::min<qint64>(historyCount(driver), std::numeric_limits<qint16>::max());
    for (qint64 i = 0; i < count; ++i) {
        const QString nn = indexText(i);
        entries.append({ driver.MKF_GetFieldValue(kFieldHistoryDate + nn), driver.MKF_GetFieldValue(kFieldHistoryName + nn),
                         DecodeCharacterReferences(driver.MKF_GetFieldValue(kFieldHistoryText + nn)) });
    }
    return entries;
}

QString EncodeCharacterReferences(const QString &text)
{
    QString encoded;
    encoded.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool plain = (u >= 0x20 && u < 0x7F && u != u'&') || u == u'\n' || u == u'\r' || u == u'\t';
        if (plain)
            encoded += c;
        else if (u != 0) // NUL is no character a reference can carry back
            encoded += QStringLiteral("&#%1;").arg(uint(u));
    }
    return encoded;
}

QString CompleteDictation(cMKFDriver &driver, const QString &typist, const QString &text, const QDateTime &now)
{
    const std::int32_t key = driver.GetPrivateKey();
    if (key == 0)
        return QStringLiteral("no file is open");
    const qint64 count = historyCount(driver);
    if (count >= std::numeric_limits<qint16>::max())
        return QStringLiteral("its typist history is full");
    const QString nn = indexText(count);
    const std::int32_t oldStatus = GetStatus(key);
    const std::int32_t oldPercentage = GetPercentageComplete(key);
    const QString oldCount = driver.MKF_GetFieldValue(kFieldNumHistory);
    const bool written = driver.MKF_AddField(kFieldHistoryDate + nn, now.toString(QStringLiteral("yyyy-MM-dd hh:mm")))
        && driver.MKF_AddField(kFieldHistoryName + nn, typist)
        && driver.MKF_AddField(kFieldHistoryText + nn, EncodeCharacterReferences(text))
        && driver.MKF_AddField(kFieldNumHistory, QString::number(count + 1));
    if (written) {
        driver.MKF_SetPercentageComplete(100);
        SetStatus(key, StatusCompleted);
        if (driver.MKF_SaveFile())
            return QString();
    }
    // Not saved: take back what was changed, so a later save does not keep half of it.
    driver.MKF_RemoveField(kFieldHistoryDate + nn);
    driver.MKF_RemoveField(kFieldHistoryName + nn);
    driver.MKF_RemoveField(kFieldHistoryText + nn);
    if (oldCount.isEmpty())
        driver.MKF_RemoveField(kFieldNumHistory);
    else
        driver.MKF_AddField(kFieldNumHistory, oldCount);
    driver.MKF_SetPercentageComplete(oldPercentage);
    SetStatus(key, oldStatus);
    return written ? QStringLiteral("it could not be saved") : QStringLiteral("its fields could not be written");
}

ReturnOutcome ReturnDictation(cMKFDriver &driver, const QString &folder)
{
    ReturnOutcome outcome;
    const QString source = driver.GetFilename();
    if (driver.GetPrivateKey() == 0 || source.isEmpty()) {
        outcome.message = QStringLiteral("no file is open");
        return outcome;
    }
    if (const QString problem = EnsureFolder(folder); !problem.isEmpty()) {
        outcome.message = problem;
        return outcome;
    }
    if (!driver.MKF_SaveFile()) {
        outcome.message = QStringLiteral("the file could not be saved");
        return outcome;
    }
    if (QFileInfo(source).canonicalPath() == QFileInfo(folder).canonicalFilePath()) {
        driver.MKF_CloseFile();
        outcome.returned = true;
        outcome.target = source;
        outcome.message = QStringLiteral("%1 is in %2 already").arg(QFileInfo(source).fileName(), folder);
        return outcome;
    }
    if (!QFileInfo(folder).isWritable()) {
        outcome.message = QStringLiteral("cannot write into %1").arg(folder);
        return outcome;
    }
    QString hidden;
    QString error;
    const QString baseName = safeName(QFileInfo(source).completeBaseName());
    if (!copyToHidden(driver.GetPrivateKey(), folder, &hidden, &error)
        || !placeInOutbox(hidden, folder, baseName, QStringLiteral(".mkf"), &outcome.target, &error)) {
        outcome.message = error;
        return outcome;
    }
    outcome.returned = true;
    driver.MKF_CloseFile();
    if (!QFile::remove(source))
        outcome.message = QStringLiteral("sent back, but %1 could not be removed").arg(source);
    else if (QFileInfo(outcome.target).completeBaseName() != baseName)
        outcome.message = QStringLiteral("%1 was taken in %2; sent back as %3")
                              .arg(baseName + QStringLiteral(".mkf"), folder, QFileInfo(outcome.target).fileName());
    syncFolder(QFileInfo(source).absolutePath());
    return outcome;
}

} // namespace recorder
