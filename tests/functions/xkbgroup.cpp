// Switches the layout of the test's X server the way a desktop's layout
// switcher does: locks an XKB group. Apart from the test so that X11's macros
// (True, None, ...) stay out of Qt's headers.
#include "xkbgroup.h"

#include <X11/XKBlib.h>

bool lockKeyboardGroup(int group)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const bool locked = XkbLockGroup(display, XkbUseCoreKbd, unsigned(group));
    XSync(display, 0);
    XkbStateRec state {};
    const bool active = XkbGetState(display, XkbUseCoreKbd, &state) == Success && state.group == group;
    XCloseDisplay(display);
    return locked && active;
}
