// Starting programs for the user, the way the desktop's shell would: a
// program file is started, any other file opens with the desktop's default
// application. The path is one file, never a command line.
#pragma once

#include <QString>

namespace platform {

// Starts path detached, with the user's own rights and no arguments, in the
// current folder, and returns without waiting for it. An executable file is
// started directly (never through a shell, so blanks, quotes, ";" or "$(...)"
// in the path are part of the file's name); a name without "/" is looked up
// in PATH; any other existing file or folder is handed to xdg-open. Returns
// false when the path is empty, names nothing, or the start failed.
bool startProgram(const QString &path);

} // namespace platform
