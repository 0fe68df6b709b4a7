/*
 * Answers marker requests from a desktop front end. Clipboard and selection requests are read at
 * once. An attachment goes through the chooser the front end set. The three capture kinds go to
 * X11 or to the Screenshot portal, depending on the backend fixed at construction. The synchronous
 * paths call done before fetch returns; the chooser and portal paths call it later from callbacks
 * that hold their own copy of done.
 */
#include "desktop/desktopmarkersource.h"

#include "desktop/clipboardreader.h"
#include "desktop/x11screen.h"

#include <QFileInfo>

namespace desktop {

using recorder::MarkerContent;
using recorder::MarkerFetch;
using recorder::MarkerRequest;

namespace {

// toBmp returns an empty array when Qt cannot write the image. That case becomes a failure here,
// not an empty bitmap marker.
MarkerFetch bitmap(const QImage &image)
{
    MarkerFetch got;
    got.content.kind = MarkerContent::Kind::Bitmap;
    got.content.data = toBmp(image);
    if (got.content.data.isEmpty())
        return MarkerFetch::failed(QStringLiteral("the capture could not be made into a bitmap"));
    return got;
}

} // namespace

// The X11 connection is not opened here; it is opened on the first X11 capture.
DesktopMarkerSource::DesktopMarkerSource(CaptureBackend backend, QObject *parent)
    : QObject(parent), m_backend(backend), m_portal(QDBusConnection::sessionBus(), this)
{
}

DesktopMarkerSource::~DesktopMarkerSource() = default;

void DesktopMarkerSource::fetch(MarkerRequest what, const QRect &region, std::function<void(MarkerFetch)> done)
{
    switch (what) {
    case MarkerRequest::Clipboard: done(clipboardContent()); return;
    case MarkerRequest::ClipboardImage: done(clipboardImage()); return;
    case MarkerRequest::RichSelection: done(selectedText(true)); return;
    case MarkerRequest::PlainSelection: done(selectedText(false)); return;
    case MarkerRequest::Attachment:
        // Without a chooser set through setAttachmentChooser, an attachment request fails at once.
        if (!m_chooser) {
            done(MarkerFetch::failed(QStringLiteral("there is no way to choose an attachment here")));
            return;
        }
        // done is copied into the callback because the chooser may answer after fetch returns. An
        // empty path means cancelled, and a path that is not a regular file (a folder, a removed
        // file) fails.
        m_chooser([done](const QString &path) {
            if (path.isEmpty()) {
                done(MarkerFetch::userCancelled());
                return;
            }
            if (!QFileInfo(path).isFile()) {
                done(MarkerFetch::failed(QStringLiteral("%1 is not a file").arg(path)));
                return;
            }
            MarkerFetch got;
            got.content.kind = MarkerContent::Kind::File;
            got.content.path = path;
            done(got);
        });
        return;
    case MarkerRequest::ActiveWindow:
    case MarkerRequest::FullScreen:
    case MarkerRequest::Region:
        // None breaks out to the no-display failure below.
        switch (m_backend) {
        case CaptureBackend::X11: done(captureX11(what, region)); return;
        case CaptureBackend::Portal: capturePortal(what, region, std::move(done)); return;
        case CaptureBackend::None: break;
        }
        done(MarkerFetch::failed(QStringLiteral("no screen to capture (no display)")));
        return;
    }
}

MarkerFetch DesktopMarkerSource::captureX11(MarkerRequest what, const QRect &region)
{
    // One connection for the run; made again when the display went away.
    if (!m_x11 || !m_x11->isOpen())
        m_x11 = std::make_unique<X11Screen>();
    // A fresh connection that still cannot open reports X11Screen's error. The next capture tries
    // again.
    if (!m_x11->isOpen())
        return MarkerFetch::failed(m_x11->error());
    QRect rect;
    // Region uses the caller's rect as given. FullScreen takes the default branch, the whole
    // screen. ActiveWindow asks X11Screen for the active window's rect and fails without one.
    switch (what) {
    case MarkerRequest::ActiveWindow: {
        const std::optional<QRect> window = m_x11->activeWindowRect();
        if (!window)
            return MarkerFetch::failed(m_x11->error());
        rect = *window;
        break;
    }
    case MarkerRequest::Region: rect = region; break;
    default: rect = m_x11->screenRect(); break;
    }
    const QImage image = m_x11->grab(rect);
    // A null grab is treated as a broken connection. The error is copied before the reset because
    // it is held by the X11Screen object.
    if (image.isNull()) {
        const QString error = m_x11->error();
        m_x11.reset(); // a broken connection is not kept
        return MarkerFetch::failed(error);
    }
    return bitmap(image);
}

void DesktopMarkerSource::capturePortal(MarkerRequest what, const QRect &region, std::function<void(MarkerFetch)> done)
{
    Q_UNUSED(region);
    // The whole screen needs no choice; a window or an area is picked by
    // the user in the desktop's dialog, since no program may see which
    // window is active there.
    m_portal.take(what != MarkerRequest::FullScreen, [done = std::move(done)](PortalShot shot) {
        if (shot.cancelled) {
            done(MarkerFetch::userCancelled());
            return;
        }
        if (shot.image.isNull()) {
            done(MarkerFetch::failed(shot.error));
            return;
        }
        done(bitmap(shot.image));
    });
}

} // namespace desktop
