// The hand-off between authors and typists through folders every station
// sees (an office's file server). A dictation is at every moment in one
// state, told by the folders alone:
//   draft     the author's dictation folder ("name.mkf")
//   sent      the outbox, free ("name.mkf")
//   claimed   the outbox, held by one typist station
//             ("name.mkf.claimed~HOST~USER~PID~SECONDS"; completed or not)
//   returned  the return folder ("name.mkf")
// Each step from one state to the next is one rename: moving a file out of
// a name is a claim only one station can win, since the loser finds the
// name gone. Everything around a step (copying, syncing, marking) leaves
// the old state or the new one when the station dies; its next start
// (Recover) finishes or takes back what it left half-done. Nothing relies
// on more than exclusive create and rename within a folder, which SMB and
// NFS shares give across machines.
//
// Errors are values: every step returns an Outcome, never throws, never asks.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class cMKFDriver;

namespace workflow {

// The status value a dictation file holds. Stored in files: frozen.
enum DictationStatus : std::int32_t {
    StatusDraft = 0,     // being dictated
    StatusSent = 1,      // sent for transcription
    StatusCompleted = 2, // typed (and sent back) by the typist
};

// The priority of a sent file. Stored in files: frozen.
enum DictationPriority : std::int16_t { PriorityNormal = 0, PriorityUrgent = 1 };

// Fields the hand-off writes into the copy it sends, and into the draft once
// the copy is in place: who sent it, when, under which name in the outbox,
// and a number that is the same in the draft and in every copy of that send.
inline const QString kFieldAuthor = QStringLiteral("F_Author");
inline const QString kFieldSentAt = QStringLiteral("F_Sent");
inline const QString kFieldSentAs = QStringLiteral("F_SentAs");
inline const QString kFieldSendId = QStringLiteral("F_SendId");

// "draft", "sent", "urgent", "complete": how a file's own values read.
QString DescribeDictationState(std::int32_t status, std::int16_t priority, std::int32_t percentage);

// How a step went. Falsy with error set when it was not done (and nothing
// changed); truthy with path (the file the step produced) and perhaps a note.
struct Outcome {
    QString error;
    QString path;
    QString note;
    explicit operator bool() const { return error.isEmpty(); }
    static Outcome failed(const QString &why) { return { why, {}, {} }; }
};

// A station: one running dictkit on one machine for one user.
struct Station {
    QString host;
    QString user;
    qint64 pid = 0;
    QDateTime since; // when it took what it holds

    static Station current();
    // "ann on pc7 (process 4711) since 2026-12-13 09:12"
    QString describe() const;
    bool isThisMachine() const;
    // On this machine, whether its process still runs; elsewhere unknown,
    // so true.
    bool isAlive() const;
    // Gone for sure (this machine, process ended), or held longer than
    // staleAfterSeconds on another machine.
    bool isStale(qint64 staleAfterSeconds) const;
};

// How long a claim or a temporary file of another machine's station is
// taken for live.
inline constexpr qint64 kStaleClaimSeconds = 12 * 3600;
inline constexpr qint64 kStaleTemporarySeconds = 3600;

// An outbox or return folder is a share's folder: one that does not exist
// is an unmounted share until shown otherwise. An error text ("the outbox X
// does not exist; is the share mounted?") or empty. what: "outbox", ...
QString CheckShareFolder(const QString &folder, const QString &what);

// ---- the author's side

// One recorder per draft: an exclusive lock file beside the draft, naming
// its station. Held until released or destroyed.
class DraftLock {
public:
    DraftLock() = default;
    ~DraftLock() { release(); }
    DraftLock(const DraftLock &) = delete;
    DraftLock &operator=(const DraftLock &) = delete;

    // Takes the lock of draft. Fails, naming the holder, when another live
    // station holds it; a lock of a station that is gone is taken over.
    // force takes it from a live one too (after the user was asked).
    Outcome acquire(const QString &draft, bool force = false);
    void release();
    bool held() const { return !m_path.isEmpty(); }
    // Who holds draft's lock; host empty when nobody.
    static Station holder(const QString &draft);

private:
    QString m_path;
    QString m_owner;
};

struct SendRequest {
    QString outbox;
    bool urgent = false;
    bool asWav = false;      // a WAV of the final audio instead of the dictation file
    bool convertImages = true;
    QString author;
};

// Sends the draft open in driver (saved: what is on disk is sent). A copy
// is made that holds only the final audio of the edit list (no takes, no
// undone edits, no free pages), marked sent, placed in the outbox under
// the draft's name or the first free "name (2)" ..., never over another
// file. Only then is the draft marked sent (status, priority, author,
// time, the name it was sent as). On failure the draft is byte for byte as
// it was and the outbox holds nothing new.
Outcome Send(cMKFDriver &driver, const SendRequest &request);

// What became of a draft the author sent: "draft", "sent", "claimed by ...
// since ...", "completed by ...", "returned", "sent (not in the outbox any
// more)". key: the draft, open.
QString DescribeFate(std::int32_t key, const QString &outbox, const QString &returnFolder);

// ---- the typist's side

// The free files of the outbox a typist can take: not completed, urgent
// first, each group by name. Files that cannot be read are left out.
QStringList ListFree(const QString &outbox);

// Claims a free file of the outbox (renames it to a name that holds this
// station): path is the claimed file. Fails when another station was
// quicker ("... was taken by another station").
Outcome Claim(const QString &freePath);
// Claims the first free file of ListFree that nobody else takes first.
Outcome ClaimNext(const QString &outbox);
// Takes over a claim of another station (after asking the user).
Outcome TakeOver(const QString &claimPath);
// Puts a claim back, free in the outbox under its name (or "name (2)" ...
// when that was sent again meanwhile).
Outcome Release(const QString &claimPath);

// A claimed file's parts: its free name and the station holding it.
struct ClaimName {
    bool valid = false;
    QString freeName; // "name.mkf"
    Station station;
};
ClaimName ParseClaimName(const QString &fileName);
bool IsClaimName(const QString &fileName);
// True when path is a claim of this station (this process) that still lies
// where it was claimed.
bool HoldsClaim(const QString &path);

// One entry of a file's typist history.
struct HistoryEntry {
    QString date;
    QString name;
    QString text;
    friend bool operator==(const HistoryEntry &, const HistoryEntry &) = default;
};
QList<HistoryEntry> TypistHistory(cMKFDriver &driver);
// Text as stored in a history entry (see dictationfiles' comments display).
QString EncodeCharacterReferences(const QString &text);

// Marks the file open in driver complete (a typist history entry, 100 %,
// status completed) and saves, in one save. An outbox file must be this
// station's claim, still held. Nothing changes on failure.
Outcome Complete(cMKFDriver &driver, const QString &typist, const QString &text,
                 const QDateTime &now = QDateTime::currentDateTime());

// Sends the completed file open in driver back: a copy placed in folder
// (never over another file), then the claim removed and the file closed.
// Only a claim this station holds, or a file outside the outbox. On failure
// the file stays open and claimed.
Outcome SendBack(cMKFDriver &driver, const QString &folder);

// ---- recovery and the office's view

// At a station's start: finishes or takes back the steps this machine's
// stations that are gone left half-done in these folders (a send whose copy
// was placed marks its draft sent; one whose copy was not is forgotten; a
// completed claim is sent back, an uncompleted one put back free), and
// removes their temporary files, and those of stations elsewhere once
// stale. Empty folders are skipped. Returns what was done, one line each.
QStringList Recover(const QString &dictationFolder, const QString &outbox, const QString &returnFolder);

struct ShareEntry {
    QString path;
    QString name;    // the free name
    QString state;   // "sent", "urgent", "claimed", "completed", "returned", "unreadable"
    Station holder;  // for claims
    bool stale = false;
    QString author;
};
// The dictations of an outbox (and return folder, when given), claims with
// their holders, stale ones marked.
QList<ShareEntry> ListShare(const QString &outbox, const QString &returnFolder = QString());

} // namespace workflow
