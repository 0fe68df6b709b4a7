// ImageXDriver: image conversions and the re-encoding of marker bitmaps.
#include "images/imagexdriver.h"

#include "host/fileutils.h"
#include "host/log.h"
#include "mkfformat/mkfformat.h"

#include <QFile>
#include <QTemporaryDir>

#include <vector>

// The open file's handle as every format-library call in this file passes it. Like ImageWorkFile
// and ImageAttachmentText, it is process-wide: a second live MarkerImageWork overwrites these
// values, and whichever instance is destroyed first clears them for both.
qint32 CurrentFileKey = 0;
QString ImageWorkFile;
QString ImageAttachmentText;

namespace {

// The working folder of the MarkerImageWork in force, where the conversions
// put their temporary files; empty: the temporary folder.
QString g_workFolder;

} // namespace

// QTemporaryDir removes its folder when destroyed. That happens after ~MarkerImageWork's body has
// run, so g_workFolder is already cleared by the time the folder goes.
struct MarkerImageWork::Private {
    QTemporaryDir work;
};

// When the folder cannot be made, nothing is touched and the values stay as the host had them.
// Otherwise the working file is a fixed name inside the new folder, so each marker's extraction
// overwrites the previous one's.
MarkerImageWork::MarkerImageWork(qint32 key) : d(std::make_unique<Private>())
{
    if (!d->work.isValid())
        return;
    g_workFolder = d->work.path();
    CurrentFileKey = key;
    ImageWorkFile = d->work.filePath(QStringLiteral("marker.bmp"));
}

// The destructor clears only what a valid instance set up, so a failed instance leaves the host's
// values alone. It also clears ImageAttachmentText, which the constructor never sets.
MarkerImageWork::~MarkerImageWork()
{
    if (!d->work.isValid())
        return;
    g_workFolder.clear();
    CurrentFileKey = 0;
    ImageWorkFile.clear();
    ImageAttachmentText.clear();
}

bool MarkerImageWork::isValid() const { return d->work.isValid(); }

namespace {

// Frozen by the dictation files: the marker data types and the prefix of the
// per-marker choice field.
constexpr qint16 kBitmapAttachment = MKF_MARKER_BITMAP;   // 3
constexpr qint16 kJpegAttachment = MKF_MARKER_JPEG;       // 4
constexpr qint16 kPngAttachment = MKF_MARKER_PNG;         // 5
// The field name is this prefix followed by the marker key: for a key "A1", the field
// "markerconvert_A1".
const char *const kChoicePrefix = "markerconvert_";

// Text out of the format library: a buffer of 32000, the length it kept.
constexpr qint32 kTextBufferSize = 32000;

// QFile::encodeName gives the local 8-bit file name encoding that the format library and the image
// control take as a plain C string.
std::string localPath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// The buffer starts zeroed and a length of 0 or less gives an empty key, so a failed lookup never
// yields stray text. 32000 still fits the qint16 length the library returns.
QString markerKey(qint16 marker_number)
{
    std::vector<char> buffer(kTextBufferSize, 0);
    const qint16 length = GetMarkerKey(CurrentFileKey, marker_number, buffer.data(), kTextBufferSize);
    return QString::fromUtf8(buffer.data(), length > 0 ? length : 0);
}

// Same pattern as markerKey. An absent field comes back empty, which ChoiceConverts reads as a
// request for PNG.
QString privateField(const QString &name)
{
    std::vector<char> buffer(kTextBufferSize, 0);
    const qint16 length = ReadMKFPrivateField(CurrentFileKey, name.toUtf8().constData(), buffer.data(), kTextBufferSize);
    return QString::fromUtf8(buffer.data(), length > 0 ? length : 0);
}

} // namespace

ImageXDriver::ImageXDriver(QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("Form1"));
    WriteDetailedLog(QStringLiteral("Load ImageXDriver"));
}

ImageXDriver::~ImageXDriver() = default;

// A function-local static, so it is made once even with concurrent first calls and destroyed at
// exit. Its control stays null until someone calls Initialise on it; until then every conversion
// through it returns False.
ImageXDriver &ImageXDriver::instance()
{
    static ImageXDriver driver;
    return driver;
}

// m_control is replaced only on success, so a failed second Initialise keeps the control from the
// first.
Boolean ImageXDriver::Initialise()
{
    auto control = std::make_unique<imagecontrol::ImageControl>();
    if (!control->Initialise())
        return False;
    m_control = std::move(control);
    return True;
}

// An empty string from either QVariant, including one that does not convert to text, stops the
// call before the control is used.
Boolean ImageXDriver::convert(const QVariant &source_file, const QVariant &dest_file, int format_code)
{
    if (!m_control)
        return False;
    const QString source = source_file.toString();
    const QString dest = dest_file.toString();
    if (source.isEmpty() || dest.isEmpty())
        return False;
    if (!m_control->loader().LoadImage(localPath(source), 0, 0))
        return False;
    return Boolean(m_control->saver().SaveImage(localPath(dest), format_code, 0, true));
}

Boolean ImageXDriver::ConvertToPng(const QVariant &source_file, const QVariant &dest_file)
{
    return convert(source_file, dest_file, imagecontrol::kFormatPng);
}

Boolean ImageXDriver::ConvertToJpg(const QVariant &source_file, const QVariant &dest_file)
{
    return convert(source_file, dest_file, imagecontrol::kFormatJpeg);
}

Boolean ImageXDriver::ConvertToBmp(const QVariant &source_file, const QVariant &dest_file)
{
    return convert(source_file, dest_file, imagecontrol::kFormatBmp);
}

// The conversion goes through instance(), not this object, so the process-wide driver must have
// been initialised. With no MarkerImageWork in force g_workFolder is empty, and the new file goes
// to the temporary folder.
Boolean ImageXDriver::convertAttachment(const QVariant &marker_key, qint16 attachment_type, const QString &extension,
                                        int format_code)
{
    const QByteArray key = marker_key.toString().toUtf8();
    const QString workingFile = ImageWorkFile;
    const QString newFile = GetTempFileNameWithExtension(extension, g_workFolder);
    // The working file may still hold an earlier marker's image: without a
    // fresh extraction there is nothing of this marker's to convert.
    if (workingFile.isEmpty())
        return False;
    if (ExtractAttachment(CurrentFileKey, key.constData(), localPath(workingFile).c_str()) != MKF_OK)
        return False;
    ImageXDriver &driver = instance();
    // Any format code but PNG is converted to JPEG.
    const Boolean converted = format_code == imagecontrol::kFormatPng ? driver.ConvertToPng(workingFile, newFile)
                                                                      : driver.ConvertToJpg(workingFile, newFile);
    if (!converted)
        return False;
    AddAttachmentFromFile(CurrentFileKey, key.constData(), attachment_type, localPath(newFile).c_str(),
                          ImageAttachmentText.toUtf8().constData());
    return True;
}

Boolean ImageXDriver::MkfConvertAttachmentToPng(const QVariant &marker_key)
{
    return convertAttachment(marker_key, kPngAttachment, QStringLiteral(".png"), imagecontrol::kFormatPng);
}

Boolean ImageXDriver::MkfConvertAttachmentToJpg(const QVariant &marker_key)
{
    return convertAttachment(marker_key, kJpegAttachment, QStringLiteral(".jpg"), imagecontrol::kFormatJpeg);
}

// Only bitmap markers are considered. A choice of "JPG" gives JPEG; the other choices
// ChoiceConverts accepts, empty or "PNG", give PNG. A failed conversion is not reported, so the
// loop in CompactMarkerImages goes on.
void ImageXDriver::CompactMarkerImage(qint16 marker_number)
{
    const QString key = markerKey(marker_number);
    if (GetMarkerDataType(CurrentFileKey, key.toUtf8().constData()) != kBitmapAttachment)
        return;
    const QString choice = privateField(QLatin1String(kChoicePrefix) + key);
    if (!ChoiceConverts(choice))
        return;
    if (choice == QLatin1String("JPG"))
        instance().MkfConvertAttachmentToJpg(key);
    else
        instance().MkfConvertAttachmentToPng(key);
}

// The comparison is exact and case-sensitive.
bool ImageXDriver::ChoiceConverts(const QString &choice)
{
    return choice.isEmpty() || choice == QLatin1String("PNG") || choice == QLatin1String("JPG");
}

// Markers are numbered from 1. A count of 0 or less does nothing.
void ImageXDriver::CompactMarkerImages(const CompactProgress &progress)
{
    const qint16 count = GetNumMarkers(CurrentFileKey);
    // The counter is an int, not a qint16: with count 32767, a qint16 counter could never exceed
    // it and the loop would not end.
    for (int number = 1; number <= count; ++number) {
        CompactMarkerImage(qint16(number));
        if (progress)
            progress(qint16(number), count);
    }
}
