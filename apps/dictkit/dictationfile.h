// A dictation file opened by a dictkit command, through cMKFDriver. Opening
// it for a change asks the recorder's questions first, on the terminal: a
// file locked by another station (open anyway? take control, or work on a
// copy?) and a completed file (percentage complete 100: open it anyway?).
// Reading never asks; it only notes a lock on standard error.
#pragma once

#include "cli/interrupt.h"
#include "dictation/mkfdriver.h"

#include <QString>

#include <optional>

namespace cli {
class Output;
}

class DictationFile {
public:
    // Show: a quick look at many values, read in one go under one lock
    // (BeginReading); Read: reading that may take a while (extracting,
    // exporting), which must not keep a recorder from saving the file.
    enum class Purpose { Show, Read, Change };

    // Opens path or throws cli::CommandError saying why not (no such file,
    // not a dictation file, damaged, busy, the user said no). Opened for a
    // change, the file holds Ctrl-C and SIGTERM off (cli::ChangeGuard) once
    // the questions are answered: save() then stops with cli::Interrupted,
    // and closing without a save rolls the change back.
    DictationFile(const QString &path, Purpose purpose, cli::Output &output);
    ~DictationFile();
    DictationFile(const DictationFile &) = delete;
    DictationFile &operator=(const DictationFile &) = delete;

    cMKFDriver &driver() { return m_driver; }
    qint32 key() const { return m_driver.GetPrivateKey(); }
    // The file worked on: the one named, or the copy the user chose to open.
    QString path() const { return m_path; }

    // Saves the changes or throws cli::CommandError with the cause (a file
    // another program holds is tried once more after a second).
    void save();
    // Throws cli::CommandError "<what>: <cause>; nothing was changed." unless
    // status is MKF_OK.
    void check(qint16 status, const QString &what) const;

private:
    cMKFDriver m_driver;
    QString m_path;
    std::optional<cli::ChangeGuard> m_guard;
};

// A text out of the format library through the caller's-buffer convention.
template <typename Read>
QString ReadLibraryText(Read read)
{
    return QString::fromUtf8(ReadFormatLibraryText(read, 32000));
}

// Why the format library refused to write path, for people: read-only (the
// file, its folder, or the disk), no space left, in use by another program,
// damaged; the library's own text for anything else. The file system is
// asked as well, since the library sees a read-only folder or a full disk
// only as a failed write.
QString WriteFailureCause(qint16 status, const QString &path);

// The longest name or value of a field that reads back whole, in characters
// as the system counts them (UTF-16 units).
inline constexpr qsizetype kMaxFieldText = 32000;

// Makes a dictation file, empty, at path; throws cli::CommandError when it
// exists already or cannot be made.
void CreateDictationFile(const QString &path);
