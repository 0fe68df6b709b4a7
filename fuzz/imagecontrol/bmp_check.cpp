// Decode, write, read back, compare: the BMP reader's fuzz check.
#include "bmp_check.h"

#include "imagecontrol/bmp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace imagecontrol;

void checkBmpInput(const uint8_t *data, size_t size)
{
    // These limits serve both decodes, so a picture that passed the first decode cannot be refused
    // for its size on the second, whose width and height must equal its own.
    Limits limits;
    limits.maxWidth = 4096;
    limits.maxHeight = 4096;
    limits.maxPixels = 1 << 20;
    Picture picture;
    if (decodeBmp(data, size, limits, picture) != Status::Ok)
        return;
    std::vector<uint8_t> before, after;
    if (readRgba(picture, before) != Status::Ok)
        std::abort();   // decoded pixels must be readable

    MemorySink sink;
    if (encodeBmp(picture, sink) != Status::Ok)
        std::abort();
    Picture again;
    // The check fails on a refused re-decode, unreadable RGBA, changed width or height, or any
    // byte of before differing from after; both vectors come from readRgba, so equality compares
    // the two pictures pixel for pixel.
    if (decodeBmp(sink.bytes.data(), sink.bytes.size(), limits, again) != Status::Ok || readRgba(again, after) != Status::Ok
        || again.width() != picture.width() || again.height() != picture.height() || before != after) {
        std::fprintf(stderr, "BMP written from a decoded image reads back different\n");
        std::abort();
    }
}
