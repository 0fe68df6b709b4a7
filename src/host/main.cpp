// The small host: every operation returns at once, touches nothing, and the
// ones with a result answer False.
#include "host/main.h"

void Main::Showstatus(QString &, QString &, QString &) { }
void Main::LoadMkfMarkers() { }
void Main::Close_File() { }
void Main::UpdateParameters() { }
Boolean Main::OpenFile(QString &) { return False; }
Boolean Main::newFile(qint32 *, QString *) { return False; }
Boolean Main::SendFile(const QString &, Boolean, Boolean, QString *) { return False; }
Boolean Main::PerformNewFileButton(const QString &) { return False; }
Boolean Main::PerformSendFileButton(Boolean, Boolean) { return False; }
void Main::UpdatePosition() { }
