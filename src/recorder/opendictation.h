// The dictation a recorder has open: the dictation file, the draft's lock,
// the audio with its edit list, and the rules for saving and closing it.
// A save that fails says why once (every retry fails the same way); one
// that lost the moment since the last save goes on from the file as last
// saved; a file removed or renamed under the recorder, or one that cannot
// be saved at all, leaves a rescue copy beside it at closing. Nothing here
// knows the transport: the recorder stops what runs before it saves or
// closes, and ends a recording a failed save cannot keep.
#pragma once

#include "recorder/dictationaudio.h"

#include "dictation/mkfdriver.h"
#include "workflow/handoff.h"

#include <QString>

#include <functional>
#include <memory>

namespace recorder {

class OpenDictation {
public:
    // How a file is told about to the user: one line at a time.
    using Say = std::function<void(const QString &)>;
    explicit OpenDictation(Say say);
    ~OpenDictation();
    OpenDictation(const OpenDictation &) = delete;
    OpenDictation &operator=(const OpenDictation &) = delete;

    bool isOpen() const { return bool(m_audio); }
    cMKFDriver &file() { return m_file; }
    QString path() const { return m_file.GetFilename(); }
    // The open file's audio; only while open.
    DictationAudio &audio() { return *m_audio; }
    const DictationAudio &audio() const { return *m_audio; }

    // Makes a new draft at path (its folder made) for author, locked for
    // this station, and saves it. Says why not.
    bool create(const QString &path, const QString &author);
    // Opens path with the questions of a locked or completed file
    // (dictationfiles.h), taking the draft's lock when lockDraft. Says what
    // was done, or why not; on success, opened is the file opened.
    bool open(const QString &path, bool lockDraft, QString *opened = nullptr);

    struct Saved {
        bool saved = false;
        // The file cannot keep a recording: one running ends.
        bool failed = false;
        // What was not saved yet is gone: the file is to go on as last
        // saved (reopenAsSaved), once the recording has ended.
        bool lostTail = false;
        QString error;
    };
    // Saves what the file holds. A file found removed or renamed (said
    // once) stays unsaved until closed.
    Saved save();
    // Opens the file again as it was last saved; false (said, and the file
    // closed) when it cannot be.
    bool reopenAsSaved();
    // A failure of the file (a save, a write while recording) said once
    // until a save works again: true the first time.
    bool firstFailure(const QString &error);
    // The file was removed or renamed while open.
    bool moved() const { return m_moved; }

    // Saves and closes: a file that could not be saved leaves a rescue copy
    // beside it (said), the draft's lock is released, a claim not completed
    // goes back to the outbox. True when the user was told something.
    bool close();
    // Forgets the file after a step of the hand-off moved it away (sent,
    // sent back): it is closed without saving.
    void forget();

private:
    void rememberIdentity();
    bool stillInPlace();
    // What the open file holds, written beside it; the copy's path, empty
    // when it could not be written.
    QString writeRescueCopy();

    Say m_say;
    cMKFDriver m_file;
    workflow::DraftLock m_draftLock; // the author's open draft: one recorder per draft
    std::unique_ptr<DictationAudio> m_audio;
    QString m_saveError;    // the last failure, said once
    bool m_unsaved = false; // the file holds changes that could not be saved
    bool m_moved = false;   // the file was removed or renamed while open
    quint64 m_fileDevice = 0;
    quint64 m_fileInode = 0;
};

} // namespace recorder
