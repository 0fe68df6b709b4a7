// The parts of `dictkit file` that its files share: the helpers of every
// subcommand, the writing of files out of a dictation file, the marker
// rows, and the subcommands by group. Internal to the file command.
#pragma once

#include "cli/command.h"
#include "cli/interrupt.h"
#include "dictationfile.h"
#include "mkfformat/mkfformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace filecommand {

using cli::Invocation;
using cli::OptionSpec;

// ---- every subcommand (filecommands.cpp)

QByteArray utf8(const QString &text);
QString timeText(qint64 ms);
QString sizeText(qint64 bytes);
DictationFile openForChange(Invocation &call);
bool isPrivate(Invocation &call);
// Why the file's recording does not hold together; empty while it does.
QString damageOf(const DictationFile &file);
// A damaged recording ends the command with an error that names the
// dictation file and why, after what could be shown.
void stopIfDamaged(const DictationFile &file, const QString &damage);
OptionSpec answerOption();
OptionSpec privateOption();

// ---- fields (filefieldcommands.cpp)

bool hasField(cMKFDriver &d, const QString &name, bool priv);
int fields(Invocation &call);
int get(Invocation &call);
int set(Invocation &call);
int removeField(Invocation &call);
int comments(Invocation &call);

// ---- embedded files and what is written out (fileembeddedcommands.cpp)

// What is written out of a dictation file (an embedded file, the audio)
// never replaces the dictation file itself, and replaces another file only
// when asked to: a mistyped or reused name must not cost the user a file.
void checkTarget(Invocation &call, const DictationFile &file, const QString &target);
// The format library only says that writing failed; a missing folder is
// the usual reason and worth naming.
void checkFolderOf(const QString &target);
// The pre-checks above name the file; the library checks again as it
// renames, so a file that appears in between is kept too.
MkfExisting existingTargets(Invocation &call);
void checkWritten(qint16 status, const QString &target, const QString &what, const QString &written);
OptionSpec replaceOption();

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
            throw cli::CommandError(QStringLiteral("cannot make the folder %1").arg(folder));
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
            throw cli::CommandError(QStringLiteral("interrupted after writing over %1; what was written stays, the rest was "
                                              "not written")
                                   .arg(m_replaced.join(QStringLiteral(", "))));
    }

private:
    cli::ChangeGuard m_guard;
    QStringList m_folders;
    QStringList m_made;
    QStringList m_replaced;
};

int files(Invocation &call);
int addFile(Invocation &call);
int extract(Invocation &call);
int extractAll(Invocation &call);

// ---- markers (filemarkercommands.cpp)

struct MarkerRow {
    QString key;
    qint32 position;
    qint16 type;
    qint64 attachmentSize;
    QString text;
    QString convert;
};

QString typeName(qint16 type);
QList<MarkerRow> readMarkers(DictationFile &file);
int markers(Invocation &call);
int attach(Invocation &call);

} // namespace filecommand
