/*
 * Reads the clipboard or the primary selection through Qt and turns what it holds into marker
 * contents: a BMP image, a local file's path, HTML with a plain-text twin, or plain text. Each
 * public function gets the mime data through one guard, which fails without a Gui application or
 * when no formats are offered. The data then goes to the image helper or the text helper. A
 * failure comes back as MarkerFetch::failed with a message for the user.
 */
#include "desktop/clipboardreader.h"

#include "desktop/capture.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTextDocumentFragment>
#include <QUrl>

namespace desktop {

using recorder::MarkerContent;
using recorder::MarkerFetch;

namespace {

const QMimeData *mimeData(QClipboard::Mode mode, QString *error)
{
    // qobject_cast fails for a bare QCoreApplication, such as a console run.
    // QGuiApplication::clipboard() needs a Gui application.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        *error = QStringLiteral("the clipboard needs a display");
        return nullptr;
    }
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(mode);
    // Data with no formats counts as empty. The message names what was asked for: the selection or
    // the clipboard.
    if (!data || data->formats().isEmpty()) {
        *error = mode == QClipboard::Selection ? QStringLiteral("no text is selected") : QStringLiteral("the clipboard is empty");
        return nullptr;
    }
    return data;
}

MarkerFetch image(const QMimeData &data)
{
    // qvariant_cast gives a null image when the variant holds no image, and that is reported as
    // unreadable.
    const QImage picture = qvariant_cast<QImage>(data.imageData());
    if (picture.isNull())
        return MarkerFetch::failed(QStringLiteral("the image on the clipboard cannot be read"));
    MarkerFetch got;
    got.content.kind = MarkerContent::Kind::Bitmap;
    got.content.data = toBmp(picture);
    return got;
}

MarkerFetch text(const QMimeData &data, bool rich, const QString &none)
{
    MarkerFetch got;
    // HTML is taken only when rich is asked for and the HTML holds more than whitespace. HTML of
    // only spaces falls through to plain text.
    if (rich && data.hasHtml() && !data.html().trimmed().isEmpty()) {
        got.content.kind = MarkerContent::Kind::RichText;
        got.content.data = data.html().toUtf8();
        // The plain form beside it: the text the source gave, or the HTML's words.
        got.content.text = data.hasText() ? data.text() : QTextDocumentFragment::fromHtml(data.html()).toPlainText();
        return got;
    }
    // none is the caller's message for a missing text, so each entry point explains it in its own
    // words.
    if (!data.hasText() || data.text().isEmpty())
        return MarkerFetch::failed(none);
    got.content.kind = MarkerContent::Kind::Text;
    got.content.text = data.text();
    return got;
}

} // namespace

MarkerFetch clipboardContent()
{
    QString error;
    const QMimeData *data = mimeData(QClipboard::Clipboard, &error);
    if (!data)
        return MarkerFetch::failed(error);
    // Preference order: an image first, then a copied local file, then text.
    if (data->hasImage())
        return image(*data);
    // A file copied in a file manager comes as its URL: the file is attached.
    if (data->hasUrls() && !data->urls().isEmpty() && data->urls().first().isLocalFile()) {
        const QString path = data->urls().first().toLocalFile();
        if (QFileInfo(path).isFile()) {
            MarkerFetch got;
            got.content.kind = MarkerContent::Kind::File;
            got.content.path = path;
            return got;
        }
    }
    return text(*data, true, QStringLiteral("the clipboard holds nothing a marker can keep"));
}

MarkerFetch clipboardImage()
{
    QString error;
    const QMimeData *data = mimeData(QClipboard::Clipboard, &error);
    if (!data)
        return MarkerFetch::failed(error);
    if (!data->hasImage())
        return MarkerFetch::failed(QStringLiteral("the clipboard holds no image"));
    return image(*data);
}

MarkerFetch selectedText(bool rich)
{
    QString error;
    // When the desktop keeps no primary selection, the clipboard is read instead, and only when it
    // holds text. Otherwise the user is told to copy first. Without a Gui application this test is
    // false, and the selection path reports the display error.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) && !QGuiApplication::clipboard()->supportsSelection()) {
        const QMimeData *data = mimeData(QClipboard::Clipboard, &error);
        if (!data || !data->hasText())
            return MarkerFetch::failed(QStringLiteral("this desktop does not let programs read the selected text: copy "
                                                      "it (Ctrl+C) and press again"));
        return text(*data, rich, QStringLiteral("the clipboard holds no text"));
    }
    const QMimeData *data = mimeData(QClipboard::Selection, &error);
    if (!data)
        return MarkerFetch::failed(error);
    return text(*data, rich, QStringLiteral("no text is selected"));
}

} // namespace desktop
