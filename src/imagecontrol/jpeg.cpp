// JPEG reading and writing on TurboJPEG.
#include "imagecontrol/jpeg.h"

#include "imagecontrol/pixels.h"
#include "imagecontrol/workers.h"

#include <sys/uio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace imagecontrol {

namespace {

struct HandleFree {
    void operator()(void *handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleFree>;

int turboFormat(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Rgb: return TJPF_RGB;
    case PixelFormat::Rgba: return TJPF_RGBX;
    case PixelFormat::Bgr: return TJPF_BGR;
    case PixelFormat::Bgrx:
    case PixelFormat::Bgra: return TJPF_BGRX;
    case PixelFormat::Index8: break;   // expanded to RGB first
    }
    return TJPF_RGB;
}

// Lays a view with alpha over white, into RGB rows of out.
void flatten(const ImageView &view, std::vector<uint8_t> &out)
{
    out.resize(size_t(view.width) * view.height * 3);
    const bool bgr = view.format == PixelFormat::Bgra;
    uint8_t *d = out.data();
    for (uint32_t y = 0; y < view.height; ++y) {
        const uint8_t *s = view.row(y);
        for (uint32_t x = 0; x < view.width; ++x, s += 4, d += 3) {
            const uint32_t a = s[3];
            const uint32_t white = 255 * (255 - a);
            d[0] = uint8_t((s[bgr ? 2 : 0] * a + white + 127) / 255);
            d[1] = uint8_t((s[1] * a + white + 127) / 255);
            d[2] = uint8_t((s[bgr ? 0 : 2] * a + white + 127) / 255);
        }
    }
}

// The alpha value all pixels of the view share, -1 when they differ, 256
// without alpha.
int sharedAlpha(const ImageView &view)
{
    if (!hasAlpha(view.format))
        return 256;
    const int first = view.row(0)[3];
    for (uint32_t y = 0; y < view.height; ++y) {
        if (uniformAlpha(view.row(y), view.width) != first)
            return -1;
    }
    return first;
}

struct TurboFree {
    void operator()(unsigned char *data) const { tjFree(data); }
};

struct EncodedStrip {
    std::unique_ptr<unsigned char, TurboFree> data;
    unsigned long size = 0;
    int alpha = 256;
    Status status = Status::Ok;
};

// Encodes rows y .. y+count-1 as a JPEG of their own.
void encodeStrip(const Picture &picture, uint32_t y, uint32_t count, bool flattenAlpha, const JpegOptions &options,
                 void *handle, std::vector<uint8_t> &readBuffer, std::vector<uint8_t> &flatBuffer, EncodedStrip &out)
{
    ImageView view;
    if ((out.status = picture.rows(y, count, view, readBuffer)) != Status::Ok)
        return;
    out.alpha = sharedAlpha(view);
    if (flattenAlpha && hasAlpha(view.format)) {
        flatten(view, flatBuffer);
        view = ImageView { flatBuffer.data(), ptrdiff_t(view.width) * 3, view.width, view.height, PixelFormat::Rgb, false };
    } else if (view.format == PixelFormat::Index8) {
        flatBuffer.resize(size_t(view.width) * view.height * 3);
        for (uint32_t r = 0; r < view.height; ++r)
            convertRow(view.row(r), view.format, view.width, flatBuffer.data() + size_t(r) * view.width * 3,
                       PixelFormat::Rgb, true, view.palette);
        view = ImageView { flatBuffer.data(), ptrdiff_t(view.width) * 3, view.width, view.height, PixelFormat::Rgb, false };
    }
    // TurboJPEG reads bottom-up rows from the lowest address upwards.
    const uint8_t *lowest = view.stride < 0 ? view.row(view.height - 1) : view.top;
    const int pitch = int(view.stride < 0 ? -view.stride : view.stride);
    const int flags = view.stride < 0 ? TJFLAG_BOTTOMUP : 0;
    unsigned char *data = nullptr;
    const int rc = tjCompress2(handle, lowest, int(view.width), pitch, int(view.height), turboFormat(view.format),
                               &data, &out.size, options.chromaSubsampling ? TJSAMP_420 : TJSAMP_444,
                               std::clamp(options.quality, 1, 100), flags);
    out.data.reset(data);
    if (rc != 0)
        out.status = Status::EncodeFailed;
}

uint16_t be16(const unsigned char *p) { return uint16_t((p[0] << 8) | p[1]); }

// Where a baseline JPEG from TurboJPEG keeps its parts: the frame header's
// height field, the scan header, and the entropy-coded data after it.
struct JpegParts {
    size_t heightAt = 0;
    size_t scanAt = 0;
    size_t dataAt = 0;
    size_t dataEnd = 0;
};

bool findParts(const unsigned char *jpeg, size_t size, JpegParts &parts)
{
    if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[size - 2] != 0xFF || jpeg[size - 1] != 0xD9)
        return false;
    size_t at = 2;
    while (at + 4 <= size && jpeg[at] == 0xFF) {
        const unsigned char marker = jpeg[at + 1];
        const size_t length = be16(jpeg + at + 2);
        if (length < 2 || at + 2 + length > size)
            return false;
        if (marker == 0xC0) {
            parts.heightAt = at + 5;
        } else if (marker == 0xDA) {
            parts.scanAt = at;
            parts.dataAt = at + 2 + length;
            parts.dataEnd = size - 2;
            return parts.heightAt != 0;
        } else if ((marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
                   || marker == 0xDD) {
            return false;   // not baseline, or restarts of its own
        }
        at += 2 + length;
    }
    return false;
}

// Joins strips encoded with the same tables into one JPEG: the first strip's
// headers with the full height and a restart interval of one strip, then
// each strip's entropy-coded data followed by the next restart marker. A
// decoder resets its DC predictions at each marker, just as each strip's
// encoder started afresh, so the result is one valid baseline JPEG. False
// when the strips' headers differ (a TurboJPEG setting from the environment
// that changes its tables, say): the caller then encodes in one piece.
bool stitch(std::vector<EncodedStrip> &strips, uint32_t height, uint32_t restartInterval, Sink &sink, Status &status)
{
    JpegParts first;
    if (!findParts(strips[0].data.get(), strips[0].size, first))
        return false;
    const unsigned char *head = strips[0].data.get();
    std::vector<JpegParts> parts(strips.size());
    for (size_t k = 0; k < strips.size(); ++k) {
        const unsigned char *jpeg = strips[k].data.get();
        if (!findParts(jpeg, strips[k].size, parts[k]) || parts[k].dataAt != first.dataAt
            || parts[k].heightAt != first.heightAt
            || std::memcmp(jpeg, head, first.heightAt) != 0
            || std::memcmp(jpeg + first.heightAt + 2, head + first.heightAt + 2, first.dataAt - first.heightAt - 2) != 0)
            return false;
    }
    std::vector<unsigned char> header(head, head + first.scanAt);
    header[first.heightAt] = uint8_t(height >> 8);
    header[first.heightAt + 1] = uint8_t(height);
    const unsigned char restart[6] = { 0xFF, 0xDD, 0x00, 0x04, uint8_t(restartInterval >> 8), uint8_t(restartInterval) };
    header.insert(header.end(), restart, restart + sizeof restart);
    header.insert(header.end(), head + first.scanAt, head + first.dataAt);

    static const unsigned char markers[9][2] = { { 0xFF, 0xD0 }, { 0xFF, 0xD1 }, { 0xFF, 0xD2 }, { 0xFF, 0xD3 },
                                                 { 0xFF, 0xD4 }, { 0xFF, 0xD5 }, { 0xFF, 0xD6 }, { 0xFF, 0xD7 },
                                                 { 0xFF, 0xD9 } };
    std::vector<iovec> pieces;
    pieces.push_back({ header.data(), header.size() });
    for (size_t k = 0; k < strips.size(); ++k) {
        pieces.push_back({ strips[k].data.get() + parts[k].dataAt, parts[k].dataEnd - parts[k].dataAt });
        const bool last = k + 1 == strips.size();
        pieces.push_back({ const_cast<unsigned char *>(markers[last ? 8 : k % 8]), 2 });
    }
    status = sink.writePieces(pieces.data(), int(pieces.size())) ? Status::Ok : Status::WriteFailed;
    return true;
}

} // namespace

Status decodeJpeg(const uint8_t *data, size_t size, const Limits &limits, Picture &picture)
{
    if (size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF)
        return Status::UnknownFormat;
    Handle handle(tjInitDecompress());
    if (!handle)
        return Status::OutOfMemory;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                            &colorspace)
        != 0)
        return Status::Corrupt;
    if (const Status status = checkLimits(uint64_t(std::max(width, 0)), uint64_t(std::max(height, 0)), limits);
        status != Status::Ok)
        return status;
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK)
        return Status::Unsupported;
    Image image;
    if (const Status status = makeImage(uint32_t(width), uint32_t(height), PixelFormat::Rgb, image);
        status != Status::Ok)
        return status;
    // Warnings (a stream that ends early, corrupt entropy data) fail too: a
    // half-grey picture is not the image the user had. Every scan of a
    // progressive JPEG is another pass over the whole image, and a file may
    // have hundreds: TurboJPEG's limit (500 scans in 2.1; encoders write
    // about ten) keeps that from taking time without end. It says so only
    // in its message.
    if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(size), image.pixels.data(), width, width * 3,
                      height, TJPF_RGB, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS)
        != 0)
        return std::strstr(tjGetErrorStr2(handle.get()), " scans") ? Status::Unsupported : Status::Corrupt;
    picture = Picture::fromImage(std::move(image));
    return Status::Ok;
}

Status encodeJpeg(Picture &picture, const JpegOptions &options, Sink &sink)
{
    if (picture.isNull())
        return Status::NoImage;
    const uint32_t width = picture.width();
    const uint32_t height = picture.height();
    if (width > 65500 || height > 65500)
        return Status::TooLarge;   // the format's own limit

    // Strips of whole MCU rows, on both cores; a restart interval is at most
    // 65535 MCUs. Small images go in one piece.
    const uint32_t mcu = options.chromaSubsampling ? 16 : 8;
    const uint32_t mcusPerRow = (width + mcu - 1) / mcu;
    const uint32_t mcuRows = (height + mcu - 1) / mcu;
    // Paletted pictures go in strips whatever their size: each strip is
    // expanded to RGB on its own, never the whole image at three times the
    // memory of its indices.
    const bool split = (uint64_t(width) * height >= (uint64_t(1) << 19) || picture.format() == PixelFormat::Index8) && mcuRows >= 4;
    uint32_t stripMcuRows = split ? std::min((mcuRows + 15) / 16, 65535 / mcusPerRow) : mcuRows;
    if (stripMcuRows == 0)
        stripMcuRows = mcuRows;

    for (int attempt = 0; attempt < 2; ++attempt) {
        const uint32_t rowsPerStrip = attempt == 0 ? stripMcuRows * mcu : height;
        const uint32_t stripCount = (height + rowsPerStrip - 1) / rowsPerStrip;
        // Top rows that show alpha settle it before any strip is encoded
        // as opaque for nothing (a window capture with its shadow).
        bool flattenAlpha = false;
        if (const Status status = picture.topRowsShowAlpha(64, flattenAlpha); status != Status::Ok)
            return status;
        std::vector<EncodedStrip> strips;
        for (int pass = 0; pass < 2; ++pass) {
            strips = std::vector<EncodedStrip>(stripCount);
            // Strips on both cores; a helper that has not started by the
            // time the strips are done is not waited for (workers.h).
            struct Worker {
                Handle handle;
                std::vector<uint8_t> readBuffer, flatBuffer;
            };
            runItems(stripCount, usableCores(), [&]() -> std::function<void(size_t)> {
                auto worker = std::make_shared<Worker>(Worker { Handle(tjInitCompress()), {}, {} });
                return [&, worker](size_t k) {
                    if (!worker->handle) {
                        strips[k].status = Status::OutOfMemory;
                        return;
                    }
                    const uint32_t y = uint32_t(k) * rowsPerStrip;
                    encodeStrip(picture, y, std::min(rowsPerStrip, height - y), flattenAlpha, options, worker->handle.get(),
                                worker->readBuffer, worker->flatBuffer, strips[k]);
                };
            });
            for (const EncodedStrip &strip : strips) {
                if (strip.status != Status::Ok)
                    return strip.status;
            }
            // The strips were encoded as opaque; transparency found anywhere
            // means laying every strip over white instead.
            const int alpha = strips[0].alpha;
            bool opaque = alpha == 256 || alpha == 255 || (alpha == 0 && picture.zeroAlphaMeansOpaque());
            for (const EncodedStrip &strip : strips)
                opaque = opaque && strip.alpha == alpha;
            if (opaque || flattenAlpha)
                break;
            flattenAlpha = true;
        }
        if (stripCount == 1)
            return sink.write(strips[0].data.get(), strips[0].size) ? Status::Ok : Status::WriteFailed;
        Status status = Status::Ok;
        if (stitch(strips, height, stripMcuRows * mcusPerRow, sink, status))
            return status;
    }
    return Status::EncodeFailed;
}

} // namespace imagecontrol
