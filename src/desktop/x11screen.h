// The X11 screen as the capture markers need it: which window is active and
// what the screen shows. Every capture is read from the root window, so a
// window comes out as the user sees it (frame, whatever overlaps it),
// whatever toolkit drew it. It keeps a connection of its own to the display,
// apart from any the program's windows use.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <optional>

struct xcb_connection_t;

namespace desktop {

class X11Screen {
public:
    // Connects to display (empty: $DISPLAY); error() says why not.
    explicit X11Screen(const QString &display = QString());
    ~X11Screen();
    X11Screen(const X11Screen &) = delete;
    X11Screen &operator=(const X11Screen &) = delete;

    bool isOpen() const { return m_connection != nullptr; }
    QString error() const { return m_error; }

    // The whole root window.
    QRect screenRect() const;

    // Where the active window is on the screen, its frame included: the
    // window manager's _NET_ACTIVE_WINDOW (its _NET_FRAME_EXTENTS added),
    // else the top-level window holding the input focus (under the pointer
    // while the focus follows it). Empty with error() set when there is none.
    std::optional<QRect> activeWindowRect();

    // What the root window shows in rect (clipped to the screen), as 32-bit
    // RGB; a null image with error() set when it cannot be read.
    QImage grab(const QRect &rect);

private:
    quint32 atom(const char *name);

    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    int m_screenWidth = 0;
    int m_screenHeight = 0;
    QString m_error;
};

} // namespace desktop
