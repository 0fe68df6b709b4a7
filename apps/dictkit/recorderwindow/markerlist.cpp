// Thumbnails are made once per marker while its file is open: a picture is
// written out of the file to a temporary file, read at thumbnail size and
// kept, since a screen capture is megabytes of bitmap.
#include "recorderwindow/markerlist.h"

#include "dictationfile.h"
#include "mkfformat/mkfformat.h"
#include "dictation/markersource.h"
#include "recorder/recorder.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>

namespace {

// 64 by 48 pixels: the list's icon size, the tile size and the box that pictures are scaled into.
constexpr QSize kThumbnail(64, 48);

bool isPicture(std::int16_t type)
{
    return type == MKF_MARKER_BITMAP || type == MKF_MARKER_JPEG || type == MKF_MARKER_PNG;
}

// A plain tile for markers without a picture, so the rows line up.
QIcon tile(const QString &letter, const QColor &colour)
{
    // The 48 by 40 rounded rectangle at (8, 4) leaves 8 pixels on each side horizontally and 4
    // vertically, so it sits centred in the 64 by 48 tile. The letter is drawn centred in that
    // rectangle.
    QPixmap pixmap(kThumbnail);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(QPointF(8, 4), QSizeF(48, 40)), 6, 6);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(20);
    p.setFont(font);
    p.drawText(QRect(8, 4, 48, 40), Qt::AlignCenter, letter);
    return QIcon(pixmap);
}

} // namespace

MarkerList::MarkerList(QWidget *parent) : QListWidget(parent)
{
    setObjectName(QStringLiteral("markerList"));
    setIconSize(kThumbnail);
    setUniformItemSizes(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        // Passes on the marker key and its position in ms, as stored by reload.
        Q_EMIT markerActivated(item->data(KeyRole).toString(), item->data(PositionRole).toLongLong());
    });
}

QString MarkerList::kindName(std::int16_t data_type)
{
    switch (data_type) {
    case MKF_MARKER_NONE: return tr("Marker");
    case MKF_MARKER_TEXT: return tr("Text");
    case MKF_MARKER_FILE: return tr("Attachment");
    case MKF_MARKER_BITMAP:
    case MKF_MARKER_JPEG:
    case MKF_MARKER_PNG: return tr("Picture");
    case recorder::kRichTextAttachment: return tr("Rich text");
    // Any data type without its own case, including unknown ones, is shown as an attachment.
    default: return tr("Attachment");
    }
}

QString MarkerList::currentKey() const
{
    const QListWidgetItem *item = currentItem();
    // A current item that is not selected counts as no marker, so an empty string is returned.
    return item && item->isSelected() ? item->data(KeyRole).toString() : QString();
}

void MarkerList::reload(std::int32_t key)
{
    const QString selected = currentKey();
    // Cached thumbnails are dropped only when another file is loaded; reloading the same file
    // keeps the pictures already made.
    if (key != m_key)
        m_thumbnails.clear();
    m_key = key;
    clear();
    // A key of 0 leaves the list empty.
    if (key == 0)
        return;
    const std::int16_t count = GetNumMarkers(key);
    // Markers are counted from 1 up to GetNumMarkers. Each is fetched by number to get its key,
    // and everything else is read by that key.
    for (std::int16_t n = 1; n <= count; ++n) {
        const QString markerKey = ReadLibraryText([&](char *b, qint32 s) { return GetMarkerKey(key, n, b, s); });
        const QByteArray k = markerKey.toUtf8();
        // Negative positions from the library are clamped to 0.
        const qint64 ms = std::max<std::int32_t>(0, GetMarkerPosition(key, k.constData()));
        const std::int16_t type = GetMarkerDataType(key, k.constData());
        QString text = ReadLibraryText([&](char *b, qint32 s) { return GetMarkerText(key, k.constData(), b, s); });
        // An attachment without words of its own is named by its file name;
        // a picture's ("capture.bmp") says nothing the thumbnail does not.
        if (text.isEmpty() && type >= MKF_MARKER_FILE && !isPicture(type))
            text = ReadLibraryText([&](char *b, qint32 s) { return GetAttachmentText(key, k.constData(), b, s); });
        // One line of the text is enough for the list; the tooltip has it all.
        const QString firstLine = text.section(QLatin1Char('\n'), 0, 0).left(80);
        auto *item = new QListWidgetItem(this);
        // Each row shows the time, two spaces, the kind, and then ": " with the first line of the
        // text when there is any.
        item->setText(QStringLiteral("%1  %2%3").arg(recorder::clockText(ms), kindName(type),
                                                    firstLine.isEmpty() ? QString() : QStringLiteral(": ") + firstLine));
        item->setToolTip(text.isEmpty() ? kindName(type) : text);
        item->setIcon(thumbnail(markerKey, type));
        item->setData(KeyRole, markerKey);
        item->setData(PositionRole, ms);
        item->setData(TypeRole, type);
        // The marker selected before the reload is found again by its key and selected again.
        if (markerKey == selected) {
            setCurrentItem(item);
            item->setSelected(true);
        }
    }
}

QIcon MarkerList::thumbnail(const QString &key, std::int16_t data_type)
{
    // Tiles for markers that are not pictures are drawn again on each call and are not cached.
    if (!isPicture(data_type)) {
        switch (data_type) {
        case MKF_MARKER_NONE: return tile(QStringLiteral("M"), QColor(230, 140, 0));
        case MKF_MARKER_TEXT: return tile(QStringLiteral("T"), QColor(60, 120, 200));
        case recorder::kRichTextAttachment: return tile(QStringLiteral("R"), QColor(60, 120, 200));
        default: return tile(QStringLiteral("@"), QColor(110, 110, 110));
        }
    }
    if (const auto it = m_thumbnails.constFind(key); it != m_thumbnails.constEnd())
        return *it;
    // Starts as a "?" tile that stays when extraction or decoding fails. That tile is cached too,
    // so the picture is not tried again until another file is loaded.
    QIcon icon = tile(QStringLiteral("?"), QColor(110, 110, 110));
    // The temporary directory and the extracted file are removed when dir goes out of scope at
    // return; the icon keeps only the scaled pixmap.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture"));
    if (dir.isValid() && ExtractAttachment(m_key, key.toUtf8().constData(), QFile::encodeName(path).constData()) == MKF_OK) {
        QImageReader reader(path);
        const QSize size = reader.size();
        if (size.isValid())
            reader.setScaledSize(size.scaled(kThumbnail, Qt::KeepAspectRatio));
        const QImage image = reader.read();
        if (!image.isNull())
            icon = QIcon(QPixmap::fromImage(image));
    }
    m_thumbnails.insert(key, icon);
    return icon;
}
