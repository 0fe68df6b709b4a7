// The marker source of a front end on a desktop: the clipboard and the
// selection through Qt, captures from the X11 root window or through the
// Screenshot portal on Wayland, and the attachment chosen the front end's
// way (a file dialog, a prompt on the terminal).
#pragma once

#include "desktop/capture.h"
#include "desktop/screenshotportal.h"
#include "dictation/markersource.h"

#include <QObject>

#include <functional>
#include <memory>

namespace desktop {

class X11Screen;

class DesktopMarkerSource : public QObject, public recorder::MarkerSource {
    Q_OBJECT
public:
    // Asks for a file and calls back once with its path; empty: cancelled.
    using AttachmentChooser = std::function<void(std::function<void(const QString &path)>)>;

    explicit DesktopMarkerSource(CaptureBackend backend = sessionCaptureBackend(), QObject *parent = nullptr);
    ~DesktopMarkerSource() override;

    void setAttachmentChooser(AttachmentChooser chooser) { m_chooser = std::move(chooser); }
    CaptureBackend backend() const { return m_backend; }
    ScreenshotPortal &portal() { return m_portal; }

    void fetch(recorder::MarkerRequest what, const QRect &region,
               std::function<void(recorder::MarkerFetch)> done) override;

private:
    recorder::MarkerFetch captureX11(recorder::MarkerRequest what, const QRect &region);
    void capturePortal(recorder::MarkerRequest what, const QRect &region, std::function<void(recorder::MarkerFetch)> done);

    CaptureBackend m_backend;
    std::unique_ptr<X11Screen> m_x11;
    ScreenshotPortal m_portal;
    AttachmentChooser m_chooser;
};

} // namespace desktop
