// ImageXDriver: converts image files between PNG, JPEG and BMP with our image
// control, and re-encodes the bitmaps attached to the markers of the
// dictation file the host has open, as each marker's private field
// "markerconvert_<key>" asks: PNG when it is absent, empty or "PNG", JPEG for
// "JPG", and nothing for any other value (compared exactly: "png" leaves the
// bitmap alone).
//
// A window that is never shown, in the original: here a QObject named
// "Form1" with no controls, so that programs without a display can use it.
// The attachment and compaction operations reach the conversions through
// one process-wide instance, made on first use.
#pragma once

#include "imagecontrol/imagecontrol.h"
#include "platform/types.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

// Process-wide values that the host sets: the key of its open dictation file,
// the working file an attachment is extracted to, and the text given with
// every attachment added. Empty (0) until the host sets them.
extern qint32 CurrentFileKey;
extern QString ImageWorkFile;
extern QString ImageAttachmentText;

// Sets the process-wide values above up for re-encoding the markers of the
// file key, with a working folder of its own (the conversions put their
// temporary files there, not in TEMP), and puts everything back, the folder
// gone, when it goes out of scope.
class MarkerImageWork {
public:
    explicit MarkerImageWork(qint32 key);
    ~MarkerImageWork();
    MarkerImageWork(const MarkerImageWork &) = delete;
    MarkerImageWork &operator=(const MarkerImageWork &) = delete;

    // False when no working folder could be made; nothing is set up then.
    bool isValid() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Told after each marker that CompactMarkerImages has dealt with: its
// number (1 .. marker_count) and how many markers the file has.
using CompactProgress = std::function<void(qint16 marker_number, qint16 marker_count)>;

class ImageXDriver : public QObject {
    Q_OBJECT
public:
    // Loading the window: writes the detailed-log line "Load ImageXDriver".
    explicit ImageXDriver(QObject *parent = nullptr);
    ~ImageXDriver() override;

    // The process-wide driver, made (and loaded) on first use.
    static ImageXDriver &instance();

    // Creates and initialises the image control; False when that fails.
    Boolean Initialise();

    // Load source_file, save it as dest_file (texts in general values). False
    // on any failure: no image control yet, an unreadable source, an
    // unwritable destination. Never throws.
    Boolean ConvertToPng(const QVariant &source_file, const QVariant &dest_file);
    Boolean ConvertToJpg(const QVariant &source_file, const QVariant &dest_file);
    Boolean ConvertToBmp(const QVariant &source_file, const QVariant &dest_file);

    // Replaces the marker's attachment (in the file of CurrentFileKey) by a
    // PNG (type 5) or JPEG (type 4) made from it, through ImageWorkFile and a
    // new temporary file, neither of them deleted afterwards. False, with the
    // marker unchanged, when ImageWorkFile is empty, the extraction fails or
    // the conversion fails: a working file left from an earlier marker is
    // never converted in this marker's name.
    Boolean MkfConvertAttachmentToPng(const QVariant &marker_key);
    Boolean MkfConvertAttachmentToJpg(const QVariant &marker_key);

    // Converts the bitmap (type 3) of every marker as its choice says, in
    // marker order; a marker whose conversion fails keeps its bitmap and the
    // loop goes on. progress, when given, hears of each marker.
    void CompactMarkerImages(const CompactProgress &progress = {});
    void CompactMarkerImage(qint16 marker_number);
    // Whether a marker's choice asks for a new encoding: PNG when it is
    // empty (or absent) or "PNG", JPEG for "JPG"; any other value keeps the
    // bitmap.
    static bool ChoiceConverts(const QString &choice);

    // The image control, null before Initialise.
    imagecontrol::ImageControl *imageControl() const { return m_control.get(); }

private:
    Boolean convert(const QVariant &source_file, const QVariant &dest_file, int format_code);
    Boolean convertAttachment(const QVariant &marker_key, qint16 attachment_type, const QString &extension,
                              int format_code);

    std::unique_ptr<imagecontrol::ImageControl> m_control;
};
