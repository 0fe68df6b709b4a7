// What a typist gets when playback reaches a marker: its text, rich text or
// image on the clipboard, ready to paste, and its attachment opened in the
// application the desktop has for it. Without a display there is no
// clipboard: the contents are named instead, and an attachment is written to
// a file the user can open. The terminal recorder and the window share it.
#pragma once

#include <QObject>
#include <QString>

namespace recorder {
class Recorder;
}

class MarkerDelivery : public QObject {
    Q_OBJECT
public:
    // Delivers every marker the recorder reaches from now on.
    explicit MarkerDelivery(recorder::Recorder &recorder, QObject *parent = nullptr);

    // Where attachments are written, one folder a marker (default: the
    // user's cache folder, so that an application opening one can still
    // read it after the recorder has ended).
    void setAttachmentFolder(const QString &folder) { m_attachments = folder; }
    // Whether attachments are handed to the desktop to open (default: when
    // there is a display); off, they are only written and named.
    void setOpenAttachments(bool open) { m_open = open; }

    // Delivers the marker with this key of the open file; one line saying
    // what went where.
    QString deliver(const QString &key);

Q_SIGNALS:
    void delivered(const QString &key, const QString &description);

private:
    recorder::Recorder &m_recorder;
    QString m_attachments;
    bool m_open;
};
