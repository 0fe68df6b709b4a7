// Reads every part of a dictation file through the public interface, as a
// program inspecting a file from elsewhere would, checking on the way what
// the interface promises whatever the file holds: texts that fit the buffer,
// extraction that stays inside the scratch folder.
#include "readeverything.h"

#include "mkfformat/mkfformat.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace mkffuzz {

namespace {

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

// Reads a text through a small buffer and a large one; the small read must
// keep a prefix of the large one and never more than it was given.
template <class Read>
std::string text(Read read)
{
    std::vector<char> small(9, 'X');
    const int n = read(small.data(), 8);
    check(n >= 0 && n <= 8, "text length within the buffer");
    check(small[8] == 'X', "nothing written past the buffer");
    std::vector<char> large(32000, '\0');
    const int m = read(large.data(), 32000);
    check(m >= n && m <= 32000, "text length within the large buffer");
    check(std::memcmp(small.data(), large.data(), std::size_t(n)) == 0, "short read is a prefix");
    return std::string(large.data(), std::size_t(m));
}

void emptyFolder(const std::filesystem::path &folder)
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
        std::filesystem::remove_all(entry.path(), ec);
}

void readOpen(MKFKey key, const std::filesystem::path &scratch)
{
    GetMKFFileKey(key);
    GetStatus(key);
    GetPercentageComplete(key);
    GetTranscriptionTime(key);
    GetPlayerPosition(key);
    GetRecorderPosition(key);
    GetRecordTime(key);
    GetPlayerTime(key);
    GetPriority(key);
    MKF_GetNumChannels(key);
    MKF_GetWaveFormat(key);
    MKF_GetSampleRate(key);

    const int fields = GetNumMKFFields(key);
    check(fields >= 0, "field count");
    for (int i = 0; i < fields && i < 200; ++i) {
        const std::string name = text([&](char *b, int s) { return GetMKFFieldName(key, i, b, s); });
        text([&](char *b, int s) { return ReadMKFField(key, name.c_str(), b, s); });
        text([&](char *b, int s) { return ReadMKFFieldLong(key, name.c_str(), b, s); });
    }
    const int privates = GetNumMKFPrivateFields(key);
    check(privates >= 0, "private field count");
    for (int i = 0; i < privates && i < 200; ++i) {
        const std::string name = text([&](char *b, int s) { return GetMKFPrivateFieldNameLong(key, i, b, s); });
        text([&](char *b, int s) { return ReadMKFPrivateField(key, name.c_str(), b, s); });
        const std::string value = text([&](char *b, int s) { return ReadMKFPrivateFieldLong(key, name.c_str(), b, s); });
        // Found again even where the file's index on names has lost it;
        // only a name no caller can give (not valid text) reads as absent,
        // and then no caller can write over it either. A name with a NUL in
        // it (a made-up file) is not one a caller can give at all: what
        // reaches the library is the text before the NUL, another name.
        const int state = GetMKFPrivateFieldState(key, name.c_str());
        check(state == MKF_PRIVATE_OPEN || state == MKF_PRIVATE_SEALED || name.find('\0') != std::string::npos
                  || AddMKFPrivateField(key, name.c_str(), "x") == MKF_BAD_ARGUMENT,
              "a listed private field exists");
        check(value.empty() || state != MKF_PRIVATE_ABSENT, "a private field that gives a value exists");
    }

    const std::string folder = scratch.string();
    const int files = GetNumMKFFiles(key);
    for (int i = 0; i < files && i < 50; ++i) {
        const std::string name = text([&](char *b, int s) { return GetMKFFileName(key, i, b, s); });
        GetMKFFilePosition(key, name.c_str());
        GetMKFFileSize(key, name.c_str());
        ExtractMKFFile(key, name.c_str(), folder.c_str());
    }
    ExtractAllMKFFiles(key, folder.c_str());
    // Whatever the names held, everything extracted sits directly in the
    // scratch folder under a plain name.
    for (const auto &entry : std::filesystem::directory_iterator(scratch)) {
        const std::string name = entry.path().filename().string();
        check(name.rfind(".~mkf-", 0) == 0 || IsPlainMKFFileName(name.c_str()), "extracted under a plain name");
    }

    const int markers = GetNumMarkers(key);
    for (int i = 1; i <= markers && i <= 200; ++i) {
        const std::string marker = text([&](char *b, int s) { return GetMarkerKey(key, i, b, s); });
        GetMarkerPosition(key, marker.c_str());
        GetMarkerDataType(key, marker.c_str());
        text([&](char *b, int s) { return GetMarkerText(key, marker.c_str(), b, s); });
        text([&](char *b, int s) { return GetAttachmentText(key, marker.c_str(), b, s); });
        if (GetAttachmentSize(key, marker.c_str()) >= 0)
            ExtractAttachment(key, marker.c_str(), (scratch / "attachment").string().c_str());
    }

    std::vector<char> buffer(65536);
    std::int64_t offset = 0;
    for (int i = 0; i < 32; ++i) {
        std::int32_t got = 0;
        if (ReadAudio(key, offset, buffer.data(), std::int32_t(buffer.size()), &got) != MKF_OK || got == 0)
            break;
        check(got > 0 && got <= std::int32_t(buffer.size()), "audio read within the buffer");
        offset += got;
    }
    GetAudioSize(key);
    ExportWav(key, (scratch / "audio.wav").string().c_str());
    WriteMKFFieldFile(key, (scratch / "fields.txt").string().c_str());
    ReadMKFFieldFile(key, (scratch / "fields.txt").string().c_str());
}

// Bytes of one frame, worked out as the library does from whatever wave
// parameters the file holds.
std::int64_t frameBytes(MKFKey key)
{
    const int format = MKF_GetWaveFormat(key);
    const std::int64_t sample = format >= MKF_WAVE_PCM_U8 && format <= MKF_WAVE_PCM_S32 ? format : 1;
    const int channels = MKF_GetNumChannels(key);
    return channels >= 1 && channels <= 8 ? sample * channels : sample;
}

// Reads at positions spread over the audio: each gives what the size says
// is there.
void readSpread(MKFKey key)
{
    const std::int64_t size = GetAudioSize(key);
    check(size >= 0, "audio size not negative");
    std::vector<char> buffer(4096);
    for (int i = 0; i <= 8; ++i) {
        const std::int64_t at = size / 8 * i;
        std::int32_t got = -1;
        const MkfStatus status = ReadAudio(key, at, buffer.data(), std::int32_t(buffer.size()), &got);
        check(got >= 0 && got <= std::int32_t(buffer.size()), "audio read within the buffer");
        if (status == MKF_OK)
            check(got == std::min<std::int64_t>(std::int64_t(buffer.size()), size - at), "a read gives what is there");
    }
}

// The recording's operations on whatever edit list the file holds: its
// history undone and redone, a take recorded in blocks into an edit that
// grows as a recorder grows it, an overwrite, undo and redo. Each step that
// succeeds leaves sizes that add up.
void record(MKFKey key, const std::filesystem::path &scratch)
{
    GetNumEdits(key);
    GetNumUndoneEdits(key);
    GetLastEditPosition(key);
    GetLastEditEnd(key);
    readSpread(key);
    if (UndoEdit(key) == MKF_OK) {
        readSpread(key);
        RedoEdit(key);
    }
    RedoEdit(key);
    readSpread(key);

    const std::int64_t frame = frameBytes(key);
    std::int64_t take = 0;
    if (NewTake(key, &take) != MKF_OK)
        return;
    const std::vector<char> block(std::size_t(frame * 64), 'r');
    const std::int64_t blockSize = std::int64_t(block.size());
    const std::int64_t before = GetAudioSize(key);
    const int edits = GetNumEdits(key);
    const std::int64_t position = before / 2 - before / 2 % frame;
    if (ApplyEdit(key, position, 0, take, 0, 0) != MKF_OK)
        return;
    check(GetNumEdits(key) == edits + 1 && GetNumUndoneEdits(key) == 0, "an edit is in force and forgets redo");
    for (int i = 1; i <= 4; ++i) {
        if (AppendToTake(key, take, block.data(), std::int32_t(blockSize)) != MKF_OK
            || ResizeLastEdit(key, 0, i * blockSize) != MKF_OK)
            return;
        check(GetAudioSize(key) == before + i * blockSize, "the edit grows with its take");
        check(GetLastEditEnd(key) == position + i * blockSize, "the last edit ends where it grew to");
    }
    readSpread(key);
    if (ApplyEdit(key, 0, blockSize, take, blockSize, blockSize) == MKF_OK) {
        check(GetAudioSize(key) == before + 4 * blockSize, "an overwrite inside keeps the size");
        if (UndoEdit(key) == MKF_OK)
            check(GetNumUndoneEdits(key) == 1, "an edit made here is undone");
        if (RedoEdit(key) == MKF_OK)
            check(GetNumUndoneEdits(key) == 0 && GetAudioSize(key) == before + 4 * blockSize, "and redone");
        readSpread(key);
    }
    // Undone down to the edits there were, the audio is as long as before.
    // (A file damaged below the edit list may fail any write on the way.)
    for (int i = 0; i < 4 && GetNumEdits(key) > edits; ++i) {
        if (UndoEdit(key) != MKF_OK)
            return;
    }
    std::int32_t got = 0;
    char byte = 0;
    if (ReadAudio(key, 0, &byte, 0, &got) == MKF_OK && GetNumEdits(key) == edits)
        check(GetAudioSize(key) == before, "undo gives back the size before");
    ExportWav(key, (scratch / "recorded.wav").string().c_str());
    RedoEdit(key);
}

void change(MKFKey key)
{
    AddMKFField(key, "fuzz", "value");
    AddMKFPrivateField(key, "PR_&", "secret");
    char made[64];
    if (AddMarker(key, 5, MKF_MARKER_TEXT, "fuzz marker", nullptr, made, sizeof made) == MKF_OK)
        RemoveMarker(key, made);
    WriteAudio(key, 0, "abcd", 4);
    SetPercentageComplete(key, 50);
    SaveMKFFile(key);
}

// The rest of the library's changes, each on what the file itself holds (its
// first embedded file, its first marker, its audio), then a save that
// rebuilds the file. What succeeds must show in what reads back.
// SQLite finds nothing wrong with the file as it is on disk. A damaged
// index may make counts read through it disagree with the table they index.
bool soundOnDisk(const char *path)
{
    sqlite3 *db = nullptr;
    bool ok = false;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            ok = std::string(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))) == "ok";
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return ok;
}

void rework(MKFKey key, const char *path, const std::filesystem::path &scratch)
{
    SetMKFFileKey(key, 12345);
    SetStatus(key, 3);
    SetPriority(key, 2);
    SetTranscriptionTime(key, 1000);
    SetPlayerPosition(key, 10);
    SetRecorderPosition(key, 20);
    SetRecordTime(key, 1000);
    SetPlayerTime(key, 5);
    RemoveMKFField(key, "fuzz");
    ReplaceMKFPrivateField(key, "PR_&", "other");
    RemoveMKFPrivateField(key, "PR_&");

    const std::string source = (scratch / "source.bin").string();
    if (FILE *f = std::fopen(source.c_str(), "wb")) {
        std::fputs("attached bytes", f);
        std::fclose(f);
    }
    if (GetNumMKFFiles(key) > 0) {
        const std::string name = text([&](char *b, int s) { return GetMKFFileName(key, 0, b, s); });
        SetMKFFilePosition(key, name.c_str(), 40);
        if (RemoveMKFFile(key, name.c_str()) == MKF_OK)
            check(GetMKFFileSize(key, name.c_str()) == -1, "a removed embedded file is gone");
    }
    if (AddMKFFile(key, source.c_str(), "added.txt") == MKF_OK)
        check(GetMKFFileSize(key, "added.txt") == 14, "an embedded file has its size");

    if (GetNumMarkers(key) > 0) {
        const std::string marker = text([&](char *b, int s) { return GetMarkerKey(key, 1, b, s); });
        // Audio put in before the first marker and taken out again: it moves
        // on and comes back, the number of markers unchanged.
        const std::int32_t at = GetMarkerPosition(key, marker.c_str());
        const std::int16_t markers = GetNumMarkers(key);
        if (at > 0 && at < 1000000 && ShiftMarkers(key, at - 1, 500) == MKF_OK) {
            check(GetMarkerPosition(key, marker.c_str()) == at + 500, "a marker behind inserted audio moves on");
            if (ShiftMarkers(key, at - 1, -500) == MKF_OK)
                check(GetMarkerPosition(key, marker.c_str()) == at, "and back when the audio goes");
            check(GetNumMarkers(key) == markers, "moving markers keeps them all");
        }
        if (SetMarkerText(key, marker.c_str(), "new text") == MKF_OK)
            check(text([&](char *b, int s) { return GetMarkerText(key, marker.c_str(), b, s); }) == "new text",
                  "a marker's new text reads back");
        if (AddAttachmentFromFile(key, marker.c_str(), MKF_MARKER_PNG, source.c_str(), "shown") == MKF_OK) {
            check(GetAttachmentSize(key, marker.c_str()) == 14, "an attachment has its size");
            check(GetMarkerDataType(key, marker.c_str()) == MKF_MARKER_PNG, "an attachment has its type");
            ExtractAttachment(key, marker.c_str(), (scratch / "attachment").string().c_str());
        }
        if (RemoveAttachment(key, marker.c_str()) == MKF_OK)
            check(GetAttachmentSize(key, marker.c_str()) == -1, "a removed attachment is gone");
        RemoveMarker(key, marker.c_str());
    }

    const std::int64_t size = GetAudioSize(key);
    if (size > 0 && TruncateAudio(key, size / 2) == MKF_OK)
        check(GetAudioSize(key) == size / 2, "truncated audio has the size asked for");
    const std::int64_t truncated = GetAudioSize(key);
    if (MKF_SetRecordWaveParams(key, 8000, 2, MKF_WAVE_PCM_S24) == MKF_OK) {
        const std::string wav = (scratch / "export.wav").string();
        // Three-byte stereo frames: only whole frames make a WAV file that
        // must import again. A damaged file may refuse the import, but never
        // takes our own export for a format it does not read, and keeps its
        // audio either way.
        if (ExportWav(key, wav.c_str()) == MKF_OK && truncated % 6 == 0) {
            const MkfStatus imported = ImportWav(key, wav.c_str());
            check(imported != MKF_AUDIO_FORMAT, "our own export is a WAV file we read");
            check(GetAudioSize(key) == truncated, "exported audio imports again unchanged");
        }
    }
    // A compact copy, as sending makes one, opens with what the file holds.
    const std::string copy = (scratch / "copy.mkf").string();
    std::filesystem::remove(copy);
    if (WriteCompactCopy(key, copy.c_str()) == MKF_OK) {
        const MKFKey copied = FastOpenMKFFile(copy.c_str());
        check(copied != 0, "a compact copy opens");
        if (soundOnDisk(path)) {
            check(GetNumMarkers(copied) == GetNumMarkers(key) && GetNumMKFFiles(copied) == GetNumMKFFiles(key),
                  "a compact copy has the markers and embedded files");
            std::int32_t got = 0;
            char byte = 0;
            if (ReadAudio(key, 0, &byte, 0, &got) == MKF_OK)
                check(GetAudioSize(copied) == GetAudioSize(key), "a compact copy has the audio");
        }
        CloseMKFFile(copied);
    }
    // As it reads now: new wave parameters may have made an edit list of
    // other frames damaged.
    const std::int64_t before = GetAudioSize(key);
    if (SaveAndCompactMKFFile(key) == MKF_OK)
        check(GetAudioSize(key) == before, "a compacting save keeps the audio");
}

} // namespace

void ReadEverything(const char *path, const char *scratch)
{
    MkfEnable(MKF_ENABLE_VALUE);
    const std::filesystem::path folder(scratch);

    MKFKey key = FastOpenMKFFile(path);
    if (key) {
        GetPercentageComplete(key);
        SetPercentageComplete(key, 1);
        SaveMKFFile(key);
        CloseMKFFile(key);
    }
    // Opened to read: everything read in one read of the file, until the
    // first change ends it (the full open's checks are OpenMKFFile's).
    key = OpenMKFFileToRead(path);
    if (key) {
        readOpen(key, folder);
        record(key, folder);
        change(key);
        rework(key, path, folder);
        CloseMKFFile(key);
    }
    emptyFolder(folder);
}

} // namespace mkffuzz
