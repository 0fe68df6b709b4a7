// Deflating on several threads into one zlib stream, and the walk over a
// deflate stream that makes it possible. Frozen by RFC 1950 and RFC 1951.
#include "imagecontrol/zlibstream.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace imagecontrol {

namespace {

// Lengths 3..258 and distances 1..32768: extra bits per symbol.
constexpr uint8_t kLengthExtra[29] = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
constexpr uint8_t kDistanceExtra[30] = { 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13 };
constexpr uint8_t kCodeLengthOrder[19] = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };

// Bits least significant first, from a 64-bit buffer refilled a word at a
// time; past the end it reads zeros and overrun() says so.
class BitReader {
public:
    BitReader(const uint8_t *data, size_t size) : m_next(data), m_end(data + size) { refill(); }

    // The next n (<= 32) bits.
    uint32_t peek(int n) const { return uint32_t(m_buffer & ((uint64_t(1) << n) - 1)); }
    void skip(int n)
    {
        m_buffer >>= n;
        m_count -= n;
        m_position += uint64_t(n);
        if (m_count < 32)
            refill();
    }
    uint32_t take(int n)
    {
        const uint32_t value = peek(n);
        skip(n);
        return value;
    }
    // Skips whole bytes (a stored block) after alignToByte().
    void skipBytes(uint64_t n)
    {
        while (n > 0) {
            const int step = int(std::min<uint64_t>(n, 4));
            skip(step * 8);
            n -= uint64_t(step);
        }
    }
    void alignToByte() { skip(int((8 - (m_position & 7)) & 7)); }
    bool overrun() const { return m_position > m_total; }
    uint64_t position() const { return m_position; }

private:
    void refill()
    {
        if (m_end - m_next >= 8) {
            uint64_t word = 0;
            std::memcpy(&word, m_next, 8);
            m_buffer |= word << m_count;
            m_next += (63 - m_count) >> 3;
            m_count |= 56;
            return;
        }
        while (m_count <= 56) {
            if (m_next < m_end)
                m_buffer |= uint64_t(*m_next++) << m_count;
            m_count += 8;
        }
    }

    const uint8_t *m_next;
    const uint8_t *m_end;
    const uint64_t m_total = uint64_t(m_end - m_next) * 8;
    uint64_t m_buffer = 0;
    int m_count = 0;
    uint64_t m_position = 0;
};

// A Huffman code as deflate stores it: a lookup table indexed by the next
// `bits` bits of input for every code that short, entry (symbol << 4) |
// length, 0 for a longer code; and the counts and sorted symbols that decode
// a longer code bit by bit, as the canonical code is defined (RFC 1951 3.2.2).
struct Huffman {
    static constexpr int kFastBits = 10;
    int bits = 0;
    std::vector<uint16_t> table;
    uint16_t count[16] = {};
    uint16_t symbols[320] = {};
};

bool buildHuffman(const uint8_t *lengths, int count, Huffman &code)
{
    std::fill(std::begin(code.count), std::end(code.count), 0);
    int longest = 0;
    for (int i = 0; i < count; ++i) {
        ++code.count[lengths[i]];
        longest = std::max<int>(longest, lengths[i]);
    }
    code.count[0] = 0;
    int left = 1;
    for (int length = 1; length < 16; ++length) {
        left = (left << 1) - code.count[length];
        if (left < 0)
            return false;   // over-subscribed
    }
    uint16_t offsets[16] = {};
    for (int length = 1; length < 15; ++length)
        offsets[length + 1] = uint16_t(offsets[length] + code.count[length]);
    for (int symbol = 0; symbol < count; ++symbol) {
        if (lengths[symbol])
            code.symbols[offsets[lengths[symbol]]++] = uint16_t(symbol);
    }
    code.bits = std::max(1, std::min(longest, Huffman::kFastBits));
    code.table.assign(size_t(1) << code.bits, 0);
    // The first code of each length, as RFC 1951 computes it; only codes
    // that fit the table go in.
    int next[16] = {};
    int codeValue = 0;
    for (int length = 1; length < 16; ++length) {
        codeValue = (codeValue + (length > 1 ? code.count[length - 1] : 0)) << 1;
        next[length] = codeValue;
    }
    for (int symbol = 0; symbol < count; ++symbol) {
        const int length = lengths[symbol];
        if (length == 0)
            continue;
        const int assigned = next[length]++;
        if (length > code.bits)
            continue;
        int reversed = 0;
        for (int b = 0; b < length; ++b)
            reversed |= ((assigned >> b) & 1) << (length - 1 - b);
        const auto entry = uint16_t((symbol << 4) | length);
        for (int i = reversed; i < (1 << code.bits); i += 1 << length)
            code.table[size_t(i)] = entry;
    }
    return true;
}

inline bool decodeSymbol(BitReader &bits, const Huffman &code, int &symbol)
{
    const uint16_t entry = code.table[bits.peek(code.bits)];
    if (entry != 0) {
        bits.skip(entry & 15);
        symbol = entry >> 4;
        return true;
    }
    // A code longer than the table: walk the canonical code bit by bit.
    int value = 0, first = 0, index = 0;
    for (int length = 1; length < 16; ++length) {
        value |= int(bits.take(1));
        const int count = code.count[length];
        if (value - count < first) {
            symbol = code.symbols[index + (value - first)];
            return true;
        }
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    return false;
}

bool readDynamicTables(BitReader &bits, Huffman &literals, Huffman &distances)
{
    const int literalCount = int(bits.take(5)) + 257;
    const int distanceCount = int(bits.take(5)) + 1;
    const int codeLengthCount = int(bits.take(4)) + 4;
    if (literalCount > 286 || distanceCount > 30)
        return false;
    uint8_t codeLengths[19] = {};
    for (int i = 0; i < codeLengthCount; ++i)
        codeLengths[kCodeLengthOrder[i]] = uint8_t(bits.take(3));
    Huffman codeLengthTable;
    if (!buildHuffman(codeLengths, 19, codeLengthTable))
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
    return buildHuffman(lengths, literalCount, literals) && buildHuffman(lengths + literalCount, distanceCount, distances);
}

struct PieceFree {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};

} // namespace

bool findFinalDeflateBlock(const uint8_t *data, size_t size, uint64_t &finalBlock, uint64_t &end)
{
    BitReader bits(data, size);
    Huffman literals, distances;
    for (;;) {
        const uint64_t blockStart = bits.position();
        const bool final = bits.take(1) != 0;
        const uint32_t type = bits.take(2);
        if (type == 0) {
            bits.alignToByte();
            const uint32_t length = bits.take(16);
            if ((length ^ 0xFFFF) != bits.take(16))
                return false;
            bits.skipBytes(length);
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
                if (!buildHuffman(lengths, 288, literals) || !buildHuffman(lengths + 288, 32, distances))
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

size_t deflatePiece(libdeflate_compressor *compressor, const uint8_t *input, size_t size, bool last, PixelBuffer &out)
{
    // Room for the empty stored block that closes a piece.
    const size_t bound = libdeflate_deflate_compress_bound(compressor, size) + 8;
    out = PixelBuffer::allocate(bound, false);
    if (!out)
        return 0;
    const size_t length = libdeflate_deflate_compress(compressor, input, size, out.data(), bound - 8);
    if (length == 0 || last)
        return length;
    uint64_t finalBlock = 0, end = 0;
    if (!findFinalDeflateBlock(out.data(), length, finalBlock, end))
        return 0;
    // Not final after all; then an empty stored block: three zero header
    // bits, zeros to the byte boundary, LEN 0, NLEN 0xFFFF.
    uint8_t *bytes = out.data();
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
    return at;
}

uint32_t adler32Combine(uint32_t first, uint32_t second, uint64_t secondLength)
{
    constexpr uint32_t kBase = 65521;
    const uint32_t remainder = uint32_t(secondLength % kBase);
    uint32_t sum1 = first & 0xFFFF;
    uint32_t sum2 = uint32_t(uint64_t(remainder) * sum1 % kBase);
    sum1 += (second & 0xFFFF) + kBase - 1;
    sum2 += (first >> 16) + (second >> 16) + kBase - remainder;
    if (sum1 >= kBase)
        sum1 -= kBase;
    if (sum1 >= kBase)
        sum1 -= kBase;
    if (sum2 >= (kBase << 1))
        sum2 -= (kBase << 1);
    if (sum2 >= kBase)
        sum2 -= kBase;
    return sum1 | (sum2 << 16);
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
            piece.length = deflatePiece(compressor.get(), piece.input, piece.size, i + 1 == pieces, piece.output);
            piece.ok = piece.length != 0;
        }
    };
    {
        std::vector<std::thread> helpers;
        helpers.reserve(threads);
        for (unsigned t = 1; t < threads; ++t) {
            // A process at its thread limit still converts: the pieces a
            // helper the system refused would have taken go to the others.
            try {
                helpers.emplace_back(work, false);
            } catch (const std::system_error &) {
                break;
            }
        }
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
