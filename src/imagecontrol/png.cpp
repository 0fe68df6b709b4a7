// PNG reading (libspng) and writing (libdeflate). Frozen by the format: the
// signature, big-endian chunk lengths, CRC-32 over type and data.
#include "imagecontrol/png.h"

#include "imagecontrol/pixels.h"
#include "imagecontrol/spngapi.h"
#include "imagecontrol/workers.h"
#include "imagecontrol/zlibstream.h"

#include <libdeflate.h>
// glibc's header is C: its _Bool is an extension GCC's C++ knows and
// clang's does not.
#if defined(__clang__)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

namespace imagecontrol {

namespace {

constexpr uint8_t kSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
constexpr uint32_t kStripBytes = 1 << 20;
// Up to this many pixels a picture of few colours is also encoded in true
// colour, and the smaller file kept.
constexpr uint32_t kReadBytes = 128 << 10;
// How many rows at the top are looked at for alpha before encoding.
constexpr uint32_t kTopRows = 64;
constexpr size_t kHugeRound = size_t(2) << 20;
constexpr uint64_t kCompareBothPixels = uint64_t(1) << 18;

void put32be(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

struct DeflateFree {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};

struct SpngFree {
    void operator()(spng_ctx *ctx) const { Spng()->ctx_free(ctx); }
};

enum Filter : uint8_t { kNone, kSub, kUp, kAverage, kPaeth };

// The four filters, each a plain loop over a row that the compiler can
// vectorise. a is the byte one pixel to the left, b the one above, c the one
// above a; the first pixel of a row has a = c = 0. They are inlined into two
// row filters, one built for AVX2, picked at the first image (filterRow).
#define DICTKIT_VECTOR [[gnu::always_inline]] inline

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
DICTKIT_VECTOR void filterRowWith(const uint8_t *cur, const uint8_t *prev, size_t length, uint32_t bpp, uint8_t *out,
                                  uint8_t *scratch)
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

using FilterRow = void (*)(const uint8_t *, const uint8_t *, size_t, uint32_t, uint8_t *, uint8_t *);

void filterRowPlain(const uint8_t *cur, const uint8_t *prev, size_t length, uint32_t bpp, uint8_t *out, uint8_t *scratch)
{
    filterRowWith(cur, prev, length, bpp, out, scratch);
}

[[gnu::target("avx2")]] void filterRowAvx2(const uint8_t *cur, const uint8_t *prev, size_t length, uint32_t bpp,
                                           uint8_t *out, uint8_t *scratch)
{
    filterRowWith(cur, prev, length, bpp, out, scratch);
}

// Chosen from what the dynamic loader found out about the processor at
// start-up. (target_clones would ask the processor itself, in a constructor
// that runs at every start of the program, and each question is a trip to
// the hypervisor on a virtual machine: some 50 us of a short command.)
FilterRow filterRow()
{
    static const FilterRow chosen = CPU_FEATURE_ACTIVE(AVX2) ? filterRowAvx2 : filterRowPlain;
    return chosen;
}

// How rows go into the file: true colour with or without alpha, or indices
// into a palette of at most 256 colours.
enum class Mode { Rgb, Rgba, Indexed };

// Up to 256 colours, packed r | g << 8 | b << 16 | a << 24, each with a
// number: the order of arrival while counting, the palette index once the
// palette is made. Open addressing in a table four times that size.
class ColourSet {
public:
    static constexpr uint32_t kMost = 256;

    ColourSet() { std::fill(std::begin(m_number), std::end(m_number), kEmpty); }

    // False when colour would be the 257th.
    bool add(uint32_t colour)
    {
        uint32_t i = slotOf(colour);
        if (m_number[i] != kEmpty)
            return true;
        if (m_count == kMost)
            return false;
        m_colour[i] = colour;
        m_number[i] = uint16_t(m_count);
        m_list[m_count++] = colour;
        return true;
    }
    // The number of a colour in the set.
    uint16_t numberOf(uint32_t colour) const { return m_number[slotOf(colour)]; }
    void renumber(uint32_t colour, uint16_t number) { m_number[slotOf(colour)] = number; }
    uint32_t count() const { return m_count; }
    uint32_t colour(uint32_t k) const { return m_list[k]; }

private:
    static constexpr uint32_t kSlots = 4 * kMost;
    static constexpr uint16_t kEmpty = 0xFFFF;

    // The colour's slot, or the empty one where it would go.
    uint32_t slotOf(uint32_t colour) const
    {
        uint32_t i = (colour * 0x9E3779B1u) >> 22;
        while (m_number[i] != kEmpty && m_colour[i] != colour)
            i = (i + 1) & (kSlots - 1);
        return i;
    }

    uint32_t m_colour[kSlots];
    uint16_t m_number[kSlots];
    uint32_t m_list[kMost];
    uint32_t m_count = 0;
};

template <PixelFormat F>
inline uint32_t packPixel(const uint8_t *p)
{
    if constexpr (F == PixelFormat::Rgb)
        return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16) | 0xFF000000u;
    else if constexpr (F == PixelFormat::Bgr || F == PixelFormat::Bgrx)
        return p[2] | (p[1] << 8) | (uint32_t(p[0]) << 16) | 0xFF000000u;
    else if constexpr (F == PixelFormat::Rgba)
        return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    else
        return p[2] | (p[1] << 8) | (uint32_t(p[0]) << 16) | (uint32_t(p[3]) << 24);
}

// Adds a row's colours; false once there are more than 256. Screen rows are
// long runs of one colour: a pixel like the one before costs a compare.
template <PixelFormat F>
bool addColours(ColourSet &set, const uint8_t *row, uint32_t width)
{
    constexpr uint32_t size = bytesPerPixel(F);
    uint32_t last = packPixel<F>(row);
    if (!set.add(last))
        return false;
    for (uint32_t x = 1; x < width; ++x) {
        const uint32_t colour = packPixel<F>(row + size_t(x) * size);
        if (colour != last && !set.add(colour))
            return false;
        last = colour;
    }
    return true;
}

template <PixelFormat F>
void indexPixels(const ColourSet &set, const uint8_t *row, uint32_t width, uint8_t *out)
{
    constexpr uint32_t size = bytesPerPixel(F);
    uint32_t last = packPixel<F>(row);
    uint8_t index = uint8_t(set.numberOf(last));
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t colour = packPixel<F>(row + size_t(x) * size);
        if (colour != last) {
            last = colour;
            index = uint8_t(set.numberOf(colour));
        }
        out[x] = index;
    }
}

bool addRowColours(ColourSet &set, const uint8_t *row, PixelFormat format, uint32_t width)
{
    switch (format) {
    case PixelFormat::Rgb: return addColours<PixelFormat::Rgb>(set, row, width);
    case PixelFormat::Rgba: return addColours<PixelFormat::Rgba>(set, row, width);
    case PixelFormat::Bgr: return addColours<PixelFormat::Bgr>(set, row, width);
    case PixelFormat::Bgrx: return addColours<PixelFormat::Bgrx>(set, row, width);
    case PixelFormat::Bgra: return addColours<PixelFormat::Bgra>(set, row, width);
    case PixelFormat::Index8: break;
    }
    return false;
}

// A palette for the file: its colours in file order (entries with alpha
// first, so that tRNS stays short), how to find a pixel's entry, and the
// bit depth that holds the largest index.
struct Palette {
    uint32_t count = 0;
    uint8_t rgba[256][4] {};
    uint32_t transparent = 0;   // leading entries with alpha below 255
    int bitDepth = 8;
    ColourSet lookup;           // a true-colour pixel's entry
    uint8_t remap[256] {};      // an Index8 pixel's entry
};

// Makes the file's palette from the colours found.
void orderPalette(const ColourSet &found, bool zeroAlphaMeansOpaque, Palette &palette)
{
    std::vector<uint32_t> colours(found.count());
    for (uint32_t k = 0; k < found.count(); ++k)
        colours[k] = found.colour(k);
    // Alpha that is 255 throughout, or 0 throughout where that means
    // opaque, carries nothing.
    const uint32_t firstAlpha = colours[0] >> 24;
    bool uniform = true;
    for (uint32_t colour : colours)
        uniform = uniform && (colour >> 24) == firstAlpha;
    const bool opaque = uniform && (firstAlpha == 255 || (firstAlpha == 0 && zeroAlphaMeansOpaque));
    std::sort(colours.begin(), colours.end(), [opaque](uint32_t a, uint32_t b) {
        const bool aSolid = opaque || (a >> 24) == 255, bSolid = opaque || (b >> 24) == 255;
        return aSolid != bSolid ? bSolid : a < b;
    });
    palette.count = uint32_t(colours.size());
    palette.transparent = 0;
    for (uint32_t k = 0; k < palette.count; ++k) {
        const uint32_t colour = colours[k];
        palette.lookup.add(colour);
        palette.lookup.renumber(colour, uint16_t(k));
        palette.rgba[k][0] = uint8_t(colour);
        palette.rgba[k][1] = uint8_t(colour >> 8);
        palette.rgba[k][2] = uint8_t(colour >> 16);
        palette.rgba[k][3] = opaque ? 255 : uint8_t(colour >> 24);
        if (palette.rgba[k][3] != 255)
            palette.transparent = k + 1;
    }
    palette.bitDepth = palette.count <= 2 ? 1 : palette.count <= 4 ? 2 : palette.count <= 16 ? 4 : 8;
}

// Finds whether the picture has at most 256 colours and, if so, a palette
// for them. Counting stops at the 257th colour, which on a capture with a
// photo in it comes within a row or two.
Status findPalette(const Picture &picture, Palette &palette, bool &found)
{
    found = false;
    const uint32_t width = picture.width(), height = picture.height();
    ColourSet all;
    if (picture.format() == PixelFormat::Index8) {
        // Every entry that a pixel uses, and each colour once.
        bool used[256] = {};
        ImageView view;
        std::vector<uint8_t> buffer;
        // A small strip at a time: rows read from the file need no more
        // memory than that, and the counting is quick on any of them.
        constexpr uint32_t kCountingStrip = 64 << 10;
        const uint32_t stripRows = uint32_t(std::clamp<uint64_t>(kCountingStrip / std::max(width, 1u), 1, height));
        for (uint32_t first = 0; first < height; first += stripRows) {
            const uint32_t count = std::min(stripRows, height - first);
            if (const Status status = picture.rows(first, count, view, buffer); status != Status::Ok)
                return status;
            for (uint32_t y = 0; y < count; ++y) {
                const uint8_t *row = view.row(y);
                for (uint32_t x = 0; x < width; ++x)
                    used[row[x]] = true;
            }
        }
        for (uint32_t i = 0; i < 256; ++i) {
            const uint8_t *entry = view.palette + i * 3;
            if (used[i])
                all.add(entry[0] | (entry[1] << 8) | (uint32_t(entry[2]) << 16) | 0xFF000000u);
        }
        orderPalette(all, false, palette);
        for (uint32_t i = 0; i < 256; ++i) {
            const uint8_t *entry = view.palette + i * 3;
            palette.remap[i] = uint8_t(palette.lookup.numberOf(entry[0] | (entry[1] << 8) | (uint32_t(entry[2]) << 16) | 0xFF000000u));
        }
        found = true;
        return Status::Ok;
    }

    // The first rows here: on most captures they hold the 257th colour, and
    // then no thread is started for nothing (a start is dear on a busy
    // machine). Past them each thread counts a band of the rest; any thread
    // past 256 stops them all.
    const uint32_t mostRows = std::max<uint32_t>(1, kStripBytes / (width * 4));
    const uint32_t head = std::min<uint32_t>(height, 8);
    {
        ImageView strip;
        std::vector<uint8_t> buffer;
        if (const Status status = picture.rows(0, head, strip, buffer); status != Status::Ok)
            return status;
        for (uint32_t r = 0; r < strip.height; ++r) {
            if (!addRowColours(all, strip.row(r), strip.format, width))
                return Status::Ok;
        }
    }
    const uint64_t bytes = uint64_t(width) * (height - head) * bytesPerPixel(picture.format());
    const unsigned threads = bytes >= 2 * kStripBytes ? usableCores() : 1;
    std::vector<ColourSet> sets(threads);
    std::vector<Status> statuses(threads, Status::Ok);
    std::atomic<bool> tooMany { false };
    const uint32_t rest = height - head;
    runItems(threads, threads, [&]() -> std::function<void(size_t)> {
        auto buffer = std::make_shared<std::vector<uint8_t>>();
        return [&, buffer](size_t band) {
            const uint32_t first = head + uint32_t(uint64_t(rest) * band / threads);
            const uint32_t last = head + uint32_t(uint64_t(rest) * (band + 1) / threads);
            uint32_t stripRows = std::min<uint32_t>(8, mostRows);
            for (uint32_t y = first; y < last && !tooMany.load(std::memory_order_relaxed);
                 y += stripRows, stripRows = std::min(stripRows * 4, mostRows)) {
                ImageView strip;
                if ((statuses[band] = picture.rows(y, std::min(stripRows, last - y), strip, *buffer)) != Status::Ok) {
                    tooMany = true;
                    break;
                }
                for (uint32_t r = 0; r < strip.height; ++r) {
                    if (!addRowColours(sets[band], strip.row(r), strip.format, width)) {
                        tooMany = true;
                        break;
                    }
                }
            }
        };
    });
    for (const Status status : statuses) {
        if (status != Status::Ok)
            return status;
    }
    if (tooMany)
        return Status::Ok;
    for (const ColourSet &set : sets) {
        for (uint32_t k = 0; k < set.count(); ++k) {
            if (!all.add(set.colour(k)))
                return Status::Ok;
        }
    }
    orderPalette(all, picture.zeroAlphaMeansOpaque(), palette);
    found = true;
    return Status::Ok;
}

// Turns a row of the picture into the unfiltered bytes of a PNG row.
class RowMaker {
public:
    RowMaker(Mode mode, const Palette *palette, uint32_t width)
        : m_mode(mode), m_palette(palette), m_width(width), m_indices(mode == Mode::Indexed ? width : 0)
    {
    }

    static size_t rowBytes(Mode mode, int bitDepth, uint32_t width)
    {
        return mode == Mode::Rgb ? size_t(width) * 3 : mode == Mode::Rgba ? size_t(width) * 4 : (size_t(width) * bitDepth + 7) / 8;
    }

    void make(const uint8_t *source, const ImageView &strip, uint8_t *out)
    {
        if (m_mode != Mode::Indexed) {
            convertRow(source, strip.format, m_width, out, m_mode == Mode::Rgb ? PixelFormat::Rgb : PixelFormat::Rgba, false,
                       strip.palette);
            return;
        }
        const int bits = m_palette->bitDepth;
        uint8_t *indices = bits == 8 ? out : m_indices.data();
        switch (strip.format) {
        case PixelFormat::Index8:
            for (uint32_t x = 0; x < m_width; ++x)
                indices[x] = m_palette->remap[source[x]];
            break;
        case PixelFormat::Rgb: indexPixels<PixelFormat::Rgb>(m_palette->lookup, source, m_width, indices); break;
        case PixelFormat::Rgba: indexPixels<PixelFormat::Rgba>(m_palette->lookup, source, m_width, indices); break;
        case PixelFormat::Bgr: indexPixels<PixelFormat::Bgr>(m_palette->lookup, source, m_width, indices); break;
        case PixelFormat::Bgrx: indexPixels<PixelFormat::Bgrx>(m_palette->lookup, source, m_width, indices); break;
        case PixelFormat::Bgra: indexPixels<PixelFormat::Bgra>(m_palette->lookup, source, m_width, indices); break;
        }
        if (bits == 8)
            return;
        // Leftmost pixel in the high bits; the last byte's spare bits are 0.
        const size_t length = rowBytes(Mode::Indexed, bits, m_width);
        std::memset(out, 0, length);
        const uint32_t perByte = 8u / uint32_t(bits);
        for (uint32_t x = 0; x < m_width; ++x)
            out[x / perByte] |= uint8_t(indices[x] << (8 - bits * int(x % perByte + 1)));
    }

private:
    Mode m_mode;
    const Palette *m_palette;
    uint32_t m_width;
    std::vector<uint8_t> m_indices;
};

// The IDAT data of an image, made of pieces that each thread filtered and
// deflated on its own (zlibstream.h tells how they join).
struct Encoded {
    struct Piece {
        PixelBuffer bytes;
        size_t length = 0;
        size_t inputLength = 0;
        uint32_t adler = 1;
        int alpha = -1;   // Rgb mode: the one alpha value its rows had
    };
    Status status = Status::Ok;
    bool fits = true;     // false: Rgb mode met a pixel that is not opaque
    std::vector<Piece> pieces;
    uint32_t adler = 1;
    size_t length = 0;    // of the deflate data, all pieces

    // The size of the whole file.
    size_t fileSize(const Palette *palette) const
    {
        size_t size = 8 + 25 + 12 + 2 + length + 4 + 12;
        if (palette)
            size += 12 + palette->count * 3 + (palette->transparent ? 12 + palette->transparent : 0);
        return size;
    }
};

// Filters and deflates every row of the picture in mode: the rows cut into
// pieces of a megabyte or more, each filtered into a buffer of its thread's
// and deflated at once while it is still in cache, so that no filtered copy
// of the whole image is ever made. In Rgb mode gives up (fits false) at the
// first row whose alpha shows the picture is not opaque.
Encoded encodeRows(const Picture &picture, Mode mode, const Palette *palette, int level)
{
    Encoded result;
    const uint32_t width = picture.width(), height = picture.height();
    const size_t rowBytes = RowMaker::rowBytes(mode, palette ? palette->bitDepth : 8, width);
    const size_t rowSize = rowBytes + 1;
    const uint64_t total = uint64_t(rowSize) * height;
    const unsigned cores = usableCores();
    constexpr uint64_t kPiece = uint64_t(1) << 20;
    const size_t pieces = size_t(cores > 1 && total >= 2 * kPiece ? std::min<uint64_t>(total / kPiece, 4 * cores) : 1);
    const uint32_t bpp = mode == Mode::Rgba ? 4 : 3;
    const bool checkAlpha = mode == Mode::Rgb && hasAlpha(picture.format());
    result.pieces.resize(pieces);
    std::vector<Status> statuses(pieces, Status::Ok);
    std::atomic<bool> stop { false };
    std::atomic<bool> notOpaque { false };
    auto firstRow = [&](size_t piece) { return uint32_t(uint64_t(height) * piece / pieces); };
    // Rows are read in small strips: a buffer that stays in cache, and few
    // pages to fault in.
    const uint32_t stripRows = std::max<uint32_t>(1, kReadBytes / (width * 4));

    struct Worker {
        std::unique_ptr<libdeflate_compressor, DeflateFree> compressor;
        RowMaker maker;
        std::vector<uint8_t> rows, scratch, readBuffer;
        PixelBuffer filtered;
    };
    runItems(pieces, cores, [&]() -> std::function<void(size_t)> {
        auto worker = std::make_shared<Worker>(Worker { std::unique_ptr<libdeflate_compressor, DeflateFree>(libdeflate_alloc_compressor(level)),
                                                        RowMaker(mode, palette, width), std::vector<uint8_t>(rowBytes * 2),
                                                        std::vector<uint8_t>(mode == Mode::Indexed ? 0 : rowBytes * 3), {}, {} });
        return [&, worker](size_t k) {
            auto &compressor = worker->compressor;
            RowMaker &maker = worker->maker;
            std::vector<uint8_t> &rows = worker->rows, &scratch = worker->scratch, &readBuffer = worker->readBuffer;
            PixelBuffer &filtered = worker->filtered;
            Encoded::Piece &piece = result.pieces[k];
            if (stop)
                return;
            if (!compressor) {
                statuses[k] = Status::OutOfMemory;
                stop = true;
                return;
            }
            const uint32_t first = firstRow(k), last = firstRow(k + 1);
            piece.inputLength = size_t(last - first) * rowSize;
            // Half a megabyte or more is rounded up to a huge page: one fault
            // instead of hundreds, and faults are dear on virtual machines.
            const size_t want = piece.inputLength >= kHugeRound / 4 ? std::max(piece.inputLength, kHugeRound) : piece.inputLength;
            if (filtered.size() < piece.inputLength && !(filtered = PixelBuffer::allocate(want))) {
                statuses[k] = Status::OutOfMemory;
                stop = true;
                return;
            }
            uint8_t *previous = rows.data();
            uint8_t *current = rows.data() + rowBytes;
            std::memset(previous, 0, rowBytes);
            // Filtering a row needs the row above it, unfiltered.
            if (first > 0 && mode != Mode::Indexed) {
                ImageView above;
                if ((statuses[k] = picture.rows(first - 1, 1, above, readBuffer)) != Status::Ok) {
                    stop = true;
                    return;
                }
                maker.make(above.row(0), above, previous);
            }
            uint8_t *out = filtered.data();
            const FilterRow filter = filterRow();
            for (uint32_t y = first; y < last && !stop; y += stripRows) {
                ImageView strip;
                if ((statuses[k] = picture.rows(y, std::min(stripRows, last - y), strip, readBuffer)) != Status::Ok) {
                    stop = true;
                    break;
                }
                for (uint32_t r = 0; r < strip.height; ++r) {
                    const uint8_t *source = strip.row(r);
                    if (checkAlpha) {
                        const int alpha = uniformAlpha(source, width);
                        if (piece.alpha < 0)
                            piece.alpha = alpha;
                        if (alpha != piece.alpha || !(alpha == 255 || (alpha == 0 && strip.zeroAlphaMeansOpaque))) {
                            notOpaque = true;
                            stop = true;
                            break;
                        }
                    }
                    if (mode == Mode::Indexed) {
                        out[0] = kNone;
                        maker.make(source, strip, out + 1);
                    } else {
                        maker.make(source, strip, current);
                        filter(current, previous, rowBytes, bpp, out, scratch.data());
                        std::swap(previous, current);
                    }
                    out += rowSize;
                }
            }
            if (stop)
                return;
            piece.adler = libdeflate_adler32(1, filtered.data(), piece.inputLength);
            piece.length = deflatePiece(compressor.get(), filtered.data(), piece.inputLength, k + 1 == pieces, piece.bytes);
            if (piece.length == 0) {
                statuses[k] = Status::EncodeFailed;
                stop = true;
            }
        };
    });
    for (const Status status : statuses) {
        if (status != Status::Ok) {
            result.status = status;
            return result;
        }
    }
    if (notOpaque) {
        result.fits = false;
        return result;
    }
    for (size_t k = 0; k < pieces; ++k) {
        const Encoded::Piece &piece = result.pieces[k];
        if (checkAlpha && piece.alpha != result.pieces[0].alpha) {
            result.fits = false;
            return result;
        }
        result.adler = k == 0 ? piece.adler : adler32Combine(result.adler, piece.adler, piece.inputLength);
        result.length += piece.length;
    }
    if (result.length > 0x7FFFFFFFu - 6)
        result.status = Status::EncodeFailed;
    return result;
}

// The deflate level for a mode. Level 6 already makes RGB captures smaller
// than zlib does at its usual settings; with alpha, and for indices (a third
// of the bytes, in long runs), libdeflate needs 7 to match zlib, and the
// smaller input pays for it.
int levelFor(Mode mode, int asked)
{
    if (asked != PngOptions::kAutomaticLevel)
        return std::clamp(asked, 0, 12);
    return mode == Mode::Rgb ? 6 : 7;
}

// The picture in true colour: RGB when every pixel is opaque, else RGBA.
// Most captures carry an alpha byte that means nothing, so RGB is tried
// first and RGBA only when a pixel proves otherwise.
Encoded encodeTrueColour(const Picture &picture, int level, Mode &mode)
{
    // Top rows that show alpha settle it at once.
    bool transparent = false;
    if (const Status status = picture.topRowsShowAlpha(kTopRows, transparent); status != Status::Ok) {
        Encoded failed;
        failed.status = status;
        return failed;
    }
    mode = transparent ? Mode::Rgba : Mode::Rgb;
    Encoded encoded = encodeRows(picture, mode, nullptr, levelFor(mode, level));
    if (encoded.status == Status::Ok && !encoded.fits && mode == Mode::Rgb) {
        mode = Mode::Rgba;
        encoded = encodeRows(picture, mode, nullptr, levelFor(mode, level));
    }
    return encoded;
}

void putChunkHead(uint8_t *p, uint32_t length, const char *type)
{
    put32be(p, length);
    std::memcpy(p + 4, type, 4);
}

Status writePng(Sink &sink, uint32_t width, uint32_t height, Mode mode, const Palette *palette, const Encoded &encoded)
{
    uint8_t head[8 + 25];
    std::memcpy(head, kSignature, 8);
    uint8_t *ihdr = head + 8;
    putChunkHead(ihdr, 13, "IHDR");
    put32be(ihdr + 8, width);
    put32be(ihdr + 12, height);
    ihdr[16] = uint8_t(mode == Mode::Indexed ? palette->bitDepth : 8);
    ihdr[17] = mode == Mode::Rgb ? 2 : mode == Mode::Rgba ? 6 : 3;   // truecolour, with alpha, indexed
    ihdr[18] = 0;                          // deflate
    ihdr[19] = 0;                          // adaptive filtering
    ihdr[20] = 0;                          // not interlaced
    put32be(ihdr + 21, libdeflate_crc32(0, ihdr + 4, 17));

    std::vector<iovec> pieces;
    pieces.push_back({ head, sizeof head });
    // PLTE and tRNS: head, entries, CRC each.
    uint8_t plte[12 + 256 * 3], trns[12 + 256];
    if (mode == Mode::Indexed) {
        const uint32_t count = palette->count;
        putChunkHead(plte, count * 3, "PLTE");
        for (uint32_t k = 0; k < count; ++k)
            std::memcpy(plte + 8 + k * 3, palette->rgba[k], 3);
        put32be(plte + 8 + count * 3, libdeflate_crc32(0, plte + 4, 4 + count * 3));
        pieces.push_back({ plte, 12 + count * 3 });
        if (const uint32_t transparent = palette->transparent) {
            putChunkHead(trns, transparent, "tRNS");
            for (uint32_t k = 0; k < transparent; ++k)
                trns[8 + k] = palette->rgba[k][3];
            put32be(trns + 8 + transparent, libdeflate_crc32(0, trns + 4, 4 + transparent));
            pieces.push_back({ trns, 12 + transparent });
        }
    }
    // One IDAT: the zlib header, the pieces as they are, the Adler-32.
    uint8_t idat[8 + 2];
    putChunkHead(idat, uint32_t(2 + encoded.length + 4), "IDAT");
    idat[8] = 0x78;   // deflate, 32 KiB window
    idat[9] = 0x9C;   // default compression, header check
    pieces.push_back({ idat, sizeof idat });
    uint32_t crc = libdeflate_crc32(0, idat + 4, 6);
    for (const Encoded::Piece &piece : encoded.pieces) {
        pieces.push_back({ piece.bytes.data(), piece.length });
        crc = libdeflate_crc32(crc, piece.bytes.data(), piece.length);
    }
    uint8_t tail[4 + 4 + 12];
    put32be(tail, encoded.adler);
    put32be(tail + 4, libdeflate_crc32(crc, tail, 4));
    putChunkHead(tail + 8, 0, "IEND");
    put32be(tail + 16, libdeflate_crc32(0, tail + 12, 4));
    pieces.push_back({ tail, sizeof tail });
    return sink.writePieces(pieces.data(), int(pieces.size())) ? Status::Ok : Status::WriteFailed;
}

} // namespace

Status decodePng(const uint8_t *data, size_t size, const Limits &limits, Picture &picture)
{
    if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
        return Status::UnknownFormat;
    const SpngApi *spng = Spng();
    if (!spng)
        return Status::Unsupported; // ImageControl::Initialise reports the missing library
    std::unique_ptr<spng_ctx, SpngFree> ctx(spng->ctx_new(0));
    if (!ctx)
        return Status::OutOfMemory;
    spng->set_image_limits(ctx.get(), limits.maxWidth, limits.maxHeight);
    // Text and other chunks we never use may not grow without bound either.
    spng->set_chunk_limits(ctx.get(), size_t(64) << 20, size_t(64) << 20);
    spng->set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    if (spng->set_png_buffer(ctx.get(), data, size) != 0)
        return Status::Corrupt;
    spng_ihdr ihdr {};
    if (const int rc = spng->get_ihdr(ctx.get(), &ihdr); rc != 0)
        return rc == SPNG_IO_EOF ? Status::Truncated : (rc == SPNG_EWIDTH || rc == SPNG_EHEIGHT || rc == SPNG_EUSER_WIDTH || rc == SPNG_EUSER_HEIGHT) ? Status::TooLarge : Status::Corrupt;
    if (const Status status = checkLimits(ihdr.width, ihdr.height, limits); status != Status::Ok)
        return status;
    spng_trns trns {};
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA
        || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || spng->get_trns(ctx.get(), &trns) == 0;
    const PixelFormat format = alpha ? PixelFormat::Rgba : PixelFormat::Rgb;
    Image image;
    if (const Status status = makeImage(ihdr.width, ihdr.height, format, image); status != Status::Ok)
        return status;
    const int rc = spng->decode_image(ctx.get(), image.pixels.data(), image.pixels.size(),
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

    Palette palette;
    bool paletted = false;
    if (const Status status = findPalette(picture, palette, paletted); status != Status::Ok)
        return status;
    Mode mode = Mode::Indexed;
    Encoded encoded;
    if (paletted) {
        encoded = encodeRows(picture, Mode::Indexed, &palette, levelFor(Mode::Indexed, options.level));
        if (encoded.status != Status::Ok)
            return encoded.status;
        // Indices are a third of RGB's bytes and the palette at most 780
        // more, so on a large image they win whatever the content; on a
        // small one the palette's cost can tip it, and a second encoding
        // costs little: the smaller file is kept.
        if (uint64_t(width) * height <= kCompareBothPixels) {
            Mode trueMode = Mode::Rgb;
            Encoded trueColour = encodeTrueColour(picture, options.level, trueMode);
            if (trueColour.status != Status::Ok)
                return trueColour.status;
            if (trueColour.fileSize(nullptr) < encoded.fileSize(&palette)) {
                mode = trueMode;
                encoded = std::move(trueColour);
            }
        }
    } else {
        encoded = encodeTrueColour(picture, options.level, mode);
        if (encoded.status != Status::Ok)
            return encoded.status;
    }
    return writePng(sink, width, height, mode, mode == Mode::Indexed ? &palette : nullptr, encoded);
}

} // namespace imagecontrol
