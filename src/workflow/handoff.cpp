// The hand-off's steps. The order of the small writes around each rename
// is what makes a crash harmless, so each step says why its order is what
// it is. Journals lie beside the file a step starts from (the draft, the
// claim); temporary files, reservations and journals are hidden names that
// carry their station, so that a station's next start finds its own.
#include "workflow/handoff.h"

#include "dictation/fieldnames.h"
#include "dictation/mkfdriver.h"
#include "images/imagexdriver.h"
#include "mkfformat/mkfformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace workflow {

namespace {

const QString kClaimTag = QStringLiteral(".claimed~");
const QString kTempPrefix = QStringLiteral(".dictkit~");
const QString kReserveSuffix = QStringLiteral(".reserve");
const QString kLockSuffix = QStringLiteral(".lock");
const QString kSendJournal = QStringLiteral(".sending");
const QString kReturnJournal = QStringLiteral(".returning");

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
QByteArray enc(const QString &path) { return QFile::encodeName(path); }

// A part of a hidden name: nothing a share's file names cannot hold, and no "~".
QString namePart(const QString &text)
{
    QString part;
    for (const QChar c : text)
        part += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'.' || c == u'-' || c == u'_' ? c : QChar(u'_');
    return part.isEmpty() ? QStringLiteral("_") : part;
}

QString safeBaseName(QString name)
{
    static const QRegularExpression unsafe(QStringLiteral("[/\\\\:*?\"<>|~\\x00-\\x1f]"));
    name.replace(unsafe, QStringLiteral("_"));
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("dictation") : name;
}

bool syncFolder(const QString &folder)
{
    const int fd = ::open(enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOSYS;
    ::close(fd);
    return ok;
}

mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
    }
    return 022;
}

// The access a new file in folder gets: what the umask leaves, and the
// group's write where the folder gives its group write (an office's share,
// where typists of one group complete what authors placed).
mode_t modeFor(const QString &folder)
{
    mode_t mode = 0666 & ~currentUmask();
    struct stat st {};
    if (::stat(enc(folder).constData(), &st) == 0 && (st.st_mode & S_IWGRP))
        mode |= S_IRGRP | S_IWGRP;
    return mode;
}

// Creates path exclusively with the folder's access; -1 with errno.
int createExclusive(const QString &path, mode_t mode)
{
    const int fd = ::open(enc(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0)
        ::fchmod(fd, mode); // FUSE shares may refuse; the create's mode stands then
    return fd;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

using Record = QMap<QString, QString>;

QByteArray recordText(const Record &record)
{
    QByteArray text;
    for (auto it = record.begin(); it != record.end(); ++it)
        text += it.key().toUtf8() + '=' + QString(it.value()).replace(u'\n', u' ').toUtf8() + '\n';
    return text;
}

Record readRecord(const QString &path)
{
    Record record;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return record;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            record.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return record;
}

// Writes a small file that must be whole when seen: exclusive when asked,
// synced with its folder.
bool writeRecord(const QString &path, const Record &record, bool exclusive, mode_t mode)
{
    const int fd = exclusive ? createExclusive(path, mode)
                             : ::open(enc(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, recordText(record)) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(enc(path).constData());
        return false;
    }
    syncFolder(QFileInfo(path).absolutePath());
    return true;
}

Record stationRecord(const Station &s)
{
    return { { QStringLiteral("host"), s.host },
             { QStringLiteral("user"), s.user },
             { QStringLiteral("pid"), QString::number(s.pid) },
             { QStringLiteral("since"), QString::number(s.since.toSecsSinceEpoch()) } };
}

Station stationFrom(const Record &r)
{
    Station s;
    s.host = r.value(QStringLiteral("host"));
    s.user = r.value(QStringLiteral("user"));
    s.pid = r.value(QStringLiteral("pid")).toLongLong();
    s.since = QDateTime::fromSecsSinceEpoch(r.value(QStringLiteral("since")).toLongLong());
    return s;
}


// A temporary name of this station in folder, created exclusively and
// empty (what a compact copy is written into). kind tells what for.
QString makeTemporary(const QString &folder, const QString &kind, mode_t mode, QString *error)
{
    const Station me = Station::current();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = QDir(folder).filePath(QStringLiteral("%1%2~%3~%4~%5~%6.tmp")
                                                       .arg(kTempPrefix, kind, namePart(me.host), namePart(me.user))
                                                       .arg(me.pid)
                                                       .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        const int fd = createExclusive(path, mode);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            *error = QStringLiteral("cannot write into %1: %2").arg(folder, errnoText(errno));
            return QString();
        }
    }
    *error = QStringLiteral("cannot write into %1: no free temporary name").arg(folder);
    return QString();
}

// Streams the file at from into target, a file made in a share, and syncs
// it: a share's client (SMB through FUSE) may fail SQLite's own writing and
// locking on it now and then, never plain writes.
bool streamInto(const QString &from, const QString &target)
{
    const int in = ::open(enc(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(enc(target).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; done < got && ok;) {
            const ssize_t put = ::write(out, buffer.data() + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            ok = put > 0;
            done += put > 0 ? put : 0;
        }
        if (!ok)
            break;
    }
    ok = ok && ::fsync(out) == 0;
    ok = (::close(out) == 0) && ok;
    ::close(in);
    return ok;
}

// Writes key's compact copy into target, a file made in a share: SQLite
// writes it in a private scratch file on this machine, and the bytes are
// streamed in.
MkfStatus writeCompactInto(std::int32_t key, const QString &target)
{
    QString error;
    const QString scratch = makeTemporary(QDir::tempPath(), QStringLiteral("copy"), 0600, &error);
    if (scratch.isEmpty())
        return MKF_IO_ERROR;
    const auto removeScratch = qScopeGuard([&] { ::unlink(enc(scratch).constData()); });
    if (const MkfStatus status = WriteCompactCopy(key, enc(scratch).constData()); status != MKF_OK)
        return status;
    return streamInto(scratch, target) ? MKF_OK : MKF_IO_ERROR;
}

// The station a temporary name carries; host empty when it is none.
Station temporaryStation(QString fileName, const QString &path)
{
    Station s;
    if (fileName.endsWith(QStringLiteral("-journal"))) // a save of a scratch copy, cut short
        fileName.chop(8);
    if (!fileName.startsWith(kTempPrefix) || !fileName.endsWith(QStringLiteral(".tmp")))
        return s;
    const QStringList parts = fileName.mid(kTempPrefix.size()).split(u'~');
    if (parts.size() != 5)
        return s;
    s.host = parts[1];
    s.user = parts[2];
    s.pid = parts[3].toLongLong();
    s.since = QFileInfo(path).lastModified();
    return s;
}

// The hidden files a step keeps beside name in its folder.
QString sidePath(const QString &folder, const QString &name, const QString &suffix)
{
    return QDir(folder).filePath(QStringLiteral(".") + name + suffix);
}

// A reservation, journal or lock is created exclusively and then written:
// one seen between the two is empty. It is its station's all the same,
// until it has stayed without its record longer than any write takes; only
// then was it left by a station that died in between.
constexpr qint64 kRecordWriteMs = 2000;

qint64 ageMs(const QString &path) { return QFileInfo(path).lastModified().msecsTo(QDateTime::currentDateTime()); }

bool leftUnwritten(const QString &path, const Record &seen)
{
    return seen.value(QStringLiteral("host")).isEmpty() && ageMs(path) >= kRecordWriteMs;
}

// Whether the record seen at path holds nothing any more: its station is
// gone (or, on another machine, silent for staleAfterSeconds), or it was
// never written.
bool heldByNoOne(const QString &path, const Record &seen, qint64 staleAfterSeconds)
{
    if (seen.value(QStringLiteral("host")).isEmpty())
        return leftUnwritten(path, seen);
    return stationFrom(seen).isStale(staleAfterSeconds);
}

// Takes name in folder for this station: its reservation, made exclusively,
// keeps every other station of the hand-off off the name until released, so
// that the plain rename which then places a file there cannot replace one
// another station placed meanwhile. A reservation of a gone station is
// taken over.
bool reserve(const QString &folder, const QString &name, mode_t mode)
{
    const QString path = sidePath(folder, name, kReserveSuffix);
    const Record me = stationRecord(Station::current());
    if (writeRecord(path, me, true, mode))
        return true;
    if (errno != EEXIST)
        return false;
    const Record seen = readRecord(path);
    if (!heldByNoOne(path, seen, kStaleTemporarySeconds))
        return false;
    // Moved aside by a rename, which only one station wins, so that two
    // stations that both find it stale do not both remove it and each take
    // the name. What was moved aside must be the reservation judged: one
    // that another station wrote after taking it over in between is put
    // back, and the name left to it.
    const QString aside = QStringLiteral("%1%2~%3.tmp").arg(kTempPrefix, QStringLiteral("stale")).arg(::getpid());
    const QString asidePath = QDir(folder).filePath(aside);
    if (::rename(enc(path).constData(), enc(asidePath).constData()) != 0)
        return false;
    if (readRecord(asidePath) != seen) {
        if (::link(enc(asidePath).constData(), enc(path).constData()) != 0)
            ::rename(enc(asidePath).constData(), enc(path).constData());
        ::unlink(enc(asidePath).constData());
        return false;
    }
    ::unlink(enc(asidePath).constData());
    if (!writeRecord(path, me, true, mode))
        return false;
    // The gone station may have made the name's empty file already.
    const QString placeholder = QDir(folder).filePath(name);
    struct stat st {};
    if (::lstat(enc(placeholder).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(enc(placeholder).constData());
    return true;
}

// Gives name up: the empty file that held it (never a dictation, which is
// never empty), then the reservation.
// Removes path. A share's client may still hold a file it has just closed
// for a moment (smbnetfs keeps handles open a little), and the server then
// refuses to remove it: tried again for up to two seconds.
bool removeFile(const QString &path)
{
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (::unlink(enc(path).constData()) == 0 || errno == ENOENT)
            return true;
        ::usleep(50000);
    }
    return false;
}

void unreserve(const QString &folder, const QString &name)
{
    const QString placeholder = QDir(folder).filePath(name);
    struct stat st {};
    if (::lstat(enc(placeholder).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        removeFile(placeholder);
    removeFile(sidePath(folder, name, kReserveSuffix));
}

// Reserves the first free name of base + suffix in folder: "base.mkf",
// "base (2).mkf", ... and holds it by an empty file made exclusively, over
// which the file is then renamed: whether the name is free is the file
// server's answer to that create, not a look at a name a share's client may
// have cached. Empty with error set when none.
QString reserveFreeName(const QString &folder, const QString &base, const QString &suffix, QString *error)
{
    const mode_t mode = modeFor(folder);
    for (int n = 1; n < 10000; ++n) {
        const QString name = n == 1 ? base + suffix : QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
        if (!reserve(folder, name, mode))
            continue;
        const int fd = createExclusive(QDir(folder).filePath(name), mode);
        if (fd < 0) {
            ::unlink(enc(sidePath(folder, name, kReserveSuffix)).constData());
            continue;
        }
        ::close(fd);
        return name;
    }
    *error = QStringLiteral("no free name for %1 in %2").arg(base + suffix, folder);
    return QString();
}

bool isCompleted(MKFKey key) { return GetStatus(key) == StatusCompleted || GetPercentageComplete(key) >= 100; }

QString randomId()
{
    return QStringLiteral("%1%2")
        .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'))
        .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(enc(path).constData(), &st) == 0;
}

QString fieldOf(MKFKey key, const QString &name)
{
    std::vector<char> buffer(4096);
    const std::int32_t n = ReadMKFFieldLong(key, name.toUtf8().constData(), buffer.data(), std::int32_t(buffer.size()));
    if (n <= 0)
        return QString();
    return QString::fromUtf8(buffer.data(), qstrnlen(buffer.data(), buffer.size()));
}

void convertMarkerImages(std::int32_t key)
{
    const MarkerImageWork work(key);
    ImageXDriver &images = ImageXDriver::instance();
    if (!work.isValid() || !images.Initialise())
        return;
    images.CompactMarkerImages();
}

// Marks the draft key as sent as the journal (or the send) says, and saves.
bool markDraftSent(std::int32_t key, const Record &j)
{
    SetStatus(key, StatusSent);
    SetPriority(key, j.value(QStringLiteral("urgent")) == QLatin1String("1") ? PriorityUrgent : PriorityNormal);
    AddMKFField(key, kFieldAuthor.toUtf8().constData(), j.value(QStringLiteral("author")).toUtf8().constData());
    AddMKFField(key, kFieldSentAt.toUtf8().constData(), j.value(QStringLiteral("sentAt")).toUtf8().constData());
    AddMKFField(key, kFieldSentAs.toUtf8().constData(), j.value(QStringLiteral("target")).toUtf8().constData());
    AddMKFField(key, kFieldSendId.toUtf8().constData(), j.value(QStringLiteral("sendId")).toUtf8().constData());
    return SaveMKFFile(key) == MKF_OK;
}

// Whether folder is on this machine's own disk rather than a network
// share's client (SMB, NFS, anything through FUSE), where SQLite's writing
// and locking fail now and then.
bool onLocalDisk(const QString &folder)
{
    struct statfs fs {};
    if (::statfs(enc(folder).constData(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:     // NFS
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x517BUL:     // SMB
    case 0x65735546UL: // FUSE
    case 0x01021997UL: // 9P
    case 0x00C36400UL: // Ceph
    case 0x5346414FUL: // AFS
        return false;
    default:
        return true;
    }
}

// The copy a send places: the draft's final audio with its fields, markers
// and embedded files, marked sent, in outTemp. None of the takes it was
// made of is ever copied. SQLite writes it in outTemp itself on a local
// disk; for a share, in a scratch file beside the draft (the author's own
// disk), whose bytes are then streamed in. As WAV, exported into outTemp.
QString writeSendCopy(std::int32_t draftKey, const QString &draftFolder, const Record &j, bool asWav,
                      bool convertImages, const QString &outTemp)
{
    const bool direct = !asWav && onLocalDisk(QFileInfo(outTemp).absolutePath());
    QString error;
    const QString scratch = direct ? outTemp : makeTemporary(draftFolder, QStringLiteral("flat"), 0600, &error);
    if (scratch.isEmpty())
        return error;
    const auto removeScratch = qScopeGuard([&] {
        if (!direct)
            ::unlink(enc(scratch).constData());
    });
    auto fail = [&](const QString &why, MkfStatus status) {
        return status == MKF_OK ? why : QStringLiteral("%1: %2").arg(why, QString::fromUtf8(MkfStatusText(status)));
    };
    // The copy is made anew where the temporary name stood; it keeps the
    // access the outbox gives.
    struct stat placed {};
    if (direct && ::stat(enc(outTemp).constData(), &placed) != 0)
        return QStringLiteral("cannot write into %1: %2").arg(QFileInfo(outTemp).absolutePath(), errnoText(errno));
    MkfStatus status = WriteFinalCopy(draftKey, enc(scratch).constData());
    if (status == MKF_OK && direct && ::chmod(enc(outTemp).constData(), placed.st_mode & 07777) != 0)
        status = MKF_IO_ERROR;
    if (status != MKF_OK)
        return fail(QStringLiteral("the dictation could not be copied"), status);
    const MKFKey copy = OpenMKFFile(enc(scratch).constData());
    if (copy == 0)
        return fail(QStringLiteral("the dictation's copy could not be opened"), MkfLastOpenStatus());
    SetStatus(copy, StatusSent);
    SetPriority(copy, j.value(QStringLiteral("urgent")) == QLatin1String("1") ? PriorityUrgent : PriorityNormal);
    for (const auto &[field, key] : { std::pair { kFieldAuthor, QStringLiteral("author") },
                                      std::pair { kFieldSentAt, QStringLiteral("sentAt") },
                                      std::pair { kFieldSentAs, QStringLiteral("target") },
                                      std::pair { kFieldSendId, QStringLiteral("sendId") } })
        AddMKFField(copy, field.toUtf8().constData(), j.value(key).toUtf8().constData());
    status = SaveMKFFile(copy);
    if (status == MKF_OK && convertImages)
        convertMarkerImages(copy);
    // Whatever these changes left in free pages (the bitmaps converted)
    // stays behind; without any, nothing is rewritten.
    if (status == MKF_OK)
        status = SaveAndCompactMKFFile(copy);
    if (status == MKF_OK && asWav)
        status = ExportWav(copy, enc(outTemp).constData(), MKF_REPLACE_EXISTING);
    CloseMKFFile(copy);
    if (status == MKF_OK && !asWav && !direct && !streamInto(scratch, outTemp))
        status = MKF_IO_ERROR;
    if (status != MKF_OK)
        return fail(QStringLiteral("the copy could not be written into %1").arg(QFileInfo(outTemp).absolutePath()), status);
    return QString();
}

} // namespace

// ---------------------------------------------------------------- stations

Station Station::current()
{
    static const Station me = [] {
        Station s;
        s.host = QSysInfo::machineHostName();
        if (const passwd *pw = ::getpwuid(::getuid()))
            s.user = QString::fromLocal8Bit(pw->pw_name);
        else
            s.user = QString::number(::getuid());
        return s;
    }();
    Station s = me;
    s.pid = ::getpid(); // after a fork the child is a station of its own
    s.since = QDateTime::currentDateTime();
    return s;
}

QString Station::describe() const
{
    return QStringLiteral("%1 on %2 (process %3) since %4")
        .arg(user, host)
        .arg(pid)
        .arg(since.toString(QStringLiteral("yyyy-MM-dd hh:mm")));
}

bool Station::isThisMachine() const { return namePart(host) == namePart(QSysInfo::machineHostName()); }

bool Station::isAlive() const
{
    if (!isThisMachine())
        return true;
    if (pid <= 0)
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

bool Station::isStale(qint64 staleAfterSeconds) const
{
    if (isThisMachine())
        return !isAlive();
    return since.isValid() && since.secsTo(QDateTime::currentDateTime()) > staleAfterSeconds;
}

QString DescribeDictationState(std::int32_t status, std::int16_t priority, std::int32_t percentage)
{
    if (status == StatusCompleted || percentage >= 100)
        return QStringLiteral("complete");
    if (status == StatusSent)
        return priority == PriorityUrgent ? QStringLiteral("urgent") : QStringLiteral("sent");
    return QStringLiteral("draft");
}

QString CheckShareFolder(const QString &folder, const QString &what)
{
    if (folder.isEmpty())
        return QStringLiteral("no %1 is set").arg(what);
    const QFileInfo info(folder);
    if (!info.exists())
        return QStringLiteral("the %1 %2 does not exist; is the share mounted?").arg(what, folder);
    if (!info.isDir())
        return QStringLiteral("the %1 %2 is not a folder").arg(what, folder);
    if (::access(enc(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("cannot write into the %1 %2").arg(what, folder);
    return QString();
}

// ---------------------------------------------------------------- draft lock

Outcome DraftLock::acquire(const QString &draft, bool force)
{
    release();
    const QFileInfo info(draft);
    const QString folder = info.absolutePath();
    const QString path = sidePath(folder, info.fileName(), kLockSuffix);
    const Station me = Station::current();
    const mode_t mode = modeFor(folder);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (writeRecord(path, stationRecord(me), true, mode)) {
            m_path = path;
            m_owner = QString::number(me.pid);
            return { {}, draft, {} };
        }
        if (errno != EEXIST)
            return Outcome::failed(QStringLiteral("cannot lock %1: %2").arg(draft, errnoText(errno)));
        const Record seen = readRecord(path);
        const Station other = stationFrom(seen);
        if (!force && other.host.isEmpty() && !leftUnwritten(path, seen))
            return Outcome::failed(QStringLiteral("%1 is being opened in another recorder").arg(info.fileName()));
        if (!force && !other.host.isEmpty() && other.isAlive())
            return Outcome::failed(QStringLiteral("%1 is open in another recorder: %2").arg(info.fileName(), other.describe()));
        ::unlink(enc(path).constData());
    }
    return Outcome::failed(QStringLiteral("cannot lock %1").arg(draft));
}

void DraftLock::release()
{
    if (m_path.isEmpty())
        return;
    // Only our own: a lock taken over from us stays its new holder's.
    if (QString::number(stationFrom(readRecord(m_path)).pid) == m_owner)
        ::unlink(enc(m_path).constData());
    m_path.clear();
}

Station DraftLock::holder(const QString &draft)
{
    const QFileInfo info(draft);
    return stationFrom(readRecord(sidePath(info.absolutePath(), info.fileName(), kLockSuffix)));
}

// ---------------------------------------------------------------- send

Outcome Send(cMKFDriver &driver, const SendRequest &request)
{
    const std::int32_t key = driver.GetPrivateKey();
    const QString source = driver.GetFilename();
    if (key == 0 || source.isEmpty())
        return Outcome::failed(QStringLiteral("no file is open"));
    if (const QString problem = CheckShareFolder(request.outbox, QStringLiteral("outbox")); !problem.isEmpty())
        return Outcome::failed(problem);
    const QString outbox = QFileInfo(request.outbox).absoluteFilePath();
    const QString draftFolder = QFileInfo(source).absolutePath();
    const QString draftName = QFileInfo(source).fileName();
    const QString base = safeBaseName(QFileInfo(source).completeBaseName());
    const QString suffix = request.asWav ? QStringLiteral(".wav") : QStringLiteral(".mkf");
    const mode_t mode = modeFor(outbox);

    QString error;
    const QString outTemp = makeTemporary(outbox, QStringLiteral("send"), mode, &error);
    if (outTemp.isEmpty())
        return Outcome::failed(error);
    Record journal = { { QStringLiteral("temp"), outTemp },
                       { QStringLiteral("outbox"), outbox },
                       { QStringLiteral("sendId"), randomId() },
                       { QStringLiteral("sentAt"), QDateTime::currentDateTime().toString(Qt::ISODate) },
                       { QStringLiteral("author"), request.author },
                       { QStringLiteral("urgent"), request.urgent ? QStringLiteral("1") : QStringLiteral("0") } };
    journal.insert(stationRecord(Station::current()));

    // The name is reserved before the copy is made, so that the copy holds
    // the name it is placed under (the author's list finds it by that).
    const QString name = reserveFreeName(outbox, base, suffix, &error);
    if (name.isEmpty()) {
        ::unlink(enc(outTemp).constData());
        return Outcome::failed(error);
    }
    journal.insert(QStringLiteral("target"), QDir(outbox).filePath(name));
    auto abandon = [&](const QString &why) {
        ::unlink(enc(outTemp).constData());
        unreserve(outbox, name);
        return Outcome::failed(why);
    };
    if (const QString problem = writeSendCopy(key, draftFolder, journal, request.asWav, request.convertImages, outTemp);
        !problem.isEmpty())
        return abandon(problem);

    // From the journal on, a crash is finished by the next start: the
    // temporary copy still there means it was not placed, gone means it
    // was. So the journal goes before the copy whenever a send is given up.
    const QString journalPath = sidePath(draftFolder, draftName, kSendJournal);
    if (!writeRecord(journalPath, journal, false, 0600))
        return abandon(QStringLiteral("cannot write beside %1: %2").arg(source, errnoText(errno)));
    const QString target = journal.value(QStringLiteral("target"));
    if (::rename(enc(outTemp).constData(), enc(target).constData()) != 0) {
        const int why = errno;
        ::unlink(enc(journalPath).constData());
        return abandon(QStringLiteral("cannot place %1: %2").arg(target, errnoText(why)));
    }
    syncFolder(outbox);
    unreserve(outbox, name);

    Outcome outcome { {}, target, {} };
    if (!markDraftSent(key, journal)) {
        // The copy is out; the journal stays for the next start to mark it.
        outcome.note = QStringLiteral("sent, but %1 could not be marked sent yet").arg(draftName);
        return outcome;
    }
    ::unlink(enc(journalPath).constData());
    if (name != base + suffix)
        outcome.note = QStringLiteral("%1 was taken in the outbox; sent as %2").arg(base + suffix, name);
    return outcome;
}

QString DescribeFate(std::int32_t key, const QString &outbox, const QString &returnFolder)
{
    const std::int32_t status = GetStatus(key);
    if (status == StatusDraft && GetPercentageComplete(key) < 100)
        return QStringLiteral("draft");
    const QString sentAs = fieldOf(key, kFieldSentAs);
    const QString sendId = fieldOf(key, kFieldSendId);
    if (sentAs.isEmpty())
        return DescribeDictationState(status, GetPriority(key), GetPercentageComplete(key));
    const QString name = QFileInfo(sentAs).fileName();
    const QString box = outbox.isEmpty() ? QFileInfo(sentAs).absolutePath() : outbox;
    auto sameSend = [&](const QString &path, bool *completed) {
        const MKFKey other = FastOpenMKFFile(enc(path).constData());
        if (other == 0)
            return false;
        const bool same = fieldOf(other, kFieldSendId) == sendId;
        if (completed)
            *completed = GetStatus(other) == StatusCompleted || GetPercentageComplete(other) >= 100;
        CloseMKFFile(other);
        return same;
    };
    if (exists(QDir(box).filePath(name)) && sameSend(QDir(box).filePath(name), nullptr))
        return QStringLiteral("sent");
    const QDir dir(box);
    for (const QString &entry : dir.entryList({ name + kClaimTag + QStringLiteral("*") }, QDir::Files | QDir::Hidden)) {
        const ClaimName claim = ParseClaimName(entry);
        bool completed = false;
        if (claim.valid && sameSend(dir.filePath(entry), &completed))
            return QStringLiteral("%1 %2").arg(completed ? QStringLiteral("completed by") : QStringLiteral("claimed by"),
                                               claim.station.describe());
    }
    if (!returnFolder.isEmpty()) {
        const QDir back(returnFolder);
        const QString stem = QFileInfo(name).completeBaseName();
        for (const QString &entry : back.entryList({ stem + QStringLiteral("*.mkf") }, QDir::Files))
            if (sameSend(back.filePath(entry), nullptr))
                return QStringLiteral("returned (%1)").arg(entry);
    }
    return QStringLiteral("sent (not in the outbox any more)");
}

// ---------------------------------------------------------------- claims

ClaimName ParseClaimName(const QString &fileName)
{
    ClaimName claim;
    const qsizetype at = fileName.lastIndexOf(kClaimTag);
    if (at <= 0)
        return claim;
    const QStringList parts = fileName.mid(at + kClaimTag.size()).split(u'~');
    if (parts.size() != 4)
        return claim;
    bool pidOk = false;
    bool timeOk = false;
    claim.station.host = parts[0];
    claim.station.user = parts[1];
    claim.station.pid = parts[2].toLongLong(&pidOk);
    claim.station.since = QDateTime::fromSecsSinceEpoch(parts[3].toLongLong(&timeOk));
    claim.freeName = fileName.left(at);
    claim.valid = pidOk && timeOk && !claim.freeName.startsWith(u'.');
    return claim;
}

bool IsClaimName(const QString &fileName) { return ParseClaimName(fileName).valid; }

namespace {

QString claimNameFor(const QString &freeName, const Station &s)
{
    return QStringLiteral("%1%2%3~%4~%5~%6")
        .arg(freeName, kClaimTag, namePart(s.host), namePart(s.user))
        .arg(s.pid)
        .arg(s.since.toSecsSinceEpoch());
}

bool isMine(const Station &s)
{
    const Station me = Station::current();
    return s.pid == me.pid && s.host == namePart(me.host) && s.user == namePart(me.user);
}

// Claims from to a name of this station: the one rename of the claim.
Outcome renameToClaim(const QString &from, const QString &freeName)
{
    const QString folder = QFileInfo(from).absolutePath();
    const QString to = QDir(folder).filePath(claimNameFor(freeName, Station::current()));
    if (::rename(enc(from).constData(), enc(to).constData()) != 0) {
        if (errno == ENOENT)
            return Outcome::failed(QStringLiteral("%1 was taken by another station").arg(freeName));
        return Outcome::failed(QStringLiteral("cannot claim %1: %2").arg(freeName, errnoText(errno)));
    }
    syncFolder(folder);
    return { {}, to, {} };
}

// Opens and closes path: a save that a crash cut short is rolled back by
// its journal, which lies beside the file under its name, so this comes
// before any rename of the file. A journal the open left is none SQLite
// would roll back (the crash came before it was written whole): removed, so
// that it does not lie about under a name no file has any more.
void settle(const QString &path)
{
    const MKFKey key = OpenMKFFile(enc(path).constData());
    if (key == 0)
        return;
    CloseMKFFile(key);
    ::unlink(enc(path + QStringLiteral("-journal")).constData());
}

} // namespace

bool HoldsClaim(const QString &path)
{
    const ClaimName claim = ParseClaimName(QFileInfo(path).fileName());
    return claim.valid && isMine(claim.station) && exists(path);
}

QStringList ListFree(const QString &outbox)
{
    QStringList urgent;
    QStringList normal;
    const QDir dir(outbox);
    for (const QString &name : dir.entryList({ QStringLiteral("*.mkf") }, QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        if (QFileInfo(path).size() == 0) // a name being placed
            continue;
        const MKFKey key = FastOpenMKFFile(enc(path).constData());
        if (key == 0)
            continue;
        const bool isUrgent = GetPriority(key) == PriorityUrgent;
        const bool completed = isCompleted(key);
        CloseMKFFile(key);
        if (!completed)
            (isUrgent ? urgent : normal) << path;
    }
    return urgent + normal;
}

Outcome Claim(const QString &freePath)
{
    const QString name = QFileInfo(freePath).fileName();
    const QFileInfo info(freePath);
    if (IsClaimName(name) || name.startsWith(u'.') || (info.exists() && info.size() == 0))
        return Outcome::failed(QStringLiteral("%1 is no free file of the outbox").arg(name));
    return renameToClaim(freePath, name);
}

Outcome ClaimNext(const QString &outbox)
{
    if (const QString problem = CheckShareFolder(outbox, QStringLiteral("outbox")); !problem.isEmpty())
        return Outcome::failed(problem);
    for (const QString &path : ListFree(outbox)) {
        const Outcome claimed = Claim(path);
        if (claimed)
            return claimed;
    }
    return Outcome::failed(QStringLiteral("no free file in %1").arg(outbox));
}

Outcome TakeOver(const QString &claimPath)
{
    const ClaimName claim = ParseClaimName(QFileInfo(claimPath).fileName());
    if (!claim.valid)
        return Outcome::failed(QStringLiteral("%1 is no claimed file").arg(claimPath));
    Outcome taken = renameToClaim(claimPath, claim.freeName);
    if (taken)
        taken.note = QStringLiteral("took over %1 from %2").arg(claim.freeName, claim.station.describe());
    return taken;
}

Outcome Release(const QString &claimPath)
{
    const ClaimName claim = ParseClaimName(QFileInfo(claimPath).fileName());
    if (!claim.valid)
        return Outcome::failed(QStringLiteral("%1 is no claimed file").arg(claimPath));
    const QString folder = QFileInfo(claimPath).absolutePath();
    settle(claimPath);
    QString error;
    const QFileInfo free(claim.freeName);
    const QString name = reserveFreeName(folder, free.completeBaseName(), QStringLiteral(".") + free.suffix(), &error);
    if (name.isEmpty())
        return Outcome::failed(error);
    const QString target = QDir(folder).filePath(name);
    const bool moved = ::rename(enc(claimPath).constData(), enc(target).constData()) == 0;
    const int why = errno;
    unreserve(folder, name);
    if (!moved)
        return Outcome::failed(why == ENOENT ? QStringLiteral("%1 is no longer claimed there").arg(claim.freeName)
                                             : QStringLiteral("cannot put back %1: %2").arg(claim.freeName, errnoText(why)));
    syncFolder(folder);
    return { {}, target, name == claim.freeName ? QString() : QStringLiteral("put back as %1").arg(name) };
}

// ---------------------------------------------------------------- complete and send back

namespace {

QString indexText(qint64 index) { return QStringLiteral("%1").arg(index, 2, 10, QLatin1Char('0')); }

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

// Whether the open file may be changed by this station: a claim it holds,
// or no claim at all (a file outside the hand-off's names).
QString heldProblem(const QString &path)
{
    const ClaimName claim = ParseClaimName(QFileInfo(path).fileName());
    if (!claim.valid)
        return QString();
    if (!isMine(claim.station))
        return QStringLiteral("%1 is claimed by %2").arg(claim.freeName, claim.station.describe());
    if (!exists(path))
        return QStringLiteral("%1 is no longer held by this station (taken over or released)").arg(claim.freeName);
    return QString();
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

Outcome Complete(cMKFDriver &driver, const QString &typist, const QString &text, const QDateTime &now)
{
    const std::int32_t key = driver.GetPrivateKey();
    if (key == 0)
        return Outcome::failed(QStringLiteral("no file is open"));
    if (const QString problem = heldProblem(driver.GetFilename()); !problem.isEmpty())
        return Outcome::failed(problem);
    const qint64 count = historyCount(driver);
    if (count >= std::numeric_limits<qint16>::max())
        return Outcome::failed(QStringLiteral("its typist history is full"));
    const QString nn = indexText(count);
    const std::int32_t oldStatus = GetStatus(key);
    const std::int32_t oldPercentage = GetPercentageComplete(key);
    const QString oldCount = driver.MKF_GetFieldValue(kFieldNumHistory);
    const bool written = driver.MKF_AddField(kFieldHistoryDate + nn, now.toString(QStringLiteral("yyyy-MM-dd hh:mm")))
        && driver.MKF_AddField(kFieldHistoryName + nn, typist)
        && driver.MKF_AddField(kFieldHistoryText + nn, EncodeCharacterReferences(text))
        && driver.MKF_AddField(kFieldNumHistory, QString::number(count + 1));
    MkfStatus saved = MKF_OK;
    if (written) {
        driver.MKF_SetPercentageComplete(100);
        SetStatus(key, StatusCompleted);
        saved = SaveMKFFile(key);
        if (saved == MKF_OK)
            return { {}, driver.GetFilename(), {} };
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
    return Outcome::failed(written ? QStringLiteral("it could not be saved: %1").arg(QString::fromUtf8(MkfStatusText(saved)))
                                   : QStringLiteral("its fields could not be written"));
}

namespace {

// Places a copy of the open file key (at path source, free name freeName)
// into folder, then removes source: the send back's core, shared with
// recovery. The journal beside the source says, after a crash, whether the
// copy was placed (its temporary name gone) and so whether the source is
// only left to remove.
Outcome placeBack(MKFKey key, const QString &source, const QString &freeName, const QString &folder,
                  const std::function<void()> &closeSource)
{
    const QString back = QFileInfo(folder).absoluteFilePath();
    const mode_t mode = modeFor(back);
    QString error;
    const QString temp = makeTemporary(back, QStringLiteral("back"), mode, &error);
    if (temp.isEmpty())
        return Outcome::failed(error);
    const MkfStatus status = writeCompactInto(key, temp);
    if (status != MKF_OK) {
        ::unlink(enc(temp).constData());
        return Outcome::failed(QStringLiteral("cannot write into %1: %2").arg(back, QString::fromUtf8(MkfStatusText(status))));
    }
    const QFileInfo free(freeName);
    const QString name = reserveFreeName(back, safeBaseName(free.completeBaseName()), QStringLiteral(".mkf"), &error);
    if (name.isEmpty()) {
        ::unlink(enc(temp).constData());
        return Outcome::failed(error);
    }
    const QString target = QDir(back).filePath(name);
    const QFileInfo src(source);
    const QString journalPath = sidePath(src.absolutePath(), src.fileName(), kReturnJournal);
    Record journal = { { QStringLiteral("temp"), temp }, { QStringLiteral("target"), target } };
    journal.insert(stationRecord(Station::current()));
    auto abandon = [&](const QString &why) {
        ::unlink(enc(journalPath).constData());
        ::unlink(enc(temp).constData());
        unreserve(back, name);
        return Outcome::failed(why);
    };
    if (!writeRecord(journalPath, journal, false, modeFor(src.absolutePath())))
        return abandon(QStringLiteral("cannot write beside %1: %2").arg(source, errnoText(errno)));
    if (::rename(enc(temp).constData(), enc(target).constData()) != 0)
        return abandon(QStringLiteral("cannot place %1: %2").arg(target, errnoText(errno)));
    syncFolder(back);
    unreserve(back, name);
    closeSource();
    Outcome outcome { {}, target, {} };
    if (removeFile(source)) {
        syncFolder(src.absolutePath());
        ::unlink(enc(journalPath).constData());
    } else {
        // The journal stays: the next start removes it, and never sends it back again.
        outcome.note = QStringLiteral("sent back, but %1 could not be removed yet: %2").arg(source, errnoText(errno));
    }
    if (outcome.note.isEmpty() && name != free.completeBaseName() + QStringLiteral(".mkf"))
        outcome.note = QStringLiteral("%1 was taken in %2; sent back as %3").arg(freeName, back, name);
    return outcome;
}

} // namespace

Outcome SendBack(cMKFDriver &driver, const QString &folder)
{
    const QString source = driver.GetFilename();
    if (driver.GetPrivateKey() == 0 || source.isEmpty())
        return Outcome::failed(QStringLiteral("no file is open"));
    if (const QString problem = heldProblem(source); !problem.isEmpty())
        return Outcome::failed(problem);
    if (const QString problem = CheckShareFolder(folder, QStringLiteral("return folder")); !problem.isEmpty())
        return Outcome::failed(problem);
    if (!driver.MKF_SaveFile())
        return Outcome::failed(QStringLiteral("the file could not be saved"));
    if (QFileInfo(source).absolutePath() == QFileInfo(folder).absoluteFilePath()) {
        driver.MKF_CloseFile();
        return { {}, source, QStringLiteral("%1 is in %2 already").arg(QFileInfo(source).fileName(), folder) };
    }
    const ClaimName claim = ParseClaimName(QFileInfo(source).fileName());
    const QString freeName = claim.valid ? claim.freeName : QFileInfo(source).fileName();
    return placeBack(driver.GetPrivateKey(), source, freeName, folder, [&] { driver.MKF_CloseFile(); });
}

// ---------------------------------------------------------------- recovery

namespace {

bool ownAndGone(const Station &s)
{
    const Station me = Station::current();
    return s.host == namePart(me.host) && s.user == namePart(me.user) && s.isThisMachine() && !s.isAlive();
}

bool ownAndGoneRecord(const Record &r)
{
    Station s = stationFrom(r);
    s.host = namePart(s.host);
    s.user = namePart(s.user);
    return ownAndGone(s);
}

// A reservation or a journal is written whole within moments of being
// made, and before the step it guards: one still without its record a little
// later was left by a station that died between the two, and holds nothing.
bool unfinishedRecord(const QString &path)
{
    const qint64 age = ageMs(path);
    if (age < kRecordWriteMs)
        ::usleep(useconds_t((kRecordWriteMs - std::max<qint64>(age, 0)) * 1000));
    return exists(path) && leftUnwritten(path, readRecord(path));
}

// Reads a journal left by one of this machine's stations that is gone; false
// when there is none to act on. One cut short before its record was written
// guarded a rename that never happened: it is removed.
bool goneJournal(const QString &journalPath, Record &j, QStringList &done)
{
    j = readRecord(journalPath);
    if (stationFrom(j).host.isEmpty()) {
        if (unfinishedRecord(journalPath)) {
            ::unlink(enc(journalPath).constData());
            done << QStringLiteral("removed %1, left unfinished").arg(QFileInfo(journalPath).fileName());
        }
        return false;
    }
    return ownAndGoneRecord(j);
}

// A step whose temporary copy is still there was not placed: its journal,
// copy and reserved name go. True when that was so.
bool undoUnplaced(const QString &journalPath, const Record &j)
{
    const QString temp = j.value(QStringLiteral("temp"));
    if (temp.isEmpty() || !exists(temp))
        return false;
    const QString target = j.value(QStringLiteral("target"));
    ::unlink(enc(journalPath).constData());
    ::unlink(enc(temp).constData());
    unreserve(QFileInfo(target).absolutePath(), QFileInfo(target).fileName());
    return true;
}

// A send journal of a gone station beside draft: placed or not.
void recoverSend(const QString &journalPath, const QString &draft, QStringList &done)
{
    Record j;
    if (!goneJournal(journalPath, j, done))
        return;
    const QString target = j.value(QStringLiteral("target"));
    if (undoUnplaced(journalPath, j)) {
        done << QStringLiteral("%1 was not sent (the send was cut short); it stays a draft").arg(QFileInfo(draft).fileName());
        return;
    }
    const MKFKey key = OpenMKFFile(enc(draft).constData());
    if (key == 0)
        return;
    const bool marked = markDraftSent(key, j);
    CloseMKFFile(key);
    if (!marked)
        return;
    unreserve(QFileInfo(target).absolutePath(), QFileInfo(target).fileName());
    ::unlink(enc(journalPath).constData());
    done << QStringLiteral("%1 was sent as %2 (marked sent now)").arg(QFileInfo(draft).fileName(), target);
}

void recoverReturn(const QString &journalPath, const QString &claimPath, QStringList &done)
{
    Record j;
    if (!goneJournal(journalPath, j, done))
        return;
    const QString target = j.value(QStringLiteral("target"));
    if (undoUnplaced(journalPath, j))
        return; // the claim is dealt with as any other
    removeFile(claimPath);
    syncFolder(QFileInfo(claimPath).absolutePath());
    unreserve(QFileInfo(target).absolutePath(), QFileInfo(target).fileName());
    ::unlink(enc(journalPath).constData());
    done << QStringLiteral("%1 was sent back as %2").arg(ParseClaimName(QFileInfo(claimPath).fileName()).freeName, target);
}

// Temporary files and reservations of gone stations: this machine's at
// once, others' once stale.
void removeLeftovers(const QString &folder, QStringList &done)
{
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString path = dir.filePath(name);
        Station s;
        if (name.startsWith(kTempPrefix)) {
            s = temporaryStation(name, path);
        } else if (name.startsWith(u'.') && name.endsWith(kReserveSuffix)) {
            s = stationFrom(readRecord(path));
            if (s.host.isEmpty() && unfinishedRecord(path)) {
                ::unlink(enc(path).constData());
                done << QStringLiteral("removed %1, left unfinished").arg(name);
                continue;
            }
        } else {
            continue;
        }
        if (s.host.isEmpty() || !s.isStale(kStaleTemporarySeconds))
            continue;
        if (name.endsWith(kReserveSuffix))
            unreserve(folder, name.mid(1, name.size() - 1 - kReserveSuffix.size()));
        else
            ::unlink(enc(path).constData());
        done << QStringLiteral("removed %1 left by %2").arg(name, s.describe());
    }
}

} // namespace

QStringList Recover(const QString &dictationFolder, const QString &outbox, const QString &returnFolder)
{
    QStringList done;
    if (!dictationFolder.isEmpty() && QFileInfo(dictationFolder).isDir()) {
        const QDir dir(dictationFolder);
        for (const QString &name : dir.entryList({ QStringLiteral(".*") + kSendJournal }, QDir::Files | QDir::Hidden)) {
            const QString draft = dir.filePath(name.mid(1, name.size() - 1 - kSendJournal.size()));
            recoverSend(dir.filePath(name), draft, done);
        }
        for (const QString &name : dir.entryList({ QStringLiteral(".*") + kLockSuffix }, QDir::Files | QDir::Hidden)) {
            const Record r = readRecord(dir.filePath(name));
            if (ownAndGoneRecord(r))
                ::unlink(enc(dir.filePath(name)).constData());
        }
        removeLeftovers(dictationFolder, done);
    }
    const bool haveReturn = !returnFolder.isEmpty() && QFileInfo(returnFolder).isDir();
    const bool haveOutbox = !outbox.isEmpty() && QFileInfo(outbox).isDir();
    if (haveOutbox) {
        const QDir dir(outbox);
        for (const QString &name : dir.entryList({ QStringLiteral(".*") + kReturnJournal }, QDir::Files | QDir::Hidden))
            recoverReturn(dir.filePath(name), dir.filePath(name.mid(1, name.size() - 1 - kReturnJournal.size())), done);
        // The return folder's leftovers only now, since a journal tells by
        // its temporary file whether the copy was placed; and before the
        // claims, so that a name a gone station held there is free again.
        if (haveReturn)
            removeLeftovers(returnFolder, done);
        for (const QString &name : dir.entryList({ QStringLiteral("*") + kClaimTag + QStringLiteral("*") }, QDir::Files)) {
            const ClaimName claim = ParseClaimName(name);
            if (!claim.valid || !ownAndGone(claim.station))
                continue;
            // Opened where it lies first: that rolls back a save the crash
            // cut short, whose journal goes by the file's name. Then taken
            // as ours (one rename).
            settle(dir.filePath(name));
            const Outcome taken = TakeOver(dir.filePath(name));
            if (!taken)
                continue;
            const MKFKey key = OpenMKFFile(enc(taken.path).constData());
            const bool completed = key != 0 && isCompleted(key);
            if (completed && !returnFolder.isEmpty() && CheckShareFolder(returnFolder, QString()).isEmpty()) {
                const Outcome back = placeBack(key, taken.path, claim.freeName, returnFolder, [&] { CloseMKFFile(key); });
                if (back) {
                    done << QStringLiteral("%1 was completed; sent back as %2").arg(claim.freeName, back.path);
                    continue;
                }
            }
            CloseMKFFile(key);
            if (const Outcome released = Release(taken.path))
                done << QStringLiteral("%1 was put back in the outbox").arg(claim.freeName);
        }
        removeLeftovers(outbox, done);
    } else if (haveReturn) {
        removeLeftovers(returnFolder, done);
    }
    return done;
}

QList<ShareEntry> ListShare(const QString &outbox, const QString &returnFolder)
{
    QList<ShareEntry> entries;
    auto add = [&](const QString &folder, bool returned) {
        const QDir dir(folder);
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            const ClaimName claim = ParseClaimName(name);
            if ((!claim.valid && !name.endsWith(QStringLiteral(".mkf"))) || QFileInfo(dir.filePath(name)).size() == 0)
                continue;
            ShareEntry e;
            e.path = dir.filePath(name);
            e.name = claim.valid ? claim.freeName : name;
            const MKFKey key = FastOpenMKFFile(enc(e.path).constData());
            if (key == 0) {
                e.state = QStringLiteral("unreadable");
            } else {
                e.author = fieldOf(key, kFieldAuthor);
                if (returned)
                    e.state = QStringLiteral("returned");
                else if (claim.valid)
                    e.state = isCompleted(key) ? QStringLiteral("completed") : QStringLiteral("claimed");
                else
                    e.state = isCompleted(key) ? QStringLiteral("completed") : GetPriority(key) == PriorityUrgent
                            ? QStringLiteral("urgent")
                            : QStringLiteral("sent");
                CloseMKFFile(key);
            }
            if (claim.valid) {
                e.holder = claim.station;
                e.stale = claim.station.isStale(kStaleClaimSeconds);
            }
            entries << e;
        }
    };
    add(outbox, false);
    if (!returnFolder.isEmpty())
        add(returnFolder, true);
    return entries;
}

} // namespace workflow
