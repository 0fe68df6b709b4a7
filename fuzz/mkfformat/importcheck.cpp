// WAV files and field files come from anywhere. Whatever they hold, importing
// them must either fail with a status and leave the dictation file as it was,
// or succeed in a way that survives a round trip through our own writer.
#include "importcheck.h"

#include "mkfformat/mkfformat.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Prints which invariant broke and aborts, which libFuzzer reports as a crash and keeps the input.
[[noreturn]] void broken(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// Nothing is written when size is zero, so an empty input leaves an empty file; a failed fopen is
// ignored.
void writeBytes(const std::string &path, const std::uint8_t *data, std::size_t size)
{
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

// Removes the file and its journal first, so nothing from an earlier input is rolled into the new
// file.
MKFKey freshFile(const std::string &path)
{
    std::remove(path.c_str());
    std::remove((path + "-journal").c_str());
    return CreateMKFFile(path.c_str());
}

} // namespace

void CheckImports(const std::uint8_t *data, std::size_t size, const char *scratch_folder)
{
    const std::string folder(scratch_folder);
    const std::string input = folder + "/input";
    const std::string mkf = folder + "/scratch.mkf";
    writeBytes(input, data, size);

    MKFKey key = freshFile(mkf);
    if (key == 0)
        broken("cannot create a scratch dictation file");
    // A success is proved by a round trip: export, import the export over the same file, and
    // require the same audio size. A refusal must leave size 0, since the file started empty.
    if (ImportWav(key, input.c_str()) == MKF_OK) {
        const std::int64_t audio = GetAudioSize(key);
        const std::string exported = folder + "/exported.wav";
        if (ExportWav(key, exported.c_str()) != MKF_OK)
            broken("imported audio does not export");
        if (ImportWav(key, exported.c_str()) != MKF_OK || GetAudioSize(key) != audio)
            broken("exported audio does not import again unchanged");
    } else if (GetAudioSize(key) != 0) {
        broken("a refused WAV left audio behind");
    }
    CloseMKFFile(key);

    key = freshFile(mkf);
    // The written field file is read into a second new file, so the count is not mixed with fields
    // already in the first.
    if (ReadMKFFieldFile(key, input.c_str()) == MKF_OK) {
        const std::int16_t count = GetNumMKFFields(key);
        const std::string written = folder + "/fields.txt";
        if (WriteMKFFieldFile(key, written.c_str()) != MKF_OK)
            broken("fields read from a field file do not write");
        // The second file goes beside the first under a name with 2 appended, removed and created
        // fresh for each input like the first.
        const MKFKey again = freshFile(mkf + "2");
        if (ReadMKFFieldFile(again, written.c_str()) != MKF_OK || GetNumMKFFields(again) != count)
            broken("a field file we wrote does not read back");
        CloseMKFFile(again);
    } else if (GetNumMKFFields(key) != 0) {
        broken("a refused field file left fields behind");
    }
    CloseMKFFile(key);
}
