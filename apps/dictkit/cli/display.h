// Whether a window can be shown: a display server this process can reach.
// QApplication aborts the process when it cannot connect, so a command that
// would rather fall back to the terminal asks here first.
#pragma once

#include <QString>

namespace cli {

// True when QT_QPA_PLATFORM names a platform (the user chose one, e.g.
// offscreen), or the Wayland socket of WAYLAND_DISPLAY or the X server of
// DISPLAY accepts a connection; false when none is set or none answers.
bool displayReachable();

// For a command that needs a window (the tutorial): empty when the display
// Qt will open answers (X11 where DISPLAY is set, as Qt's platform here is
// xcb; else Wayland), or when QT_QPA_PLATFORM chooses the platform; else one
// line for the user: which display could not be opened, and what to do.
QString windowDisplayProblem();

} // namespace cli
