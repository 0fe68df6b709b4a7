// The log: one plain-text file per program, one dated line per event. The
// detailed write only writes while the per-user switch "DetailedLog" is on.
// No operation ever reports a failure: a line that cannot be written is lost.
#pragma once

#include "platform/registry.h"
#include "platform/types.h"

#include <QLocale>
#include <QString>
#include <QVariant>

// The registry key of the detailed-log switch and its value name.
inline constexpr const char *kDetailedLogKeyPath = "Software\\Murmelkast\\RUDeduzarAzereva";
inline constexpr const char *kDetailedLogValueName = "DetailedLog";

// Appends "date time - message" and CR LF to the log file, always.
void WriteLog(const QString &message);

// As WriteLog, but only while IsDetailedLogOn is True (read afresh each call).
void WriteDetailedLog(const QString &message);

// True when "DetailedLog" holds the integer 1 or a text that reads as 1.
Boolean IsDetailedLogOn();

// Sets the log folder; an empty text returns to the executable's folder.
void SetLogFolder(const QString &folder);

// The log folder in force: the one set, or the executable's folder.
QString GetLogFolder();

// The log folder, "/", the executable's name without extension, ".txt".
QString GetLogFileName();

// Reads a registry value: text and expandable text as QString (not expanded),
// multi-text as one QString with its NULs kept, 32-bit integers as qint32,
// bytes as QByteArray; an absent value, another root, or a damaged registry
// gives the default (a damaged registry also writes one log line per run).
QVariant GetRegistryValue(platform::RegistryRoot root, const QString &key_path, const QString &value_name,
                          const QVariant &default_value = QVariant());

// The text of one log line for the given local time: the general date form
// in the locale (short date, blank, long time without the time zone; the time
// left out within the second 00:00:00), " - ", the message, CR LF. Exposed
// for tests.
QString FormatLogLine(const QDateTime &when, const QString &message, const QLocale &locale = QLocale::system());

// Writes a registry problem to the log once per run and problem, so that a
// damaged registry is reported without flooding the log at every read.
void NoteRegistryProblem(const QString &problem);
