// What a caller may choose of each encoder: part of the image control's
// contract (SaveOptions), kept apart from the codecs' own headers so that the
// contract does not carry their internals.
#pragma once

namespace imagecontrol {

struct PngOptions {
    // libdeflate compression level, 0 to 12; kAutomaticLevel picks one per
    // kind of row (see levelFor in png.cpp).
    static constexpr int kAutomaticLevel = -1;
    int level = kAutomaticLevel;
};

struct JpegOptions {
    int quality = 90;              // 1 to 100
    bool chromaSubsampling = true; // 4:2:0; false keeps full colour resolution (4:4:4)
};

} // namespace imagecontrol
