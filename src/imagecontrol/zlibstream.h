// One zlib stream made on both cores. libdeflate compresses a buffer in one
// call on one thread and deflate has no way to join two streams, so we join
// them ourselves: the input is cut into pieces, each piece is deflated on
// its own, and every piece but the last has its final-block flag cleared and
// is closed with an empty stored block, which brings the next piece to a byte
// boundary (what zlib's sync flush writes). Finding the final block needs a
// walk over the piece's Huffman codes: a decoder that keeps no output.
#pragma once

#include "imagecontrol/image.h"

#include <vector>

struct libdeflate_compressor;

namespace imagecontrol {

// Compresses input as one zlib stream (RFC 1950) at level, using up to
// threads threads. Returns the stream's length in out (which it allocates),
// or 0 on failure.
size_t compressZlib(const uint8_t *input, size_t size, int level, unsigned threads, PixelBuffer &out);

// Raw-deflates one piece of a longer stream with compressor into out (which
// it allocates). Unless last, the piece's final block is made non-final and
// an empty stored block brings the end to a byte boundary, so that the next
// piece's output can follow it directly. Returns the length, 0 on failure.
size_t deflatePiece(libdeflate_compressor *compressor, const uint8_t *input, size_t size, bool last, PixelBuffer &out);

// The Adler-32 of two pieces one after the other, from the sums of each and
// the second's length (what zlib's adler32_combine computes).
uint32_t adler32Combine(uint32_t first, uint32_t second, uint64_t secondLength);

// Walks a raw deflate stream without decoding its data: finalBlock is the bit
// offset of the final block's first header bit, end the bit offset just past
// its end-of-block code. False for a stream that is damaged or runs past size.
bool findFinalDeflateBlock(const uint8_t *data, size_t size, uint64_t &finalBlock, uint64_t &end);

} // namespace imagecontrol
