// dictkit file files, add-file, extract, extract-all: the files embedded in
// a dictation file, and how anything is written out of one (also the audio).
#include "commands/filecommands.h"

#include "cli/output.h"
#include "dictation/fieldnames.h"
#include "dictationfile.h"
#include "mkfformat/mkfformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

using namespace cli;

namespace filecommand {

// Only an existing target is checked, since canonicalFilePath is empty for a missing file. An
// existing one is refused outright when it resolves to the opened dictation file or to the first
// argument; comparing canonical paths makes links and relative spellings of the same file match.
// Otherwise it is refused unless --replace is set.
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

// The target's folder must already exist, and nothing here creates it. absoluteDir resolves a
// relative target against the working directory, so "out/a.txt" needs ./out.
void checkFolderOf(const QString &target)
{
    const QFileInfo t(target);
    if (!t.absoluteDir().exists())
        throw CommandError(QStringLiteral("cannot write %1: there is no folder %2").arg(target, t.path()));
}

// Passes the --replace choice on to the library as well. Then a file that appears after
// checkTarget has run is still not overwritten unless the user asked for it.
MkfExisting existingTargets(Invocation &call)
{
    return call.isSet(QStringLiteral("replace")) ? MKF_REPLACE_EXISTING : MKF_KEEP_EXISTING;
}

// MKF_EXISTS gets the same wording checkTarget uses. Any other status except MKF_OK becomes "what:
// cause", with WriteFailureCause told about the path in written (a file or a folder).
void checkWritten(qint16 status, const QString &target, const QString &what, const QString &written)
{
    if (status == MKF_EXISTS)
        throw CommandError(QStringLiteral("%1 exists already; it was left as it was (--replace writes over it).").arg(target));
    if (status != MKF_OK)
        throw CommandError(QStringLiteral("%1: %2").arg(what, WriteFailureCause(status, written)));
}

// A flag with no value, shared by the commands that write files out.
OptionSpec replaceOption()
{
    return { QStringLiteral("replace"), QString(), QStringLiteral("write over a file of that name that exists already") };
}

// Walks the embedded files by index from 0 to the library's count. Each file's size is looked up
// by name through the file's library key, and its position through the driver. Text mode prints a
// line per file as it goes; JSON mode prints the collected rows once, as one array, at the end.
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
    // An empty array is still written in JSON mode; the placeholder line is only for text output.
    if (call.json())
        call.out().writeJson(rows);
    else if (rows.isEmpty())
        call.out().line(QStringLiteral("(no embedded files)"));
    return kExitOk;
}

// The source file and the inner name are both checked before the dictation file is opened for
// change, so a bad name or a missing source leaves it untouched.
int addFile(Invocation &call)
{
    const QString source = call.argument(1);
    if (!QFileInfo(source).isFile())
        throw CommandError(QStringLiteral("no such file: %1").arg(source));
    // Without --name the source's own file name is used, e.g. /tmp/scan.pdf is embedded as
    // "scan.pdf".
    const QString inner = call.value(QStringLiteral("name"), QFileInfo(source).fileName());
    // The trimmed name is the one validated, stored and reported, so " a.txt " is embedded as
    // "a.txt".
    if (!IsPlainMKFFileName(utf8(inner.trimmed()).constData()))
        throw UsageError(QStringLiteral("\"%1\" is not a plain file name: no folders, \"..\" or control characters, and none "
                                        "of the names SQLite and dictkit keep beside a file (ending in -journal, -wal, -shm "
                                        "or -mj and hex digits, or beginning .~mkf-).")
                             .arg(inner));
    DictationFile file = openForChange(call);
    ProgressBar progress(call.out(), QStringLiteral("adding"));
    // check turns a failing library status into an error with this message. The file is saved only
    // after the embed succeeded.
    file.check(AddMKFFile(file.key(), QFile::encodeName(source).constData(), utf8(inner.trimmed()).constData()),
               QStringLiteral("cannot embed %1").arg(source));
    file.save();
    progress.finish();
    call.out().line(QStringLiteral("%1: embedded %2 as \"%3\"").arg(file.path(), source, inner.trimmed()));
    return kExitOk;
}

// Fails early when the name is not embedded: a negative position from the driver is taken as "not
// there".
int extract(Invocation &call)
{
    DictationFile file(call.argument(0), DictationFile::Purpose::Read, call.out());
    const QString inner = call.argument(1);
    const QString destination = call.argument(2);
    if (file.driver().MKF_GetFilePosition(inner) < 0)
        throw CommandError(QStringLiteral("%1 has no embedded file \"%2\"").arg(file.path(), inner));
    // When DESTINATION is an existing folder the file keeps its inner name inside it. For example,
    // "notes.txt" with destination out/ becomes out/notes.txt; any other destination is the file
    // path itself.
    const QString target = QFileInfo(destination).isDir() ? QDir(destination).filePath(inner) : destination;
    checkFolderOf(target);
    checkTarget(call, file, target);
    WrittenOut out;
    checkWritten(out.write(target, [&] {
        return ExtractMKFFile(file.key(), utf8(inner).constData(), utf8(destination).constData(), existingTargets(call));
    }),
                 target, QStringLiteral("cannot extract \"%1\" to %2").arg(inner, destination), target);
    // Passing false here, unlike the true passed before each file in extractAll.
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
    // Collected rather than thrown at once, so the plain names are still extracted and the skipped
    // ones are reported together at the end.
    QStringList skipped;
    for (qint16 i = 0; i < file.driver().MKF_GetNumFiles(); ++i) {
        const QString name = file.driver().MKF_GetFileName(i);
        if (IsPlainMKFFileName(utf8(name).constData())) {
            // Every target is checked in this first pass, before the folder is made or anything is
            // written. So an existing file without --replace, or a name that is the dictation file
            // itself, stops the command with nothing extracted.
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
        // MKF_EXISTS here means the file turned up after the check above. The loop goes on with
        // the other files and reports this only once all are done.
        if (status == MKF_EXISTS) {
            appeared = true; // made by someone else since the check above: kept
            continue;
        }
        checkWritten(status, target, QStringLiteral("cannot extract into %1").arg(folder), folder);
    }
    out.stopIfInterrupted(false);
    // checkWritten always throws for MKF_EXISTS, so the command ends in an error after the rest
    // were written, with the success line below never printed.
    if (appeared)
        checkWritten(MKF_EXISTS, QStringLiteral("a file of that name in %1").arg(folder), QString(), folder);
    const qsizetype count = names.size();
    // The count is every plain name, including any kept because it appeared meanwhile. 1 gives
    // "extracted 1 file into out", 3 gives "extracted 3 files into out".
    call.out().line(QStringLiteral("extracted %1 file%2 into %3").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"), folder));
    // Thrown after the success line, so the extracted files stay and the exit still reports the
    // skipped names.
    if (!skipped.isEmpty())
        throw CommandError(QStringLiteral("skipped %1: not a plain file name").arg(skipped.join(QStringLiteral(", "))));
    return kExitOk;
}

} // namespace filecommand
