// The edit list inside a dictation file (schema version 2): takes, the
// append-only byte streams the microphone fills, and the list of edits over
// them that makes the dictation's audio. The tables are described with the
// schema in mkffile.cpp. EditList is the format library's copy of that list
// in memory, one per open file; the recorder's side of a recording (frames,
// modes, markers) is recorder::DictationAudio.
//
// A file keeps its edit list in memory as a piece table, read again only
// when another connection has changed the file, so that an edit, an undo or
// a read at any position costs what the piece table costs, never a pass over
// the audio. The audio operations ask here for the audio as the edits make
// it; the ones that need plain audio make it plain first.
#pragma once

#include "mkfformat/mkffile.h"
#include "mkfformat/piecetable.h"

#include <unordered_map>

namespace mkf {

// What a file remembers of its takes and edit list between operations.
class EditList {
public:
    PieceTable table;
    std::vector<std::int64_t> seqs; // the row of each edit of the table's history
    bool loaded = false;
    MkfStatus status = MKF_OK;      // MKF_DAMAGED when the stored list does not hold together
    std::string damage;             // why, for people, while MKF_DAMAGED
    std::int64_t dataVersion = -1;
    bool loadedAfterLoss = false;

    // Each append adds a row of its own; the save packs the rows appended
    // since the last save into rows of up to kChunkSize. Growing one row
    // instead would rewrite it, and copy it for the change's savepoint, at
    // every append; packing copies each byte once, and a row once saved is
    // never written again. Per take: where its rows of this transaction
    // begin.
    std::unordered_map<std::int64_t, std::int64_t> appendedFrom;
    std::uint64_t appendedIn = 0; // the transaction they belong to

    // Forgets everything, so that the next use reads the file again.
    void invalidate() { loaded = false; }
};

// The audio as the edits in force make it; the stored audio in a file
// without edits.
std::int64_t audioSize(File &file, MkfStatus &status);
MkfStatus readAudioAt(File &file, std::int64_t offset, void *buffer, std::int64_t size, std::int64_t &got);
MkfStatus writeAudioToFd(File &file, int fd);
// Saves, then writes a new file at path (absent or empty) holding what file
// holds with its audio as the edits in force make it: no takes, no edit
// list, no free pages.
MkfStatus writeFinalCopy(File &file, const char *path);

// Inside a change. makeAudioPlain stores the first `keep` bytes of the audio
// (all of it for -1) as plain audio and forgets edits and takes;
// forgetRecording forgets them and leaves the stored audio as it is.
MkfStatus makeAudioPlain(File &file, std::int64_t keep = -1);
MkfStatus forgetRecording(File &file);

// Before a save commits: packs the take rows appended in this transaction.
MkfStatus packAppendedRows(File &file);

MkfStatus newTake(File &file, std::int64_t &take);
MkfStatus appendToTake(File &file, std::int64_t take, const void *data, std::int64_t size);
MkfStatus applyEdit(File &file, const AudioEdit &edit);
MkfStatus resizeLastEdit(File &file, std::int64_t removed, std::int64_t length);
MkfStatus undoEdit(File &file);
MkfStatus redoEdit(File &file);

// The piece table as the file holds it now (for sizes, counts and the last
// edit); MKF_DAMAGED when the stored list does not hold together.
MkfStatus recordingTable(File &file, const PieceTable *&table);

// Reads and checks the edit list as the file holds it now: MKF_DAMAGED, with
// why in damage, when it does not hold together or is not one a recorder
// makes (more edits than its audio could hold).
MkfStatus checkRecording(File &file, std::string &damage);

} // namespace mkf
