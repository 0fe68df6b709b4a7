// BMP files for tests, written byte by byte from the format's layout.
#include "bmpbuilder.h"

#include <QHash>
#include <QtEndian>
#include <bit>

namespace {

// These write little-endian values at fixed offsets into a buffer the caller has already sized;
// they never grow it.
void put16(QByteArray &out, int at, quint32 v) { qToLittleEndian<quint16>(quint16(v), out.data() + at); }
void put32(QByteArray &out, int at, quint32 v) { qToLittleEndian<quint32>(v, out.data() + at); }

// Scales an 8-bit channel to the width of the mask, with rounding. For example, mask 0x07E0 gives
// shift 5 and max 63, and 200 gives (200*63+127)/255 = 49, stored as 49<<5 = 0x620.
quint32 toField(int value8, quint32 mask)
{
    // A zero mask, such as an absent alpha channel, contributes no bits.
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const quint32 max = mask >> shift;
    return (quint32((value8 * max + 127) / 255) << shift) & mask;
}

// Widens a field back to 8 bits. Fields of 8 or more bits keep their top 8 bits. Narrower ones are
// scaled with rounding: a 4-bit 7 gives (7*255+7)/15 = 119, and 15 gives 255.
int fromField(quint32 pixel, quint32 mask)
{
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const quint32 value = (pixel & mask) >> shift;
    if (bits >= 8)
        return int(value >> (bits - 8));
    const quint32 max = (1u << bits) - 1;
    return int((value * 255 + max / 2) / max);
}

QList<QRgb> paletteOf(const QImage &image)
{
    QList<QRgb> palette;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Alpha is forced to 255, so two pixels that differ only in alpha share one palette
            // entry. Lookups elsewhere apply the same OR so they find that entry.
            const QRgb c = image.pixel(x, y) | 0xFF000000u;
            if (!palette.contains(c))
                palette.append(c);
        }
    return palette;
}

// One row of indices run-length encoded: runs of two or more as encoded
// runs, the rest as absolute runs of three or more, single leftovers as
// runs of one.
void rleRow(const QList<int> &row, bool four, QByteArray &out)
{
    int x = 0;
    const int n = int(row.size());
    // In 4-bit RLE, an encoded run alternates the two nibbles of its byte. Putting the index in
    // both nibbles makes the run a single colour.
    auto byteOf = [&](int index) { return char(four ? (index << 4) | index : index); };
    while (x < n) {
        int run = 1;
        // Capped at 255 because the run count is stored in one byte.
        while (x + run < n && row[x + run] == row[x] && run < 255)
            ++run;
        if (run >= 2) {
            out.append(char(run));
            out.append(byteOf(row[x]));
            x += run;
            continue;
        }
        int literal = 1;
        // The literal stops before a pair of equal pixels so that pair can begin an encoded run.
        // The cap of 254 keeps the count within one byte.
        while (x + literal < n && literal < 254 && !(x + literal + 1 < n && row[x + literal] == row[x + literal + 1]))
            ++literal;
        // After the 0 escape, counts 0, 1 and 2 mean end of line, end of bitmap and delta.
        // Absolute runs therefore need at least 3 pixels, and shorter leftovers go out as runs of
        // one.
        if (literal < 3) {
            for (int k = 0; k < literal; ++k) {
                out.append(char(1));
                out.append(byteOf(row[x + k]));
            }
        } else {
            out.append(char(0));
            out.append(char(literal));
            QByteArray data;
            if (four) {
                // Two indices per byte, high nibble first. An odd count leaves the last low nibble
                // 0.
                for (int k = 0; k < literal; k += 2)
                    data.append(char((row[x + k] << 4) | (k + 1 < literal ? row[x + k + 1] : 0)));
            } else {
                for (int k = 0; k < literal; ++k)
                    data.append(char(row[x + k]));
            }
            // Absolute data is padded to an even length.
            if (data.size() % 2)
                data.append(char(0));
            out.append(data);
        }
        x += literal;
    }
    // Escape 0, 0: end of line.
    out.append(char(0));
    out.append(char(0));
}

} // namespace

QByteArray buildBmp(const QImage &source, const BmpKind &kind)
{
    // Converting to ARGB32 makes pixel() return the colour with its own alpha, whatever the source
    // format.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    const bool core = kind.headerSize == 12;
    // Only 8 bits or fewer use a palette; deeper kinds write colours directly.
    QList<QRgb> palette = kind.bits <= 8 ? paletteOf(image) : QList<QRgb>();
    // The core header has no colour count: readers take a full palette.
    while (core && kind.bits <= 8 && palette.size() < (1 << kind.bits))
        palette.append(0xFF000000u);
    // Core palette entries are 3 bytes (B, G, R). Other headers use 4, with the fourth left 0.
    const int entry = core ? 3 : 4;
    const bool rle = kind.compression == 1 || kind.compression == 2;
    // Only the 40-byte info header puts masks after itself: 3 masks (12 bytes) for compression 3
    // and 4 masks (16 bytes) for 6. Larger headers hold the masks inside.
    const int maskBytes = kind.headerSize == 40 ? (kind.compression == 3 ? 12 : kind.compression == 6 ? 16 : 0) : 0;

    QByteArray pixels;
    // Rows are padded to a multiple of 4 bytes. For example, 37 pixels at 24 bits is 888 bits, so
    // (888+31)/32 = 28 words, or 112 bytes.
    const int stride = ((w * kind.bits + 31) / 32) * 4;
    if (rle) {
        for (int r = 0; r < h; ++r) {
            // RLE rows are always written bottom-up; topDown is ignored here.
            const int y = h - 1 - r;
            QList<int> row;
            for (int x = 0; x < w; ++x)
                row.append(int(palette.indexOf(image.pixel(x, y) | 0xFF000000u)));
            rleRow(row, kind.compression == 2, pixels);
        }
        // Escape 0, 1: end of bitmap, after the last row's end of line.
        pixels.append(char(0));
        pixels.append(char(1));
    } else {
        // The buffer starts zeroed because palette indices are ORed into their bytes.
        pixels = QByteArray(stride * h, 0);
        for (int r = 0; r < h; ++r) {
            const int y = kind.topDown ? r : h - 1 - r;
            uchar *d = reinterpret_cast<uchar *>(pixels.data()) + r * stride;
            for (int x = 0; x < w; ++x) {
                const QRgb c = image.pixel(x, y);
                if (kind.bits <= 8) {
                    const int index = int(palette.indexOf(c | 0xFF000000u));
                    const int perByte = 8 / kind.bits;
                    // Packs pixels from the high bits down. At 4 bits, x = 0 shifts by 8-4 = 4
                    // into the high nibble and x = 1 shifts by 0 into the low one.
                    d[x / perByte] |= uchar(index << (8 - kind.bits * (x % perByte + 1)));
                } else if (kind.bits == 24) {
                    d[x * 3] = uchar(qBlue(c));
                    d[x * 3 + 1] = uchar(qGreen(c));
                    d[x * 3 + 2] = uchar(qRed(c));
                } else if (kind.compression == 0 && kind.bits == 32) {
                    d[x * 4] = uchar(qBlue(c));
                    d[x * 4 + 1] = uchar(qGreen(c));
                    d[x * 4 + 2] = uchar(qRed(c));
                    d[x * 4 + 3] = uchar(qAlpha(c));
                } else {
                    const quint32 *m = kind.masks;
                    quint32 v = 0;
                    if (kind.compression == 0)   // 16-bit default 5-5-5
                        v = toField(qRed(c), 0x7C00) | toField(qGreen(c), 0x03E0) | toField(qBlue(c), 0x001F);
                    else
                        v = toField(qRed(c), m[0]) | toField(qGreen(c), m[1]) | toField(qBlue(c), m[2]) | toField(qAlpha(c), m[3]);
                    if (kind.bits == 16)
                        qToLittleEndian<quint16>(quint16(v), d + x * 2);
                    else
                        qToLittleEndian<quint32>(v, d + x * 4);
                }
            }
        }
    }

    // Pixel data starts after the 14-byte file header, the header itself, any trailing masks and
    // the palette.
    const int offset = 14 + kind.headerSize + maskBytes + int(palette.size()) * entry;
    QByteArray out(offset, 0);
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, quint32(offset + pixels.size()));
    put32(out, 10, quint32(offset));
    put32(out, 14, quint32(kind.headerSize));
    if (core) {
        put16(out, 18, quint32(w));
        put16(out, 20, quint32(h));
        put16(out, 22, 1);
        put16(out, 24, quint32(kind.bits));
    } else {
        put32(out, 18, quint32(w));
        // A negative height marks top-down rows.
        put32(out, 22, quint32(kind.topDown ? -h : h));
        put16(out, 26, 1);
        put16(out, 28, quint32(kind.bits));
        put32(out, 30, kind.compression);
        put32(out, 34, quint32(pixels.size()));
        // Colours used is the palette's length, which is 0 for kinds without a palette.
        put32(out, 46, quint32(palette.size()));
        // After an info header only for bit fields; V2 headers have room
        // for three masks, V3 and later for four.
        const int masksAt = 14 + 40;
        // For the info header, maskBytes / 4 gives 0, 3 or 4 masks. A 52-byte header gets 3, and
        // 56-byte and larger headers get 4, whatever the compression.
        const int maskFields = kind.headerSize == 40 ? maskBytes / 4 : kind.headerSize == 52 ? 3 : 4;
        for (int i = 0; i < maskFields; ++i)
            put32(out, masksAt + 4 * i, kind.masks[i]);
        if (kind.headerSize >= 108)
            put32(out, 14 + 56, 0x73524742);   // sRGB
    }
    for (int i = 0; i < palette.size(); ++i) {
        // Palette entries follow the masks. The fourth byte of each 4-byte entry stays 0 from the
        // zero-filled buffer.
        char *p = out.data() + 14 + kind.headerSize + maskBytes + i * entry;
        p[0] = char(qBlue(palette[i]));
        p[1] = char(qGreen(palette[i]));
        p[2] = char(qRed(palette[i]));
    }
    return out + pixels;
}

QImage expectedPixels(const QImage &source, const BmpKind &kind)
{
    // RGBA8888 puts R, G, B, A at p[0] to p[3], matching the channel order used below.
    QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    // 16-bit pixels always pass through masks (5-5-5 when compression is 0). 32-bit pixels do so
    // only with a nonzero compression.
    const bool fields = kind.bits == 16 || (kind.bits == 32 && kind.compression != 0);
    const bool alphaField = kind.headerSize == 56 || kind.headerSize >= 108;
    // Alpha counts only for 32-bit BI_RGB under a V3 or later header whose alpha mask is exactly
    // 0xFF000000, or for bit fields whose alpha mask is nonzero.
    const bool alphaStored = (kind.bits == 32 && kind.compression == 0 && alphaField && kind.masks[3] == 0xFF000000u)
        || (fields && kind.masks[3] != 0 && kind.compression != 0);
    for (int y = 0; y < image.height(); ++y) {
        uchar *p = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            if (fields) {
                const quint32 *m = kind.masks;
                const quint32 r = kind.compression == 0 ? 0x7C00 : m[0], g = kind.compression == 0 ? 0x03E0 : m[1],
                              b = kind.compression == 0 ? 0x001F : m[2], a = kind.compression == 0 ? 0 : m[3];
                // Sending the pixel through toField and fromField reproduces the rounding of the
                // stored file, so expected and decoded values match exactly.
                const quint32 v = toField(p[0], r) | toField(p[1], g) | toField(p[2], b) | toField(p[3], a);
                p[0] = uchar(fromField(v, r));
                p[1] = uchar(fromField(v, g));
                p[2] = uchar(fromField(v, b));
                p[3] = a ? uchar(fromField(v, a)) : 255;
            }
            // Where alpha is not stored, a reader reports every pixel as opaque.
            if (!alphaStored)
                p[3] = 255;
        }
    }
    return image;
}
