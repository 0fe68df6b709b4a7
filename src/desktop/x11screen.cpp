// Plain XCB: no Xlib, so none of its macros (True, None, Bool) reach the
// rest of the program, and no Qt platform plugin is needed to read the screen.
#include "desktop/x11screen.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace desktop {

namespace {

// XCB hands out replies allocated with malloc, which are released with free(); Reply owns one, so
// every early return below frees what was fetched.
struct FreeReply {
    void operator()(void *p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// The focus value that means keyboard focus follows the pointer.
constexpr quint32 kPointerRoot = XCB_INPUT_FOCUS_POINTER_ROOT;

} // namespace

// An empty display name makes xcb_connect use the DISPLAY variable; screenNumber comes from the
// display string, so ":0.1" asks for screen 1.
X11Screen::X11Screen(const QString &display)
{
    int screenNumber = 0;
    const QByteArray name = display.toLocal8Bit();
    xcb_connection_t *c = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    // xcb_connect returns a connection object even when it fails, and that object must still be
    // disconnected. m_connection is assigned only after every check passes, and the other methods
    // return nothing without it.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        m_error = QStringLiteral("cannot connect to the X display %1")
                      .arg(name.isEmpty() ? qEnvironmentVariable("DISPLAY") : display);
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps through the roots up to the asked-for screen; when the display has fewer screens, rem
    // reaches 0 and the check below rejects it.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        m_error = QStringLiteral("the X display has no screen %1").arg(screenNumber);
        return;
    }
    m_connection = c;
    m_root = it.data->root;
    m_screenWidth = it.data->width_in_pixels;
    m_screenHeight = it.data->height_in_pixels;
}

X11Screen::~X11Screen()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

QRect X11Screen::screenRect() const { return QRect(0, 0, m_screenWidth, m_screenHeight); }

quint32 X11Screen::atom(const char *name)
{
    // only_if_exists is 1, so a name the server does not know yields XCB_ATOM_NONE instead of a
    // new atom; a failed request gives XCB_ATOM_NONE too.
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 1, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : quint32(XCB_ATOM_NONE);
}

std::optional<QRect> X11Screen::activeWindowRect()
{
    if (!m_connection)
        return std::nullopt;
    xcb_connection_t *c = m_connection;
    // Reads up to count 32-bit units from the start of a property of the given type; the reply is
    // null when the request fails.
    const auto property = [&](xcb_window_t window, quint32 name, xcb_atom_t type, quint32 count) {
        return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, name, type, 0, count), nullptr));
    };
    // A failed query counts as not viewable; viewable means mapped together with all of its
    // ancestors.
    const auto viewable = [&](xcb_window_t window) {
        const Reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    };

    xcb_window_t window = XCB_WINDOW_NONE;
    bool managed = false;
    // The window manager's own answer; only such a window is marked managed, which is what makes
    // its frame extents apply further down.
    if (const quint32 active = atom("_NET_ACTIVE_WINDOW"); active != XCB_ATOM_NONE) {
        const auto reply = property(m_root, active, XCB_ATOM_WINDOW, 1);
        // Format 32 with at least 4 bytes holds exactly one window id.
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
            std::memcpy(&window, xcb_get_property_value(reply.get()), 4);
            managed = window != XCB_WINDOW_NONE && viewable(window);
            if (!managed)
                window = XCB_WINDOW_NONE;
        }
    }
    if (window == XCB_WINDOW_NONE) {
        // No window manager says which: the input focus does, or the pointer
        // while the focus follows it.
        const Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        window = focus ? focus->focus : xcb_window_t(XCB_WINDOW_NONE);
        // With the focus on PointerRoot or on the root, the window under the pointer is taken
        // instead; the pointer's child is a direct child of the root.
        if (window == kPointerRoot || window == m_root) {
            const Reply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, xcb_query_pointer(c, m_root), nullptr));
            window = pointer ? pointer->child : xcb_window_t(XCB_WINDOW_NONE);
        }
        // The focus may sit in a child of the application's window: the
        // top-level is the one whose parent is the root.
        for (int depth = 0; window != XCB_WINDOW_NONE && depth < 64; ++depth) {
            // The walk upward stops after 64 steps, and a window that vanished midway leaves no
            // window at all.
            const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
            if (!tree) {
                window = XCB_WINDOW_NONE;
                break;
            }
            // A parent of none means the window is the root itself; the check at 847 rejects that
            // case.
            if (tree->parent == m_root || tree->parent == XCB_WINDOW_NONE)
                break;
            window = tree->parent;
        }
        if (window != XCB_WINDOW_NONE && !viewable(window))
            window = XCB_WINDOW_NONE;
    }
    if (window == XCB_WINDOW_NONE || window == m_root) {
        m_error = QStringLiteral("no window is active");
        return std::nullopt;
    }

    const Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    // The geometry gives a position relative to the parent, so the origin is translated into root
    // coordinates.
    const Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, m_root, 0, 0), nullptr));
    if (!geometry || !origin) {
        m_error = QStringLiteral("the active window went away");
        return std::nullopt;
    }
    QRect rect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    // Frame extents are added outward: a window at 100,50 sized 800x600 with left 2, right 2, top
    // 30 and bottom 2 becomes 98,20 sized 804x632.
    if (managed) {
        if (const quint32 extents = atom("_NET_FRAME_EXTENTS"); extents != XCB_ATOM_NONE) {
            const auto reply = property(window, extents, XCB_ATOM_CARDINAL, 4);
            if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 16) {
                quint32 e[4]; // left, right, top, bottom
                std::memcpy(e, xcb_get_property_value(reply.get()), sizeof e);
                rect.adjust(-int(e[0]), -int(e[2]), int(e[1]), int(e[3]));
            }
        }
    }
    // Clipped to the screen, so a window partly off screen yields only its visible part.
    rect = rect.intersected(screenRect());
    if (rect.isEmpty()) {
        m_error = QStringLiteral("the active window is not on the screen");
        return std::nullopt;
    }
    return rect;
}

QImage X11Screen::grab(const QRect &wanted)
{
    if (!m_connection)
        return QImage();
    // The request is clipped first: wanted -10,0 100x100 on a 1920x1080 screen becomes 0,0 90x100.
    const QRect rect = wanted.intersected(screenRect());
    if (rect.isEmpty()) {
        m_error = QStringLiteral("the region %1,%2 %3x%4 is not on the screen (%5x%6)")
                      .arg(wanted.x())
                      .arg(wanted.y())
                      .arg(wanted.width())
                      .arg(wanted.height())
                      .arg(m_screenWidth)
                      .arg(m_screenHeight);
        return QImage();
    }
    xcb_connection_t *c = m_connection;
    const xcb_setup_t *setup = xcb_get_setup(c);
    xcb_generic_error_t *failure = nullptr;
    // Z_PIXMAP gives whole pixels one after another, and a plane mask of all ones asks for every
    // bit plane.
    const Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()),
                      uint16_t(rect.height()), ~0u),
        &failure));
    if (!image) {
        // The error code is 0 when the server gave no error object; freeing a null error is
        // harmless.
        m_error = QStringLiteral("the X server refused the screen's image (error %1)").arg(failure ? failure->error_code : 0);
        std::free(failure);
        return QImage();
    }

    // How the server lays out pixels of this depth, and which bits are which colour.
    int bitsPerPixel = 0;
    int scanlinePad = 32;
    // The last format matching the image's depth wins; with no match bitsPerPixel stays 0 and the
    // check at 924 rejects the image.
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == image->depth) {
            bitsPerPixel = f.data->bits_per_pixel;
            scanlinePad = f.data->scanline_pad;
        }
    quint32 masks[3] = {};
    // Searches the visuals of every screen for the image's visual; when it is not found the masks
    // stay 0 and the check below rejects them.
    for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
        for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
            for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == image->visual) {
                    masks[0] = v.data->red_mask;
                    masks[1] = v.data->green_mask;
                    masks[2] = v.data->blue_mask;
                }
    // Only 32 bits a pixel, least significant byte first, with red, green and blue in the low
    // three bytes, can be copied without conversion.
    if (bitsPerPixel != 32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || masks[0] != 0xff0000u
        || masks[1] != 0xff00u || masks[2] != 0xffu) {
        m_error = QStringLiteral("the screen's pixel format (depth %1, %2 bits a pixel) cannot be captured")
                      .arg(image->depth)
                      .arg(bitsPerPixel);
        return QImage();
    }
    // The row length is rounded up to the scanline pad and then turned into bytes: a width of 101
    // at 32 bits with a pad of 32 gives (3232+31)/32*32/8 = 404.
    const qsizetype stride = ((qsizetype(rect.width()) * bitsPerPixel + scanlinePad - 1) / scanlinePad) * scanlinePad / 8;
    const uint8_t *data = xcb_get_image_data(image.get());
    // Guards the row copies below against reading past the end of a short reply.
    if (xcb_get_image_data_length(image.get()) < stride * rect.height()) {
        m_error = QStringLiteral("the X server sent less of the screen than asked for");
        return QImage();
    }
    // 32-bit BGRX in little-endian order is QImage's RGB32 once the unused
    // byte reads as opaque, which the format requires.
    QImage out(rect.size(), QImage::Format_RGB32);
    for (int y = 0; y < rect.height(); ++y) {
        // Rows are copied one at a time because the server's row length and QImage's scanline
        // length need not agree.
        auto *line = reinterpret_cast<quint32 *>(out.scanLine(y));
        std::memcpy(line, data + y * stride, size_t(rect.width()) * 4);
        for (int x = 0; x < rect.width(); ++x)
            line[x] |= 0xff000000u;
    }
    return out;
}

} // namespace desktop
