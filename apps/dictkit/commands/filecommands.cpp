// dictkit file: looking into and editing dictation (MKF) files: values,
// fields, comments, embedded files, markers and their attachments, audio in
// and out as WAV, compaction of the file and of its marker images. Commands
// that change a file ask about locked and completed files on the terminal
// (--answer answers for scripts); a change is saved in one go or not at all.
#include "commands/commands.h"

#include "cli/output.h"
#include "dictation/fieldnames.h"
#include "dictationfile.h"
#include "images/imagexdriver.h"
#include "mkfformat/mkfformat.h"
#include "platform/messagebox.h"
#include "host/settings.h"
#include "dictation/markersource.h"
#include "workflow/handoff.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <functional>

using namespace cli;

namespace {

QByteArray utf8(const QString &text) { return text.toUtf8(); }

QString typeName(qint16 type)
{
    switch (type) {
    case MKF_MARKER_NONE: return QStringLiteral("none");
    case MKF_MARKER_TEXT: return QStringLiteral("text");
    case MKF_MARKER_FILE: return QStringLiteral("file");
    case MKF_MARKER_BITMAP: return QStringLiteral("bitmap");
    case MKF_MARKER_JPEG: return QStringLiteral("jpeg");
    case MKF_MARKER_PNG: return QStringLiteral("png");
    case recorder::kRichTextAttachment: return QStringLiteral("rich text");
    default: break;
    }
    return QStringLiteral("type %1").arg(type);
}

QString timeText(qint64 ms)
{
    return QStringLiteral("%1:%2.%3").arg(ms / 60000, 2, 10, QLatin1Char('0')).arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString sizeText(qint64 bytes)
{
    if (bytes < 10 * 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 10 * 1024 * 1024)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
}

// The recorder's return folder as set (absolute), where `file info` looks
// for a sent draft's returned copy; empty when not set.
QString returnFolderSetting()
{
    const QString folder = GetSettingValue(QStringLiteral("ReturnFolder"), QString());
    return QDir::isAbsolutePath(folder) ? folder : QString();
}

// --answer yes|no answers the locked-file and completed-file questions.
void applyAnswer(Invocation &call)
{
    if (!call.isSet(QStringLiteral("answer")))
        return;
    const QString answer = call.value(QStringLiteral("answer"));
    if (answer != QLatin1String("yes") && answer != QLatin1String("no"))
        throw UsageError(QStringLiteral("--answer is yes or no, not '%1'.").arg(answer));
    const platform::MessageAnswer a = answer == QLatin1String("yes") ? platform::MessageAnswer::Yes : platform::MessageAnswer::No;
    platform::setMessageAnswerer([a](const platform::MessageQuestion &) { return a; });
}

DictationFile openForChange(Invocation &call)
{
    applyAnswer(call);
    return DictationFile(call.argument(0), DictationFile::Purpose::Change, call.out());
}

bool isPrivate(Invocation &call) { return call.isSet(QStringLiteral("private")); }

// Why the file's recording does not hold together; empty while it does.
QString damageOf(const DictationFile &file)
{
    return ReadLibraryText([&](char *b, qint32 s) { return GetMKFDamage(file.key(), b, s); });
}

// A damaged recording ends the command with an error that names the
// dictation file and why, after what could be shown.
void stopIfDamaged(const DictationFile &file, const QString &damage)
{
    if (!damage.isEmpty())
        throw CommandError(QStringLiteral("%1 is damaged: %2").arg(file.path(), damage));
}

// ---- the commands

int create(Invocation &call)
{
    CreateDictationFile(call.argument(0));
    call.out().line(QStringLiteral("created %1").arg(call.argument(0)));
    return kExitOk;
}

int info(Invocation &call)
{
    DictationFile file(call.argument(0), DictationFile::Purpose::Show, call.out());
    cMKFDriver &d = file.driver();
    const qint32 k = file.key();
    const QFileInfo where(file.path());
    const QString path = where.absoluteFilePath();
    const qint64 fileSize = where.size();
    const qint32 status = d.MKF_GetStatus();
    const qint32 complete = d.MKF_GetPercentageComplete();
    const qint16 priority = GetPriority(k);
    const qint32 length = d.MKF_GetTranscriptionTime();
    const qint32 recordTime = d.MKF_GetRecordTime();
    const qint32 playerPosition = d.MKF_GetPlayerPosition();
    const qint32 recorderPosition = d.MKF_GetRecorderPosition();
    const qint32 sampleRate = d.MKF_GetSampleRate();
    const qint32 channels = d.MKF_GetNumChannels();
    const qint32 waveFormat = d.MKF_GetWaveFormat();
    const qint64 audioBytes = GetAudioSize(k);
    const qint16 fields = d.MKF_GetNumFields();
    const qint32 privateFields = d.MKF_GetNumPrivateFields();
    const qint16 files = d.MKF_GetNumFiles();
    const qint16 markers = d.MkfGetNumMarkers();
    const bool lockedByOther = !bool(d.OurLockedFile());
    const bool contentProtected = bool(d.GetContentProtected());
    const QString timeRequired = d.GetAuthorTimeRequired();
    const QString damage = damageOf(file);
    if (call.json()) {
        const workflow::ClaimName claim = workflow::ParseClaimName(where.fileName());
        const QString handOff = claim.valid ? QStringLiteral("claimed by ") + claim.station.describe()
            : status != workflow::StatusDraft ? workflow::DescribeFate(k, QString(), returnFolderSetting())
                                              : QStringLiteral("draft");
        // Made only when asked for: building it costs a short command's
        // start-up about as much as the reading.
        QJsonObject json {
            { QStringLiteral("file"), path },
            { QStringLiteral("fileSize"), fileSize },
            { QStringLiteral("fileNumber"), d.GetFileKey() },
            { QStringLiteral("status"), status },
            { QStringLiteral("percentageComplete"), complete },
            { QStringLiteral("priority"), priority },
            { QStringLiteral("transcriptionTime"), length },
            { QStringLiteral("recordTime"), recordTime },
            { QStringLiteral("playerTime"), d.MKF_GetPlayerTime() },
            { QStringLiteral("playerPosition"), playerPosition },
            { QStringLiteral("recorderPosition"), recorderPosition },
            { QStringLiteral("sampleRate"), sampleRate },
            { QStringLiteral("channels"), channels },
            { QStringLiteral("waveFormat"), waveFormat },
            { QStringLiteral("audioBytes"), audioBytes },
            { QStringLiteral("fields"), fields },
            { QStringLiteral("privateFields"), privateFields },
            { QStringLiteral("embeddedFiles"), files },
            { QStringLiteral("markers"), markers },
            { QStringLiteral("lockedByOther"), lockedByOther },
            { QStringLiteral("contentProtected"), contentProtected },
            { QStringLiteral("authorTimeRequired"), timeRequired },
            { QStringLiteral("handOff"), handOff },
        };
        if (!damage.isEmpty())
            json.insert(QStringLiteral("damage"), damage);
        call.out().writeJson(json);
        stopIfDamaged(file, damage);
        return kExitOk;
    }
    QStringList out; // written in one go
    out << QStringLiteral("file:               %1 (%2)").arg(path, sizeText(fileSize));
    out << QStringLiteral("status:             %1, %2% complete, priority %3").arg(status).arg(complete).arg(priority);
    out << QStringLiteral("audio:              %1 (%2 Hz, %3 channel%4, format %5, %6)")
                 .arg(timeText(length))
                 .arg(sampleRate)
                 .arg(channels)
                 .arg(channels == 1 ? QString() : QStringLiteral("s"))
                 .arg(waveFormat)
                 .arg(sizeText(audioBytes));
    out << QStringLiteral("record time:        %1").arg(timeText(recordTime));
    out << QStringLiteral("positions:          player %1, recorder %2").arg(timeText(playerPosition), timeText(recorderPosition));
    out << QStringLiteral("fields:             %1 (and %2 private)").arg(fields).arg(privateFields);
    out << QStringLiteral("embedded files:     %1").arg(files);
    out << QStringLiteral("markers:            %1").arg(markers);
    if (!timeRequired.isEmpty())
        out << QStringLiteral("time required:      %1").arg(timeRequired);
    out << QStringLiteral("content protected:  %1").arg(contentProtected ? QStringLiteral("yes") : QStringLiteral("no"));
    if (lockedByOther)
        out << QStringLiteral("locked by:          %1").arg(d.MKF_GetFieldValue(kFieldLockingUid));
    if (!damage.isEmpty())
        out << QStringLiteral("damaged:            %1").arg(damage);
    if (const workflow::ClaimName claim = workflow::ParseClaimName(where.fileName()); claim.valid)
        out << QStringLiteral("claimed by:         %1").arg(claim.station.describe());
    else if (status != workflow::StatusDraft)
        out << QStringLiteral("hand-off:           %1").arg(workflow::DescribeFate(k, QString(), returnFolderSetting()));
    call.out().write(out.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    stopIfDamaged(file, damage);
    return kExitOk;
}

int fields(Invocation &call)
{
    DictationFile file(call.argument(0), DictationFile::Purpose::Show, call.out());
    cMKFDriver &d = file.driver();
    const bool priv = isPrivate(call);
    const qint32 count = priv ? d.MKF_GetNumPrivateFields() : d.MKF_GetNumFields();
    QJsonObject all;
    QStringList lines;
    for (qint32 i = 0; i < count; ++i) {
        const QString name = priv ? d.MKF_GetPrivateFieldName(i) : d.MKF_GetFieldName(i);
        const QString value = priv ? d.MKF_GetPrivateFieldValue(name) : d.MKF_GetFieldValue(name);
        all.insert(name, value);
        lines << QStringLiteral("%1=%2").arg(name, value);
    }
    if (call.json())
        call.out().writeJson(all);
    else
        for (const QString &l : lines)
            call.out().line(l);
    return kExitOk;
}

bool hasField(cMKFDriver &d, const QString &name, bool priv)
{
    const qint32 count = priv ? d.MKF_GetNumPrivateFields() : d.MKF_GetNumFields();
    for (qint32 i = 0; i < count; ++i)
        if ((priv ? d.MKF_GetPrivateFieldName(i) : d.MKF_GetFieldName(i)) == name)
            return true;
    return false;
}

// A private field sealed under another library key (another organisation's
// station) or damaged has no value here, but it is there: it is never read as
// empty nor written over unless the user says --force.
bool isSealed(const DictationFile &file, const QString &name)
{
    return GetMKFPrivateFieldState(file.key(), utf8(name).constData()) == MKF_PRIVATE_SEALED;
}

QString sealedText(const DictationFile &file, const QString &name)
{
    return QStringLiteral("the private field \"%1\" of %2 is sealed under another library key, or damaged")
        .arg(name, file.path());
}

int get(Invocation &call)
{
    DictationFile file(call.argument(0), DictationFile::Purpose::Show, call.out());
    const QString name = call.argument(1);
    const bool priv = isPrivate(call);
    if (priv && isSealed(file, name))
        throw CommandError(sealedText(file, name) + QStringLiteral("; it cannot be read here."));
    if (!hasField(file.driver(), name, priv))
        throw CommandError(QStringLiteral("%1 has no %2field \"%3\"").arg(file.path(), priv ? QStringLiteral("private ") : QString(), name));
    const QString value = priv ? file.driver().MKF_GetPrivateFieldValue(name) : file.driver().MKF_GetFieldValue(name);
    if (call.json())
        call.out().writeJson(QJsonObject { { name, value } });
    else
        call.out().line(value);
    return kExitOk;
}

int set(Invocation &call)
{
    const QString name = call.argument(1);
    if (name.isEmpty())
        throw UsageError(QStringLiteral("a field needs a name."));
    const bool priv = isPrivate(call);
    const bool force = call.isSet(QStringLiteral("force"));
    if (force && !priv)
        throw UsageError(QStringLiteral("--force replaces a private field; it goes with --private."));
    // Every read gives back at most this much: a longer value would be cut
    // for whoever reads it, without a word.
    const QString value = call.argument(2);
    for (const auto &[what, text] : { std::pair { QStringLiteral("name"), name }, std::pair { QStringLiteral("value"), value } })
        if (text.size() > kMaxFieldText)
            throw UsageError(QStringLiteral("the %1 has %2 characters; a field's %1 can have at most %3, as longer ones "
                                            "cannot be read back whole.")
                                 .arg(what).arg(text.size()).arg(kMaxFieldText));
    DictationFile file = openForChange(call);
    if (priv && !force && isSealed(file, name))
        throw CommandError(sealedText(file, name) + QStringLiteral("; it was left as it was (--force replaces it)."));
    const QByteArray n = utf8(name), v = utf8(value);
    file.check(force ? ReplaceMKFPrivateField(file.key(), n.constData(), v.constData())
                   : priv ? AddMKFPrivateField(file.key(), n.constData(), v.constData())
                          : AddMKFField(file.key(), n.constData(), v.constData()),
               QStringLiteral("cannot set the field \"%1\"").arg(name));
    file.save();
    call.out().line(QStringLiteral("%1: %2 set").arg(file.path(), name));
    return kExitOk;
}

int removeField(Invocation &call)
{
    DictationFile file = openForChange(call);
    const QString name = call.argument(1);
    const bool priv = isPrivate(call);
    if (priv && isSealed(file, name))
        throw CommandError(sealedText(file, name) + QStringLiteral("; it was left as it was."));
    if (!hasField(file.driver(), name, priv))
        throw CommandError(QStringLiteral("%1 has no %2field \"%3\"").arg(file.path(), priv ? QStringLiteral("private ") : QString(), name));
    file.check(priv ? file.driver().MKF_RemovePrivateField(name) : file.driver().MKF_RemoveField(name),
               QStringLiteral("cannot remove \"%1\"").arg(name));
    file.save();
    call.out().line(QStringLiteral("%1: %2 removed").arg(file.path(), name));
    return kExitOk;
}

int comments(Invocation &call)
{
    DictationFile file(call.argument(0), DictationFile::Purpose::Show, call.out());
    const QString text = file.driver().GetComments();
    if (call.json()) {
        call.out().writeJson(QJsonObject { { QStringLiteral("comments"), text },
                                           { QStringLiteral("authorTimeRequired"), file.driver().GetAuthorTimeRequired() } });
        return kExitOk;
    }
    if (text.isEmpty())
        call.out().line(QStringLiteral("(no comments and no typist history)"));
    else
        call.out().write(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    return kExitOk;
}

int files(Invocation &call)
{
    DictationFile file(call.argument(0), DictationFile::Purpose::Show, call.out());
    cMKFDriver &d = file.driver();
    QJsonArray rows;
    for (qint16 i = 0; i < d.MKF_GetNumFiles(); ++i) {
        const QString name = d.MKF_GetFileName(i);
        const qint64 size = GetMKFFileSize(file.key(), utf8(name).constData());
        const qint32 position = d.MKF_GetFilePosition(name);
        rows.append(QJsonObject { { QStringLiteral("name"), name }, { QStringLiteral("size"), size },
                                  { QStringLiteral("position"), position } });
        if (!call.json())
            call.out().line(QStringLiteral("%1  %2  at %3").arg(name, sizeText(size), timeText(position)));
    }
    if (call.json())
        call.out().writeJson(rows);
    else if (rows.isEmpty())
        call.out().line(QStringLiteral("(no embedded files)"));
    return kExitOk;
}

int addFile(Invocation &call)
{
    const QString source = call.argument(1);
    if (!QFileInfo(source).isFile())
        throw CommandError(QStringLiteral("no such file: %1").arg(source));
    const QString inner = call.value(QStringLiteral("name"), QFileInfo(source).fileName());
    if (!IsPlainMKFFileName(utf8(inner.trimmed()).constData()))
        throw UsageError(QStringLiteral("\"%1\" is not a plain file name: no folders, \"..\" or control characters, and none "
                                        "of the names SQLite and dictkit keep beside a file (ending in -journal, -wal, -shm "
                                        "or -mj and hex digits, or beginning .~mkf-).")
                             .arg(inner));
    DictationFile file = openForChange(call);
    ProgressBar progress(call.out(), QStringLiteral("adding"));
    file.check(AddMKFFile(file.key(), QFile::encodeName(source).constData(), utf8(inner.trimmed()).constData()),
               QStringLiteral("cannot embed %1").arg(source));
    file.save();
    progress.finish();
    call.out().line(QStringLiteral("%1: embedded %2 as \"%3\"").arg(file.path(), source, inner.trimmed()));
    return kExitOk;
}

// What is written out of a dictation file (an embedded file, the audio)
// never replaces the dictation file itself, and replaces another file only
// when asked to: a mistyped or reused name must not cost the user a file.
void checkTarget(Invocation &call, const DictationFile &file, const QString &target)
{
    const QFileInfo t(target);
    if (!t.exists())
        return;
    const QString canonical = t.canonicalFilePath();
    if (canonical == QFileInfo(file.path()).canonicalFilePath()
        || canonical == QFileInfo(call.argument(0)).canonicalFilePath())
        throw UsageError(QStringLiteral("%1 is the dictation file itself; name another file.").arg(target));
    if (!call.isSet(QStringLiteral("replace")))
        throw CommandError(QStringLiteral("%1 exists already; it was left as it was (--replace writes over it).").arg(target));
}

// The format library only says that writing failed; a missing folder is
// the usual reason and worth naming.
void checkFolderOf(const QString &target)
{
    const QFileInfo t(target);
    if (!t.absoluteDir().exists())
        throw CommandError(QStringLiteral("cannot write %1: there is no folder %2").arg(target, t.path()));
}

// The pre-checks above name the file; the library checks again as it
// renames, so a file that appears in between is kept too.
MkfExisting existingTargets(Invocation &call)
{
    return call.isSet(QStringLiteral("replace")) ? MKF_REPLACE_EXISTING : MKF_KEEP_EXISTING;
}

void checkWritten(qint16 status, const QString &target, const QString &what, const QString &written)
{
    if (status == MKF_EXISTS)
        throw CommandError(QStringLiteral("%1 exists already; it was left as it was (--replace writes over it).").arg(target));
    if (status != MKF_OK)
        throw CommandError(QStringLiteral("%1: %2").arg(what, WriteFailureCause(status, written)));
}

// Writing files out of a dictation file with Ctrl-C and SIGTERM held off:
// the library writes each whole or not at all, and once the user asks to stop,
// the files and folders the command made are taken away again. A file that
// was written over cannot be given back: the old one is gone by then, and the
// new one is whole, so what was written then stays.
class WrittenOut {
public:
    // Makes folder (and the folders above it that are missing), to be taken
    // away again with what goes into it; throws when it cannot.
    void makeFolder(const QString &folder)
    {
        for (QString f = QDir::cleanPath(QDir(folder).absolutePath()); !QFileInfo::exists(f); f = QFileInfo(f).path())
            m_folders << f; // innermost first
        if (!QDir().mkpath(folder))
            throw CommandError(QStringLiteral("cannot make the folder %1").arg(folder));
    }

    // Writes target through write (a library call) and notes what it did.
    qint16 write(const QString &target, const std::function<qint16()> &write)
    {
        const bool isNew = !QFileInfo::exists(target);
        const qint16 status = write();
        if (status == MKF_OK)
            (isNew ? m_made : m_replaced) << target;
        // The library stopped at the signal, writing nothing of this file.
        if (status == MKF_INTERRUPTED)
            stopIfInterrupted(true);
        return status;
    }

    // Between two files (moreToWrite) and after the last one. Interrupted:
    // with nothing written over, what was made goes again and the command
    // stops, "nothing was changed"; otherwise, with more to write, it stops
    // saying what stays, and after the last file it has simply finished.
    void stopIfInterrupted(bool moreToWrite) const
    {
        if (!cli::ChangeGuard::interrupted())
            return;
        if (m_replaced.isEmpty()) {
            for (const QString &f : m_made)
                QFile::remove(f);
            for (const QString &f : m_folders)
                QDir().rmdir(f); // only while empty: nothing of anyone else's goes
            throw cli::Interrupted();
        }
        if (moreToWrite)
            throw CommandError(QStringLiteral("interrupted after writing over %1; what was written stays, the rest was "
                                              "not written")
                                   .arg(m_replaced.join(QStringLiteral(", "))));
    }

private:
    cli::ChangeGuard m_guard;
    QStringList m_folders;
    QStringList m_made;
    QStringList m_replaced;
};

OptionSpec replaceOption()
{
    return { QStringLiteral("replace"), QString(), QStringLiteral("write over a file of that name that exists already") };
}

int extract(Invocation &call)
{
    DictationFile file(call.argument(0), DictationFile::Purpose::Read, call.out());
    const QString inner = call.argument(1);
    const QString destination = call.argument(2);
    if (file.driver().MKF_GetFilePosition(inner) < 0)
        throw CommandError(QStringLiteral("%1 has no embedded file \"%2\"").arg(file.path(), inner));
    const QString target = QFileInfo(destination).isDir() ? QDir(destination).filePath(inner) : destination;
    checkFolderOf(target);
    checkTarget(call, file, target);
    WrittenOut out;
    checkWritten(out.write(target, [&] {
        return ExtractMKFFile(file.key(), utf8(inner).constData(), utf8(destination).constData(), existingTargets(call));
    }),
                 target, QStringLiteral("cannot extract \"%1\" to %2").arg(inner, destination), target);
    out.stopIfInterrupted(false);
    call.out().line(QStringLiteral("extracted \"%1\" to %2").arg(inner, destination));
    return kExitOk;
}

// One file at a time, so that Ctrl-C or SIGTERM stops between two files
// (WrittenOut says what becomes of those written).
int extractAll(Invocation &call)
{
    DictationFile file(call.argument(0), DictationFile::Purpose::Read, call.out());
    const QString folder = call.argument(1);
    // The library skips names that are not plain (a file made elsewhere may
    // hold "../x" or a journal's name); they are named here.
    QStringList names;
    QStringList skipped;
    for (qint16 i = 0; i < file.driver().MKF_GetNumFiles(); ++i) {
        const QString name = file.driver().MKF_GetFileName(i);
        if (IsPlainMKFFileName(utf8(name).constData())) {
            checkTarget(call, file, QDir(folder).filePath(name));
            names << name;
        } else {
            skipped << QStringLiteral("\"%1\"").arg(name);
        }
    }

    WrittenOut out;
    out.makeFolder(folder);
    bool appeared = false;
    for (const QString &name : std::as_const(names)) {
        out.stopIfInterrupted(true);
        const QString target = QDir(folder).filePath(name);
        const qint16 status = out.write(target, [&] {
            return ExtractMKFFile(file.key(), utf8(name).constData(), utf8(target).constData(), existingTargets(call));
        });
        if (status == MKF_EXISTS) {
            appeared = true; // made by someone else since the check above: kept
            continue;
        }
        checkWritten(status, target, QStringLiteral("cannot extract into %1").arg(folder), folder);
    }
    out.stopIfInterrupted(false);
    if (appeared)
        checkWritten(MKF_EXISTS, QStringLiteral("a file of that name in %1").arg(folder), QString(), folder);
    const qsizetype count = names.size();
    call.out().line(QStringLiteral("extracted %1 file%2 into %3").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"), folder));
    if (!skipped.isEmpty())
        throw CommandError(QStringLiteral("skipped %1: not a plain file name").arg(skipped.join(QStringLiteral(", "))));
    return kExitOk;
}

struct MarkerRow {
    QString key;
    qint32 position;
    qint16 type;
    qint64 attachmentSize;
    QString text;
    QString convert;
};

QList<MarkerRow> readMarkers(DictationFile &file)
{
    QList<MarkerRow> rows;
    const qint32 k = file.key();
    const qint16 count = GetNumMarkers(k);
    for (qint16 n = 1; n <= count; ++n) {
        MarkerRow r;
        r.key = ReadLibraryText([&](char *b, qint32 s) { return GetMarkerKey(k, n, b, s); });
        const QByteArray key = utf8(r.key);
        r.position = GetMarkerPosition(k, key.constData());
        r.type = GetMarkerDataType(k, key.constData());
        r.attachmentSize = GetAttachmentSize(k, key.constData());
        r.text = ReadLibraryText([&](char *b, qint32 s) { return GetMarkerText(k, key.constData(), b, s); });
        const QString convertField = QStringLiteral("markerconvert_") + r.key;
        r.convert = hasField(file.driver(), convertField, true) ? file.driver().MKF_GetPrivateFieldValue(convertField)
                                                                : QStringLiteral("(default: PNG)");
        rows << r;
    }
    return rows;
}

int markers(Invocation &call)
{
    DictationFile file(call.argument(0), DictationFile::Purpose::Show, call.out());
    const QList<MarkerRow> rows = readMarkers(file);
    if (call.json()) {
        QJsonArray array;
        for (const MarkerRow &r : rows)
            array.append(QJsonObject { { QStringLiteral("key"), r.key }, { QStringLiteral("position"), r.position },
                                       { QStringLiteral("type"), typeName(r.type) }, { QStringLiteral("typeCode"), r.type },
                                       { QStringLiteral("attachmentSize"), r.attachmentSize },
                                       { QStringLiteral("text"), r.text }, { QStringLiteral("convert"), r.convert } });
        call.out().writeJson(array);
        return kExitOk;
    }
    if (rows.isEmpty())
        call.out().line(QStringLiteral("(no markers)"));
    int n = 0;
    for (const MarkerRow &r : rows) {
        QString line = QStringLiteral("%1. %2  at %3  %4").arg(++n).arg(r.key, timeText(r.position), typeName(r.type));
        if (r.attachmentSize >= 0)
            line += QStringLiteral(" %1").arg(sizeText(r.attachmentSize));
        if (r.type == MKF_MARKER_BITMAP)
            line += QStringLiteral("  convert: %1").arg(r.convert);
        if (!r.text.isEmpty())
            line += QStringLiteral("  \"%1\"").arg(r.text);
        call.out().line(line);
    }
    return kExitOk;
}

// What the content of path is, by its first bytes: a bitmap (BMP), a JPEG or
// PNG image, or any other file.
qint16 contentType(const QString &path)
{
    QFile f(path);
    const QByteArray head = f.open(QIODevice::ReadOnly) ? f.read(26) : QByteArray();
    // A bitmap's file header (14 bytes) and at least the size field of its
    // information header.
    if (head.startsWith("BM") && head.size() >= 18)
        return MKF_MARKER_BITMAP;
    if (head.startsWith("\xFF\xD8\xFF"))
        return MKF_MARKER_JPEG;
    if (head.startsWith("\x89PNG\r\n\x1A\n"))
        return MKF_MARKER_PNG;
    return MKF_MARKER_FILE;
}

// The type an attachment is stored as: the one given, when the content is
// of that kind (an image type is what the recorder and compact-images decode
// the bytes as), or the content's own.
qint16 attachmentType(const QString &path, const QString &wanted)
{
    qint16 given = -1;
    if (wanted == QLatin1String("bitmap")) given = MKF_MARKER_BITMAP;
    else if (wanted == QLatin1String("jpeg")) given = MKF_MARKER_JPEG;
    else if (wanted == QLatin1String("png")) given = MKF_MARKER_PNG;
    else if (wanted == QLatin1String("file")) return MKF_MARKER_FILE;
    else if (wanted != QLatin1String("auto"))
        throw UsageError(QStringLiteral("--type is auto, bitmap, jpeg, png or file, not '%1'.").arg(wanted));
    const qint16 content = contentType(path);
    if (given >= 0 && content != given)
        throw UsageError(QStringLiteral("%1 is not a %2 image: its content is %3. Leave --type out to take the type from "
                                        "the content, or give --type file to attach it as a plain file.")
                             .arg(path, wanted,
                                  content == MKF_MARKER_FILE ? QStringLiteral("no image dictkit knows")
                                                             : QStringLiteral("a %1 image").arg(typeName(content))));
    return content;
}

int attach(Invocation &call)
{
    const QString source = call.argument(1);
    if (!QFileInfo(source).isFile())
        throw CommandError(QStringLiteral("no such file: %1").arg(source));
    bool ok = true;
    const qint32 position = call.value(QStringLiteral("position"), QStringLiteral("0")).toInt(&ok);
    if (!ok || position < 0)
        throw UsageError(QStringLiteral("--position is milliseconds, 0 or more."));
    const qint16 type = attachmentType(source, call.value(QStringLiteral("type"), QStringLiteral("auto")));
    const QString convert = call.value(QStringLiteral("convert"));
    if (call.isSet(QStringLiteral("convert")) && convert != QLatin1String("PNG") && convert != QLatin1String("JPG")
        && convert != QLatin1String("keep"))
        throw UsageError(QStringLiteral("--convert is PNG, JPG or keep, not '%1'.").arg(convert));

    DictationFile file = openForChange(call);
    const qint32 k = file.key();
    QByteArray key(65, '\0');
    file.check(AddMarker(k, position, MKF_MARKER_NONE, utf8(call.value(QStringLiteral("text"))).constData(), nullptr,
                         key.data(), qint32(key.size())),
               QStringLiteral("cannot add a marker"));
    key.truncate(qsizetype(qstrlen(key.constData())));
    file.check(AddAttachmentFromFile(k, key.constData(), type, utf8(source).constData(), ""),
               QStringLiteral("cannot attach %1").arg(source));
    if (call.isSet(QStringLiteral("convert")))
        file.driver().MKF_AddPrivateField(QStringLiteral("markerconvert_") + QString::fromUtf8(key), convert);
    file.save();
    call.out().line(QStringLiteral("%1: marker %2 at %3 with %4 (%5)")
                        .arg(file.path(), QString::fromUtf8(key), timeText(position), source, typeName(type)));
    return kExitOk;
}

int importWav(Invocation &call)
{
    const QString wav = call.argument(1);
    if (!QFileInfo(wav).isFile())
        throw CommandError(QStringLiteral("no such file: %1").arg(wav));
    DictationFile file = openForChange(call);
    ProgressBar progress(call.out(), QStringLiteral("importing"));
    file.check(ImportWav(file.key(), utf8(wav).constData()), QStringLiteral("cannot import %1").arg(wav));
    file.save();
    progress.finish();
    call.out().line(QStringLiteral("%1: audio from %2, %3").arg(file.path(), wav, timeText(file.driver().MKF_GetTranscriptionTime())));
    return kExitOk;
}

int exportWav(Invocation &call)
{
    DictationFile file(call.argument(0), DictationFile::Purpose::Read, call.out());
    const QString wav = call.argument(1);
    checkFolderOf(wav);
    checkTarget(call, file, wav);
    WrittenOut out;
    ProgressBar progress(call.out(), QStringLiteral("exporting"));
    const qint16 status = out.write(wav, [&] { return ExportWav(file.key(), utf8(wav).constData(), existingTargets(call)); });
    // The dictation file is the one at fault, not the WAV.
    if (status == MKF_DAMAGED) {
        const QString damage = damageOf(file);
        throw CommandError(QStringLiteral("cannot export %1: %1 is damaged%2; nothing was written")
                               .arg(file.path(), damage.isEmpty() ? QString() : QStringLiteral(": ") + damage));
    }
    checkWritten(status, wav, QStringLiteral("cannot export to %1").arg(wav), wav);
    out.stopIfInterrupted(false);
    progress.finish();
    call.out().line(QStringLiteral("wrote %1 (%2)").arg(wav, timeText(file.driver().MKF_GetTranscriptionTime())));
    return kExitOk;
}

// Compacts what the answers chose (the file, or the copy) through the file
// the questions opened, so that a taken-over locking identifier is saved too.
int compact(Invocation &call)
{
    DictationFile file = openForChange(call);
    const QString path = file.path();
    const qint64 before = QFileInfo(path).size();
    ProgressBar progress(call.out(), QStringLiteral("compacting"));
    file.save();
    cli::ChangeGuard::stopIfInterrupted();
    file.check(SaveAndCompactMKFFile(file.key()), QStringLiteral("cannot compact %1").arg(path));
    progress.finish();
    const qint64 after = QFileInfo(path).size();
    if (call.json())
        call.out().writeJson(QJsonObject { { QStringLiteral("file"), path }, { QStringLiteral("before"), before },
                                           { QStringLiteral("after"), after } });
    else
        call.out().line(QStringLiteral("%1: %2 -> %3").arg(path, sizeText(before), sizeText(after)));
    return kExitOk;
}

// Whether a marker's conversion choice, as listed ("(default: PNG)" when it
// has none), asks for a new encoding.
bool wantsConversion(const QString &convert)
{
    return convert.startsWith(QLatin1String("(default")) || ImageXDriver::ChoiceConverts(convert);
}

// Re-encodes the bitmaps of the markers as each marker's choice says, one
// marker at a time so that each keeps its attachment text and progress can
// be shown. The working and temporary files live in a folder of our own that
// goes away afterwards.
int compactImages(Invocation &call)
{
    DictationFile file = openForChange(call);
    const MarkerImageWork work(file.key());
    if (!work.isValid())
        throw CommandError(QStringLiteral("cannot make a working folder"));
    ImageXDriver &images = ImageXDriver::instance();
    if (!images.Initialise())
        throw CommandError(QStringLiteral("the image control could not be started"));

    const QList<MarkerRow> before = readMarkers(file);
    ProgressBar progress(call.out(), QStringLiteral("compacting images"));
    for (qint16 n = 1; n <= qint16(before.size()); ++n) {
        const QByteArray key = utf8(before[n - 1].key);
        ImageAttachmentText = ReadLibraryText([&](char *b, qint32 s) { return GetAttachmentText(file.key(), key.constData(), b, s); });
        images.CompactMarkerImage(n);
        cli::ChangeGuard::stopIfInterrupted();
        progress.setPercent(n * 100 / before.size());
    }
    progress.finish();
    file.save();
    const QList<MarkerRow> after = readMarkers(file);

    QJsonArray rows;
    qint64 saved = 0;
    int converted = 0;
    for (qsizetype i = 0; i < before.size() && i < after.size(); ++i) {
        if (before[i].type != MKF_MARKER_BITMAP)
            continue;
        const bool changed = after[i].type != before[i].type;
        converted += changed ? 1 : 0;
        saved += changed ? before[i].attachmentSize - after[i].attachmentSize : 0;
        rows.append(QJsonObject { { QStringLiteral("key"), before[i].key }, { QStringLiteral("from"), typeName(before[i].type) },
                                  { QStringLiteral("to"), typeName(after[i].type) },
                                  { QStringLiteral("sizeBefore"), before[i].attachmentSize },
                                  { QStringLiteral("sizeAfter"), after[i].attachmentSize } });
        if (!call.json())
            call.out().line(changed ? QStringLiteral("%1: bitmap %2 -> %3 %4")
                                          .arg(before[i].key, sizeText(before[i].attachmentSize), typeName(after[i].type),
                                               sizeText(after[i].attachmentSize))
                                    : wantsConversion(before[i].convert)
                                        ? QStringLiteral("%1: bitmap kept: its content cannot be read as a bitmap").arg(before[i].key)
                                        : QStringLiteral("%1: bitmap kept (convert: %2)").arg(before[i].key, before[i].convert));
    }
    if (call.json())
        call.out().writeJson(QJsonObject { { QStringLiteral("file"), file.path() }, { QStringLiteral("markers"), rows },
                                           { QStringLiteral("bytesSaved"), saved } });
    else
        call.out().line(QStringLiteral("%1: %2 of %3 bitmap%4 re-encoded, %5 smaller%6")
                            .arg(file.path()).arg(converted).arg(rows.size())
                            .arg(rows.size() == 1 ? QString() : QStringLiteral("s"), sizeText(saved),
                                 saved > 0 ? QStringLiteral(" (run 'dictkit file compact' to give the space back)")
                                           : QString()));
    return kExitOk;
}

OptionSpec answerOption()
{
    return { QStringLiteral("answer"), QStringLiteral("yes|no"),
             QStringLiteral("answer the questions about a locked or completed file without asking (yes takes control "
                            "of a locked file)") };
}

OptionSpec privateOption()
{
    return { QStringLiteral("private"), QString(), QStringLiteral("the private (sealed) fields instead of the fields") };
}

Command sub(const char *name, const char *synopsis, const char *summary, QList<OptionSpec> options, int min, int max,
            Handler run, const char *details = "")
{
    return { QString::fromUtf8(name), QString::fromUtf8(synopsis), QString::fromUtf8(summary), QString::fromUtf8(details),
             std::move(options), min, max, std::move(run) };
}

} // namespace

Command fileCommand()
{
    Command file { QStringLiteral("file"), {}, QStringLiteral("Look into and edit dictation (MKF) files."),
                   QStringLiteral("Commands that change a file ask first when it is in use by another station or "
                                  "completed; --answer yes|no answers for scripts. Without a terminal the questions "
                                  "take their default answer.") };
    file.functions = false;
    file.add(sub("create", "FILE", "Make a new, empty dictation file.", {}, 1, 1, create));
    file.add(sub("info", "FILE", "Show the file's values, audio and counts.", { jsonOption() }, 1, 1, info));
    file.add(sub("fields", "FILE", "List the fields and their values.", { privateOption(), jsonOption() }, 1, 1, fields));
    file.add(sub("get", "FILE NAME", "Print the value of a field.", { privateOption(), jsonOption() }, 2, 2, get));
    file.add(sub("set", "FILE NAME VALUE", "Set a field.",
                 { privateOption(), answerOption(),
                   { QStringLiteral("force"), QString(),
                     QStringLiteral("with --private: replace a private field sealed under another library key, or "
                                    "damaged") } },
                 3, 3, set));
    file.add(sub("remove", "FILE NAME", "Remove a field.", { privateOption(), answerOption() }, 2, 2, removeField));
    file.add(sub("comments", "FILE", "Show the author's comments and the typist history.", { jsonOption() }, 1, 1, comments));
    file.add(sub("files", "FILE", "List the embedded files.", { jsonOption() }, 1, 1, files));
    file.add(sub("add-file", "FILE SOURCE", "Embed a file.",
                 { { QStringLiteral("name"), QStringLiteral("NAME"), QStringLiteral("the name to keep it under (default: its own)") },
                   answerOption() },
                 2, 2, addFile));
    file.add(sub("extract", "FILE NAME DESTINATION", "Write an embedded file out (into DESTINATION if it is a folder).", { replaceOption() },
                 3, 3, extract));
    file.add(sub("extract-all", "FILE FOLDER", "Write every embedded file into a folder.", { replaceOption() }, 2, 2,
                 extractAll));
    file.add(sub("markers", "FILE", "List the markers with their attachments.", { jsonOption() }, 1, 1, markers));
    file.add(sub("attach", "FILE SOURCE", "Add a marker carrying a file (an image, a document).",
                 { { QStringLiteral("position"), QStringLiteral("MS"), QStringLiteral("where the marker goes, in milliseconds (default 0)") },
                   { QStringLiteral("text"), QStringLiteral("TEXT"), QStringLiteral("the marker's text") },
                   { QStringLiteral("type"), QStringLiteral("TYPE"), QStringLiteral("auto (default), bitmap, jpeg, png or file") },
                   { QStringLiteral("convert"), QStringLiteral("PNG|JPG|keep"),
                     QStringLiteral("what compact-images does with a bitmap (default PNG)") },
                   answerOption() },
                 2, 2, attach));
    file.add(sub("import-wav", "FILE WAV", "Replace the audio with a PCM WAV file.", { answerOption() }, 2, 2, importWav));
    file.add(sub("export-wav", "FILE WAV", "Write the audio as a WAV file.", { replaceOption() }, 2, 2, exportWav));
    file.add(sub("compact", "FILE", "Give back the space the file no longer uses.", { answerOption(), jsonOption() }, 1, 1,
                 compact));
    file.add(sub("compact-images", "FILE", "Re-encode the markers' bitmaps as PNG or JPEG.", { answerOption(), jsonOption() },
                 1, 1, compactImages,
                 "Each marker's private field markerconvert_<key> chooses: PNG (also when absent or empty), JPG, or "
                 "anything else to keep the bitmap. Example:\n  dictkit file compact-images memo.mkf && dictkit file compact memo.mkf"));
    return file;
}
