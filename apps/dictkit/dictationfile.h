// A dictation file opened by a dictkit command, through cMKFDriver. Opening
// it for a change asks the recorder's questions first, on the terminal: a
// file locked by another station (open anyway? take control, or work on a
// copy?) and a completed file (percentage complete 100: open it anyway?).
// Reading never asks; it only notes a lock on standard error.
#pragma once

#include "dictation/mkfdriver.h"

#include <QString>

namespace cli {
class Output;
}

class DictationFile {
public:
    enum class Purpose { Read, Change };

    // Opens path or throws cli::CommandError saying why not (no such file,
    // not a dictation file, damaged, busy, the user said no).
    DictationFile(const QString &path, Purpose purpose, cli::Output &output);
    ~DictationFile();
    DictationFile(const DictationFile &) = delete;
    DictationFile &operator=(const DictationFile &) = delete;

    cMKFDriver &driver() { return m_driver; }
    qint32 key() const { return m_driver.GetPrivateKey(); }
    // The file worked on: the one named, or the copy the user chose to open.
    QString path() const { return m_path; }

    // Saves the changes (with the driver's one retry) or throws cli::CommandError.
    void save();

private:
    cMKFDriver m_driver;
    QString m_path;
};

// A text out of the format library through the caller's-buffer convention.
template <typename Read>
QString ReadLibraryText(Read read)
{
    QByteArray buffer(32000, '\0');
    const int length = read(buffer.data(), qint32(buffer.size()));
    return QString::fromUtf8(buffer.constData(), std::max(0, length));
}

// Makes a dictation file, empty, at path; throws cli::CommandError when it
// exists already or cannot be made.
void CreateDictationFile(const QString &path);
