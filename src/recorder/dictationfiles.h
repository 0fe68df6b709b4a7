// The author's files: the dictation folder with its drafts, the names new
// files get, opening a file with the questions asked before a locked or a
// completed file is opened, and sending a finished file to the outbox, where
// a typist picks it up. The typist's: the sent files waiting in the outbox,
// the typist history, completing a file and sending it back.
#pragma once

#include "platform/types.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class cMKFDriver;

namespace recorder {

// The status value the recorder gives a dictation file. Stored in files:
// frozen.
enum DictationStatus : std::int32_t {
    StatusDraft = 0,     // being dictated
    StatusSent = 1,      // sent for transcription
    StatusCompleted = 2, // typed and sent back by the typist
};

// The priority of a sent file. Stored in files: frozen.
enum DictationPriority : std::int16_t { PriorityNormal = 0, PriorityUrgent = 1 };

// Fields the recorder writes into a file it sends.
inline const QString kFieldAuthor = QStringLiteral("F_Author");
inline const QString kFieldSentAt = QStringLiteral("F_Sent");

// "draft", "sent", "urgent", "complete": how a file is listed.
QString DescribeDictationState(std::int32_t status, std::int16_t priority, std::int32_t percentage);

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
// folder, or take control: the lock becomes this station's and is saved)
// and a completed one (opening it means it must be completed again: its
// percentage goes back to 0).
OpenOutcome OpenDictation(cMKFDriver &driver, const QString &path);

// What a send should do.
struct SendRequest {
    QString outbox;          // folder the file is placed in
    bool urgent = false;
    bool asWav = false;      // a WAV of the audio instead of the dictation file
    bool convertImages = true;
    QString author;
};

struct SendOutcome {
    bool sent = false;
    QString target;  // the file placed in the outbox
    QString message; // why not, or a note (another name was taken)
};

// Sends the file open in driver: marks it sent (status, priority, author,
// time), converts its marker bitmaps unless asked not to, saves, and places
// a copy in the outbox under its own name, or the first free "name (2)",
// "name (3)" ... so that nothing there is ever overwritten. The copy is
// written under a hidden name and renamed into place once complete and on
// disk, so a typist never sees half a file. When anything fails the draft
// keeps the status and priority it had and the outbox is left as it was.
SendOutcome SendDictation(cMKFDriver &driver, const SendRequest &request);

// ---- the typist's side

// The files of folder a typist can take up: sent and not complete, urgent
// ones first, each group by name. Files that cannot be read are left out.
QStringList ListSentDictations(const QString &folder);

// One entry of a file's typist history.
struct HistoryEntry {
    QString date;
    QString name;
    QString text;
    friend bool operator==(const HistoryEntry &, const HistoryEntry &) = default;
};

// The typist history of the file open in driver, oldest entry first, its
// texts decoded as the comments display decodes them.
QList<HistoryEntry> TypistHistory(cMKFDriver &driver);

// Text as it is stored in a history entry: "&" and every character outside
// printable ASCII (line breaks and tabs kept) as a numeric character
// reference, one per UTF-16 unit, so that readers of 8-bit text see it whole
// and DecodeCharacterReferences gives it back exactly.
QString EncodeCharacterReferences(const QString &text);

// Marks the file open in driver complete: a new typist history entry (the
// date as "yyyy-MM-dd hh:mm", typist, text) after those it has, percentage
// 100, status completed; then saves. An error text when it could not be
// saved (nothing is changed then).
QString CompleteDictation(cMKFDriver &driver, const QString &typist, const QString &text,
                          const QDateTime &now = QDateTime::currentDateTime());

struct ReturnOutcome {
    bool returned = false;
    QString target;  // the file in the return folder
    QString message; // why not, or a note (another name was taken)
};

// Sends the file open in driver back: saves it, places a copy in folder as
// sending does (whole or not at all, never over another file), then closes
// it and removes it where it was, so a typist's outbox keeps only work still
// to do. A file that lies in folder already stays as it is. On failure the
// file stays open and where it was.
ReturnOutcome ReturnDictation(cMKFDriver &driver, const QString &folder);

} // namespace recorder
