// A loaded image as the writers see it: rows handed out strip by strip.
//
// Most screen captures are uncompressed 24- or 32-bit BMP files whose rows
// are already pixels. Those are not decoded at all: the picture keeps the
// open file and reads the rows a writer asks for into one small strip buffer,
// so a conversion holds little more than its output in memory. Every other
// input is decoded once into an Image that the picture owns; paletted BMPs
// stay one index a pixel, with their palette beside the rows.
#pragma once

#include "imagecontrol/image.h"

#include <vector>

namespace imagecontrol {

class Picture {
public:
    Picture() = default;
    ~Picture();
    Picture(Picture &&other) noexcept;
    Picture &operator=(Picture &&other) noexcept;
    Picture(const Picture &) = delete;
    Picture &operator=(const Picture &) = delete;

    // A picture owning a decoded image.
    static Picture fromImage(Image &&image);
    // A picture whose rows are read where they lie (memory that outlives it).
    static Picture fromView(const ImageView &view);
    // A picture whose rows are read from an open file (taken over, closed by
    // the picture): height rows of rowBytes bytes each, fileStride apart,
    // starting at offset, stored bottom row first when bottomUp.
    static Picture fromFileRows(int fd, uint64_t offset, uint64_t fileStride, bool bottomUp, const ImageView &layout);

    // The palette of an Index8 picture made from a view or from file rows:
    // count RGB entries, copied; the entries after them are black, as in a
    // decoded image's.
    void setPalette(const uint8_t (*rgb)[3], uint32_t count);

    bool isNull() const { return m_layout.width == 0; }
    uint32_t width() const { return m_layout.width; }
    uint32_t height() const { return m_layout.height; }
    PixelFormat format() const { return m_layout.format; }
    bool zeroAlphaMeansOpaque() const { return m_layout.zeroAlphaMeansOpaque; }

    // Rows y .. y+count-1, top-down, valid until the next call on this
    // picture. Fails with ReadFailed or Truncated when the file lets us down.
    Status rows(uint32_t y, uint32_t count, ImageView &out);

    // The same into a buffer of the caller's: safe to call from several
    // threads at once, each with a buffer of its own.
    Status rows(uint32_t y, uint32_t count, ImageView &out, std::vector<uint8_t> &buffer) const;

    // Sets opaque when no pixel is transparent: no alpha channel, alpha 255
    // throughout, or 0 throughout where zeroAlphaMeansOpaque is set.
    Status checkOpaque(bool &opaque);

    // Sets transparent when the top rows (up to count) already show that
    // some pixel is: alpha that differs within them, or one value that is
    // neither 255 nor a 0 that means opaque. False says nothing about the
    // rows below. Writers that assume opaque pixels until shown otherwise
    // look here first, so that a window capture with its soft shadow is not
    // encoded twice.
    Status topRowsShowAlpha(uint32_t count, bool &transparent) const;

private:
    void closeFile();

    ImageView m_layout;   // top is null while the rows are in the file
    Image m_image;
    int m_fd = -1;
    uint64_t m_offset = 0;
    uint64_t m_fileStride = 0;
    bool m_bottomUp = false;
    std::vector<uint8_t> m_strip;
    std::vector<uint8_t> m_palette; // setPalette's; m_layout.palette points into it
};

// Every pixel of the picture as RGBA, top row first, with the alpha every
// writer would give it (255 throughout where the picture is opaque).
Status readRgba(Picture &picture, std::vector<uint8_t> &out);

} // namespace imagecontrol
