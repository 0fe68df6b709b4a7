// libFuzzer target for our BMP reader (and, through the check, its writer).
// Run: fuzz_bmp fuzz/imagecontrol/corpus; keep each crashing input in
// fuzz/imagecontrol/regressions, where the images tests replay it.
#include "bmp_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkBmpInput(data, size);
    return 0;
}
