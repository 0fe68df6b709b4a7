// The clipboard keeps what a marker holds in every form a paste target may
// ask for: rich text goes with its plain words, so that an editor without
// formatting still gets the text.
#include "typist/markerdelivery.h"

#include "mkfformat/mkfformat.h"
#include "recorder/markersource.h"
#include "recorder/recorder.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

namespace {

// A text's first words for a status line.
QString excerpt(const QString &text)
{
    QString line = text.simplified();
    if (line.size() > 60)
        line = line.left(57) + QStringLiteral("...");
    return QStringLiteral("\"%1\"").arg(line);
}

QClipboard *clipboard()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

QString safeFolderName(QString name)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._{}-]"));
    name.replace(unsafe, QStringLiteral("_"));
    return name.isEmpty() || name.startsWith(QLatin1Char('.')) ? QStringLiteral("_") + name : name;
}

} // namespace

MarkerDelivery::MarkerDelivery(recorder::Recorder &recorder, QObject *parent)
    : QObject(parent), m_recorder(recorder), m_open(clipboard() != nullptr)
{
    m_attachments = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/dictkit/attachments");
    connect(&m_recorder, &recorder::Recorder::markerReached, this, [this](const QString &key) { deliver(key); });
}

QString MarkerDelivery::deliver(const QString &key)
{
    using Kind = recorder::MarkerContent::Kind;
    const std::int32_t file = m_recorder.file().GetPrivateKey();
    const QString where = QStringLiteral("marker at %1").arg(recorder::clockText(GetMarkerPosition(file, key.toUtf8().constData())));
    const std::optional<recorder::MarkerContent> content = m_recorder.markerContent(key);
    QClipboard *board = clipboard();
    const QString noDisplay = QStringLiteral(" (not on the clipboard: this run has no display)");
    QString line;
    if (!content) {
        line = QStringLiteral("%1: it cannot be read").arg(where);
    } else {
        switch (content->kind) {
        case Kind::Blank:
            line = where + QStringLiteral(" (a blank marker)");
            break;
        case Kind::Text:
            if (board)
                board->setText(content->text);
            line = QStringLiteral("%1: text %2%3").arg(where, excerpt(content->text), board ? QStringLiteral(" on the clipboard") : noDisplay);
            break;
        case Kind::RichText:
            if (board) {
                auto *mime = new QMimeData;
                mime->setHtml(QString::fromUtf8(content->data));
                mime->setText(content->text);
                board->setMimeData(mime);
            }
            line = QStringLiteral("%1: rich text %2%3").arg(where, excerpt(content->text), board ? QStringLiteral(" on the clipboard") : noDisplay);
            break;
        case Kind::Bitmap: {
            const QImage image = QImage::fromData(content->data);
            if (image.isNull()) {
                line = QStringLiteral("%1: an image that cannot be read").arg(where);
                break;
            }
            if (board)
                board->setImage(image);
            line = QStringLiteral("%1: image %2x%3%4")
                       .arg(where)
                       .arg(image.width())
                       .arg(image.height())
                       .arg(board ? QStringLiteral(" on the clipboard") : noDisplay);
            break;
        }
        case Kind::File: {
            const QString folder = QDir(m_attachments)
                                       .filePath(safeFolderName(QFileInfo(m_recorder.filePath()).completeBaseName())
                                                 + QLatin1Char('/') + safeFolderName(key));
            const QString path = m_recorder.extractAttachment(key, folder);
            if (path.isEmpty()) {
                line = QStringLiteral("%1: the attachment could not be written").arg(where);
            } else if (m_open && QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
                line = QStringLiteral("%1: attachment %2 opened").arg(where, QFileInfo(path).fileName());
            } else {
                line = QStringLiteral("%1: attachment %2 is in %3").arg(where, QFileInfo(path).fileName(), path);
            }
            break;
        }
        }
        if (!content->text.isEmpty() && content->kind == Kind::Bitmap)
            line += QStringLiteral(" (%1)").arg(excerpt(content->text));
    }
    Q_EMIT delivered(key, line);
    return line;
}
