// The BMP reader and writer. Frozen by the format: little-endian fields, the
// 14-byte file header, info headers of 12 (core), 40, 52, 56, 64 (OS/2),
// 108 (V4) and 124 (V5) bytes, rows padded to 4 bytes.
#include "imagecontrol/bmp.h"

#include "imagecontrol/pixels.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace imagecontrol {

namespace {

enum Compression : uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitfields = 3,
    kAlphaBitfields = 6,
};

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kV4HeaderSize = 108;
// Enough of a file's start for every header, its masks and a full palette.
constexpr size_t kHeaderPrefix = 2048;
// How much of a file is read at once: rows of an uncompressed image are
// read in strips of about this size, run-length data in windows of it.
constexpr size_t kReadPiece = size_t(64) << 10;

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
void put16(uint8_t *p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void put32(uint8_t *p, uint32_t v) { put16(p, v); put16(p + 2, v >> 16); }

// One colour channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    bool set(uint32_t m)
    {
        mask = m;
        if (m == 0)
            return true;
        shift = std::countr_zero(m);
        bits = std::popcount(m);
        // A mask with holes has no sensible reading.
        return (m >> shift) == (bits == 32 ? 0xFFFFFFFFu : ((1u << bits) - 1));
    }
    uint8_t operator()(uint32_t pixel) const
    {
        if (bits == 0)
            return 0;
        const uint32_t value = (pixel & mask) >> shift;
        if (bits >= 8)
            return uint8_t(value >> (bits - 8));
        const uint32_t max = (1u << bits) - 1;
        return uint8_t((value * 255 + max / 2) / max);
    }
};

// What the headers of a BMP say about its pixels: sizes, row order, the
// channel masks, the palette and where the rows lie.
struct BitmapLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    bool bottomUp = true;
    uint32_t bitCount = 0;
    uint32_t compression = kRgb;
    Channel red, green, blue, alpha;
    uint32_t paletteCount = 0;
    uint8_t palette[256][3] {};   // RGB
    uint64_t pixelOffset = 0;
    uint64_t stride = 0;
};

// The bytes of a BMP: held in memory, or in an open file that is read a
// piece at a time, only where the pixels are.
class Source {
public:
    Source(const uint8_t *data, uint64_t size) : m_data(data), m_size(size) { }
    Source(int fd, uint64_t size) : m_fd(fd), m_size(size) { }

    uint64_t size() const { return m_size; }

    // Sets out to the length bytes at offset, valid until the next call;
    // Truncated where the file ends first.
    Status read(uint64_t offset, size_t length, const uint8_t *&out)
    {
        if (offset > m_size || length > m_size - offset)
            return Status::Truncated;
        if (m_data) {
            out = m_data + offset;
            return Status::Ok;
        }
        if (m_buffer.size() < length)
            m_buffer.resize(length);
        out = m_buffer.data();
        return readFullyAt(m_fd, m_buffer.data(), length, offset);
    }

private:
    const uint8_t *m_data = nullptr;
    int m_fd = -1;
    uint64_t m_size = 0;
    std::vector<uint8_t> m_buffer;
};

// The most run-length data an image of the header's size can take: every
// pixel a run of its own, every row ended, then the end-of-bitmap mark.
// Anything longer only spends time: moves that go nowhere, runs past the
// edge.
uint64_t longestRle(const BitmapLayout &h)
{
    return 2 * (uint64_t(h.width) + 1) * h.height + 2;
}

Status parseHeader(const uint8_t *data, size_t available, uint64_t fileSize, const Limits &limits, BitmapLayout &h)
{
    if (available < kFileHeaderSize + 4)
        return available >= 2 && data[0] == 'B' && data[1] == 'M' ? Status::Truncated : Status::UnknownFormat;
    if (data[0] != 'B' || data[1] != 'M')
        return Status::UnknownFormat;
    h.pixelOffset = le32(data + 10);
    const uint8_t *info = data + kFileHeaderSize;
    const uint32_t infoSize = le32(info);
    if (infoSize != 12 && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 64 && infoSize != 108
        && infoSize != 124)
        return Status::Unsupported;
    if (available < kFileHeaderSize + infoSize)
        return Status::Truncated;

    int64_t width = 0, height = 0;
    uint32_t planes = 0, colorsUsed = 0;
    if (infoSize == 12) {
        width = le16(info + 4);
        height = le16(info + 6);
        planes = le16(info + 8);
        h.bitCount = le16(info + 10);
    } else {
        width = int32_t(le32(info + 4));
        height = int32_t(le32(info + 8));
        planes = le16(info + 12);
        h.bitCount = le16(info + 14);
        h.compression = le32(info + 16);
        colorsUsed = le32(info + 32);
    }
    if (planes != 1)
        return Status::Corrupt;
    if (width <= 0 || height == 0)
        return Status::Corrupt;
    h.bottomUp = height > 0;
    height = height < 0 ? -height : height;
    if (const Status status = checkLimits(uint64_t(width), uint64_t(height), limits); status != Status::Ok)
        return status;
    h.width = uint32_t(width);
    h.height = uint32_t(height);

    switch (h.bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return Status::Corrupt;
    }
    // OS/2 2.x numbers its compressions differently; only its plain kind is read.
    if (infoSize == 64 && h.compression != kRgb)
        return Status::Unsupported;
    switch (h.compression) {
    case kRgb: break;
    case kRle8: if (h.bitCount != 8) return Status::Corrupt; break;
    case kRle4: if (h.bitCount != 4) return Status::Corrupt; break;
    case kBitfields:
    case kAlphaBitfields: if (h.bitCount != 16 && h.bitCount != 32) return Status::Corrupt; break;
    default: return Status::Unsupported;   // JPEG or PNG inside a BMP, CMYK kinds
    }
    if ((h.compression == kRle8 || h.compression == kRle4) && !h.bottomUp)
        return Status::Corrupt;

    // Bit fields: inside V2 and later headers, else right after the header.
    size_t tableStart = kFileHeaderSize + infoSize;
    if (h.compression == kBitfields || h.compression == kAlphaBitfields) {
        const uint8_t *masks = info + 40;
        if (infoSize == kInfoHeaderSize) {
            const size_t maskBytes = h.compression == kAlphaBitfields ? 16 : 12;
            if (available < tableStart + maskBytes)
                return Status::Truncated;
            tableStart += maskBytes;
        }
        // The alpha mask is inside V3 and later headers; a V2 header has none.
        const bool alphaMask = infoSize >= 56 || (infoSize == kInfoHeaderSize && h.compression == kAlphaBitfields);
        if (!h.red.set(le32(masks)) || !h.green.set(le32(masks + 4)) || !h.blue.set(le32(masks + 8))
            || !h.alpha.set(alphaMask ? le32(masks + 12) : 0))
            return Status::Corrupt;
    } else if (h.bitCount == 16) {
        h.red.set(0x7C00);
        h.green.set(0x03E0);
        h.blue.set(0x001F);
    } else if (h.bitCount == 32) {
        // The byte above the colours is unused: programs that fill a buffer
        // with 255 and draw text into it leave anything there. Alpha only
        // where a header with an alpha mask field sets one (V3 and later;
        // the colour masks of those headers count for bit fields only).
        h.red.set(0x00FF0000);
        h.green.set(0x0000FF00);
        h.blue.set(0x000000FF);
        const bool alphaField = infoSize == 56 || infoSize >= kV4HeaderSize;
        if (!h.alpha.set(alphaField ? le32(info + 52) : 0))
            return Status::Corrupt;
    }

    if (h.bitCount <= 8) {
        const uint32_t entrySize = infoSize == 12 ? 3 : 4;
        const uint32_t most = 1u << h.bitCount;
        uint32_t count = colorsUsed == 0 || colorsUsed > most ? most : colorsUsed;
        // Writers that announce more colours than they store still put the
        // pixels where the offset says: keep the entries that fit before them.
        if (h.pixelOffset > tableStart)
            count = uint32_t(std::min<uint64_t>(count, (h.pixelOffset - tableStart) / entrySize));
        if (available < tableStart + size_t(count) * entrySize)
            return Status::Truncated;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t *entry = data + tableStart + size_t(i) * entrySize;
            h.palette[i][0] = entry[2];
            h.palette[i][1] = entry[1];
            h.palette[i][2] = entry[0];
        }
        h.paletteCount = count;
    }

    if (h.pixelOffset < kFileHeaderSize + infoSize)
        return Status::Corrupt;
    if (h.pixelOffset >= fileSize)
        return Status::Truncated;
    h.stride = ((uint64_t(h.width) * h.bitCount + 31) / 32) * 4;
    if (h.compression != kRle8 && h.compression != kRle4) {
        // The last row may come without its padding.
        const uint64_t needed = (h.height - 1) * h.stride + (uint64_t(h.width) * h.bitCount + 7) / 8;
        if (fileSize - h.pixelOffset < needed)
            return Status::Truncated;
    }
    return Status::Ok;
}

// Rows whose bytes are already pixels of a layout the writers take.
bool directLayout(const BitmapLayout &h, ImageView &layout)
{
    layout = ImageView {};
    layout.width = h.width;
    layout.height = h.height;
    if (h.compression == kRgb && h.bitCount == 24) {
        layout.format = PixelFormat::Bgr;
        return true;
    }
    const bool standardMasks = h.red.mask == 0x00FF0000 && h.green.mask == 0x0000FF00 && h.blue.mask == 0x000000FF;
    if (h.bitCount == 32 && standardMasks && (h.alpha.mask == 0 || h.alpha.mask == 0xFF000000)) {
        layout.format = h.alpha.mask ? PixelFormat::Bgra : PixelFormat::Bgrx;
        layout.zeroAlphaMeansOpaque = true;
        return true;
    }
    // Eight-bit indices are a byte a pixel in the file as in memory: a copy
    // would double what a paletted capture costs to convert.
    if (h.compression == kRgb && h.bitCount == 8) {
        layout.format = PixelFormat::Index8;
        return true;
    }
    return false;
}

// Unpacks a row of 1-, 4- or 8-bit indices into one byte per pixel.
void indexRow(const BitmapLayout &h, const uint8_t *src, uint8_t *dst)
{
    const uint32_t bits = h.bitCount;
    if (bits == 8) {
        std::memcpy(dst, src, h.width);
        return;
    }
    const uint32_t perByte = 8 / bits;
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t x = 0; x < h.width; ++x) {
        const uint32_t shift = 8 - bits * (x % perByte + 1);
        dst[x] = uint8_t((src[x / perByte] >> shift) & mask);
    }
}

// An index whose colour is black: what pixels that run-length data skips
// over show. -1 when all 256 entries are colours other than black.
int blackIndex(const BitmapLayout &h)
{
    for (uint32_t i = 0; i < 256; ++i) {
        if (i >= h.paletteCount || (h.palette[i][0] == 0 && h.palette[i][1] == 0 && h.palette[i][2] == 0))
            return int(i);
    }
    return -1;
}

void bitfieldRow(const BitmapLayout &h, const uint8_t *src, uint8_t *dst, bool withAlpha)
{
    const uint32_t size = h.bitCount / 8;
    const uint32_t channels = withAlpha ? 4 : 3;
    for (uint32_t x = 0; x < h.width; ++x, src += size, dst += channels) {
        const uint32_t pixel = size == 2 ? le16(src) : le32(src);
        dst[0] = h.red(pixel);
        dst[1] = h.green(pixel);
        dst[2] = h.blue(pixel);
        if (withAlpha)
            dst[3] = h.alpha(pixel);
    }
}

// Run-length data: runs of one index, absolute runs, end of line, delta
// moves and end of bitmap. Pixels a file skips over stay black; runs past the
// right edge are clipped; data ending before its end-of-bitmap mark is
// truncated, and data longer than any encoding of the image's size is
// corrupt. Read a window at a time, so that nothing after the mark is read.
Status decodeRle(const BitmapLayout &h, Source &source, Image &image)
{
    const bool four = h.compression == kRle4;
    const uint64_t inFile = source.size() - h.pixelOffset;
    const uint64_t length = std::min(inFile, longestRle(h));
    const uint8_t *window = nullptr;
    uint64_t windowStart = 0, windowEnd = 0;
    uint64_t at = 0;   // offset into the run-length data
    // Makes bytes at .. at+n-1 readable as byte(at) onwards.
    auto need = [&](uint64_t n) {
        if (at + n <= windowEnd)
            return Status::Ok;
        if (at + n > length)
            return length < inFile ? Status::Corrupt : Status::Truncated;
        const size_t piece = size_t(std::min<uint64_t>(length - at, std::max<uint64_t>(n, kReadPiece)));
        windowStart = at;
        windowEnd = at + piece;
        return source.read(h.pixelOffset + at, piece, window);
    };
    auto byte = [&](uint64_t k) { return window[k - windowStart]; };

    // Indices where the image has a palette; RGB (every pixel black to
    // begin with) where no index is black.
    const bool indexed = image.view.format == PixelFormat::Index8;
    if (indexed)
        std::memset(image.pixels.data(), blackIndex(h), image.pixels.size());
    // Wide enough that no amount of input makes them wrap.
    uint64_t x = 0, y = 0;   // y counts from the bottom row
    auto put = [&](uint32_t index) {
        if (x < h.width && y < h.height) {
            const size_t pixel = size_t(h.height - 1 - y) * h.width + x;
            if (indexed)
                image.pixels.data()[pixel] = uint8_t(index);
            else if (index < h.paletteCount)
                std::memcpy(image.pixels.data() + pixel * 3, h.palette[index], 3);
        }
        ++x;
    };
    while (y < h.height) {
        if (const Status status = need(2); status != Status::Ok)
            return status;
        const uint32_t count = byte(at);
        const uint32_t value = byte(at + 1);
        at += 2;
        if (count > 0) {
            const uint32_t run = x < h.width ? uint32_t(std::min<uint64_t>(count, h.width - x)) : 0;
            for (uint32_t k = 0; k < run; ++k)
                put(four ? ((k & 1) ? value & 15 : value >> 4) : value);
            x += count - run;
            continue;
        }
        switch (value) {
        case 0:   // end of line
            x = 0;
            ++y;
            break;
        case 1:   // end of bitmap
            return Status::Ok;
        case 2:   // delta
            if (const Status status = need(2); status != Status::Ok)
                return status;
            x += byte(at);
            y += byte(at + 1);
            at += 2;
            break;
        default: {   // absolute run, padded to a 16-bit boundary
            const uint64_t bytes = four ? (value + 1) / 2 : value;
            if (const Status status = need(bytes); status != Status::Ok)
                return status;
            for (uint32_t k = 0; k < value && x < h.width; ++k)
                put(four ? ((k & 1) ? byte(at + k / 2) & 15 : byte(at + k / 2) >> 4) : byte(at + k));
            // A pad byte missing at the very end is forgiven.
            at += std::min<uint64_t>((bytes + 1) & ~uint64_t(1), length - at);
            break;
        }
        }
    }
    return Status::Ok;
}

// Decodes every kind that is not read in place into RGB or RGBA rows,
// reading the rows the header declares a strip at a time and nothing else.
Status decodePixels(const BitmapLayout &h, Source &source, Image &image)
{
    const bool withAlpha = h.bitCount >= 16 && h.alpha.mask != 0;
    // Paletted pixels stay indices (a third of RGB's memory), except
    // run-length data whose skipped pixels no index can show as black.
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    const bool indexed = h.bitCount <= 8 && !(rle && blackIndex(h) < 0);
    const PixelFormat format = indexed ? PixelFormat::Index8 : withAlpha ? PixelFormat::Rgba : PixelFormat::Rgb;
    if (const Status status = makeImage(h.width, h.height, format, image); status != Status::Ok)
        return status;
    image.view.zeroAlphaMeansOpaque = withAlpha;
    if (indexed)
        std::memcpy(image.palette.data(), h.palette, size_t(h.paletteCount) * 3);
    if (h.compression == kRle8 || h.compression == kRle4)
        return decodeRle(h, source, image);
    // The last row may come without its padding.
    const uint64_t rowBytes = (uint64_t(h.width) * h.bitCount + 7) / 8;
    const uint32_t stripRows = uint32_t(std::clamp<uint64_t>(kReadPiece / h.stride, 1, h.height));
    for (uint32_t first = 0; first < h.height; first += stripRows) {
        const uint32_t count = std::min(stripRows, h.height - first);
        const uint8_t *strip = nullptr;
        if (const Status status = source.read(h.pixelOffset + first * h.stride, size_t((count - 1) * h.stride + rowBytes), strip);
            status != Status::Ok)
            return status;
        for (uint32_t r = 0; r < count; ++r) {
            const uint32_t fileRow = first + r;
            const uint8_t *src = strip + r * h.stride;
            uint8_t *dst = const_cast<uint8_t *>(image.view.row(h.bottomUp ? h.height - 1 - fileRow : fileRow));
            if (h.bitCount <= 8)
                indexRow(h, src, dst);
            else if (h.bitCount == 24)
                convertRow(src, PixelFormat::Bgr, h.width, dst, PixelFormat::Rgb, true);
            else
                bitfieldRow(h, src, dst, withAlpha);
        }
    }
    return Status::Ok;
}

} // namespace

Status decodeBmp(const uint8_t *data, size_t size, const Limits &limits, Picture &picture)
{
    BitmapLayout h;
    if (const Status status = parseHeader(data, std::min(size, kHeaderPrefix), size, limits, h); status != Status::Ok)
        return status;
    ImageView layout;
    if (directLayout(h, layout)) {
        layout.top = data + h.pixelOffset + (h.bottomUp ? (h.height - 1) * h.stride : 0);
        layout.stride = h.bottomUp ? -ptrdiff_t(h.stride) : ptrdiff_t(h.stride);
        picture = Picture::fromView(layout);
        if (layout.format == PixelFormat::Index8)
            picture.setPalette(h.palette, h.paletteCount);
        return Status::Ok;
    }
    Source source(data, size);
    Image image;
    if (const Status status = decodePixels(h, source, image); status != Status::Ok)
        return status;
    picture = Picture::fromImage(std::move(image));
    return Status::Ok;
}

Status loadBmpFile(int fd, uint64_t fileSize, const Limits &limits, Picture &picture)
{
    struct Closer {
        int fd;
        ~Closer() { if (fd >= 0) ::close(fd); }
    } closer { fd };
    uint8_t prefix[kHeaderPrefix];
    const size_t available = size_t(std::min<uint64_t>(fileSize, kHeaderPrefix));
    if (const Status status = readFullyAt(fd, prefix, available, 0); status != Status::Ok)
        return status;
    BitmapLayout h;
    if (const Status status = parseHeader(prefix, available, fileSize, limits, h); status != Status::Ok)
        return status;
    ImageView layout;
    if (directLayout(h, layout)) {
        picture = Picture::fromFileRows(fd, h.pixelOffset, h.stride, h.bottomUp, layout);
        closer.fd = -1;
        if (layout.format == PixelFormat::Index8)
            picture.setPalette(h.palette, h.paletteCount);
        return Status::Ok;
    }
    Source source(fd, fileSize);
    Image image;
    if (const Status status = decodePixels(h, source, image); status != Status::Ok)
        return status;
    picture = Picture::fromImage(std::move(image));
    return Status::Ok;
}

Status encodeBmp(Picture &picture, Sink &sink)
{
    if (picture.isNull())
        return Status::NoImage;
    const uint32_t width = picture.width();
    const uint32_t height = picture.height();
    constexpr uint32_t kStripBytes = 1 << 20;
    const uint32_t stripRows = std::max<uint32_t>(1, kStripBytes / (width * 4));

    bool opaque = true;
    if (const Status status = picture.checkOpaque(opaque); status != Status::Ok)
        return status;

    const uint32_t pixelSize = opaque ? 3 : 4;
    const uint64_t stride = (uint64_t(width) * pixelSize + 3) & ~uint64_t(3);
    const uint32_t headerSize = opaque ? kInfoHeaderSize : kV4HeaderSize;
    const uint64_t imageSize = stride * height;
    const uint64_t fileSize = kFileHeaderSize + headerSize + imageSize;
    if (fileSize > 0xFFFFFFFFu)
        return Status::TooLarge;

    uint8_t header[kFileHeaderSize + kV4HeaderSize] {};
    header[0] = 'B';
    header[1] = 'M';
    put32(header + 2, uint32_t(fileSize));
    put32(header + 10, kFileHeaderSize + headerSize);
    uint8_t *info = header + kFileHeaderSize;
    put32(info, headerSize);
    put32(info + 4, width);
    put32(info + 8, height);   // positive: bottom-up, the form every reader takes
    put16(info + 12, 1);
    put16(info + 14, pixelSize * 8);
    put32(info + 16, opaque ? kRgb : kBitfields);
    put32(info + 20, uint32_t(imageSize));
    put32(info + 24, 2835);   // 72 dpi
    put32(info + 28, 2835);
    if (!opaque) {
        put32(info + 40, 0x00FF0000);
        put32(info + 44, 0x0000FF00);
        put32(info + 48, 0x000000FF);
        put32(info + 52, 0xFF000000);
        put32(info + 56, 0x73524742);   // 'sRGB'
    }
    if (!sink.write(header, kFileHeaderSize + headerSize))
        return Status::WriteFailed;

    // Bottom-up: strips from the bottom of the image, each row reversed.
    std::vector<uint8_t> out(size_t(stride) * stripRows);
    const PixelFormat to = opaque ? PixelFormat::Bgr : PixelFormat::Bgra;
    for (uint32_t end = height; end > 0;) {
        const uint32_t count = std::min(stripRows, end);
        const uint32_t y = end - count;
        ImageView strip;
        if (const Status status = picture.rows(y, count, strip); status != Status::Ok)
            return status;
        for (uint32_t r = 0; r < count; ++r) {
            uint8_t *dst = out.data() + size_t(r) * stride;
            convertRow(strip.row(count - 1 - r), strip.format, width, dst, to, opaque, strip.palette);
            std::memset(dst + size_t(width) * pixelSize, 0, size_t(stride - uint64_t(width) * pixelSize));
        }
        if (!sink.write(out.data(), size_t(stride) * count))
            return Status::WriteFailed;
        end = y;
    }
    return Status::Ok;
}

} // namespace imagecontrol
