// Writes seed files for fuzz_mkfformat into a folder: small dictation files
// with every kind of content, each rebuilt with 512-byte pages so that the
// fuzzer's inputs stay small.
#include "mkfformat/mkfformat.h"

#include <sqlite3.h>

#include <cstdio>
#include <string>

namespace {

void shrink(const std::string &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA page_size = 512; VACUUM;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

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
    std::remove(source.c_str());
    return 0;
}
