// Where the hidraw backend's own lines go: its log sink, and the notices a
// user should see at once (setHidLogSink, setHidNoticeSink in
// devicecontrol.h). Internal to the backend.
#pragma once

#include <QString>

namespace devicecontrol {

// Writes "hidraw: " and line to the log sink (by default a warning of the
// logging category "dictkit.hid").
void hidLog(const QString &line);

// The same, and line to the notice sink as well when one is set.
void hidNotice(const QString &line);

// The text of an errno value.
QString errnoText(int error);

} // namespace devicecontrol
