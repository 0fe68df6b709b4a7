// PNG: decoding through libspng, encoding of our own on libdeflate.
//
// Our encoder is written for screen content. A picture of at most 256
// colours (a paletted BMP, or a flat UI capture) is written with a palette,
// at the smallest bit depth that holds its indices, rows unfiltered as the
// format advises for indices; a small one is also encoded in true colour and
// the smaller file kept. Otherwise each row gets the one of Sub, Up, Average
// and Paeth whose bytes, read as signed, sum to the least; a row equal to
// the one above (much of any screen) takes Up without trying the others.
//
// The rows are cut into pieces of a megabyte or more; each of the cores this
// process may use (up to eight) takes a piece, filters it into a buffer of
// its own and deflates it there at once (libdeflate, at a level chosen per
// kind of row unless set),
// so no filtered copy of the whole image is made and the filtered bytes are
// still in cache when deflate reads them. The pieces are joined into one
// zlib stream (zlibstream.h) and written, as they lie, as one IDAT chunk.
// libdeflate compresses several times faster than zlib, but only a whole
// buffer on one thread: hence the pieces.
#pragma once

#include "imagecontrol/codecoptions.h"
#include "imagecontrol/fileio.h"
#include "imagecontrol/picture.h"

namespace imagecontrol {

// Decodes a PNG held in memory into RGB, or RGBA when it has transparency.
Status decodePng(const uint8_t *data, size_t size, const Limits &limits, Picture &picture);

// Writes the picture losslessly: paletted where it has at most 256 colours
// (and that is smaller), else RGB when every pixel is opaque, else RGBA.
Status encodePng(Picture &picture, const PngOptions &options, Sink &sink);

} // namespace imagecontrol
