// Screen captures as the markers store them: BMP bytes. On X11 they are read
// from the root window (x11screen.h); on Wayland, where no program may read
// the screen by itself, the desktop's Screenshot portal takes them
// (screenshotportal.h).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace desktop {

// The BMP file of image (24 bits a pixel, what the image driver compacts at send).
QByteArray toBmp(const QImage &image);

// How this session's screen can be captured.
enum class CaptureBackend { None, X11, Portal };
// Wayland (WAYLAND_DISPLAY, or XDG_SESSION_TYPE=wayland): the portal, since
// Xwayland's root window shows no Wayland window; else X11 where DISPLAY is set.
CaptureBackend sessionCaptureBackend();
QString backendName(CaptureBackend backend);

} // namespace desktop
