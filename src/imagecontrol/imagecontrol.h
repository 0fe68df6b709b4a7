// Our image control: loads a PNG, JPEG or BMP file and saves the image as
// PNG, JPEG or BMP. It stands where an outside image-processing control stood
// and keeps that control's shape: Initialise, a loader whose LoadImage reads
// a file, a saver whose SaveImage writes one under a format code. Callers rely
// only on success or failure; lastStatus() says what went wrong.
//
// Files are written under a temporary name beside the destination and renamed
// into place, so a destination is either the complete new file or untouched.
#pragma once

#include "imagecontrol/codecoptions.h"
#include "imagecontrol/image.h"
#include "imagecontrol/picture.h"

#include <string>

namespace imagecontrol {

// Format codes of SaveImage.
inline constexpr int kFormatJpeg = 1;
inline constexpr int kFormatPng = 2;
inline constexpr int kFormatBmp = 6;

struct SaveOptions {
    PngOptions png;
    JpegOptions jpeg;
    // Flush the file to disk before it takes the destination's name. A
    // process that dies leaves the old file or the new one either way; this
    // also covers a power cut, at the price of waiting for the disk.
    bool durable = false;
    // Replace a file already at the destination; without it the save fails
    // and leaves that file alone (decided at the rename, so no race).
    bool replaceExisting = true;
};

// Reads the file at path (PNG, JPEG or BMP, told apart by content).
Status loadPicture(const std::string &path, const Limits &limits, Picture &picture);

// Writes picture to path in the format of format_code, completely or not at all.
Status savePicture(Picture &picture, const std::string &path, int format_code, const SaveOptions &options);

class ImageControl {
public:
    class Loader {
    public:
        // Loads file; frame picks the image of a multi-image file and flags
        // are reserved: both must be 0. True on success.
        bool LoadImage(const std::string &file, int frame, int flags);

    private:
        friend class ImageControl;
        explicit Loader(ImageControl &control) : m_control(control) { }
        ImageControl &m_control;
    };

    class Saver {
    public:
        // Saves the loaded image as format_code (kFormatPng, kFormatJpeg,
        // kFormatBmp). quality is the JPEG quality, 0 for the control's
        // setting; without overwrite an existing file is left alone and the
        // call fails. True on success.
        bool SaveImage(const std::string &file, int format_code, int quality, bool overwrite);

    private:
        friend class ImageControl;
        explicit Saver(ImageControl &control) : m_control(control) { }
        ImageControl &m_control;
    };

    ImageControl() = default;
    ImageControl(const ImageControl &) = delete;
    ImageControl &operator=(const ImageControl &) = delete;

    // Makes the control ready; True once it is. Checks that the codecs can
    // be set up, so that a broken installation fails here and not mid-way.
    bool Initialise();
    bool isInitialised() const { return m_initialised; }

    Loader &loader() { return m_loader; }
    Saver &saver() { return m_saver; }

    // What the last LoadImage or SaveImage ran into (Ok after success).
    Status lastStatus() const { return m_lastStatus; }

    const Limits &limits() const { return m_limits; }
    void setLimits(const Limits &limits) { m_limits = limits; }
    const SaveOptions &saveOptions() const { return m_options; }
    void setSaveOptions(const SaveOptions &options) { m_options = options; }

    // The image loaded last; null before the first successful LoadImage.
    Picture &picture() { return m_picture; }

private:
    bool m_initialised = false;
    Status m_lastStatus = Status::Ok;
    Limits m_limits;
    SaveOptions m_options;
    Picture m_picture;
    Loader m_loader { *this };
    Saver m_saver { *this };
};

} // namespace imagecontrol
