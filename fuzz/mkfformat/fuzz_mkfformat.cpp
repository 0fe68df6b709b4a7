// libFuzzer target: arbitrary bytes as a dictation file, opened (fast and
// full) and read through everything mkfformat offers, with a few changes
// saved at the end. One input in sixteen also has its schema changed as
// another program could change it (hostilefiles.h: tables rebuilt with other
// columns, generated columns, values of other types). Seed it with the files
// fuzz_mkfformat_seeds writes.
#include "hostilefiles.h"
#include "readeverything.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Scratch {
    std::string file;
    std::string folder;
    Scratch()
    {
        const char *tmp = std::getenv("TMPDIR");
        const std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/mkf-fuzz-" + std::to_string(::getpid());
        folder = base + ".d";
        file = base + ".mkf";
        ::mkdir(folder.c_str(), 0700);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Scratch scratch;
    // A journal left by an earlier input would be rolled into this one.
    std::remove((scratch.file + "-journal").c_str());
    if (FILE *f = std::fopen(scratch.file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    mkfhostile::varySchema(scratch.file, data, size);
    mkffuzz::ReadEverything(scratch.file.c_str(), scratch.folder.c_str());
    return 0;
}
