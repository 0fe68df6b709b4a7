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
#include <QHeaderView>

namespace {

QString clockText(qint64 ms)
{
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
    sortByColumn(NameColumn, Qt::AscendingOrder);
    header()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    header()->setStretchLastSection(false);
    for (int c : { StateColumn, LengthColumn, ChangedColumn })
        header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(200);
    connect(&m_refresh, &QTimer::timeout, this, &DictationList::refresh);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &DictationList::refreshSoon);
    connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) {
        Q_EMIT openRequested(item->data(NameColumn, PathRole).toString());
    });
}

void DictationList::setFolder(const QString &folder)
{
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    m_folder = folder;
    if (QFileInfo(folder).isDir())
        m_watcher.addPath(folder);
    refresh();
}

void DictationList::setOpenFile(const QString &path, qint64 length_ms)
{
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
    setSortingEnabled(false);
    clear();
    for (const QString &listed : recorder::ListDictations(m_folder)) {
        const QString path = QFileInfo(listed).absoluteFilePath();
        const QFileInfo info(path);
        auto *item = new QTreeWidgetItem(this);
        item->setText(NameColumn, info.completeBaseName());
        item->setData(NameColumn, PathRole, path);
        item->setToolTip(NameColumn, path);
        // Today's files by the time, older ones by the day.
        const QDateTime changed = info.lastModified();
        item->setText(ChangedColumn, changed.date() == QDate::currentDate() ? changed.toString(QStringLiteral("HH:mm"))
                                                                           : changed.toString(QStringLiteral("yyyy-MM-dd")));
        item->setToolTip(ChangedColumn, QLocale().toString(changed));
        qint64 lengthMs = -1;
        QString state;
        if (const std::int32_t key = FastOpenMKFFile(QFile::encodeName(path).constData()); key != 0) {
            state = recorder::DescribeDictationState(GetStatus(key), GetPriority(key), GetPercentageComplete(key));
            // A sent draft tells what became of it: claimed, completed,
            // returned (the whole story in the tooltip).
            if (state != QLatin1String("draft")) {
                const QString fate = workflow::DescribeFate(key, recorder::OutboxFolder(), recorder::ReturnFolder());
                item->setToolTip(StateColumn, fate);
                if (!fate.startsWith(QLatin1String("sent")))
                    state = fate.section(u' ', 0, 0);
            }
            lengthMs = GetTranscriptionTime(key);
            CloseMKFFile(key);
        } else {
            state = tr("unreadable");
        }
        if (path == open) {
            lengthMs = m_openLengthMs;
            QFont bold = item->font(NameColumn);
            bold.setBold(true);
            for (int c = 0; c < columnCount(); ++c)
                item->setFont(c, bold);
        }
        item->setText(StateColumn, state);
        if (const QColor colour = stateColour(state); colour.isValid())
            item->setForeground(StateColumn, colour);
        item->setText(LengthColumn, lengthMs >= 0 ? clockText(lengthMs) : QString());
        item->setTextAlignment(LengthColumn, Qt::AlignRight | Qt::AlignVCenter);
        if (path == selected)
            setCurrentItem(item);
    }
    setSortingEnabled(true);
}
