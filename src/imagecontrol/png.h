// PNG: decoding through libspng, encoding of our own on libdeflate.
//
// Our encoder is written for screen content: every row gets the Up filter
// and the whole image is deflated in one call at level 6. On screen captures
// that was both faster and smaller than level 1 without filtering, and
// libdeflate's one-shot compressor is several times faster than zlib's.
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
