// Result texts, limit checks, alpha inspection and the page-backed pixel
// buffers of the image control.
#include "imagecontrol/image.h"

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>

#include <cstring>
#include <utility>

namespace imagecontrol {

namespace {

// Two MiB: the huge-page size that allocate aligns a large buffer to, and the smallest size for
// which it asks for huge pages.
constexpr size_t kHugePage = size_t(2) * 1024 * 1024;

} // namespace

// Every enumerator returns from the switch, so the text after it is reached only for a value
// outside the enum, such as a cast integer.
const char *statusText(Status status)
{
    switch (status) {
    case Status::Ok: return "ok";
    case Status::NotInitialised: return "the image control is not initialised";
    case Status::NoImage: return "no image is loaded";
    case Status::OpenFailed: return "cannot open the file";
    case Status::ReadFailed: return "cannot read the file";
    case Status::UnknownFormat: return "not a PNG, JPEG or BMP file";
    case Status::Unsupported: return "a kind of image this control does not read";
    case Status::Corrupt: return "the file is damaged";
    case Status::Truncated: return "the file is truncated";
    case Status::TooLarge: return "the image is larger than the limits allow";
    case Status::OutOfMemory: return "out of memory";
    case Status::EncodeFailed: return "cannot encode the image";
    case Status::WriteFailed: return "cannot write the file";
    case Status::BadArgument: return "bad argument";
    }
    return "unknown status";
}

Status checkLimits(uint64_t width, uint64_t height, const Limits &limits)
{
    // A zero side is Corrupt, not TooLarge, and is checked first.
    if (width == 0 || height == 0)
        return Status::Corrupt;
    // The product is formed only once both sides have passed their uint32 limits, so it fits in 64
    // bits. For example, 10000 by 10000 passes each side but makes 100,000,000 pixels, over the
    // default 67,108,864, so the result is TooLarge.
    if (width > limits.maxWidth || height > limits.maxHeight || width * height > limits.maxPixels)
        return Status::TooLarge;
    return Status::Ok;
}

bool isOpaque(const ImageView &view)
{
    if (!hasAlpha(view.format))
        return true;
    // The first pixel's alpha is the reference that every other pixel must match, so an alpha view
    // needs at least one pixel. Alpha is byte 3 of each 4-byte pixel.
    const uint8_t first = view.row(0)[3];
    if (first != 255 && !(first == 0 && view.zeroAlphaMeansOpaque))
        return false;
    for (uint32_t y = 0; y < view.height; ++y) {
        const uint8_t *p = view.row(y) + 3;
        // XOR gathers any difference from the reference across a row without a branch per pixel,
        // and one test per row then decides.
        uint8_t differs = 0;
        for (uint32_t x = 0; x < view.width; ++x)
            differs |= uint8_t(p[size_t(x) * 4] ^ first);
        if (differs)
            return false;
    }
    return true;
}

PixelBuffer::~PixelBuffer()
{
    release();
}

PixelBuffer::PixelBuffer(PixelBuffer &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_mapping(std::exchange(other.m_mapping, nullptr))
    , m_mappingSize(std::exchange(other.m_mappingSize, 0))
{
}

PixelBuffer &PixelBuffer::operator=(PixelBuffer &&other) noexcept
{
    // Without this guard, a self-move would unmap the buffer and then take back its dangling
    // pointers.
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapping = std::exchange(other.m_mapping, nullptr);
        m_mappingSize = std::exchange(other.m_mappingSize, 0);
    }
    return *this;
}

void PixelBuffer::release()
{
    // The unmap uses the mapping's own start and size, not m_data, because huge-page alignment may
    // have moved m_data forward.
    if (m_mapping)
        ::munmap(m_mapping, m_mappingSize);
    m_data = nullptr;
    m_size = 0;
    m_mapping = nullptr;
    m_mappingSize = 0;
}

PixelBuffer PixelBuffer::allocate(size_t size, bool hugePages)
{
    PixelBuffer buffer;
    // A size of zero or over 1 TiB gives the empty buffer, which tests false, just as a failed
    // mapping does.
    if (size == 0 || size > (size_t(1) << 40))
        return buffer;
    // Over-map by one huge page so that the buffer can start on a huge-page
    // boundary; the tail stays in small pages so that only what is touched
    // is charged.
    hugePages = hugePages && size >= kHugePage;
    const size_t mappingSize = size + (hugePages ? kHugePage : 0);
    // An anonymous private mapping comes zero-filled, which provides the zero fill that allocate
    // promises.
    void *mapping = ::mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return buffer;
    auto *data = static_cast<uint8_t *>(mapping);
    if (hugePages) {
        const auto address = reinterpret_cast<uintptr_t>(mapping);
        // The start is rounded up to the next 2 MiB boundary. That skips less than kHugePage, so
        // the size bytes still fit within the extra huge page that was mapped.
        data = reinterpret_cast<uint8_t *>((address + kHugePage - 1) & ~(kHugePage - 1));
        ::madvise(data, size, MADV_HUGEPAGE);
    }
    buffer.m_data = data;
    buffer.m_size = size;
    buffer.m_mapping = mapping;
    buffer.m_mappingSize = mappingSize;
    return buffer;
}

unsigned usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failed affinity query counts as one core.
    const int count = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return unsigned(std::clamp(count, 1, 8));
}

Status makeImage(uint32_t width, uint32_t height, PixelFormat format, Image &image)
{
    // Rows are packed without padding: 1000 by 500 Rgb gives a stride of 3000 and a buffer of
    // 1,500,000 bytes.
    const size_t stride = size_t(width) * bytesPerPixel(format);
    PixelBuffer pixels = PixelBuffer::allocate(stride * height);
    if (!pixels)
        return Status::OutOfMemory;
    // The address is taken before the buffer moves into image; the move transfers the mapping
    // itself, so view.top stays valid.
    image.view = ImageView { pixels.data(), ptrdiff_t(stride), width, height, format, false };
    image.pixels = std::move(pixels);
    if (format == PixelFormat::Index8) {
        // These are 768 zero bytes, 256 black RGB entries, and view.palette points at the vector's
        // heap block.
        image.palette.assign(256 * 3, 0);
        image.view.palette = image.palette.data();
    }
    return Status::Ok;
}

} // namespace imagecontrol
