// dictkit file markers and attach: the markers of a dictation file with
// their attachments.
#include "commands/filecommands.h"

#include "cli/output.h"
#include "dictation/fieldnames.h"
#include "dictation/markersource.h"
#include "dictationfile.h"
#include "mkfformat/mkfformat.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

using namespace cli;

namespace filecommand {

namespace {

// What the content of path is, by its first bytes: a bitmap (BMP), a JPEG or
// PNG image, or any other file.
qint16 contentType(const QString &path)
{
    // At most 26 bytes are read. A file that cannot be opened gives an empty head and so is
    // treated as a plain file.
    QFile f(path);
    const QByteArray head = f.open(QIODevice::ReadOnly) ? f.read(26) : QByteArray();
    // A bitmap's file header (14 bytes) and at least the size field of its
    // information header.
    if (head.startsWith("BM") && head.size() >= 18)
        return MKF_MARKER_BITMAP;
    // JPEG and PNG are told by their signatures alone; a head of any other kind falls through to
    // MKF_MARKER_FILE.
    if (head.startsWith("\xFF\xD8\xFF"))
        return MKF_MARKER_JPEG;
    if (head.startsWith("\x89PNG\r\n\x1A\n"))
        return MKF_MARKER_PNG;
    return MKF_MARKER_FILE;
}

// The type an attachment is stored as: the one given, when the content is
// of that kind (an image type is what the recorder and compact-images decode
// the bytes as), or the content's own.
qint16 attachmentType(const QString &path, const QString &wanted)
{
    // A given of -1 stands for auto. "file" returns at once without reading the content, so
    // anything can be attached as a plain file.
    qint16 given = -1;
    if (wanted == QLatin1String("bitmap")) given = MKF_MARKER_BITMAP;
    else if (wanted == QLatin1String("jpeg")) given = MKF_MARKER_JPEG;
    else if (wanted == QLatin1String("png")) given = MKF_MARKER_PNG;
    else if (wanted == QLatin1String("file")) return MKF_MARKER_FILE;
    else if (wanted != QLatin1String("auto"))
        throw UsageError(QStringLiteral("--type is auto, bitmap, jpeg, png or file, not '%1'.").arg(wanted));
    // With an image type named, the content must be of that type or the command stops. Either way
    // the content's own type is returned, which equals the one given when both agree.
    const qint16 content = contentType(path);
    if (given >= 0 && content != given)
        throw UsageError(QStringLiteral("%1 is not a %2 image: its content is %3. Leave --type out to take the type from "
                                        "the content, or give --type file to attach it as a plain file.")
                             .arg(path, wanted,
                                  content == MKF_MARKER_FILE ? QStringLiteral("no image dictkit knows")
                                                             : QStringLiteral("a %1 image").arg(typeName(content))));
    return content;
}

} // namespace

// Codes with no name here come out as "type N", e.g. 42 gives "type 42", so any value the library
// returns can still be printed.
QString typeName(qint16 type)
{
    switch (type) {
    case MKF_MARKER_NONE: return QStringLiteral("none");
    case MKF_MARKER_TEXT: return QStringLiteral("text");
    case MKF_MARKER_FILE: return QStringLiteral("file");
    case MKF_MARKER_BITMAP: return QStringLiteral("bitmap");
    case MKF_MARKER_JPEG: return QStringLiteral("jpeg");
    case MKF_MARKER_PNG: return QStringLiteral("png");
    case recorder::kRichTextAttachment: return QStringLiteral("rich text");
    default: break;
    }
    return QStringLiteral("type %1").arg(type);
}

// Markers are numbered from 1 to the count. Each one's key is read first, and every other property
// is then looked up by that key as UTF-8.
QList<MarkerRow> readMarkers(DictationFile &file)
{
    QList<MarkerRow> rows;
    const qint32 k = file.key();
    const qint16 count = GetNumMarkers(k);
    for (qint16 n = 1; n <= count; ++n) {
        MarkerRow r;
        r.key = ReadLibraryText([&](char *b, qint32 s) { return GetMarkerKey(k, n, b, s); });
        const QByteArray key = utf8(r.key);
        r.position = GetMarkerPosition(k, key.constData());
        r.type = GetMarkerDataType(k, key.constData());
        r.attachmentSize = GetAttachmentSize(k, key.constData());
        r.text = ReadLibraryText([&](char *b, qint32 s) { return GetMarkerText(k, key.constData(), b, s); });
        // The conversion choice lives in a private field named after the marker key, the one
        // attach writes. Without it the row shows the default text.
        const QString convertField = QStringLiteral("markerconvert_") + r.key;
        r.convert = hasField(file.driver(), convertField, true) ? file.driver().MKF_GetPrivateFieldValue(convertField)
                                                                : QStringLiteral("(default: PNG)");
        rows << r;
    }
    return rows;
}

// JSON rows carry both the type's name and its numeric code. Text rows are numbered from 1.
int markers(Invocation &call)
{
    DictationFile file(call.argument(0), DictationFile::Purpose::Show, call.out());
    const QList<MarkerRow> rows = readMarkers(file);
    if (call.json()) {
        QJsonArray array;
        for (const MarkerRow &r : rows)
            array.append(QJsonObject { { QStringLiteral("key"), r.key }, { QStringLiteral("position"), r.position },
                                       { QStringLiteral("type"), typeName(r.type) }, { QStringLiteral("typeCode"), r.type },
                                       { QStringLiteral("attachmentSize"), r.attachmentSize },
                                       { QStringLiteral("text"), r.text }, { QStringLiteral("convert"), r.convert } });
        call.out().writeJson(array);
        return kExitOk;
    }
    if (rows.isEmpty())
        call.out().line(QStringLiteral("(no markers)"));
    int n = 0;
    for (const MarkerRow &r : rows) {
        QString line = QStringLiteral("%1. %2  at %3  %4").arg(++n).arg(r.key, timeText(r.position), typeName(r.type));
        // A negative attachment size is taken as "no attachment" and left out of the line.
        if (r.attachmentSize >= 0)
            line += QStringLiteral(" %1").arg(sizeText(r.attachmentSize));
        // The conversion setting is shown for bitmap markers only.
        if (r.type == MKF_MARKER_BITMAP)
            line += QStringLiteral("  convert: %1").arg(r.convert);
        if (!r.text.isEmpty())
            line += QStringLiteral("  \"%1\"").arg(r.text);
        call.out().line(line);
    }
    return kExitOk;
}

// The source, position, type and convert value are all checked before the dictation file is opened
// for change.
int attach(Invocation &call)
{
    const QString source = call.argument(1);
    if (!QFileInfo(source).isFile())
        throw CommandError(QStringLiteral("no such file: %1").arg(source));
    bool ok = true;
    // Position defaults to "0". A non-number or a negative value such as "-5" is refused.
    const qint32 position = call.value(QStringLiteral("position"), QStringLiteral("0")).toInt(&ok);
    if (!ok || position < 0)
        throw UsageError(QStringLiteral("--position is milliseconds, 0 or more."));
    const qint16 type = attachmentType(source, call.value(QStringLiteral("type"), QStringLiteral("auto")));
    const QString convert = call.value(QStringLiteral("convert"));
    // Only checked when --convert is given; without it no conversion field is written.
    if (call.isSet(QStringLiteral("convert")) && convert != QLatin1String("PNG") && convert != QLatin1String("JPG")
        && convert != QLatin1String("keep"))
        throw UsageError(QStringLiteral("--convert is PNG, JPG or keep, not '%1'.").arg(convert));

    DictationFile file = openForChange(call);
    const qint32 k = file.key();
    // The library writes the new marker's key into this zero-filled 65-byte buffer.
    QByteArray key(65, '\0');
    // The marker is created with no data, then the attachment is added to it by its key, with the
    // type chosen above.
    file.check(AddMarker(k, position, MKF_MARKER_NONE, utf8(call.value(QStringLiteral("text"))).constData(), nullptr,
                         key.data(), qint32(key.size())),
               QStringLiteral("cannot add a marker"));
    // Cuts the buffer at the first NUL, so key holds just the key bytes for the calls below.
    key.truncate(qsizetype(qstrlen(key.constData())));
    file.check(AddAttachmentFromFile(k, key.constData(), type, utf8(source).constData(), ""),
               QStringLiteral("cannot attach %1").arg(source));
    if (call.isSet(QStringLiteral("convert")))
        file.driver().MKF_AddPrivateField(QStringLiteral("markerconvert_") + QString::fromUtf8(key), convert);
    file.save();
    call.out().line(QStringLiteral("%1: marker %2 at %3 with %4 (%5)")
                        .arg(file.path(), QString::fromUtf8(key), timeText(position), source, typeName(type)));
    return kExitOk;
}

} // namespace filecommand
