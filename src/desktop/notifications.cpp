// A file counts as arrived once it is in the folder under its own name: the
// hand-off places files under a hidden name and renames them into place, so a
// half-written one is never listed. What is new is what was not there at the
// last look; one look that finds several files gives one notification.
//
// A stopped recorder wakes for nothing: a local folder is watched (inotify),
// and only a folder on a network share, where that cannot work, is looked
// at on a timer.
#include "desktop/notifications.h"

#include "mkfformat/mkfformat.h"
#include "recorder/dictationfiles.h"
#include "recorder/recorder.h"
#include "recorder/recordersettings.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

namespace desktop {

namespace {

constexpr int kShareLookMs = 10000;

struct Arrival {
    QString name;
    QString author;
    bool urgent = false;
};

std::optional<Arrival> readArrival(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const MKFKey key = FastOpenMKFFile(encoded.constData());
    if (key == 0)
        return std::nullopt;
    Arrival a;
    a.name = QFileInfo(path).completeBaseName();
    a.urgent = GetPriority(key) == recorder::PriorityUrgent;
    QByteArray author(256, '\0');
    const QByteArray field = recorder::kFieldAuthor.toUtf8();
    if (ReadMKFField(key, field.constData(), author.data(), qint32(author.size())) > 0)
        a.author = QString::fromUtf8(author.constData()).trimmed();
    CloseMKFFile(key);
    return a;
}

} // namespace

bool IsNetworkFolder(const QString &folder)
{
    const QByteArray type = QStorageInfo(folder).fileSystemType();
    for (const char *remote : { "nfs", "cifs", "smb", "fuse", "9p", "ceph", "afs", "gluster", "davfs" })
        if (type.startsWith(remote))
            return true;
    return false;
}

// ---------------------------------------------------------------- DesktopNotifier

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus) { }

void DesktopNotifier::notify(const QString &summary, const QString &body, bool urgent)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints { { QStringLiteral("urgency"), QVariant::fromValue(uchar(urgent ? 2 : 1)) },
                        { QStringLiteral("desktop-entry"), QStringLiteral("org.murmelkast.dictkit") },
                        { QStringLiteral("category"), QStringLiteral("transfer.complete") } };
    call << QStringLiteral("dictkit") << uint(0) << QStringLiteral("org.murmelkast.dictkit") << summary << body << QStringList()
         << hints << int(-1);
    if (!m_bus.isConnected()) {
        if (!std::exchange(m_toldUnavailable, true))
            Q_EMIT unavailable(QStringLiteral("no D-Bus session bus for desktop notifications"));
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError() && !std::exchange(m_toldUnavailable, true))
            Q_EMIT unavailable(QStringLiteral("no desktop notifications: %1").arg(reply.error().message()));
    });
}

// ---------------------------------------------------------------- DictationNotices

DictationNotices::DictationNotices(recorder::Recorder &recorder, const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_recorder(recorder), m_notifier(bus)
{
    connect(&m_notifier, &DesktopNotifier::unavailable, this, &DictationNotices::unavailable);
    m_soon.setSingleShot(true);
    m_soon.setInterval(300);
    connect(&m_soon, &QTimer::timeout, this, &DictationNotices::scan);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_soon, qOverload<>(&QTimer::start));
    m_share.setInterval(kShareLookMs);
    connect(&m_share, &QTimer::timeout, this, &DictationNotices::scan);
    // Work as typist or as author: the other folder, with what is there known.
    connect(&m_recorder, &recorder::Recorder::statusChanged, this, [this] {
        if (m_recorder.isTypist() != m_typist)
            restart();
    });
    restart();
}

void DictationNotices::restart()
{
    m_typist = m_recorder.isTypist();
    m_folder = !recorder::NotificationsWanted() ? QString()
        : m_typist                              ? recorder::OutboxFolder()
                                                : recorder::ReturnFolder();
    m_known.clear();
    const QStringList now = m_folder.isEmpty() ? QStringList() : recorder::ListDictations(m_folder);
    m_known = QSet<QString>(now.cbegin(), now.cend());
    watch();
}

void DictationNotices::watch()
{
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    m_share.stop();
    if (m_folder.isEmpty())
        return;
    // A folder not there yet (an outbox before the first send) is waited
    // for through the nearest folder above it that is.
    QString watched = QFileInfo(m_folder).absoluteFilePath();
    while (!QFileInfo(watched).isDir() && QFileInfo(watched).absolutePath() != watched)
        watched = QFileInfo(watched).absolutePath();
    m_watcher.addPath(watched);
    if (IsNetworkFolder(watched))
        m_share.start();
}

void DictationNotices::scan()
{
    if (m_folder.isEmpty())
        return;
    if (!m_watcher.directories().contains(QFileInfo(m_folder).absoluteFilePath()))
        watch(); // waiting for the folder: it, or one nearer it, may have come
    const QStringList paths = recorder::ListDictations(m_folder);
    QList<Arrival> arrivals;
    QSet<QString> seen;
    for (const QString &path : paths) {
        seen.insert(path);
        if (m_known.contains(path))
            continue;
        const std::optional<Arrival> a = readArrival(path);
        if (!a) {
            seen.remove(path); // not readable yet: looked at again next time
            continue;
        }
        const bool ours = !a->author.isEmpty() && a->author == recorder::AuthorName();
        // The outbox: not what this station's author sent. The return
        // folder: only what comes back to this author (or to nobody named).
        if (m_typist ? ours : (!ours && !a->author.isEmpty()))
            continue;
        if (m_typist) {
            const QByteArray encoded = QFile::encodeName(path);
            const MKFKey key = FastOpenMKFFile(encoded.constData());
            const bool waiting = key != 0 && GetStatus(key) == recorder::StatusSent && GetPercentageComplete(key) < 100;
            CloseMKFFile(key);
            if (!waiting)
                continue;
        }
        arrivals.append(*a);
    }
    m_known = seen;
    if (arrivals.isEmpty())
        return;

    bool urgent = false;
    QStringList lines;
    for (const Arrival &a : arrivals) {
        urgent = urgent || a.urgent;
        QString line = a.name;
        if (m_typist && !a.author.isEmpty())
            line += QStringLiteral(" from %1").arg(a.author);
        if (a.urgent)
            line += QStringLiteral(" (urgent)");
        lines << line;
    }
    QString summary;
    if (m_typist)
        summary = arrivals.size() == 1 ? (urgent ? QStringLiteral("New urgent dictation") : QStringLiteral("New dictation"))
                                       : QStringLiteral("%1 new dictations%2").arg(arrivals.size()).arg(urgent ? QStringLiteral(", urgent among them") : QString());
    else
        summary = arrivals.size() == 1 ? QStringLiteral("Dictation typed and sent back")
                                       : QStringLiteral("%1 dictations typed and sent back").arg(arrivals.size());
    m_notifier.notify(summary, lines.join(QLatin1Char('\n')), urgent);
}

} // namespace desktop
