// Whose recorder it is. The author dictates: records, edits, sends drafts.
// A typist plays the author's recording and types it: the audio is never
// changed (no recording, no recording mode, no undo), the typist keeps a
// position of their own in the file, takes the outbox's sent files one
// after the other (urgent first) by claiming them, and Send completes the
// file, if it is not yet, and sends it back. The transport asks the role;
// the role knows nothing of the transport.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class cMKFDriver;

namespace recorder {

class RecorderRole {
public:
    bool isTypist() const { return m_typist; }
    void setTypist(bool typist) { m_typist = typist; }

    // Why this role may not change the audio (record into it, undo, redo,
    // switch the recording mode); empty when it may.
    QString audioLockedReason() const;
    // A draft has one recorder (its lock); a typist holds a claim instead.
    bool locksDrafts() const { return !m_typist; }
    // Send: the author sends the draft; the typist sends the file back,
    // completing it first when it is not yet.
    bool sendsBack() const { return m_typist; }

    // The folder this role's files are taken from: the dictation folder's
    // drafts, the outbox's sent files.
    QString folder() const;
    // The files Next File goes through, in order.
    QStringList nextFiles() const;
    // Whether Next File takes this file (its status and percentage): the
    // author only drafts; the typist every free file, which its claim decides.
    bool takesNext(std::int32_t status, std::int32_t percentage) const;
    // What Next File says when there was nothing to take.
    QString nothingNext() const;
    // The path to open for path asked for: a free file of the outbox is
    // claimed by a typist first (of two stations only one gets it). Empty
    // with error set when the claim failed.
    QString claimForOpening(const QString &path, QString *error) const;

    // Author and typist each come back to where they left a file.
    std::int32_t leftAtMs(cMKFDriver &file) const;
    void rememberAtMs(cMKFDriver &file, std::int64_t ms) const;

    // What closing a file says: the author's stays a draft.
    QString closedMessage(const QString &name) const;

private:
    bool m_typist = false;
};

} // namespace recorder
