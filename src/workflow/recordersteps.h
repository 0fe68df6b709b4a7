// The hand-off's steps as a recorder takes them on the file it has open:
// the author's Send, the typist's Complete and Send Back. Each wraps one
// step of handoff.h with what goes around it wherever it is pressed (the
// window, the terminal, the hand control): the folder made when it is the
// station's own, and the lines the user is told. The recorder stops its
// transport and saves first; these only touch the file.
#pragma once

#include "workflow/handoff.h"

#include <QString>
#include <QStringList>

class cMKFDriver;

namespace workflow {

// How a step went, and what to tell the user about it, line by line.
struct StepReport {
    bool done = false;
    QStringList lines;
};

// A file as the user knows it: a claimed file by its free name.
QString DictationName(const QString &path);

// The author's Send of the draft open in driver, saved: the outbox is made
// first when makeOutbox (the station's own folder; a share's folder is never
// made, an unmounted share is refused instead), then Send. Says the send's
// note and "sent NAME[ as urgent] to PATH", or "NAME was not sent: WHY; it
// stays a draft". The file stays open: the recorder closes it when done.
StepReport SendDraft(cMKFDriver &driver, const SendRequest &request, bool makeOutbox);

// Marks the file open in driver complete (Complete) with typist and note
// ("Completed" when blank), and says so or why not.
StepReport CompleteTyped(cMKFDriver &driver, const QString &typist, const QString &note);

// Sends the completed file open in driver back into folder (made first when
// makeFolder), and says so or why not. A file not complete yet is refused.
// Done, the file is closed (SendBack).
StepReport ReturnTyped(cMKFDriver &driver, const QString &folder, bool makeFolder);

} // namespace workflow
