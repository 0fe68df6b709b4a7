// What a marker can hold, and where the marker functions get it from. The
// engine stores and reads markers (Recorder::insertMarker, markerContent);
// the desktop's parts (the clipboard, the selection, screen captures, a file
// chooser) live outside it, behind MarkerSource, which a front end sets on
// the host. The engine itself stays Qt Core only.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QRect>
#include <QString>

#include <functional>

namespace recorder {

// The attachment type of a rich text: its HTML, with the plain form as the
// marker's text (so that what cannot read HTML still has the words). Types
// 0..5 are the format's own; the format leaves higher ones to us.
inline constexpr qint16 kRichTextAttachment = 6;

struct MarkerContent {
    enum class Kind { Blank, Text, RichText, Bitmap, File };
    Kind kind = Kind::Blank;
    // Text: the text. RichText: its plain form. File: the attachment's name
    // (when reading; on insert the file name of path is used when empty).
    QString text;
    // RichText: the HTML (UTF-8). Bitmap: the BMP file's bytes (when
    // reading, the stored image, which after sending may be PNG or JPEG).
    QByteArray data;
    // File, on insert: the file to attach.
    QString path;
    // When reading: the stored attachment type (MKF_MARKER_BITMAP, ...), 0 without one.
    qint16 attachmentType = 0;
};

// What a marker function asks the desktop for.
enum class MarkerRequest {
    Clipboard,       // whatever the clipboard holds: an image, rich text or text
    ClipboardImage,  // the clipboard's image
    ActiveWindow,    // a capture of the active window
    FullScreen,      // a capture of the whole screen
    Region,          // a capture of the region given with the request
    RichSelection,   // the selected text of the active window, formatted
    PlainSelection,  // the selected text, plain
    Attachment,      // a file the user chooses
};

struct MarkerFetch {
    MarkerContent content;
    // Why there is nothing (empty when content is good); said to the user.
    QString error;
    // The user cancelled (a file chooser, a portal dialog): no marker and
    // no complaint.
    bool cancelled = false;

    static MarkerFetch failed(const QString &why)
    {
        MarkerFetch f;
        f.error = why;
        return f;
    }
    static MarkerFetch userCancelled()
    {
        MarkerFetch f;
        f.cancelled = true;
        return f;
    }
};

// The desktop as the marker functions see it. fetch answers every request
// exactly once through done, at once or later (a portal waits for the user);
// the host places the marker where the button was pressed either way.
class MarkerSource {
public:
    virtual ~MarkerSource() = default;
    virtual void fetch(MarkerRequest what, const QRect &region, std::function<void(MarkerFetch)> done) = 0;
};

// The menus a button can pop up.
enum class Menu { File, Markers };

} // namespace recorder

Q_DECLARE_METATYPE(recorder::Menu)
