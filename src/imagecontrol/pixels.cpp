// Row conversions. Each layout pair is one instantiation of a small loop that
// the compiler can unroll and vectorise; the choice is made once per row.
#include "imagecontrol/pixels.h"

#include <cstring>

namespace imagecontrol {

namespace {

// Byte offset of each channel within one pixel, and the pixel's size in bytes.
struct Layout {
    int r, g, b, a, size;   // byte positions, a = -1 without alpha
};

// constexpr so that convertLoop's offsets are compile-time constants. The return after the switch
// covers values outside the enum.
constexpr Layout layoutOf(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Rgb: return { 0, 1, 2, -1, 3 };
    case PixelFormat::Rgba: return { 0, 1, 2, 3, 4 };
    case PixelFormat::Bgr: return { 2, 1, 0, -1, 3 };
    case PixelFormat::Bgrx: return { 2, 1, 0, -1, 4 };
    case PixelFormat::Bgra: return { 2, 1, 0, 3, 4 };
    case PixelFormat::Index8: return { 0, 1, 2, -1, 1 };
    }
    return { 0, 1, 2, -1, 3 };
}

// Example Bgra to Rgb: d[0]=s[2], d[1]=s[1], d[2]=s[0], with s stepping 4 and d stepping 3.
// __restrict requires that source and destination do not overlap.
template <PixelFormat From, PixelFormat To, bool Opaque>
void convertLoop(const uint8_t *__restrict s, uint32_t width, uint8_t *__restrict d)
{
    constexpr Layout from = layoutOf(From);
    constexpr Layout to = layoutOf(To);
    for (uint32_t x = 0; x < width; ++x, s += from.size, d += to.size) {
        d[to.r] = s[from.r];
        d[to.g] = s[from.g];
        d[to.b] = s[from.b];
        if constexpr (to.a >= 0) {
            if constexpr (from.a >= 0 && !Opaque)
                d[to.a] = s[from.a];
            else
                d[to.a] = 255;
        }
    }
}

// A Bgrx destination uses the Bgra loop, so its fourth byte gets the source alpha or 255. An
// Index8 destination writes nothing.
template <PixelFormat From, bool Opaque>
void convertFrom(const uint8_t *s, uint32_t width, uint8_t *d, PixelFormat to)
{
    switch (to) {
    case PixelFormat::Rgb: convertLoop<From, PixelFormat::Rgb, Opaque>(s, width, d); break;
    case PixelFormat::Rgba: convertLoop<From, PixelFormat::Rgba, Opaque>(s, width, d); break;
    case PixelFormat::Bgr: convertLoop<From, PixelFormat::Bgr, Opaque>(s, width, d); break;
    case PixelFormat::Bgrx:
    case PixelFormat::Bgra: convertLoop<From, PixelFormat::Bgra, Opaque>(s, width, d); break;
    case PixelFormat::Index8: break;
    }
}

// Each index byte selects three bytes of the palette, so the palette must span 256 × 3 bytes for
// any index to be in bounds. Output alpha is always 255.
template <PixelFormat To>
void expandLoop(const uint8_t *__restrict s, uint32_t width, uint8_t *__restrict d, const uint8_t *__restrict palette)
{
    constexpr Layout to = layoutOf(To);
    for (uint32_t x = 0; x < width; ++x, d += to.size) {
        const uint8_t *entry = palette + size_t(s[x]) * 3;
        d[to.r] = entry[0];
        d[to.g] = entry[1];
        d[to.b] = entry[2];
        if constexpr (to.a >= 0)
            d[to.a] = 255;
    }
}

// An Index8 source does nothing here; convertRow expands it before reaching this point.
template <bool Opaque>
void convertAny(const uint8_t *s, PixelFormat from, uint32_t width, uint8_t *d, PixelFormat to)
{
    switch (from) {
    case PixelFormat::Rgb: convertFrom<PixelFormat::Rgb, Opaque>(s, width, d, to); break;
    case PixelFormat::Rgba: convertFrom<PixelFormat::Rgba, Opaque>(s, width, d, to); break;
    case PixelFormat::Bgr: convertFrom<PixelFormat::Bgr, Opaque>(s, width, d, to); break;
    case PixelFormat::Bgrx: convertFrom<PixelFormat::Bgrx, Opaque>(s, width, d, to); break;
    case PixelFormat::Bgra: convertFrom<PixelFormat::Bgra, Opaque>(s, width, d, to); break;
    case PixelFormat::Index8: break;
    }
}

} // namespace

void convertRow(const uint8_t *source, PixelFormat from, uint32_t width, uint8_t *destination, PixelFormat to,
                bool opaque, const uint8_t *palette)
{
    // This test comes before the same-format copy, so Index8 to Index8 writes nothing rather than
    // copying.
    if (from == PixelFormat::Index8) {
        switch (to) {
        case PixelFormat::Rgb: expandLoop<PixelFormat::Rgb>(source, width, destination, palette); break;
        case PixelFormat::Rgba: expandLoop<PixelFormat::Rgba>(source, width, destination, palette); break;
        case PixelFormat::Bgr: expandLoop<PixelFormat::Bgr>(source, width, destination, palette); break;
        case PixelFormat::Bgrx:
        case PixelFormat::Bgra: expandLoop<PixelFormat::Bgra>(source, width, destination, palette); break;
        case PixelFormat::Index8: break;
        }
        return;
    }
    // A plain copy works when the layouts match and there is either no alpha or the alpha is kept.
    // With opaque set and alpha present, the loop runs so that alpha becomes 255.
    if (from == to && (!hasAlpha(from) || !opaque)) {
        std::memcpy(destination, source, size_t(width) * bytesPerPixel(from));
        return;
    }
    if (opaque)
        convertAny<true>(source, from, width, destination, to);
    else
        convertAny<false>(source, from, width, destination, to);
}

// Assumes four-byte pixels with alpha at byte 3. Differences are OR-ed without branching, so any
// mismatch sets bits: alphas 255, 255, 254 give 255^254 = 1, and the result is -1. A width of 0
// still reads row[3].
int uniformAlpha(const uint8_t *row, uint32_t width)
{
    const uint8_t first = row[3];
    uint8_t differs = 0;
    for (uint32_t x = 0; x < width; ++x)
        differs |= uint8_t(row[size_t(x) * 4 + 3] ^ first);
    return differs ? -1 : first;
}

} // namespace imagecontrol
