// libFuzzer target for loading any image the control takes from memory:
// our BMP reader and, behind our limits and status mapping, libspng and
// TurboJPEG. Whatever decodes must be readable as RGBA throughout.
#include "imagecontrol/bmp.h"
#include "imagecontrol/jpeg.h"
#include "imagecontrol/png.h"

#include <cstdlib>
#include <vector>

using namespace imagecontrol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Limits limits;
    limits.maxWidth = 2048;
    limits.maxHeight = 2048;
    limits.maxPixels = 1 << 20;
    Picture picture;
    Status status = Status::UnknownFormat;
    if (size >= 2 && data[0] == 'B')
        status = decodeBmp(data, size, limits, picture);
    else if (size >= 1 && data[0] == 0x89)
        status = decodePng(data, size, limits, picture);
    else
        status = decodeJpeg(data, size, limits, picture);
    if (status != Status::Ok)
        return 0;
    std::vector<uint8_t> rgba;
    if (readRgba(picture, rgba) != Status::Ok || rgba.size() != size_t(picture.width()) * picture.height() * 4)
        std::abort();
    return 0;
}
