// Pictures: decoded images, or rows read from the file in strips on demand.
#include "imagecontrol/picture.h"

#include "imagecontrol/fileio.h"
#include "imagecontrol/pixels.h"

#include <algorithm>

#include <unistd.h>

#include <utility>

namespace imagecontrol {

// Closes the descriptor only when the picture was made by fromFileRows; decoded images and views
// own no file.
Picture::~Picture()
{
    closeFile();
}

Picture::Picture(Picture &&other) noexcept
    : m_layout(std::exchange(other.m_layout, ImageView {}))
    , m_image(std::move(other.m_image))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_offset(other.m_offset)
    , m_fileStride(other.m_fileStride)
    , m_bottomUp(other.m_bottomUp)
    , m_strip(std::move(other.m_strip))
    , m_palette(std::move(other.m_palette))
{
}

// The file held now is closed first, or reassignment would leak it. The self-check keeps a picture
// from closing the file it is about to keep.
Picture &Picture::operator=(Picture &&other) noexcept
{
    if (this != &other) {
        closeFile();
        m_layout = std::exchange(other.m_layout, ImageView {});
        m_image = std::move(other.m_image);
        m_fd = std::exchange(other.m_fd, -1);
        m_offset = other.m_offset;
        m_fileStride = other.m_fileStride;
        m_bottomUp = other.m_bottomUp;
        m_strip = std::move(other.m_strip);
        m_palette = std::move(other.m_palette);
    }
    return *this;
}

// Resetting to -1 makes a second call, such as the destructor after a move or reassignment, do
// nothing.
void Picture::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Picture Picture::fromImage(Image &&image)
{
    Picture picture;
    picture.m_layout = image.view;
    picture.m_image = std::move(image);
    return picture;
}

Picture Picture::fromView(const ImageView &view)
{
    Picture picture;
    picture.m_layout = view;
    return picture;
}

// A null top and zero stride mark the rows as file-backed; rows() tests top to choose between
// pointing into memory and reading the file. From here the picture owns fd.
Picture Picture::fromFileRows(int fd, uint64_t offset, uint64_t fileStride, bool bottomUp, const ImageView &layout)
{
    Picture picture;
    picture.m_layout = layout;
    picture.m_layout.top = nullptr;
    picture.m_layout.stride = 0;
    picture.m_fd = fd;
    picture.m_offset = offset;
    picture.m_fileStride = fileStride;
    picture.m_bottomUp = bottomUp;
    return picture;
}

// The table is always 256 entries, so any index byte from 0 to 255 stays in bounds. For example,
// count 16 copies 48 bytes and leaves the other 720 zero. A count above 256 is cut to 256.
void Picture::setPalette(const uint8_t (*rgb)[3], uint32_t count)
{
    m_palette.assign(256 * 3, 0);
    std::copy_n(&rgb[0][0], size_t(std::min(count, 256u)) * 3, m_palette.begin());
    m_layout.palette = m_palette.data();
}

// Shares m_strip, which is why the returned rows are valid only until the next call.
Status Picture::rows(uint32_t y, uint32_t count, ImageView &out)
{
    return rows(y, count, out, m_strip);
}

Status Picture::rows(uint32_t y, uint32_t count, ImageView &out, std::vector<uint8_t> &buffer) const
{
    // Comparing count with height - y, rather than y + count with height, cannot overflow.
    if (isNull() || count == 0 || y >= m_layout.height || count > m_layout.height - y)
        return Status::BadArgument;
    out = m_layout;
    out.height = count;
    if (m_layout.top) {
        out.top = m_layout.row(y);
        return Status::Ok;
    }
    // The rows of a strip are one contiguous range of the file, whichever
    // way up the file stores them; the last row may lack its padding.
    const uint64_t rowBytes = uint64_t(m_layout.width) * bytesPerPixel(m_layout.format);
    // Example: height 100, y 10, count 5, bottom-up, so firstFileRow is 85. File rows 85..89 hold
    // picture rows 14..10, and the read is 4 strides plus one rowBytes.
    const uint64_t firstFileRow = m_bottomUp ? m_layout.height - (y + count) : y;
    const uint64_t length = (count - 1) * m_fileStride + rowBytes;
    // The buffer only grows, so strips of equal size reuse it without reallocating.
    if (buffer.size() < length)
        buffer.resize(length);
    const Status status = readFullyAt(m_fd, buffer.data(), length, m_offset + firstFileRow * m_fileStride);
    if (status != Status::Ok)
        return status;
    if (m_bottomUp) {
        // The last file row read is the picture's row y, so top points there and a negative stride
        // walks upward through the buffer.
        out.top = buffer.data() + (count - 1) * m_fileStride;
        out.stride = -ptrdiff_t(m_fileStride);
    } else {
        out.top = buffer.data();
        out.stride = ptrdiff_t(m_fileStride);
    }
    return Status::Ok;
}

Status Picture::checkOpaque(bool &opaque)
{
    opaque = true;
    if (isNull() || !hasAlpha(m_layout.format))
        return Status::Ok;
    if (m_layout.top) {
        opaque = isOpaque(m_layout);
        return Status::Ok;
    }
    // About 1 MiB per strip at four bytes a pixel. For example, width 1920 gives 1048576 / 7680 =
    // 136 rows.
    const uint32_t stripRows = std::max<uint32_t>(1, (1u << 20) / (m_layout.width * 4));
    // seen holds the first row's uniform alpha, and every later row must match it. A row of mixed
    // alpha gives -1, which is neither 255 nor 0, so it ends the scan as not opaque.
    int seen = -1;
    for (uint32_t y = 0; y < m_layout.height && opaque; y += stripRows) {
        ImageView strip;
        if (const Status status = rows(y, std::min(stripRows, m_layout.height - y), strip); status != Status::Ok)
            return status;
        for (uint32_t r = 0; r < strip.height && opaque; ++r) {
            const int alpha = uniformAlpha(strip.row(r), strip.width);
            if (seen < 0)
                seen = alpha;
            opaque = alpha == seen && (alpha == 255 || (alpha == 0 && m_layout.zeroAlphaMeansOpaque));
        }
    }
    return Status::Ok;
}

Status Picture::topRowsShowAlpha(uint32_t count, bool &transparent) const
{
    transparent = false;
    if (isNull() || !hasAlpha(m_layout.format))
        return Status::Ok;
    ImageView top;
    std::vector<uint8_t> buffer;
    // A local buffer keeps this method const and leaves m_strip untouched. A count of 0 asks
    // rows() for no rows, which returns BadArgument.
    if (const Status status = rows(0, std::min(count, m_layout.height), top, buffer); status != Status::Ok)
        return status;
    const int first = uniformAlpha(top.row(0), top.width);
    transparent = !(first == 255 || (first == 0 && m_layout.zeroAlphaMeansOpaque));
    for (uint32_t r = 1; r < top.height && !transparent; ++r)
        transparent = uniformAlpha(top.row(r), top.width) != first;
    return Status::Ok;
}

Status readRgba(Picture &picture, std::vector<uint8_t> &out)
{
    bool opaque = true;
    // The opaque result goes to convertRow, which then writes 255 for every alpha. An all-zero
    // alpha that means opaque therefore comes out as 255.
    if (const Status status = picture.checkOpaque(opaque); status != Status::Ok)
        return status;
    const uint32_t width = picture.width();
    const uint32_t stripRows = std::max<uint32_t>(1, (1u << 20) / (width * 4));
    out.resize(size_t(width) * picture.height() * 4);
    for (uint32_t y = 0; y < picture.height(); y += stripRows) {
        ImageView strip;
        if (const Status status = picture.rows(y, std::min(stripRows, picture.height() - y), strip); status != Status::Ok)
            return status;
        for (uint32_t r = 0; r < strip.height; ++r)
            convertRow(strip.row(r), strip.format, width, out.data() + (size_t(y) + r) * width * 4, PixelFormat::Rgba, opaque,
                       strip.palette);
    }
    return Status::Ok;
}

} // namespace imagecontrol
