// Our BMP reader and writer.
//
// The reader takes what screen captures and the clipboard produce: 1, 4, 8,
// 16, 24 and 32 bits per pixel; uncompressed, bit fields (with an alpha mask
// too), RLE4 and RLE8; rows bottom-up or top-down; the core, info, V2-V5
// headers. Pixels have alpha only where the header declares an alpha mask:
// the fourth byte of plain 32-bit pixels is unused, whatever it holds.
//
// Nothing is allocated for a file before its header is checked: width and
// height against the caller's limits, the palette and the rows of an
// uncompressed image against the file's size, so a lying header fails with
// a status. Only what the pixels need is read: the rows the header declares,
// or run-length data up to its end-of-bitmap mark and never more than the
// longest encoding of an image that size. Whatever a file carries beyond
// that costs neither memory nor time.
#pragma once

#include "imagecontrol/fileio.h"
#include "imagecontrol/picture.h"

namespace imagecontrol {

// Decodes a BMP held in memory. Uncompressed 24- and 32-bit rows are viewed
// where they lie, so data must outlive the picture.
Status decodeBmp(const uint8_t *data, size_t size, const Limits &limits, Picture &picture);

// Reads a BMP file (fd is taken over and closed). Uncompressed 24- and 32-bit
// rows stay in the file and are read strip by strip while they are written
// out; every other kind is decoded at once, its pixels read a piece at a
// time: paletted kinds into one index a pixel (Index8), the rest into RGB or
// RGBA. The file's size against limits.maxFileBytes is the caller's check.
Status loadBmpFile(int fd, uint64_t fileSize, const Limits &limits, Picture &picture);

// Writes the picture as an uncompressed bottom-up BMP: 24 bits when it is
// opaque, else 32 bits with an alpha mask in a V4 header.
Status encodeBmp(Picture &picture, Sink &sink);

} // namespace imagecontrol
