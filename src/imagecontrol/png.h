// PNG: decoding through libspng, encoding of our own on libdeflate.
//
// Our encoder is written for screen content. Each row gets the one of Sub,
// Up, Average and Paeth whose bytes, read as signed, sum to the least; a row
// equal to the one above (much of any screen) takes Up without trying the
// others. Large images are filtered in two halves on two threads, then
// deflated (libdeflate, level 6 unless set) in pieces of a megabyte or more
// on the cores this process may use (up to eight), joined into one zlib
// stream (zlibstream.h) and written as one IDAT chunk. libdeflate compresses
// several times faster than zlib, but only a whole buffer on one thread:
// hence the pieces.
#pragma once

#include "imagecontrol/fileio.h"
#include "imagecontrol/picture.h"

namespace imagecontrol {

struct PngOptions {
    int level = 6;   // libdeflate compression level, 0 to 12
};

// Decodes a PNG held in memory into RGB, or RGBA when it has transparency.
Status decodePng(const uint8_t *data, size_t size, const Limits &limits, Picture &picture);

// Writes the picture losslessly: RGB when every pixel is opaque, else RGBA.
Status encodePng(Picture &picture, const PngOptions &options, Sink &sink);

} // namespace imagecontrol
