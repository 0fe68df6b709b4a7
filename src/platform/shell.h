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

// Why the last startProgram of this thread started nothing, for people: the
// file does not exist, no program of that name is on PATH, the program could
// not be executed, there is no xdg-open for a file that is not a program.
// Empty when it started. A button's function stays silent about a failed
// start; a program that tells its user asks here right after performing it.
QString lastProgramStartFailure();

} // namespace platform
