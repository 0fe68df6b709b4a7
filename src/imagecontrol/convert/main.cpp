// dictkit-imageconvert: re-encodes one image file, the image control as a
// program of its own. Usage: dictkit-imageconvert IN OUT [--format png|jpg|bmp]
// [--quality N] [--level N]. Without --format the format follows OUT's
// extension. Exits 0 on success, 1 on a failed conversion, 2 on bad usage.
#include "imagecontrol/imagecontrol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Matches case-insensitively and returns 0 for any other name, which main treats as no format
// given, so "--format gif out.png" still falls back to OUT's extension and writes PNG.
int formatCode(const std::string &name)
{
    if (strcasecmp(name.c_str(), "png") == 0)
        return imagecontrol::kFormatPng;
    if (strcasecmp(name.c_str(), "jpg") == 0 || strcasecmp(name.c_str(), "jpeg") == 0)
        return imagecontrol::kFormatJpeg;
    if (strcasecmp(name.c_str(), "bmp") == 0)
        return imagecontrol::kFormatBmp;
    return 0;
}

// Returns the bad-usage exit code so that callers can end with return usage().
int usage()
{
    std::fputs("usage: dictkit-imageconvert IN OUT [--format png|jpg|bmp] [--quality 1-100] [--level 0-12]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string in, out;
    int format = 0;
    imagecontrol::SaveOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given as the last argument has no value, so it falls through to the "--" test
        // below and ends in usage.
        const bool hasValue = i + 1 < argc;
        if (arg == "--format" && hasValue)
            format = formatCode(argv[++i]);
        else if (arg == "--quality" && hasValue)
            options.jpeg.quality = std::atoi(argv[++i]);
        else if (arg == "--level" && hasValue)
            options.png.level = std::atoi(argv[++i]);
        else if (arg.starts_with("--"))
            return usage();
        else if (in.empty())
            in = arg;
        else if (out.empty())
            out = arg;
        else
            return usage();
    }
    if (in.empty() || out.empty())
        return usage();
    if (format == 0) {
        // The text after the last dot is taken, so "a.tar.PNG" gives png, while "dir.x/file" gives
        // "x/file" and ends in usage.
        const size_t dot = out.rfind('.');
        format = dot == std::string::npos ? 0 : formatCode(out.substr(dot + 1));
    }
    if (format == 0 || options.jpeg.quality < 1 || options.jpeg.quality > 100)
        return usage();

    imagecontrol::Picture picture;
    imagecontrol::Status status = imagecontrol::loadPicture(in, imagecontrol::Limits {}, picture);
    if (status == imagecontrol::Status::Ok)
        status = imagecontrol::savePicture(picture, out, format, options);
    if (status != imagecontrol::Status::Ok) {
        // Only WriteFailed names OUT; every other status, including other failures while saving,
        // names IN.
        std::fprintf(stderr, "dictkit-imageconvert: %s: %s\n", status == imagecontrol::Status::WriteFailed ? out.c_str() : in.c_str(),
                     imagecontrol::statusText(status));
        return 1;
    }
    return 0;
}
