// File utilities shared by the components: existence, sameness, moving onto
// a taken name, deleting into the trash, and fresh temporary file names.
// Every operation turns errors into its negative answer.
#pragma once

#include "platform/types.h"

#include <QString>

// True when a file (not a folder) exists at path.
Boolean FileExists(const QString &path);

// True when both absolute paths are equal as texts and both files have equal
// attributes and creation, access and modification times.
Boolean IsSameFile(const QString &path_a, const QString &path_b);

// Moves the file into the trash. no_confirmation is accepted for the
// system's sake; the desktop's trash never asks.
Boolean DeleteFileToRecycleBin(const QString &path, Boolean no_confirmation);

// Moves source onto destination, first trashing a different file found there
// (deleting it where its volume has no trash, as on a tmpfs). True when a file
// exists at destination afterwards; a missing source leaves everything alone
// and gives False.
Boolean MoveFileReplacing(const QString &source, const QString &destination);

// The text before the last "." of path (folders included), or empty text.
QString StripExtension(const QString &path);

// TEMP, then TMPDIR, then /tmp while TEMP is unset or empty.
QString GetTempFolder();

// A new temporary file name in the temporary folder ending in extension
// (".png"): an empty file "~XXXX" + extension made from an exclusively created
// "~XXXX.tmp". When no such file can be made, a name "~0001" + extension,
// "~0002" + extension, ... from a counter of this run, with a log line, and no
// file is created.
QString GetTempFileNameWithExtension(const QString &extension);
// The same in folder (the temporary folder when empty).
QString GetTempFileNameWithExtension(const QString &extension, const QString &folder);
