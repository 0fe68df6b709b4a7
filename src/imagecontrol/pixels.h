// Row conversions between the pixel layouts of the image control: the BGR
// order of BMP files, the RGB order of PNG and JPEG, with or without alpha.
#pragma once

#include "imagecontrol/image.h"

namespace imagecontrol {

// Converts width pixels from one layout to another. A destination alpha with
// no source alpha, or with opaque set, is 255; Bgrx and Index8 destinations
// are not offered (writers emit Rgb, Rgba, Bgr or Bgra). An Index8 source
// needs its view's palette.
void convertRow(const uint8_t *source, PixelFormat from, uint32_t width, uint8_t *destination, PixelFormat to,
                bool opaque, const uint8_t *palette = nullptr);

// The alpha value that every pixel of the row has, or -1 when they differ.
int uniformAlpha(const uint8_t *row, uint32_t width);

} // namespace imagecontrol
