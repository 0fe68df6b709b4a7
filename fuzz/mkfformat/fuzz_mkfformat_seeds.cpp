// Writes seed files for fuzz_mkfformat into a folder: small dictation files
// with every kind of content, and a recording changed in each of the ways
// another program could change it (hostilefiles.h), each rebuilt with
// 512-byte pages so that the fuzzer's inputs stay small.
#include "hostilefiles.h"
#include "mkfformat/mkfformat.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Rebuilds the SQLite file with 512-byte pages: the page size only takes effect on an existing
// database through the VACUUM that follows it. No return code is checked.
void shrink(const std::string &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA page_size = 512; VACUUM;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Writes size bytes cycling through seven values from fill upwards (fill, fill+1, ..., fill+6,
// then fill again), so each source has varied content that depends on its fill.
void writeSource(const std::string &path, std::size_t size, char fill)
{
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        for (std::size_t i = 0; i < size; ++i)
            std::fputc(fill + char(i % 7), f);
        std::fclose(f);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_mkfformat_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    MkfEnable(MKF_ENABLE_VALUE);
    const std::string source = folder + "/source.tmp";

    // Any file left at the path is removed first, so each seed is built new; fill adds the
    // content, and the file is saved and closed before shrink opens it with SQLite directly.
    auto make = [&](const char *name, auto fill) {
        const std::string path = folder + "/" + name;
        std::remove(path.c_str());
        const MKFKey key = CreateMKFFile(path.c_str());
        fill(key);
        SaveMKFFile(key);
        CloseMKFFile(key);
        shrink(path);
    };
    make("empty.mkf", [](MKFKey) { });
    make("fields.mkf", [](MKFKey key) {
        AddMKFField(key, "F_Comments", "Tom &#38; Jerry");
        AddMKFField(key, "P_NUM_HISTORY", "1");
        AddMKFField(key, "P_HIST_TEXT00", "typed");
        AddMKFPrivateField(key, "PR_&", "password");
        AddMKFPrivateField(key, "markerconvert_m1", "PNG");
        SetPercentageComplete(key, 40);
    });
    // Audio with its wave parameters, so that the WAV export writes.
    make("wave.mkf", [](MKFKey key) {
        MKF_SetRecordWaveParams(key, 8000, 1, MKF_WAVE_PCM_S16);
        char audio[1600];
        // Multiplying by 37 and wrapping into a char gives varied bytes rather than a constant.
        for (int i = 0; i < 1600; ++i)
            audio[i] = char(i * 37);
        WriteAudio(key, 0, audio, sizeof audio);
        AddMarker(key, 20, MKF_MARKER_TEXT, "here", "w1");
    });
    // Captures by reference because it writes source; the embedded file and the attachment are
    // both read from the same 40-byte source.
    make("wave-stereo24.mkf", [&](MKFKey key) {
        MKF_SetRecordWaveParams(key, 44100, 2, MKF_WAVE_PCM_S24);
        char audio[601];
        for (int i = 0; i < 601; ++i)
            audio[i] = char(i * 11);
        WriteAudio(key, 0, audio, sizeof audio);
        writeSource(source, 40, 'q');
        AddMKFFile(key, source.c_str(), "letter.txt");
        AddMarker(key, 3, MKF_MARKER_NONE, "", "w2");
        AddAttachmentFromFile(key, "w2", MKF_MARKER_JPEG, source.c_str(), "photo");
    });
    // source is rewritten between uses, so the two embedded files hold 700 bytes and the
    // attachment 300 bytes of another fill.
    make("everything.mkf", [&](MKFKey key) {
        AddMKFField(key, "F_Matter", "Education Mode");
        writeSource(source, 700, 'a');
        AddMKFFile(key, source.c_str(), "report.txt");
        AddMKFFile(key, source.c_str(), "notes.txt");
        AddMarker(key, 100, MKF_MARKER_TEXT, "first", "m1");
        AddMarker(key, 50, MKF_MARKER_NONE, "second", "m2");
        writeSource(source, 300, 'B');
        AddAttachmentFromFile(key, "m1", MKF_MARKER_BITMAP, source.c_str(), "shot");
        const char audio[] = "0123456789abcdef0123456789abcdef";
        WriteAudio(key, 0, audio, sizeof audio - 1);
        AddMKFPrivateField(key, "PR_&", "x");
    });
    make("recording.mkf", [](MKFKey key) {
        // Plain audio as the base, two takes, three edits in force and one undone.
        char audio[128];
        for (int i = 0; i < 128; ++i)
            audio[i] = char('a' + i % 26);
        WriteAudio(key, 0, audio, 64);
        std::int64_t take = 0;
        NewTake(key, &take);
        AppendToTake(key, take, audio, 128);
        // Arguments follow the edit list's columns: position 32, nothing removed, then the take's
        // first 64 bytes inserted there.
        ApplyEdit(key, 32, 0, take, 0, 64);
        // Replaces the first 16 bytes of audio with 32 bytes from offset 64 of the take.
        ApplyEdit(key, 0, 16, take, 64, 32);
        std::int64_t second = 0;
        NewTake(key, &second);
        AppendToTake(key, second, audio + 10, 40);
        // GetAudioSize is read after the first two edits, so this insert lands at the end of the
        // audio as it then plays.
        ApplyEdit(key, GetAudioSize(key), 0, second, 0, 40);
        ApplyEdit(key, 8, 8, second, 8, 8);
        // Undoes only the last edit, leaving three in force and one undone.
        UndoEdit(key);
    });
    // source is removed only after every seed that reads it has been built.
    std::remove(source.c_str());

    const std::string recording = folder + "/hostile-base.tmp";
    std::remove(recording.c_str());
    mkfhostile::Shape shape;
    // One second of audio, three one-block takes and one embedded file keep the base, and so every
    // seed copied from it, small.
    shape.baseSeconds = 1;
    shape.takes = 3;
    shape.blocksPerTake = 1;
    shape.embeddedFiles = 1;
    if (!mkfhostile::makeRecording(recording, shape))
        return 1;
    // The size is read back through the library, so it counts the edits in force rather than the
    // stored bytes.
    const MKFKey key = OpenMKFFile(recording.c_str());
    const std::int64_t audio = GetAudioSize(key);
    CloseMKFFile(key);
    int n = 0;
    // Cost 1 keeps each generated column and index expression cheap per row.
    for (const mkfhostile::Case &c : mkfhostile::cases(audio, 1)) {
        if (c.name.find("inserts") != std::string::npos)
            continue; // too large for a seed
        // n counts only the cases kept, so the names run 1, 2, 3 without gaps.
        const std::string path = folder + "/hostile-" + std::to_string(++n) + ".mkf";
        std::remove(path.c_str());
        // Each case starts from its own byte-for-byte copy of the same base recording.
        if (FILE *in = std::fopen(recording.c_str(), "rb")) {
            if (FILE *out = std::fopen(path.c_str(), "wb")) {
                char buffer[65536];
                std::size_t got;
                while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
                    std::fwrite(buffer, 1, got, out);
                std::fclose(out);
            }
            std::fclose(in);
        }
        // The result is not checked: if a statement fails, the transaction is never committed and
        // the copy stays as it was, kept as a seed anyway.
        mkfhostile::applySql(path, c.sql);
        shrink(path);
    }
    // The base is removed last, after every copy has been made from it.
    std::remove(recording.c_str());
    return 0;
}
