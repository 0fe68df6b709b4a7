// The author's files: the dictation folder with its drafts, the names new
// files get, opening a file with the questions asked before a locked or a
// completed file is opened. Sending, claiming and returning are the
// hand-off's (workflow/handoff.h).
#pragma once

#include "platform/types.h"
#include "workflow/handoff.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class cMKFDriver;

namespace recorder {

// The states, priorities and fields of the hand-off (workflow/handoff.h),
// under the names the recorder has always used.
using workflow::DictationPriority;
using workflow::DictationStatus;
using enum workflow::DictationStatus;
using enum workflow::DictationPriority;
using workflow::kFieldAuthor;
using workflow::kFieldSentAt;
using workflow::DescribeDictationState;
using workflow::EncodeCharacterReferences;
using workflow::HistoryEntry;
using workflow::TypistHistory;

// The name of a new file in folder from pattern ({author}, {date} as
// yyyyMMdd, {time} as hhmmss, {n} a number from 001 up that makes the name
// free): a path that does not exist yet. Characters a file name must not
// hold become "_".
QString NewDictationPath(const QString &folder, const QString &pattern, const QString &author,
                         const QDateTime &now = QDateTime::currentDateTime());

// The dictation files of folder (".mkf"), sorted by name.
QStringList ListDictations(const QString &folder);

// Makes folder (and its parents) if needed; an error text when it cannot.
QString EnsureFolder(const QString &folder);

// How an open went.
struct OpenOutcome {
    bool opened = false;
    QString path;    // the file opened: the one asked for, or the copy chosen
    QString message; // why not, or what was done ("working on a copy: ...")
};

// Opens path in driver, asking first, as the dictation-file driver asks,
// about a file locked by another station (not at all, a copy in the same
// folder, or take control: the lock becomes this station's) and a completed
// one (opening it means it must be completed again: its percentage goes
// back to 0). Locked: a draft whose lock (when lock is given, it is taken)
// another recorder holds, another typist station's claim (taking control
// takes the claim over), or a file whose locking field names another
// station.
OpenOutcome OpenDictationFile(cMKFDriver &driver, const QString &path, workflow::DraftLock *lock = nullptr);

} // namespace recorder
