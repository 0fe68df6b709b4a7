// What a typist gets when playback reaches a marker: its text, rich text or
// image on the clipboard, ready to paste, once per play-through; an
// attachment announced with its name and its real type, and opened only
// when the typist asks (openAttachment). Without a display there is no
// clipboard: the contents are named instead, and an attachment opened is
// written to a file the user can open. The terminal recorder and the
// window share it.
//
// An attachment came from another machine under a name its sender chose.
// It is written into a folder only this user can read, under a name made
// here with the extension of what its bytes are (recorder/attachmenttype.h);
// a program is never opened, and a type whose handler can run code
// (a web page, a document with macros) only after the typist said yes.
#pragma once

#include "recorder/attachmenttype.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace recorder {
class Recorder;
}

class MarkerDelivery : public QObject {
    Q_OBJECT
public:
    // Delivers every marker the recorder reaches from now on.
    explicit MarkerDelivery(recorder::Recorder &recorder, QObject *parent = nullptr);
    ~MarkerDelivery() override;

    // Where attachments are written, one folder a marker. By default a
    // private temporary folder, removed with this object (what a marker
    // holds may be confidential); one given here is made private too.
    void setAttachmentFolder(const QString &folder);
    // Whether attachments are handed to the desktop to open (default: when
    // there is a display); off, they are only written and named.
    void setOpenAttachments(bool open) { m_open = open; }
    // Asks the typist whether to open an attachment whose handler may run
    // code; answer(true) opens it. Without an asker such an attachment is
    // not opened.
    using Asker = std::function<void(const QString &question, std::function<void(bool)> answer)>;
    void setAsker(Asker asker) { m_ask = std::move(asker); }
    // How the typist opens an announced attachment in this front end
    // ("press O"), said with the announcement.
    void setOpenHint(const QString &hint) { m_openHint = hint; }

    // Delivers the marker with this key of the open file; one line saying
    // what went where.
    QString deliver(const QString &key);

    // What the attachment of the marker with this key really is; an empty
    // description when the marker has none or it cannot be written out.
    recorder::AttachmentType attachmentType(const QString &key);
    // Opens the attachment of the marker with this key, as described above;
    // what became of it comes as attachmentHandled (at once, or when the
    // typist has answered the question).
    void openAttachment(const QString &key);
    // The last marker whose attachment was announced; empty when none.
    QString lastAttachment() const { return m_lastAttachment; }

Q_SIGNALS:
    void delivered(const QString &key, const QString &description);
    // One line for the typist; path is the file written and opened (or
    // only written, without a display), empty when it was not.
    void attachmentHandled(const QString &key, const QString &description, const QString &path);

private:
    struct Written {
        QString path; // empty: not kept (a program, or unreadable)
        recorder::AttachmentType type;
        QString givenName;
    };
    // Writes the attachment out and judges it, once per file and marker.
    const Written *inspect(const QString &key);
    QString folder();
    void finishOpening(const QString &key, const Written &written, bool yes);

    recorder::Recorder &m_recorder;
    QString m_folder;
    std::unique_ptr<QTemporaryDir> m_private;
    bool m_open;
    Asker m_ask;
    QString m_openHint;
    QString m_lastAttachment;
    QString m_inspectedFile; // the dictation the cache belongs to
    QHash<QString, Written> m_inspected;
    int m_written = 0;
};
