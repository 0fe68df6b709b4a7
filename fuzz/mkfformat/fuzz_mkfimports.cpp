// libFuzzer target: arbitrary bytes as a WAV file to import and as a field
// file to read, into a new dictation file each time.
#include "importcheck.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string folder = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string f = std::string(tmp && *tmp ? tmp : "/tmp") + "/mkf-imports-" + std::to_string(::getpid());
        ::mkdir(f.c_str(), 0700);
        return f;
    }();
    CheckImports(data, size, folder.c_str());
    return 0;
}
