// The recorder's markers on the open file's audio: put in at the position
// (or where a press asked for them), their text, what they hold, and their
// attachments written out.
#include "recorder/recorder.h"

#include "mkfformat/mkfformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace recorder {

// Adds a marker with no content at the current play position and returns the key the format writes
// into the buffer. It returns an empty string when no file is open or the format refuses the
// marker. The position is turned from frames into milliseconds and capped at INT32_MAX, because
// the format takes a 32-bit millisecond value.
QString Recorder::insertBlankMarker()
{
    if (!m_open.isOpen()) {
        say(QStringLiteral("no file is open for a marker"));
        return QString();
    }
    const qint64 ms = m_open.audio().format().framesToMs(positionFrames());
    char key[80] = {};
    const MkfStatus status = AddMarker(m_open.file().GetPrivateKey(), qint32(std::min<qint64>(ms, INT32_MAX)), MKF_MARKER_NONE, "",
                                       nullptr, key, sizeof key);
    if (status != MKF_OK) {
        say(QStringLiteral("the marker could not be added: %1").arg(QString::fromUtf8(MkfStatusText(status))));
        return QString();
    }
    saveNow();
    say(QStringLiteral("marker at %1").arg(clockText(ms)));
    return QString::fromUtf8(key);
}

// Adds a marker with content at positionMs, or at the current position when positionMs is
// negative, and returns its key. Text and rich text set the marker's own text, and rich text,
// bitmaps and files also get an attachment. When an attachment fails, the marker just made is
// removed, so a failure leaves no marker behind and returns an empty string.
QString Recorder::insertMarker(const MarkerContent &content, qint64 positionMs)
{
    if (!m_open.isOpen()) {
        say(QStringLiteral("no file is open for a marker"));
        return QString();
    }
    const qint64 ms = positionMs >= 0 ? positionMs : m_open.audio().format().framesToMs(positionFrames());
    const qint32 key = m_open.file().GetPrivateKey();
    const bool isText = content.kind == MarkerContent::Kind::Text || content.kind == MarkerContent::Kind::RichText;
    char made[80] = {};
    // The marker is added first because the attachments below are found by its key; kinds other
    // than text go in with an empty text.
    MkfStatus status = AddMarker(key, qint32(std::min<qint64>(ms, INT32_MAX)), isText ? MKF_MARKER_TEXT : MKF_MARKER_NONE,
                                 isText ? content.text.toUtf8().constData() : "", nullptr, made, sizeof made);
    QString what = QStringLiteral("marker");

    // Attachments go in from a file: the format copies them in pieces.
    const auto attach = [&](qint16 type, const QString &path, const QString &name) {
        return AddAttachmentFromFile(key, made, type, QFile::encodeName(path).constData(), name.toUtf8().constData());
    };
    // Bytes held in memory are written to a file named after the attachment, in a fresh temporary
    // folder, and attached from there. The folder and file go away when dir leaves scope, after
    // attach has returned. Any failure to make, write or flush the file gives MKF_IO_ERROR.
    const auto attachBytes = [&](qint16 type, const QByteArray &bytes, const QString &name) {
        QTemporaryDir dir;
        QFile file(dir.filePath(name));
        if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
            return MKF_IO_ERROR;
        file.close();
        return attach(type, file.fileName(), name);
    };
    if (status == MKF_OK) {
        switch (content.kind) {
        case MarkerContent::Kind::Blank: break;
        case MarkerContent::Kind::Text: what = QStringLiteral("text marker"); break;
        case MarkerContent::Kind::RichText:
            status = attachBytes(kRichTextAttachment, content.data, QStringLiteral("text.html"));
            what = QStringLiteral("rich text marker");
            break;
        case MarkerContent::Kind::Bitmap:
            status = attachBytes(MKF_MARKER_BITMAP, content.data, QStringLiteral("capture.bmp"));
            what = QStringLiteral("image marker");
            break;
        case MarkerContent::Kind::File: {
            const QString name = content.text.isEmpty() ? QFileInfo(content.path).fileName() : content.text;
            status = attach(MKF_MARKER_FILE, content.path, name);
            what = QStringLiteral("marker with %1").arg(name);
            break;
        }
        }
        // This is reached only after AddMarker succeeded, so made holds a real key to remove.
        if (status != MKF_OK)
            RemoveMarker(key, made);
    }
    // A refused AddMarker and a failed attachment both end here, with the format's status text.
    if (status != MKF_OK) {
        say(QStringLiteral("the marker could not be added: %1").arg(QString::fromUtf8(MkfStatusText(status))));
        return QString();
    }
    saveNow();
    say(QStringLiteral("%1 at %2").arg(what, clockText(ms)));
    return QString::fromUtf8(made);
}

// Sets the text of an existing marker by its key and saves; false when no file is open or the
// format refuses the key or text.
bool Recorder::setMarkerText(const QString &key, const QString &text)
{
    if (!m_open.isOpen())
        return false;
    const QByteArray k = key.toUtf8();
    const MkfStatus status = SetMarkerText(m_open.file().GetPrivateKey(), k.constData(), text.toUtf8().constData());
    if (status != MKF_OK) {
        say(QStringLiteral("the marker's text could not be set: %1").arg(QString::fromUtf8(MkfStatusText(status))));
        return false;
    }
    // A blank marker given words reads as a text marker (markerContent).
    saveNow();
    return true;
}

// Reads a marker back as MarkerContent, with the format's data type choosing the kind. It returns
// empty when no file is open or the type is negative. Text is read through a 32768-byte buffer,
// and a negative count gives an empty string. Rich text and images are read by extracting the
// attachment into a temporary folder; an attachment that cannot be extracted leaves data empty.
// Any other type is a file, whose text is the attachment's stored name.
std::optional<MarkerContent> Recorder::markerContent(const QString &key)
{
    if (!m_open.isOpen())
        return std::nullopt;
    const qint32 file = m_open.file().GetPrivateKey();
    const QByteArray k = key.toUtf8();
    const qint16 type = GetMarkerDataType(file, k.constData());
    if (type < 0)
        return std::nullopt;
    std::vector<char> buffer(32768);
    const auto text = [&](auto get) {
        const std::int16_t n = get(file, k.constData(), buffer.data(), std::int32_t(buffer.size()));
        return QString::fromUtf8(buffer.data(), std::max<std::int16_t>(n, 0));
    };
    MarkerContent content;
    content.text = text(GetMarkerText);
    // Types below MKF_MARKER_FILE are recorded as 0.
    content.attachmentType = type >= MKF_MARKER_FILE ? type : 0;
    const auto readAttachment = [&]() -> QByteArray {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("attachment"));
        if (!dir.isValid() || ExtractAttachment(file, k.constData(), QFile::encodeName(path).constData()) != MKF_OK)
            return QByteArray();
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    if (type == MKF_MARKER_NONE || type == MKF_MARKER_TEXT) {
        // A none or text type is Blank or Text depending on whether its text is empty.
        content.kind = content.text.isEmpty() ? MarkerContent::Kind::Blank : MarkerContent::Kind::Text;
    } else if (type == kRichTextAttachment) {
        content.kind = MarkerContent::Kind::RichText;
        content.data = readAttachment();
    } else if (type == MKF_MARKER_BITMAP || type == MKF_MARKER_JPEG || type == MKF_MARKER_PNG) {
        content.kind = MarkerContent::Kind::Bitmap;
        content.data = readAttachment();
    } else {
        content.kind = MarkerContent::Kind::File;
        content.text = text(GetAttachmentText);
    }
    return content;
}

// Writes a marker's attachment into folder, creating it when missing, under the attachment's
// stored name. Returns the written path, or an empty string on failure.
QString Recorder::extractAttachment(const QString &key, const QString &folder)
{
    if (!m_open.isOpen())
        return QString();
    const qint32 file = m_open.file().GetPrivateKey();
    const QByteArray k = key.toUtf8();
    std::vector<char> buffer(32768);
    const std::int16_t n = GetAttachmentText(file, k.constData(), buffer.data(), std::int32_t(buffer.size()));
    // The stored name is the file's own, but it came from another machine:
    // only its last part is used, and never an empty or dot name.
    QString name = QFileInfo(QString::fromUtf8(buffer.data(), std::max<std::int16_t>(n, 0)).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("attachment");
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    const MkfStatus status = ExtractAttachment(file, k.constData(), QFile::encodeName(path).constData());
    if (status != MKF_OK) {
        say(QStringLiteral("the attachment could not be written: %1").arg(QString::fromUtf8(MkfStatusText(status))));
        return QString();
    }
    return path;
}

} // namespace recorder
