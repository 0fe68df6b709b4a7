// Whether a window can be shown: a display server this process can reach.
// QApplication aborts the process when it cannot connect, so a command that
// would rather fall back to the terminal asks here first.
#pragma once

namespace cli {

// True when QT_QPA_PLATFORM names a platform (the user chose one, e.g.
// offscreen), or the Wayland socket of WAYLAND_DISPLAY or the X server of
// DISPLAY accepts a connection; false when none is set or none answers.
bool displayReachable();

} // namespace cli
