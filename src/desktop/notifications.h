// Desktop notifications (org.freedesktop.Notifications) of the hand-off:
// a typist is told of a new dictation in the outbox (an urgent one marked
// urgent, with the critical urgency the desktop keeps on screen), an author
// of a dictation that came back typed into the return folder.
//
// Only what appears while the recorder runs is told, never the backlog found
// at the start or on switching between author and typist; not the files of
// this station's author (the outbox) nor those of other authors (the return
// folder). Where no notification service runs, nothing is shown and the
// recorder works as before: one line says so (problem()).
#pragma once

#include <QDBusConnection>
#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

namespace recorder {
class Recorder;
}

namespace desktop {

// Sends one notification at a time; fire and forget.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    void notify(const QString &summary, const QString &body, bool urgent);

Q_SIGNALS:
    // The service could not be reached; once a run.
    void unavailable(const QString &why);

private:
    QDBusConnection m_bus;
    bool m_toldUnavailable = false;
};

class DictationNotices : public QObject {
    Q_OBJECT
public:
    explicit DictationNotices(recorder::Recorder &recorder, const QDBusConnection &bus = QDBusConnection::sessionBus(),
                              QObject *parent = nullptr);

    // Looks at the folder of the recorder's role now (the outbox for a
    // typist, the return folder for an author) and tells what is new there
    // since the last look. The folder is watched, so this runs by itself as
    // files arrive; on a network share, whose changes on other machines no
    // watch sees, it also runs every few seconds.
    void scan();
    // The folders or the role may have changed (the settings): what is
    // there now is taken as known.
    void restart();

    // The folder looked at; empty when notices are off.
    QString folder() const { return m_folder; }

Q_SIGNALS:
    void unavailable(const QString &why);

private:
    void watch();

    recorder::Recorder &m_recorder;
    DesktopNotifier m_notifier;
    QFileSystemWatcher m_watcher;
    QTimer m_soon;  // a burst of changes is looked at once
    QTimer m_share; // the look a network share needs
    bool m_typist = false;
    QString m_folder;
    QSet<QString> m_known;
};

// True when folder lies on a file system whose changes made on other
// machines no watch reports (NFS, SMB, FUSE clients and the like).
bool IsNetworkFolder(const QString &folder);

} // namespace desktop
