// The pixel types the image control passes between its readers and writers:
// result codes, caller-settable limits, pixel layouts, views onto rows of
// pixels that may live in a decoded buffer or in a file's own byte order, and
// the page-backed buffers that hold large images.
//
// Plain C++ without Qt: the control stands where an outside image library
// stood and knows nothing of the layers above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imagecontrol {

// One code per way an operation can fail; Ok is the only success.
enum class Status {
    Ok,
    NotInitialised,   // the control was used before Initialise
    NoImage,          // SaveImage without a loaded image
    OpenFailed,       // the source cannot be opened or is not a regular file
    ReadFailed,       // an I/O error while reading
    UnknownFormat,    // neither PNG, JPEG nor BMP
    Unsupported,      // a valid file of a kind we do not read (BMP with JPEG inside, CMYK JPEG, JPEG of too many scans, ...)
    Corrupt,          // the file contradicts itself
    Truncated,        // the file ends before its pixels do
    TooLarge,         // beyond the caller's limits
    OutOfMemory,
    EncodeFailed,
    WriteFailed,      // the destination cannot be created, written or renamed into place
    BadArgument,      // an unknown format code, an empty path
};

// A short English name for a status, for messages and logs.
const char *statusText(Status status);

// Bounds that a file must stay within before we allocate anything for it.
// The defaults take an 8K screen capture and three 4K monitors side by side.
struct Limits {
    uint32_t maxWidth = 32768;
    uint32_t maxHeight = 32768;
    uint64_t maxPixels = uint64_t(64) * 1024 * 1024;
    // A larger file is refused whatever its format. PNG and JPEG files are
    // read whole before decoding; of a BMP only what its pixels need is read.
    uint64_t maxFileBytes = uint64_t(1) << 30;
};

// Byte order of one pixel. X is a byte that carries nothing. Index8 is one
// byte per pixel, an index into the view's palette: paletted files stay that
// small in memory, and their palette goes straight into a paletted PNG.
enum class PixelFormat : uint8_t { Rgb, Rgba, Bgr, Bgrx, Bgra, Index8 };

inline constexpr uint32_t bytesPerPixel(PixelFormat format)
{
    return format == PixelFormat::Index8 ? 1 : (format == PixelFormat::Rgb || format == PixelFormat::Bgr) ? 3 : 4;
}

inline constexpr bool hasAlpha(PixelFormat format)
{
    return format == PixelFormat::Rgba || format == PixelFormat::Bgra;
}

// Rows of pixels, top row first. stride is the distance in bytes from one row
// to the row below it: negative for bottom-up storage such as a BMP file's.
struct ImageView {
    const uint8_t *top = nullptr;
    ptrdiff_t stride = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    PixelFormat format = PixelFormat::Rgb;
    // Some writers declare an alpha channel and leave it 0 in every pixel;
    // such an image is opaque. Set where that reading applies: an alpha
    // channel that is 0 in every pixel then means "no alpha", anything else
    // is real alpha.
    bool zeroAlphaMeansOpaque = false;
    // Index8 only: 256 entries of R, G, B (an index past the colours a file
    // declares reads as black, so those entries are 0).
    const uint8_t *palette = nullptr;

    const uint8_t *row(uint32_t y) const { return top + ptrdiff_t(y) * stride; }
};

// True when the view's alpha (if any) leaves every pixel opaque: no alpha
// channel, all 255, or all 0 where zeroAlphaMeansOpaque is set.
bool isOpaque(const ImageView &view);

// Memory for pixels. Large buffers are mapped with transparent huge pages
// requested: fresh 4 KiB pages cost a fault each, which on this class of
// machine dominated the whole conversion of a 4K screen capture. Pages are
// only charged once touched, so an upper-bound allocation for an encoder's
// output costs what is written, not what is reserved.
class PixelBuffer {
public:
    PixelBuffer() = default;
    ~PixelBuffer();
    PixelBuffer(PixelBuffer &&other) noexcept;
    PixelBuffer &operator=(PixelBuffer &&other) noexcept;
    PixelBuffer(const PixelBuffer &) = delete;
    PixelBuffer &operator=(const PixelBuffer &) = delete;

    // A zero-filled buffer of size bytes; empty (data() null) when the
    // memory cannot be had. Without hugePages the buffer stays in small
    // pages: right for one of several output buffers that are each filled
    // only a little, where every huge page touched would be charged whole.
    static PixelBuffer allocate(size_t size, bool hugePages = true);

    uint8_t *data() const { return m_data; }
    size_t size() const { return m_size; }
    explicit operator bool() const { return m_data != nullptr; }

private:
    void release();

    uint8_t *m_data = nullptr;
    size_t m_size = 0;
    void *m_mapping = nullptr;
    size_t m_mappingSize = 0;
};

// A decoded image that owns its pixels: tightly packed RGB, RGBA or Index8
// rows, and for Index8 the palette (its heap block stays put when the image
// is moved, so views keep pointing at it).
struct Image {
    PixelBuffer pixels;
    ImageView view;
    std::vector<uint8_t> palette;
};

// How many threads a conversion may run at once: the cores this process may
// use (its affinity, which containers and taskset narrow), at most 8.
unsigned usableCores();

// Allocates an image of the given size and layout (Rgb, Rgba or Index8 with
// an all-black palette), zero-filled.
Status makeImage(uint32_t width, uint32_t height, PixelFormat format, Image &image);

// Checks width and height against limits (and against zero).
Status checkLimits(uint64_t width, uint64_t height, const Limits &limits);

} // namespace imagecontrol
