// dictkit file: looking into and editing dictation (MKF) files: values,
// fields, comments, embedded files, markers and their attachments, audio in
// and out as WAV, compaction of the file and of its marker images. Commands
// that change a file ask about locked and completed files on the terminal
// (--answer answers for scripts); a change is saved in one go or not at all.
//
// This file holds what every subcommand shares, the file-wide subcommands
// (create, info, audio, compaction) and the command tree; fields, embedded
// files and markers each have a file of their own.
#include "commands/filecommands.h"

#include "commands/commands.h"

#include "cli/output.h"
#include "dictation/fieldnames.h"
#include "dictationfile.h"
#include "host/settings.h"
#include "images/imagexdriver.h"
#include "mkfformat/mkfformat.h"
#include "platform/messagebox.h"
#include "workflow/handoff.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

using namespace cli;

namespace filecommand {

namespace {

// The recorder's return folder as set (absolute), where `file info` looks
// for a sent draft's returned copy; empty when not set.
QString returnFolderSetting()
{
    // A relative folder counts as not set, so the lookup never depends on the directory dictkit
    // happens to run in.
    const QString folder = GetSettingValue(QStringLiteral("ReturnFolder"), QString());
    return QDir::isAbsolutePath(folder) ? folder : QString();
}

// --answer yes|no answers the locked-file and completed-file questions.
void applyAnswer(Invocation &call)
{
    // Without --answer no answerer is installed here, so the questions go wherever the platform's
    // default answerer sends them.
    if (!call.isSet(QStringLiteral("answer")))
        return;
    const QString answer = call.value(QStringLiteral("answer"));
    // The match is exact and case-sensitive: "Yes" or "y" is a usage error, raised before the
    // dictation file is opened.
    if (answer != QLatin1String("yes") && answer != QLatin1String("no"))
        throw UsageError(QStringLiteral("--answer is yes or no, not '%1'.").arg(answer));
    const platform::MessageAnswer a = answer == QLatin1String("yes") ? platform::MessageAnswer::Yes : platform::MessageAnswer::No;
    // One answerer serves every later question, whatever it asks: --answer yes says yes to both
    // the locked-file and the completed-file question.
    platform::setMessageAnswerer([a](const platform::MessageQuestion &) { return a; });
}

// Whether a marker's conversion choice, as listed ("(default: PNG)" when it
// has none), asks for a new encoding.
bool wantsConversion(const QString &convert)
{
    // A listed "(default…" choice means the marker has no choice of its own, which converts (to
    // PNG); any other text is judged by the image driver. compactImages uses this only to word the
    // line for a bitmap that stayed a bitmap.
    return convert.startsWith(QLatin1String("(default")) || ImageXDriver::ChoiceConverts(convert);
}

} // namespace

// Callers pass utf8(x).constData() straight into a library call, where the temporary array lives
// until the end of that full expression.
QByteArray utf8(const QString &text) { return text.toUtf8(); }

QString timeText(qint64 ms)
{
    // Minutes do not wrap into hours: 3723456 ms gives 62:03.456 (3723456 / 60000 = 62, 3723 % 60
    // = 3, 3723456 % 1000 = 456).
    return QStringLiteral("%1:%2.%3").arg(ms / 60000, 2, 10, QLatin1Char('0')).arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// Each unit is kept until the number reaches 10 of the next, and division truncates: 15000 bytes
// is "14 KiB", 10485760 bytes is "10 MiB".
QString sizeText(qint64 bytes)
{
    if (bytes < 10 * 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 10 * 1024 * 1024)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
}

// The answers are installed before the DictationFile is built, because opening for change is where
// the locked and completed questions are asked.
DictationFile openForChange(Invocation &call)
{
    applyAnswer(call);
    return DictationFile(call.argument(0), DictationFile::Purpose::Change, call.out());
}

// A flag with no value: present or absent is all that counts.
bool isPrivate(Invocation &call) { return call.isSet(QStringLiteral("private")); }

QString damageOf(const DictationFile &file)
{
    // The library reads the damage by the open file's key, so the file must still be open when
    // this runs.
    return ReadLibraryText([&](char *b, qint32 s) { return GetMKFDamage(file.key(), b, s); });
}

void stopIfDamaged(const DictationFile &file, const QString &damage)
{
    // Callers run this after writing their output, so a damaged file is still shown but the
    // command ends with an error.
    if (!damage.isEmpty())
        throw CommandError(QStringLiteral("%1 is damaged: %2").arg(file.path(), damage));
}

// The "yes|no" placeholder is only help text; applyAnswer does the checking.
OptionSpec answerOption()
{
    return { QStringLiteral("answer"), QStringLiteral("yes|no"),
             QStringLiteral("answer the questions about a locked or completed file without asking (yes takes control "
                            "of a locked file)") };
}

// Given without a value placeholder, so --private is a flag.
OptionSpec privateOption()
{
    return { QStringLiteral("private"), QString(), QStringLiteral("the private (sealed) fields instead of the fields") };
}

// The file is not opened as a DictationFile here, so there are no lock questions and no --answer.
int create(Invocation &call)
{
    CreateDictationFile(call.argument(0));
    call.out().line(QStringLiteral("created %1").arg(call.argument(0)));
    return kExitOk;
}

int info(Invocation &call)
{
    // Opened for Show: no lock questions, and every value is read up front so that JSON and text
    // report the same readings.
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
    // Counts as locked by another station whenever OurLockedFile() returns zero.
    const bool lockedByOther = !bool(d.OurLockedFile());
    const bool contentProtected = bool(d.GetContentProtected());
    const QString timeRequired = d.GetAuthorTimeRequired();
    // Damage is read before anything is written, so both outputs carry it. stopIfDamaged comes
    // only after the output.
    const QString damage = damageOf(file);
    if (call.json()) {
        // A claim encoded in the file name wins. Otherwise a non-draft gets its fate, looked for
        // in the return folder when one is set, and a draft says "draft".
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
        // The key is present only when the file is damaged, so readers should test for the key,
        // not for an empty value.
        if (!damage.isEmpty())
            json.insert(QStringLiteral("damage"), damage);
        call.out().writeJson(json);
        stopIfDamaged(file, damage);
        return kExitOk;
    }
    // Lines are collected and written once, so an error while reading never leaves half a report.
    QStringList out; // written in one go
    out << QStringLiteral("file:               %1 (%2)").arg(path, sizeText(fileSize));
    out << QStringLiteral("status:             %1, %2% complete, priority %3").arg(status).arg(complete).arg(priority);
    // Plural for every count but 1: 1 gives "1 channel", 2 gives "2 channels", 0 gives "0
    // channels".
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
    // The locking identifier is read only when another station holds the lock.
    if (lockedByOther)
        out << QStringLiteral("locked by:          %1").arg(d.MKF_GetFieldValue(kFieldLockingUid));
    if (!damage.isEmpty())
        out << QStringLiteral("damaged:            %1").arg(damage);
    // Same precedence as the JSON "handOff" value, but an unclaimed draft adds no line at all.
    if (const workflow::ClaimName claim = workflow::ParseClaimName(where.fileName()); claim.valid)
        out << QStringLiteral("claimed by:         %1").arg(claim.station.describe());
    else if (status != workflow::StatusDraft)
        out << QStringLiteral("hand-off:           %1").arg(workflow::DescribeFate(k, QString(), returnFolderSetting()));
    call.out().write(out.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    stopIfDamaged(file, damage);
    return kExitOk;
}

// The WAV is checked before the dictation file is opened, so a mistyped path fails without asking
// the lock questions.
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
    // The length is read after saving, so it reports the imported audio.
    call.out().line(QStringLiteral("%1: audio from %2, %3").arg(file.path(), wav, timeText(file.driver().MKF_GetTranscriptionTime())));
    return kExitOk;
}

int exportWav(Invocation &call)
{
    // Opened for Read, so exporting asks no lock questions and takes no --answer.
    DictationFile file(call.argument(0), DictationFile::Purpose::Read, call.out());
    const QString wav = call.argument(1);
    // Both checks run before the guard, the progress bar or any writing, so a refused target
    // leaves nothing behind.
    checkFolderOf(wav);
    checkTarget(call, file, wav);
    WrittenOut out;
    ProgressBar progress(call.out(), QStringLiteral("exporting"));
    // The library repeats the replace check as it renames (existingTargets), and write() notes
    // whether the WAV was new or written over.
    const qint16 status = out.write(wav, [&] { return ExportWav(file.key(), utf8(wav).constData(), existingTargets(call)); });
    // The dictation file is the one at fault, not the WAV.
    if (status == MKF_DAMAGED) {
        const QString damage = damageOf(file);
        // The path fills both %1 and %2 takes the reason, e.g. "cannot export memo.mkf: memo.mkf
        // is damaged: <reason>; nothing was written".
        throw CommandError(QStringLiteral("cannot export %1: %1 is damaged%2; nothing was written")
                               .arg(file.path(), damage.isEmpty() ? QString() : QStringLiteral(": ") + damage));
    }
    checkWritten(status, wav, QStringLiteral("cannot export to %1").arg(wav), wav);
    // With the single WAV as the last file: if Ctrl-C came during a successful write of a new WAV,
    // that WAV is removed again and the command stops; if an existing WAV was written over, the
    // command just finishes.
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
    // Sizes come from the file system, before the save and after the compaction.
    const qint64 before = QFileInfo(path).size();
    ProgressBar progress(call.out(), QStringLiteral("compacting"));
    // The save comes first so pending changes are in the file before compaction. An interrupt
    // between the two stops the command before it compacts.
    file.save();
    cli::ChangeGuard::stopIfInterrupted();
    file.check(SaveAndCompactMKFFile(file.key()), QStringLiteral("cannot compact %1").arg(path));
    progress.finish();
    // JSON gives the sizes in bytes; text uses sizeText, e.g. "memo.mkf: 840 KiB -> 312 KiB".
    const qint64 after = QFileInfo(path).size();
    if (call.json())
        call.out().writeJson(QJsonObject { { QStringLiteral("file"), path }, { QStringLiteral("before"), before },
                                           { QStringLiteral("after"), after } });
    else
        call.out().line(QStringLiteral("%1: %2 -> %3").arg(path, sizeText(before), sizeText(after)));
    return kExitOk;
}

// Re-encodes the bitmaps of the markers as each marker's choice says, one
// marker at a time so that each keeps its attachment text and progress can
// be shown. The working and temporary files live in a folder of our own that
// goes away afterwards.
int compactImages(Invocation &call)
{
    DictationFile file = openForChange(call);
    // A working folder that cannot be made stops the command before anything is changed.
    const MarkerImageWork work(file.key());
    if (!work.isValid())
        throw CommandError(QStringLiteral("cannot make a working folder"));
    ImageXDriver &images = ImageXDriver::instance();
    if (!images.Initialise())
        throw CommandError(QStringLiteral("the image control could not be started"));

    // Read before any re-encoding: this list drives the loop and is the "before" side of the
    // report. Marker n of the driver is before[n - 1].
    const QList<MarkerRow> before = readMarkers(file);
    ProgressBar progress(call.out(), QStringLiteral("compacting images"));
    for (qint16 n = 1; n <= qint16(before.size()); ++n) {
        const QByteArray key = utf8(before[n - 1].key);
        // The global is set right before each call, so the marker being re-encoded takes its own
        // attachment text and not the previous marker's.
        ImageAttachmentText = ReadLibraryText([&](char *b, qint32 s) { return GetAttachmentText(file.key(), key.constData(), b, s); });
        images.CompactMarkerImage(n);
        // Checked after each marker, so a stop always falls between two markers, never inside one.
        cli::ChangeGuard::stopIfInterrupted();
        // With 3 markers the bar shows 33, 66 and 100. With no markers the loop never runs, so
        // there is no division by zero.
        progress.setPercent(n * 100 / before.size());
    }
    progress.finish();
    file.save();
    // Before and after are matched by index, and the loop stops at the shorter list.
    const QList<MarkerRow> after = readMarkers(file);

    QJsonArray rows;
    qint64 saved = 0;
    int converted = 0;
    for (qsizetype i = 0; i < before.size() && i < after.size(); ++i) {
        // Only markers that were bitmaps before are reported, so rows.size() is the number of
        // bitmaps.
        if (before[i].type != MKF_MARKER_BITMAP)
            continue;
        // Only a marker whose type changed adds to the bytes saved: a 300000-byte bitmap that
        // becomes a 40000-byte PNG saves 260000.
        const bool changed = after[i].type != before[i].type;
        converted += changed ? 1 : 0;
        saved += changed ? before[i].attachmentSize - after[i].attachmentSize : 0;
        rows.append(QJsonObject { { QStringLiteral("key"), before[i].key }, { QStringLiteral("from"), typeName(before[i].type) },
                                  { QStringLiteral("to"), typeName(after[i].type) },
                                  { QStringLiteral("sizeBefore"), before[i].attachmentSize },
                                  { QStringLiteral("sizeAfter"), after[i].attachmentSize } });
        // A bitmap that stayed a bitmap although its choice asked for conversion is reported as
        // unreadable; one whose choice keeps it shows that choice.
        if (!call.json())
            call.out().line(changed ? QStringLiteral("%1: bitmap %2 -> %3 %4")
                                          .arg(before[i].key, sizeText(before[i].attachmentSize), typeName(after[i].type),
                                               sizeText(after[i].attachmentSize))
                                    : wantsConversion(before[i].convert)
                                        ? QStringLiteral("%1: bitmap kept: its content cannot be read as a bitmap").arg(before[i].key)
                                        : QStringLiteral("%1: bitmap kept (convert: %2)").arg(before[i].key, before[i].convert));
    }
    // Text ends with e.g. "memo.mkf: 2 of 3 bitmaps re-encoded, 250 KiB smaller". The compact hint
    // appears only when bytes were saved, since the space is not given back until the file is
    // compacted.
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

} // namespace filecommand

using namespace filecommand;

namespace {

// Builds a subcommand from C strings read as UTF-8. details defaults to none, and the options and
// handler are moved in.
Command sub(const char *name, const char *synopsis, const char *summary, QList<OptionSpec> options, int min, int max,
            Handler run, const char *details = "")
{
    return { QString::fromUtf8(name), QString::fromUtf8(synopsis), QString::fromUtf8(summary), QString::fromUtf8(details),
             std::move(options), min, max, std::move(run) };
}

} // namespace

Command fileCommand()
{
    // The synopsis is left empty because "file" only groups the subcommands below.
    Command file { QStringLiteral("file"), {}, QStringLiteral("Look into and edit dictation (MKF) files."),
                   QStringLiteral("Commands that change a file ask first when it is in use by another station or "
                                  "completed; --answer yes|no answers for scripts. Without a terminal the questions "
                                  "take their default answer.") };
    file.functions = false;
    // The two numbers are the fewest and most arguments; every subcommand here takes an exact
    // count, so "set" needs FILE, NAME and VALUE.
    file.add(sub("create", "FILE", "Make a new, empty dictation file.", {}, 1, 1, create));
    file.add(sub("info", "FILE", "Show the file's values, audio and counts.", { jsonOption() }, 1, 1, info));
    file.add(sub("fields", "FILE", "List the fields and their values.", { privateOption(), jsonOption() }, 1, 1, fields));
    file.add(sub("get", "FILE NAME", "Print the value of a field.", { privateOption(), jsonOption() }, 2, 2, get));
    // --force is declared inline because only "set" takes it; its help limits it to --private.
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
    // Commands that write files out take --replace, commands that change the dictation file take
    // --answer, and commands that only show take --json.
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
    // The details text explains the markerconvert_<key> choice that wantsConversion and the image
    // driver act on.
    file.add(sub("compact-images", "FILE", "Re-encode the markers' bitmaps as PNG or JPEG.", { answerOption(), jsonOption() },
                 1, 1, compactImages,
                 "Each marker's private field markerconvert_<key> chooses: PNG (also when absent or empty), JPG, or "
                 "anything else to keep the bitmap. Example:\n  dictkit file compact-images memo.mkf && dictkit file compact memo.mkf"));
    return file;
}

