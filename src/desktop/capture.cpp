/*
 * Turns images into the BMP bytes markers store, and works out from the environment how this
 * session's screen can be captured. It also gives a readable name for each backend.
 */
#include "desktop/capture.h"

#include <QBuffer>

namespace desktop {

QByteArray toBmp(const QImage &image)
{
    // The image is written into bytes through a QBuffer. A failed save returns an empty array,
    // which callers treat as a failure.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Qt's BMP writer keeps 24 bits a pixel for an image without alpha.
    if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, "BMP"))
        return QByteArray();
    return bytes;
}

CaptureBackend sessionCaptureBackend()
{
    // Wayland is tested before DISPLAY because under Xwayland DISPLAY is set too, and testing it
    // first would pick X11.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland"))
        return CaptureBackend::Portal;
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return CaptureBackend::X11;
    return CaptureBackend::None;
}

QString backendName(CaptureBackend backend)
{
    switch (backend) {
    case CaptureBackend::X11: return QStringLiteral("X11");
    case CaptureBackend::Portal: return QStringLiteral("the Screenshot portal");
    case CaptureBackend::None: break;
    }
    return QStringLiteral("none");
}

} // namespace desktop
