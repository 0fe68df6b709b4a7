// The dictation folder in the recorder window: every dictation file with its
// state (draft, sent, urgent, complete), length and the time it last
// changed. The list follows the folder as files come and go; the file open
// in the recorder is shown in bold with the recorder's own length, since the
// recorder is writing it. Double-click a file to open it.
#pragma once

#include <QFileSystemWatcher>
#include <QTimer>
#include <QTreeWidget>

class DictationList : public QTreeWidget {
    Q_OBJECT
public:
    enum Column { NameColumn, StateColumn, LengthColumn, ChangedColumn };
    enum Role {
        PathRole = Qt::UserRole,
        StampRole,  // the file's time and size when its row was read
        LengthRole, // its length as the file says
    };

    explicit DictationList(QWidget *parent = nullptr);

    // Lists folder (and watches it) from now on.
    void setFolder(const QString &folder);
    QString folder() const { return m_folder; }
    // The file open in the recorder and its length as the recorder knows it.
    void setOpenFile(const QString &path, qint64 length_ms);
    // Reads the folder again now: the rows of files that changed (time or
    // size), the new ones, and the ones gone. The others stay as they are,
    // so the saves of a recording (and their journal) reread one row.
    void refresh();
    // Reads it again soon, once for a burst of changes.
    void refreshSoon() { m_refresh.start(); }

    QString currentPath() const;
    // The row of a file; nullptr when it is not listed.
    QTreeWidgetItem *itemFor(const QString &path) const;

Q_SIGNALS:
    void openRequested(const QString &path);

private:
    QString m_folder;
    QString m_openFile;
    qint64 m_openLengthMs = 0;
    QFileSystemWatcher m_watcher;
    QTimer m_refresh;
};
