// libFuzzer target for the walk over deflate streams that joins pieces of a
// parallel deflate: it reads only our own libdeflate output, but must still
// never read past the bytes it is given, whatever they are.
#include "imagecontrol/zlibstream.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint64_t finalBlock = 0, end = 0;
    if (imagecontrol::findFinalDeflateBlock(data, size, finalBlock, end)) {
        if (finalBlock >= end || end > uint64_t(size) * 8)
            std::abort();
    }
    return 0;
}
