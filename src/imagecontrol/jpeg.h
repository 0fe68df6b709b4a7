// JPEG through TurboJPEG (libjpeg-turbo): decoding, and encoding straight
// from the rows as loaded, BMP byte order and bottom-up storage included.
// Large images are encoded in strips on every core and joined into one
// baseline JPEG at restart markers.
#pragma once

#include "imagecontrol/codecoptions.h"
#include "imagecontrol/fileio.h"
#include "imagecontrol/picture.h"

namespace imagecontrol {

// Decodes a JPEG held in memory into RGB. CMYK JPEGs and progressive ones
// of more scans than TurboJPEG's limit are Unsupported; a truncated or
// damaged stream fails rather than giving a partial image.
Status decodeJpeg(const uint8_t *data, size_t size, const Limits &limits, Picture &picture);

// Writes the picture as a baseline JPEG. Transparent pixels are laid over
// white, since JPEG has no alpha. EncodeFailed when TurboJPEG fails.
Status encodeJpeg(Picture &picture, const JpegOptions &options, Sink &sink);

} // namespace imagecontrol
