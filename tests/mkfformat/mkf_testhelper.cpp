// A second process for the save tests: it writes generation after generation
// of a dictation file (to be killed in the middle), or holds the file busy
// for a while, as another station would.
#include "mkfformat/mkfformat.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Everything a generation writes is derived from its number, so a reader
// can tell a whole generation from a mix of two.
int writeLoop(const char *path, const char *scratch, int generation)
{
    std::vector<unsigned char> audio(700 * 1024);
    for (;; ++generation) {
        const MKFKey key = OpenMKFFile(path);
        if (!key) {
            std::fprintf(stderr, "open failed: %s\n", MkfStatusText(MkfLastOpenStatus()));
            return 1;
        }
        const std::string g = "g" + std::to_string(generation);
        for (int i = 0; i < 20; ++i)
            AddMKFField(key, ("F" + std::to_string(i)).c_str(), g.c_str());
        std::memset(audio.data(), generation & 0xff, audio.size());
        TruncateAudio(key, 0);
        WriteAudio(key, 0, audio.data(), std::int32_t(audio.size()));
        if (FILE *f = std::fopen(scratch, "wb")) {
            std::fwrite(audio.data(), 1, 300 * 1024, f);
            std::fclose(f);
        }
        AddMKFFile(key, scratch, "embedded.bin");
        SetPercentageComplete(key, generation % 101);
        const MkfStatus status = SaveMKFFile(key);
        CloseMKFFile(key);
        if (status != MKF_OK) {
            std::fprintf(stderr, "save failed: %s\n", MkfStatusText(status));
            return 1;
        }
        std::printf("%d\n", generation);
        std::fflush(stdout);
    }
}

// Holds a read transaction (a shared lock) on the file, so that nobody can
// commit to it, for the given time.
int hold(const char *path, int milliseconds)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return 1;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (sqlite3_exec(db, "SELECT count(*) FROM fields", nullptr, nullptr, nullptr) != SQLITE_OK)
        return 1;
    std::printf("held\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "write-loop") == 0)
        return writeLoop(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 4 && std::strcmp(argv[1], "hold") == 0)
        return hold(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: mkf_testhelper write-loop FILE SCRATCH GEN | hold FILE MS\n");
    return 2;
}
