// Our BMP reader and writer.
//
// The reader takes what screen captures and the clipboard produce: 1, 4, 8,
// 16, 24 and 32 bits per pixel; uncompressed, bit fields (with an alpha mask
// too), RLE4 and RLE8; rows bottom-up or top-down; the core, info, V2-V5
// headers. Every size in a header is checked against the data before any
// memory is taken for it, so a lying header fails with a status.
#pragma once

#include "imagecontrol/fileio.h"
#include "imagecontrol/picture.h"

namespace imagecontrol {

// Decodes a BMP held in memory. Uncompressed 24- and 32-bit rows are viewed
// where they lie, so data must outlive the picture.
Status decodeBmp(const uint8_t *data, size_t size, const Limits &limits, Picture &picture);

// Reads a BMP file (fd is taken over and closed). Uncompressed 24- and 32-bit
// rows stay in the file and are read strip by strip while they are written
// out; every other kind is read and decoded at once.
Status loadBmpFile(int fd, uint64_t fileSize, const Limits &limits, Picture &picture);

// Writes the picture as an uncompressed bottom-up BMP: 24 bits when it is
// opaque, else 32 bits with an alpha mask in a V4 header.
Status encodeBmp(Picture &picture, Sink &sink);

} // namespace imagecontrol
