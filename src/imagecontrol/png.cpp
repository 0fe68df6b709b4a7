// PNG reading (libspng) and writing (libdeflate). Frozen by the format: the
// signature, big-endian chunk lengths, CRC-32 over type and data.
#include "imagecontrol/png.h"

#include "imagecontrol/pixels.h"
#include "imagecontrol/zlibstream.h"

#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace imagecontrol {

namespace {

constexpr uint8_t kSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
constexpr uint32_t kStripBytes = 1 << 20;

void put32be(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

struct SpngFree {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};

enum Filter : uint8_t { kNone, kSub, kUp, kAverage, kPaeth };

// The four filters, each a plain loop over a row that the compiler can
// vectorise. a is the byte one pixel to the left, b the one above, c the one
// above a; the first pixel of a row has a = c = 0.
#define DICTKIT_VECTOR __attribute__((target_clones("avx2", "default")))

inline uint32_t absSigned(uint8_t v) { return uint32_t(std::abs(int(int8_t(v)))); }

DICTKIT_VECTOR uint32_t filterUp(const uint8_t *__restrict cur, const uint8_t *__restrict prev, size_t n,
                                 uint8_t *__restrict out)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        out[i] = uint8_t(cur[i] - prev[i]);
        sum += absSigned(out[i]);
    }
    return sum;
}

DICTKIT_VECTOR uint32_t filterSub(const uint8_t *__restrict cur, size_t n, uint32_t bpp, uint8_t *__restrict out)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < bpp; ++i) {
        out[i] = cur[i];
        sum += absSigned(out[i]);
    }
    for (size_t i = bpp; i < n; ++i) {
        out[i] = uint8_t(cur[i] - cur[i - bpp]);
        sum += absSigned(out[i]);
    }
    return sum;
}

DICTKIT_VECTOR uint32_t filterAverage(const uint8_t *__restrict cur, const uint8_t *__restrict prev, size_t n,
                                      uint32_t bpp, uint8_t *__restrict out)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < bpp; ++i) {
        out[i] = uint8_t(cur[i] - (prev[i] >> 1));
        sum += absSigned(out[i]);
    }
    for (size_t i = bpp; i < n; ++i) {
        out[i] = uint8_t(cur[i] - ((unsigned(cur[i - bpp]) + prev[i]) >> 1));
        sum += absSigned(out[i]);
    }
    return sum;
}

DICTKIT_VECTOR uint32_t filterPaeth(const uint8_t *__restrict cur, const uint8_t *__restrict prev, size_t n,
                                    uint32_t bpp, uint8_t *__restrict out)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < bpp; ++i) {
        out[i] = uint8_t(cur[i] - prev[i]);   // with a = c = 0 the predictor is b
        sum += absSigned(out[i]);
    }
    for (size_t i = bpp; i < n; ++i) {
        const int16_t a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
        const int16_t pa = int16_t(std::abs(b - c)), pb = int16_t(std::abs(a - c)), pc = int16_t(std::abs(a + b - 2 * c));
        const int16_t predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        out[i] = uint8_t(cur[i] - predictor);
        sum += absSigned(out[i]);
    }
    return sum;
}

// Filters one row (bpp bytes per pixel) with each of Sub, Up, Average and
// Paeth and keeps the one whose bytes, read as signed, sum to the least: the
// usual heuristic. On captures with a photo behind the windows it made the
// file smaller than any single filter, at a cost well below deflate's.
void filterRow(const uint8_t *cur, const uint8_t *prev, size_t length, uint32_t bpp, uint8_t *out, uint8_t *scratch)
{
    // A row the same as the one above (much of any screen) cannot do better
    // than Up's zeros: the other filters are not even tried.
    const uint32_t upSum = filterUp(cur, prev, length, out + 1);
    out[0] = kUp;
    if (upSum == 0)
        return;
    uint8_t *candidate[4] = { scratch, nullptr, scratch + length, scratch + 2 * length };
    const uint32_t sums[4] = { filterSub(cur, length, bpp, candidate[0]), upSum,
                               filterAverage(cur, prev, length, bpp, candidate[2]),
                               filterPaeth(cur, prev, length, bpp, candidate[3]) };
    // Ties go to Up: on flat screen content it deflates best.
    int best = 1;
    for (int k : { 0, 2, 3 }) {
        if (sums[k] < sums[best])
            best = k;
    }
    if (best != 1) {
        out[0] = uint8_t(kSub + best);
        std::memcpy(out + 1, candidate[best], length);
    }
}

struct FilterResult {
    Status status = Status::Ok;
    bool fits = true;       // false: a pixel was not opaque and channels was 3
    int alpha = -1;         // the one alpha value seen while dropping alpha
};

// Filters rows first .. last-1 into out (which points at row first's filter
// byte), converting to RGB (channels 3) or RGBA. When dropping a source's
// alpha, gives up at the first row whose alpha differs from what came before.
FilterResult filterRange(const Picture &picture, uint32_t channels, uint32_t first, uint32_t last, uint8_t *out)
{
    FilterResult result;
    const uint32_t width = picture.width();
    const size_t rowBytes = size_t(width) * channels;
    const PixelFormat to = channels == 3 ? PixelFormat::Rgb : PixelFormat::Rgba;
    const bool checkAlpha = channels == 3 && hasAlpha(picture.format());
    const uint32_t stripRows = std::max<uint32_t>(1, kStripBytes / (width * 4));
    std::vector<uint8_t> rows(rowBytes * 2), scratch(rowBytes * 3), readBuffer;
    uint8_t *previous = rows.data();
    uint8_t *current = rows.data() + rowBytes;
    // Filtering a row needs the row above it, unfiltered.
    if (first > 0) {
        ImageView above;
        if ((result.status = picture.rows(first - 1, 1, above, readBuffer)) != Status::Ok)
            return result;
        convertRow(above.row(0), above.format, width, previous, to, false);
    }
    for (uint32_t y = first; y < last; y += stripRows) {
        ImageView strip;
        if ((result.status = picture.rows(y, std::min(stripRows, last - y), strip, readBuffer)) != Status::Ok)
            return result;
        for (uint32_t r = 0; r < strip.height; ++r) {
            const uint8_t *source = strip.row(r);
            if (checkAlpha) {
                const int alpha = uniformAlpha(source, width);
                if (result.alpha < 0)
                    result.alpha = alpha;
                if (alpha != result.alpha || !(alpha == 255 || (alpha == 0 && strip.zeroAlphaMeansOpaque))) {
                    result.fits = false;
                    return result;
                }
            }
            convertRow(source, strip.format, width, current, to, false);
            filterRow(current, previous, rowBytes, channels, out, scratch.data());
            out += rowBytes + 1;
            std::swap(previous, current);
        }
    }
    return result;
}

// Filters the whole picture, the lower half on a second thread when the
// image is big enough for that to pay.
FilterResult filterRows(const Picture &picture, uint32_t channels, uint8_t *out)
{
    const uint32_t height = picture.height();
    const size_t rowSize = size_t(picture.width()) * channels + 1;
    if (uint64_t(rowSize) * height < (uint64_t(1) << 20) || height < 2 || usableCores() < 2)
        return filterRange(picture, channels, 0, height, out);
    const uint32_t middle = height / 2;
    FilterResult lower;
    const auto filterLower = [&] { lower = filterRange(picture, channels, middle, height, out + rowSize * middle); };
    std::thread helper;
    try {
        helper = std::thread(filterLower);
    } catch (const std::system_error &) {
        filterLower(); // no thread to be had: the lower half here, first
    }
    FilterResult upper = filterRange(picture, channels, 0, middle, out);
    if (helper.joinable())
        helper.join();
    if (upper.status != Status::Ok)
        return upper;
    if (lower.status != Status::Ok)
        return lower;
    upper.fits = upper.fits && lower.fits && upper.alpha == lower.alpha;
    return upper;
}

} // namespace

Status decodePng(const uint8_t *data, size_t size, const Limits &limits, Picture &picture)
{
    if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
        return Status::UnknownFormat;
    std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
    if (!ctx)
        return Status::OutOfMemory;
    spng_set_image_limits(ctx.get(), limits.maxWidth, limits.maxHeight);
    // Text and other chunks we never use may not grow without bound either.
    spng_set_chunk_limits(ctx.get(), size_t(64) << 20, size_t(64) << 20);
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    if (spng_set_png_buffer(ctx.get(), data, size) != 0)
        return Status::Corrupt;
    spng_ihdr ihdr {};
    if (const int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0)
        return rc == SPNG_IO_EOF ? Status::Truncated : (rc == SPNG_EWIDTH || rc == SPNG_EHEIGHT || rc == SPNG_EUSER_WIDTH || rc == SPNG_EUSER_HEIGHT) ? Status::TooLarge : Status::Corrupt;
    if (const Status status = checkLimits(ihdr.width, ihdr.height, limits); status != Status::Ok)
        return status;
    spng_trns trns {};
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA
        || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || spng_get_trns(ctx.get(), &trns) == 0;
    const PixelFormat format = alpha ? PixelFormat::Rgba : PixelFormat::Rgb;
    Image image;
    if (const Status status = makeImage(ihdr.width, ihdr.height, format, image); status != Status::Ok)
        return status;
    const int rc = spng_decode_image(ctx.get(), image.pixels.data(), image.pixels.size(),
                                     alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8, alpha ? SPNG_DECODE_TRNS : 0);
    if (rc != 0)
        return rc == SPNG_IO_EOF || rc == SPNG_EIDAT_TOO_SHORT ? Status::Truncated : Status::Corrupt;
    picture = Picture::fromImage(std::move(image));
    return Status::Ok;
}

Status encodePng(Picture &picture, const PngOptions &options, Sink &sink)
{
    if (picture.isNull())
        return Status::NoImage;
    const uint32_t width = picture.width();
    const uint32_t height = picture.height();

    // Most captures carry an alpha byte that means nothing: try RGB first and
    // fall back to RGBA only when a pixel proves otherwise.
    PixelBuffer filtered;
    uint32_t channels = 3;
    for (;;) {
        const size_t size = (size_t(width) * channels + 1) * height;
        filtered = PixelBuffer::allocate(size);
        if (!filtered)
            return Status::OutOfMemory;
        const FilterResult result = filterRows(picture, channels, filtered.data());
        if (result.status != Status::Ok)
            return result.status;
        if (result.fits)
            break;
        channels = 4;
    }

    PixelBuffer compressed;
    const unsigned threads = usableCores();
    const size_t length = compressZlib(filtered.data(), filtered.size(), options.level, threads, compressed);
    filtered = PixelBuffer();
    if (length == 0 || length > 0x7FFFFFFFu)
        return Status::EncodeFailed;

    uint8_t head[8 + 25 + 8];
    std::memcpy(head, kSignature, 8);
    uint8_t *ihdr = head + 8;
    put32be(ihdr, 13);
    std::memcpy(ihdr + 4, "IHDR", 4);
    put32be(ihdr + 8, width);
    put32be(ihdr + 12, height);
    ihdr[16] = 8;                          // bit depth
    ihdr[17] = channels == 3 ? 2 : 6;      // truecolour, with alpha
    ihdr[18] = 0;                          // deflate
    ihdr[19] = 0;                          // adaptive filtering
    ihdr[20] = 0;                          // not interlaced
    put32be(ihdr + 21, libdeflate_crc32(0, ihdr + 4, 17));
    uint8_t *idat = head + 8 + 25;
    put32be(idat, uint32_t(length));
    std::memcpy(idat + 4, "IDAT", 4);
    uint8_t tail[4 + 12];
    put32be(tail, libdeflate_crc32(libdeflate_crc32(0, idat + 4, 4), compressed.data(), length));
    put32be(tail + 4, 0);
    std::memcpy(tail + 8, "IEND", 4);
    put32be(tail + 12, libdeflate_crc32(0, tail + 8, 4));

    const iovec pieces[] = { { head, sizeof head }, { compressed.data(), length }, { tail, sizeof tail } };
    return sink.writePieces(pieces, 3) ? Status::Ok : Status::WriteFailed;
}

} // namespace imagecontrol
