// Main: the host window interface. The recorder's main window publishes these
// ten operations so that the shared components compile against one fixed
// host; this small host does nothing in any of them, and a fuller host (our
// programs) derives from it and overrides what it needs.
#pragma once

#include "platform/types.h"

#include <QString>

class Main {
public:
    virtual ~Main() = default;

    virtual void Showstatus(QString &caption_text, QString &Message_Text, QString &Pic_File);
    virtual void LoadMkfMarkers();
    virtual void Close_File();
    virtual void UpdateParameters();
    virtual Boolean OpenFile(QString &Openname);
    virtual Boolean newFile(qint32 *prompt = nullptr, QString *new_filename = nullptr);
    virtual Boolean SendFile(const QString &as_dest_path, Boolean send_as_wave_file, Boolean IsTargetFilename,
                             QString *send_multiple_lan_paths = nullptr);
    virtual Boolean PerformNewFileButton(const QString &requested_filename = QString());
    virtual Boolean PerformSendFileButton(Boolean display_send_options = False, Boolean urgent = False);
    virtual void UpdatePosition();
};
