// The image control: telling formats apart, loading and saving files.
#include "imagecontrol/imagecontrol.h"

#include "imagecontrol/bmp.h"
#include "imagecontrol/fileio.h"
#include "imagecontrol/jpeg.h"
#include "imagecontrol/png.h"
#include "imagecontrol/spngapi.h"

#include <libdeflate.h>
#include <turbojpeg.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imagecontrol {

// The descriptor is closed on every path here except the BMP one, where it goes to loadBmpFile and
// is not closed in this function.
Status loadPicture(const std::string &path, const Limits &limits, Picture &picture)
{
    if (path.empty())
        return Status::BadArgument;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Status::OpenFailed;
    struct stat info {};
    // Only a regular file passes, so st_size is a real byte count; a directory, pipe or device
    // gives OpenFailed.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Status::OpenFailed;
    }
    const uint64_t size = uint64_t(info.st_size);
    uint8_t magic[8] {};
    // At most eight bytes are read; a shorter file fills only its own length, and the rest of
    // magic stays zero.
    const Status sniffed = readFullyAt(fd, magic, std::min<uint64_t>(size, sizeof magic), 0);
    // A read error takes precedence over the size check; an empty or one-byte file is
    // UnknownFormat.
    if (sniffed != Status::Ok || size < 2) {
        ::close(fd);
        return sniffed != Status::Ok ? sniffed : Status::UnknownFormat;
    }
    const bool bmp = magic[0] == 'B' && magic[1] == 'M';
    // PNG needs all eight signature bytes present but compares only the first four.
    const bool png = size >= 8 && magic[0] == 0x89 && std::memcmp(magic + 1, "PNG", 3) == 0;
    const bool jpeg = size >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF;
    // The file-size limit applies only to recognised formats; an unknown file of any size ends as
    // UnknownFormat.
    if ((bmp || png || jpeg) && size > limits.maxFileBytes) {
        ::close(fd);
        return Status::TooLarge;
    }
    if (bmp)
        return loadBmpFile(fd, size, limits, picture);

    // PNG and JPEG are compressed: read them whole and decode from memory.
    Status status = Status::UnknownFormat;
    if (png || jpeg) {
        if (PixelBuffer data = PixelBuffer::allocate(size); !data) {
            status = Status::OutOfMemory;
        } else if (status = readFullyAt(fd, data.data(), size, 0); status == Status::Ok) {
            status = png ? decodePng(data.data(), size, limits, picture) : decodeJpeg(data.data(), size, limits, picture);
        }
    }
    ::close(fd);
    return status;
}

// A null picture is reported before a bad format code, and both are checked before any temporary
// file exists.
Status savePicture(Picture &picture, const std::string &path, int format_code, const SaveOptions &options)
{
    if (picture.isNull())
        return Status::NoImage;
    if (format_code != kFormatPng && format_code != kFormatJpeg && format_code != kFormatBmp)
        return Status::BadArgument;
    AtomicFileSink sink;
    if (const Status status = sink.open(path); status != Status::Ok)
        return status;
    Status status = Status::Ok;
    switch (format_code) {
    case kFormatPng: status = encodePng(picture, options.png, sink); break;
    case kFormatJpeg: status = encodeJpeg(picture, options.jpeg, sink); break;
    default: status = encodeBmp(picture, sink); break;
    }
    if (status != Status::Ok)
        return status;   // the sink removes its temporary file
    // Only a fully encoded file reaches the rename, and durable and replaceExisting pass straight
    // to commit.
    return sink.commit(options.durable, options.replaceExisting);
}

bool ImageControl::Initialise()
{
    // Each codec must come up once; a library that cannot is better found now.
    // (libspng is loaded here, not at start; missing, it is Unsupported.)
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(1);
    const SpngApi *spng = Spng();
    spng_ctx *ctx = spng ? spng->ctx_new(0) : nullptr;
    tjhandle handle = tjInitCompress();
    // Each handle is made only to prove that it can be; all of them are freed below whether or not
    // the others succeeded.
    m_initialised = compressor && ctx && handle;
    if (handle)
        tjDestroy(handle);
    if (ctx)
        spng->ctx_free(ctx);
    libdeflate_free_compressor(compressor);
    // Any failure while libspng is loaded reads as OutOfMemory; only a missing libspng gives
    // Unsupported.
    m_lastStatus = m_initialised ? Status::Ok : spng ? Status::OutOfMemory : Status::Unsupported;
    return m_initialised;
}

bool ImageControl::Loader::LoadImage(const std::string &file, int frame, int flags)
{
    ImageControl &c = m_control;
    // Before Initialise, or with a nonzero frame or flags, the previously loaded picture is kept;
    // only an attempted load replaces it.
    if (!c.m_initialised)
        c.m_lastStatus = Status::NotInitialised;
    else if (frame != 0 || flags != 0)
        c.m_lastStatus = Status::BadArgument;
    else {
        Picture picture;
        c.m_lastStatus = loadPicture(file, c.m_limits, picture);
        // A failed load leaves no image behind: saving then fails instead of
        // writing the previous file's pixels under a new name.
        c.m_picture = std::move(picture);
    }
    return c.m_lastStatus == Status::Ok;
}

bool ImageControl::Saver::SaveImage(const std::string &file, int format_code, int quality, bool overwrite)
{
    ImageControl &c = m_control;
    if (!c.m_initialised) {
        c.m_lastStatus = Status::NotInitialised;
        return false;
    }
    // An out-of-range quality fails before any file is touched, and 0 keeps the control's JPEG
    // quality.
    if (quality < 0 || quality > 100) {
        c.m_lastStatus = Status::BadArgument;
        return false;
    }
    // This is a copy, so this call's overwrite and quality never change the stored options used by
    // later saves.
    SaveOptions options = c.m_options;
    options.replaceExisting = overwrite;
    if (quality != 0)
        options.jpeg.quality = quality;
    c.m_lastStatus = savePicture(c.m_picture, file, format_code, options);
    return c.m_lastStatus == Status::Ok;
}

} // namespace imagecontrol
