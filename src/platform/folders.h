// Well-known folders of the desktop: the per-user local application-data
// folder and the running executable's folder and name.
#pragma once

#include <QString>

namespace platform {

// $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
// The folder is not created.
QString localAppDataFolder();

// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute.
QString configFolder();

// Full path of the running executable (/proc/self/exe) as it was at the
// first call, and stays for the run; empty if unreadable.
QString executablePath();

// Folder of the running executable, without a trailing "/".
QString executableFolder();

// A file that comes with the program, by its path under share/dictkit
// ("udev/71-dictkit-uinput.rules"): in the installation the executable runs
// from (<prefix>/share beside <prefix>/bin) or in the build tree it was built
// in (share/dictkit of the build folder). The absolute path, or empty where
// neither has it.
QString programDataFile(const QString &relative);

// The executable's file name without its extension ("dictkit" for
// /usr/bin/dictkit, "tool" for tool.bin). Settings and the log are named
// after it.
QString applicationName();

} // namespace platform
