// File services of the desktop: the freedesktop.org trash, and temporary
// files created exclusively so that two processes never get the same name.
#pragma once

#include <QString>

namespace platform {

enum class TrashOutcome {
    Trashed, // the file is gone from its place and in a trash
    NoTrash, // its volume has no trash it can go to (a tmpfs, a system mount); the file is untouched
    Failed,  // anything else (no such file, no permission); the file, if any, is where it was
};

// Moves a file into the trash of its volume (the home trash for files on the
// home volume, $topdir/.Trash-$uid elsewhere), creating the home trash first
// if it is missing.
TrashOutcome moveToTrash(const QString &path);

// Creates a new, empty file in folder named prefix, four hexadecimal digits
// and ".tmp", with O_EXCL so that it never reuses a name another process took.
// Returns its full path, or an empty text when the folder is missing or
// unwritable or every name is taken.
QString createTempFile(const QString &folder, const QString &prefix);

} // namespace platform
