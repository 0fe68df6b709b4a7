// Deflating on several threads into one zlib stream, and the walk over a
// deflate stream that makes it possible. Frozen by RFC 1950 and RFC 1951.
#include "imagecontrol/zlibstream.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace imagecontrol {

namespace {

constexpr int kTableBits = 15;   // the longest code deflate allows

// Lengths 3..258 and distances 1..32768: extra bits per symbol.
constexpr uint8_t kLengthExtra[29] = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
constexpr uint8_t kDistanceExtra[30] = { 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13 };
constexpr uint8_t kCodeLengthOrder[19] = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };

class BitReader {
public:
    BitReader(const uint8_t *data, size_t size) : m_data(data), m_bits(uint64_t(size) * 8) { }

    // The next n (<= 32) bits, least significant first; zeros past the end.
    uint32_t peek(int n) const
    {
        const uint64_t byte = m_position >> 3;
        uint64_t word = 0;
        const uint64_t available = (m_bits >> 3) - std::min<uint64_t>(byte, m_bits >> 3);
        std::memcpy(&word, m_data + byte, size_t(std::min<uint64_t>(available, 8)));
        return uint32_t((word >> (m_position & 7)) & ((uint64_t(1) << n) - 1));
    }
    uint32_t take(int n)
    {
        const uint32_t value = peek(n);
        m_position += uint64_t(n);
        return value;
    }
    void skip(uint64_t n) { m_position += n; }
    void alignToByte() { m_position = (m_position + 7) & ~uint64_t(7); }
    bool overrun() const { return m_position > m_bits; }
    uint64_t position() const { return m_position; }

private:
    const uint8_t *m_data;
    uint64_t m_bits;
    uint64_t m_position = 0;
};

// A full lookup table: entry (symbol << 4) | length for every 15-bit prefix;
// 0 where no code matches.
bool buildTable(const uint8_t *lengths, int count, std::vector<uint16_t> &table)
{
    int lengthCount[16] = {};
    for (int i = 0; i < count; ++i)
        ++lengthCount[lengths[i]];
    lengthCount[0] = 0;
    int nextCode[16] = {};
    int code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + lengthCount[bits - 1]) << 1;
        nextCode[bits] = code;
        if (nextCode[bits] + lengthCount[bits] > (1 << bits))
            return false;   // over-subscribed
    }
    table.assign(size_t(1) << kTableBits, 0);
    for (int symbol = 0; symbol < count; ++symbol) {
        const int length = lengths[symbol];
        if (length == 0)
            continue;
        const int value = nextCode[length]++;
        int reversed = 0;
        for (int b = 0; b < length; ++b)
            reversed |= ((value >> b) & 1) << (length - 1 - b);
        const auto entry = uint16_t((symbol << 4) | length);
        for (int i = reversed; i < (1 << kTableBits); i += 1 << length)
            table[size_t(i)] = entry;
    }
    return true;
}

bool decodeSymbol(BitReader &bits, const std::vector<uint16_t> &table, int &symbol)
{
    const uint16_t entry = table[bits.peek(kTableBits)];
    if (entry == 0)
        return false;
    bits.skip(entry & 15);
    symbol = entry >> 4;
    return true;
}

bool readDynamicTables(BitReader &bits, std::vector<uint16_t> &literals, std::vector<uint16_t> &distances)
{
    const int literalCount = int(bits.take(5)) + 257;
    const int distanceCount = int(bits.take(5)) + 1;
    const int codeLengthCount = int(bits.take(4)) + 4;
    if (literalCount > 286 || distanceCount > 30)
        return false;
    uint8_t codeLengths[19] = {};
    for (int i = 0; i < codeLengthCount; ++i)
        codeLengths[kCodeLengthOrder[i]] = uint8_t(bits.take(3));
    std::vector<uint16_t> codeLengthTable;
    if (!buildTable(codeLengths, 19, codeLengthTable))
        return false;
    uint8_t lengths[286 + 30] = {};
    for (int i = 0; i < literalCount + distanceCount;) {
        int symbol = 0;
        if (!decodeSymbol(bits, codeLengthTable, symbol) || bits.overrun())
            return false;
        if (symbol < 16) {
            lengths[i++] = uint8_t(symbol);
            continue;
        }
        int repeat = 0;
        uint8_t value = 0;
        if (symbol == 16) {
            if (i == 0)
                return false;
            value = lengths[i - 1];
            repeat = 3 + int(bits.take(2));
        } else if (symbol == 17) {
            repeat = 3 + int(bits.take(3));
        } else {
            repeat = 11 + int(bits.take(7));
        }
        if (i + repeat > literalCount + distanceCount)
            return false;
        std::fill(lengths + i, lengths + i + repeat, value);
        i += repeat;
    }
    return buildTable(lengths, literalCount, literals) && buildTable(lengths + literalCount, distanceCount, distances);
}

struct PieceFree {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};

} // namespace

bool findFinalDeflateBlock(const uint8_t *data, size_t size, uint64_t &finalBlock, uint64_t &end)
{
    BitReader bits(data, size);
    std::vector<uint16_t> literals, distances;
    for (;;) {
        const uint64_t blockStart = bits.position();
        const bool final = bits.take(1) != 0;
        const uint32_t type = bits.take(2);
        if (type == 0) {
            bits.alignToByte();
            const uint32_t length = bits.take(16);
            if ((length ^ 0xFFFF) != bits.take(16))
                return false;
            bits.skip(uint64_t(length) * 8);
        } else if (type == 3) {
            return false;
        } else {
            if (type == 1) {
                uint8_t lengths[288 + 32];
                std::fill(lengths, lengths + 144, 8);
                std::fill(lengths + 144, lengths + 256, 9);
                std::fill(lengths + 256, lengths + 280, 7);
                std::fill(lengths + 280, lengths + 288, 8);
                std::fill(lengths + 288, lengths + 320, 5);
                if (!buildTable(lengths, 288, literals) || !buildTable(lengths + 288, 32, distances))
                    return false;
            } else if (!readDynamicTables(bits, literals, distances)) {
                return false;
            }
            for (;;) {
                int symbol = 0;
                if (!decodeSymbol(bits, literals, symbol) || bits.overrun())
                    return false;
                if (symbol < 256)
                    continue;
                if (symbol == 256)
                    break;
                if (symbol - 257 >= 29)
                    return false;
                bits.skip(kLengthExtra[symbol - 257]);
                int distance = 0;
                if (!decodeSymbol(bits, distances, distance) || distance >= 30)
                    return false;
                bits.skip(kDistanceExtra[distance]);
            }
        }
        if (bits.overrun())
            return false;
        if (final) {
            finalBlock = blockStart;
            end = bits.position();
            return true;
        }
    }
}

size_t compressZlib(const uint8_t *input, size_t size, int level, unsigned threads, PixelBuffer &out)
{
    level = std::clamp(level, 0, 12);
    // Pieces of a megabyte or more: each fills deflate's 32 KiB window many
    // times over, so the cuts cost next to nothing in size (0.05% on a 4K
    // capture), and enough of them that both threads finish together.
    constexpr size_t kPiece = size_t(1) << 20;
    const size_t pieces = threads > 1 && size >= 2 * kPiece ? std::min<size_t>(size / kPiece, 4 * threads) : 1;

    if (pieces == 1) {
        std::unique_ptr<libdeflate_compressor, PieceFree> compressor(libdeflate_alloc_compressor(level));
        if (!compressor)
            return 0;
        const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), size);
        out = PixelBuffer::allocate(bound);
        return out ? libdeflate_zlib_compress(compressor.get(), input, size, out.data(), bound) : 0;
    }

    struct Piece {
        const uint8_t *input = nullptr;
        size_t size = 0;
        PixelBuffer output;
        size_t length = 0;   // whole bytes of output in use
        bool ok = false;
    };
    std::vector<Piece> parts(pieces);
    for (size_t i = 0; i < pieces; ++i) {
        const size_t begin = size * i / pieces, finish = size * (i + 1) / pieces;
        parts[i].input = input + begin;
        parts[i].size = finish - begin;
    }
    std::atomic<size_t> next { 0 };
    uint32_t adler = 1;
    auto work = [&](bool sumToo) {
        std::unique_ptr<libdeflate_compressor, PieceFree> compressor(libdeflate_alloc_compressor(level));
        if (sumToo)
            adler = libdeflate_adler32(1, input, size);
        for (size_t i; (i = next.fetch_add(1)) < pieces;) {
            Piece &piece = parts[i];
            if (!compressor)
                continue;
            // Room for the empty stored block that closes a piece.
            const size_t bound = libdeflate_deflate_compress_bound(compressor.get(), piece.size) + 8;
            piece.output = PixelBuffer::allocate(bound, false);
            if (!piece.output)
                continue;
            const size_t length = libdeflate_deflate_compress(compressor.get(), piece.input, piece.size,
                                                              piece.output.data(), bound - 8);
            if (length == 0)
                continue;
            if (i + 1 == pieces) {
                piece.length = length;
                piece.ok = true;
                continue;
            }
            uint64_t finalBlock = 0, end = 0;
            if (!findFinalDeflateBlock(piece.output.data(), length, finalBlock, end))
                continue;
            // Not final after all; then an empty stored block: three zero
            // header bits, zeros to the byte boundary, LEN 0, NLEN 0xFFFF.
            uint8_t *bytes = piece.output.data();
            bytes[finalBlock >> 3] &= uint8_t(~(1u << (finalBlock & 7)));
            const uint64_t stored = end + 3;
            bytes[end >> 3] &= uint8_t((1u << (end & 7)) - 1);   // clears the header bits and what follows
            if ((stored >> 3) != (end >> 3) && (stored & 7) != 0)
                bytes[stored >> 3] = 0;
            size_t at = size_t((stored + 7) >> 3);
            bytes[at++] = 0x00;
            bytes[at++] = 0x00;
            bytes[at++] = 0xFF;
            bytes[at++] = 0xFF;
            piece.length = at;
            piece.ok = true;
        }
    };
    {
        std::vector<std::thread> helpers;
        for (unsigned t = 1; t < threads; ++t)
            helpers.emplace_back(work, false);
        work(true);
        for (std::thread &helper : helpers)
            helper.join();
    }

    size_t total = 2 + 4;
    for (const Piece &piece : parts) {
        if (!piece.ok)
            return 0;
        total += piece.length;
    }
    out = PixelBuffer::allocate(total);
    if (!out)
        return 0;
    uint8_t *d = out.data();
    *d++ = 0x78;   // deflate, 32 KiB window
    *d++ = 0x9C;   // default compression, header check
    for (Piece &piece : parts) {
        std::memcpy(d, piece.output.data(), piece.length);
        d += piece.length;
        piece.output = PixelBuffer();
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        *d++ = uint8_t(adler >> shift);
    return total;
}

} // namespace imagecontrol
