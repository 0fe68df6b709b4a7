// Running stations (workflow_station) from a test and judging the folders
// they leave: every dictation in exactly one state, its audio intact, no
// temporary file.
#pragma once

#include "workflow/handoff.h"
#include "workflowtestfiles.h"

#include "mkfformat/mkfformat.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTest>

namespace workflowtest {

inline QString StationProgram() { return qEnvironmentVariable("WORKFLOW_STATION"); }

// Runs a station to its end; its output.
inline QString RunStation(const QStringList &args, int *exitCode = nullptr, int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(StationProgram(), args);
    p.waitForFinished(timeoutMs);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

inline QString Field(MKFKey key, const char *name)
{
    char buffer[256] = {};
    ReadMKFField(key, name, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

// What a folder of the hand-off holds.
struct FolderView {
    QStringList files;    // dictations (free, returned, drafts)
    QStringList claims;   // claimed dictations
    QStringList leftover; // anything hidden: temporary files, journals, reservations, locks
};

inline FolderView View(const QString &folder)
{
    FolderView v;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        if (name.startsWith(u'.') || name.endsWith(QStringLiteral("-journal")))
            v.leftover << name;
        else if (workflow::IsClaimName(name))
            v.claims << dir.filePath(name);
        else
            v.files << dir.filePath(name);
    }
    return v;
}

// The figures a run of stations is judged by.
struct Figures {
    int runs = 0;
    int lost = 0;        // a dictation in no state (or its copy gone)
    int corrupt = 0;     // a file that does not open, or whose audio is not its own
    int stranded = 0;    // in two states at once, a claim nobody holds, or a file left behind
    int returnedTwice = 0;
    QString describe() const
    {
        return QStringLiteral("runs %1, lost %2, corrupt %3, stranded %4, returned twice %5")
            .arg(runs)
            .arg(lost)
            .arg(corrupt)
            .arg(stranded)
            .arg(returnedTwice);
    }
};

inline int HistoryCount(const QString &path)
{
    const MKFKey key = OpenMKFFile(QFile::encodeName(path).constData());
    if (key == 0)
        return -1;
    const int n = Field(key, "P_NUM_HISTORY").toInt();
    CloseMKFFile(key);
    return n;
}

inline QString SendIdOf(const QString &path)
{
    const MKFKey key = OpenMKFFile(QFile::encodeName(path).constData());
    if (key == 0)
        return QString();
    const QString id = Field(key, "F_SendId");
    CloseMKFFile(key);
    return id;
}

// Where the dictation of a send id is: the outbox's free files, its claims,
// the return folder's files.
struct Whereabouts {
    int free = 0;
    int claimed = 0;
    int returned = 0;
    int history = 0;  // of the returned (or free) copy
    bool intact = true;
};

// Every dictation of the outbox and return folder by send id, each folder
// read once.
inline QMap<QString, Whereabouts> census(const QString &outbox, const QString &back)
{
    QMap<QString, Whereabouts> all;
    auto look = [&](const QStringList &paths, int Whereabouts::*count) {
        for (const QString &path : paths) {
            Whereabouts &w = all[SendIdOf(path)];
            ++(w.*count);
            w.history = std::max(w.history, HistoryCount(path));
            w.intact = w.intact && Intact(path);
        }
    };
    const FolderView o = View(outbox);
    look(o.files, &Whereabouts::free);
    look(o.claims, &Whereabouts::claimed);
    look(View(back).files, &Whereabouts::returned);
    return all;
}

} // namespace workflowtest
