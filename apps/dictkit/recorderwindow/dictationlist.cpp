// Each file's values are read with the format library's fast open, which
// reads the values only: listing a folder of long dictations costs the same
// as listing short ones, and never takes a file's lock.
#include "recorderwindow/dictationlist.h"

#include "mkfformat/mkfformat.h"
#include "recorder/dictationfiles.h"
#include "recorder/recordersettings.h"
#include "workflow/handoff.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>

namespace {

QString clockText(qint64 ms)
{
    // Minutes are not wrapped at 60. For example, 3725000 ms gives 62 minutes and 3725 % 60 = 5
    // seconds, which prints as "62:05".
    return QStringLiteral("%1:%2")
        .arg(ms / 60000, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'));
}

QColor stateColour(const QString &state)
{
    if (state == QLatin1String("urgent"))
        return QColor(200, 0, 0);
    if (state == QLatin1String("sent"))
        return QColor(0, 110, 200);
    if (state == QLatin1String("complete"))
        return QColor(0, 140, 60);
    // Any other state gets an invalid colour; refresh turns that into an empty foreground so the
    // default text colour is used.
    return QColor();
}

} // namespace

DictationList::DictationList(QWidget *parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("fileList"));
    setColumnCount(4);
    setHeaderLabels({ tr("File"), tr("State"), tr("Length"), tr("Changed") });
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSortingEnabled(true);
    // Rows are sorted by file name at first. refresh turns sorting off while it edits the rows and
    // on again afterwards.
    sortByColumn(NameColumn, Qt::AscendingOrder);
    // Every column as wide as what it shows: a long state must not cut the
    // names (the list scrolls sideways instead); the last takes what is left.
    for (int c : { NameColumn, StateColumn, LengthColumn, ChangedColumn })
        header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(true);
    // A single-shot timer that refreshSoon restarts: a burst of directoryChanged signals less than
    // 200 ms apart gives one refresh, 200 ms after the last one.
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(200);
    connect(&m_refresh, &QTimer::timeout, this, &DictationList::refresh);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &DictationList::refreshSoon);
    connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) {
        // Emits the absolute path stored in PathRole, not the shown name, which lacks the folder
        // and the suffix.
        Q_EMIT openRequested(item->data(NameColumn, PathRole).toString());
    });
}

void DictationList::setFolder(const QString &folder)
{
    // Watches on the previous folder are dropped first, so only one folder is watched at a time. A
    // folder that does not exist yet is not watched here; refresh adds the watch once the folder
    // appears.
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    m_folder = folder;
    if (QFileInfo(folder).isDir())
        m_watcher.addPath(folder);
    // Rows of the previous folder are not in the new listing, so refresh deletes them.
    refresh();
}

void DictationList::setOpenFile(const QString &path, qint64 length_ms)
{
    // A different file needs a full refresh to move the bold and the highlight. The same file,
    // updated often while recording, only has its length cell rewritten.
    const bool changed = path != m_openFile;
    m_openFile = path;
    m_openLengthMs = length_ms;
    if (changed) {
        refresh();
        return;
    }
    if (QTreeWidgetItem *item = itemFor(path))
        item->setText(LengthColumn, clockText(length_ms));
}

QTreeWidgetItem *DictationList::itemFor(const QString &path) const
{
    // Paths are compared in absolute form, since PathRole holds absolute paths. A relative path is
    // resolved against the working directory.
    const QString wanted = QFileInfo(path).absoluteFilePath();
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = topLevelItem(i);
        if (item->data(NameColumn, PathRole).toString() == wanted)
            return item;
    }
    return nullptr;
}

QString DictationList::currentPath() const
{
    const QTreeWidgetItem *item = currentItem();
    return item ? item->data(NameColumn, PathRole).toString() : QString();
}

void DictationList::refresh()
{
    if (m_watcher.directories().isEmpty() && QFileInfo(m_folder).isDir())
        m_watcher.addPath(m_folder); // made since the folder was set
    const QString selected = currentPath();
    const QString open = m_openFile.isEmpty() ? QString() : QFileInfo(m_openFile).absoluteFilePath();
    // Existing rows are keyed by path. Each listed file takes its row out of this map, so whatever
    // is left at the end belongs to files no longer listed.
    QHash<QString, QTreeWidgetItem *> rows;
    for (int i = 0; i < topLevelItemCount(); ++i)
        rows.insert(topLevelItem(i)->data(NameColumn, PathRole).toString(), topLevelItem(i));
    // Sorting is off while rows are edited, so rows do not move during the loop; turning it back
    // on at the end sorts once.
    setSortingEnabled(false);
    for (const QString &listed : recorder::ListDictations(m_folder)) {
        const QString path = QFileInfo(listed).absoluteFilePath();
        const QFileInfo info(path);
        QTreeWidgetItem *item = rows.take(path);
        if (!item) {
            item = new QTreeWidgetItem(this);
            item->setText(NameColumn, info.completeBaseName());
            item->setData(NameColumn, PathRole, path);
            item->setToolTip(NameColumn, path);
            item->setTextAlignment(LengthColumn, Qt::AlignRight | Qt::AlignVCenter);
        }
        const QDateTime changed = info.lastModified();
        // The modification time in ms and the size in bytes; the file is opened again only when
        // either one changes.
        const QString stamp = QStringLiteral("%1/%2").arg(changed.toMSecsSinceEpoch()).arg(info.size());
        if (item->data(NameColumn, StampRole).toString() != stamp) {
            item->setData(NameColumn, StampRole, stamp);
            // Today's files by the time, older ones by the day.
            item->setText(ChangedColumn, changed.date() == QDate::currentDate() ? changed.toString(QStringLiteral("HH:mm"))
                                                                               : changed.toString(QStringLiteral("yyyy-MM-dd")));
            item->setToolTip(ChangedColumn, QLocale().toString(changed));
            qint64 lengthMs = -1;
            QString state;
            // A key of 0 is treated as failure to open. A file that opened is closed again once
            // its values are read.
            if (const std::int32_t key = FastOpenMKFFile(QFile::encodeName(path).constData()); key != 0) {
                state = recorder::DescribeDictationState(GetStatus(key), GetPriority(key), GetPercentageComplete(key));
                item->setToolTip(StateColumn, QString());
                // A sent draft tells what became of it: claimed, completed,
                // returned (the whole story in the tooltip).
                if (state != QLatin1String("draft")) {
                    const QString fate = workflow::DescribeFate(key, recorder::OutboxFolder(), recorder::ReturnFolder());
                    item->setToolTip(StateColumn, fate);
                    // A fate that does not start with "sent" puts its first word in place of the
                    // described state. The full fate text stays in the tooltip.
                    if (!fate.startsWith(QLatin1String("sent")))
                        state = fate.section(u' ', 0, 0);
                }
                lengthMs = GetTranscriptionTime(key);
                CloseMKFFile(key);
            } else {
                state = tr("unreadable");
                // The buffer starts zeroed, so when the library writes no reason the parenthesis
                // is left out.
                char reason[512] = {};
                MkfLastOpenReason(reason, sizeof reason);
                item->setToolTip(StateColumn, QStringLiteral("%1: %2%3").arg(path, QString::fromUtf8(MkfStatusText(MkfLastOpenStatus())),
                                                                             *reason ? QStringLiteral(" (") + QString::fromUtf8(reason) + QLatin1Char(')') : QString()));
            }
            // -1 marks an unknown length, which shows as an empty length cell.
            item->setData(NameColumn, LengthRole, lengthMs);
            item->setText(StateColumn, state);
            const QColor colour = stateColour(state);
            item->setData(StateColumn, Qt::ForegroundRole, colour.isValid() ? QVariant(colour) : QVariant());
        }
        // Paths are compared in absolute form. When nothing is open, the row selected before the
        // refresh is made current again; otherwise the open file's row is.
        const bool isOpen = path == open;
        // The open file shows the recorder's length even when its row was not read again.
        const qint64 lengthMs = isOpen ? m_openLengthMs : item->data(NameColumn, LengthRole).toLongLong();
        item->setText(LengthColumn, lengthMs >= 0 ? clockText(lengthMs) : QString());
        // The font of every column is touched only when the bold state has to change.
        if (item->font(NameColumn).bold() != isOpen) {
            QFont font = item->font(NameColumn);
            font.setBold(isOpen);
            for (int c = 0; c < columnCount(); ++c)
                item->setFont(c, font);
        }
        // The highlighted row is the open file's, so that what acts on the
        // highlighted file (Ctrl+Del) acts on the file the user is in.
        if (open.isEmpty() ? path == selected : isOpen)
            setCurrentItem(item);
    }
    // Deleting a QTreeWidgetItem also removes it from the tree.
    qDeleteAll(rows); // files gone, or of the folder listed before
    setSortingEnabled(true);
}
