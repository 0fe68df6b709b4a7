// The hand-off on a real SMB share: Samba's smbd on 127.0.0.1 with a
// private configuration and port, mounted through FUSE by smbnetfs, both
// started and stopped here. Such a share offers exclusive create and a
// plain rename, but no hard links and no rename flags: stations as
// processes send, take, complete and send back over it.
#include "stationtest.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace workflowtest;

namespace {

QString findProgram(const QString &name)
{
    // Only these four folders are searched, not PATH, and an empty string comes back when the
    // program is in none of them.
    return QStandardPaths::findExecutable(name, { QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin"),
                                                  QStringLiteral("/bin") });
}

bool writeText(const QString &path, const QString &text, QFile::Permissions permissions = {})
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(text.toUtf8());
    f.close();
    // An empty permissions set leaves the file as created; otherwise success also needs the
    // permissions to be set, which is how smbnetfs.conf is kept to its owner.
    return permissions == QFile::Permissions() || f.setPermissions(permissions);
}

// A port of 127.0.0.1 nobody listens on now (0 when none is found), and
// whether one is listened on.
quint16 freePort()
{
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back; the
    // socket is closed again so that smbd can bind the same port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    quint16 port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

bool listening(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

} // namespace

class TestSmbShare : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QProcess m_smbd;
    QProcess m_fuse;
    QString m_mount;
    QString m_share; // the share's folder seen through the mount
    bool m_mounted = false;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(StationProgram()).isExecutable(), "WORKFLOW_STATION names no station program");
        if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
            QSKIP("no /dev/fuse: FUSE is missing here, so no SMB share can be mounted");
        const QString smbd = findProgram(QStringLiteral("smbd"));
        const QString smbnetfs = findProgram(QStringLiteral("smbnetfs"));
        if (smbd.isEmpty() || smbnetfs.isEmpty() || findProgram(QStringLiteral("fusermount")).isEmpty())
            QSKIP("smbd, smbnetfs or fusermount is not installed (scripts/bootstrap installs samba and smbnetfs)");

        // A free port for this smbd alone.
        const quint16 port = freePort();
        // freePort returns 0 when the socket, bind or getsockname failed.
        QVERIFY(port != 0);
        const QString root = m_root.path();
        for (const char *dir : { "share", "state", "mnt", "home/.smb" })
            QVERIFY(QDir().mkpath(root + u'/' + QLatin1String(dir)));
        // In Qt's flag layout each hex digit is one of owner, user, group and other, so 0x7777
        // gives read, write and execute to all four on the shared folder.
        QVERIFY(QFile::setPermissions(root + QStringLiteral("/share"), QFile::Permissions(0x7777)));
        const QString conf = root + QStringLiteral("/smb.conf");
        // The first arg(port) fills %1; arg(root, user) then fills the lowest remaining markers,
        // %2 with the temporary root and %3 with the current station's user, so guests work on the
        // share as that user. Every state path lies under the temporary root, so nothing of a
        // system Samba is touched.
        QVERIFY(writeText(conf, QStringLiteral(R"([global]
  server role = standalone server
  smb ports = %1
  interfaces = 127.0.0.1
  bind interfaces only = yes
  lock directory = %2/state
  state directory = %2/state
  cache directory = %2/state
  private dir = %2/state
  pid directory = %2/state
  ncalrpc dir = %2/state/ncalrpc
  log file = %2/state/log.%m
  disable spoolss = yes
  load printers = no
  map to guest = Bad User
  guest account = %3
  server min protocol = SMB2
[office]
  path = %2/share
  read only = no
  guest ok = yes
  guest only = yes
  create mask = 0664
  directory mask = 2775
)")
                                        .arg(port)
                                        .arg(root, workflow::Station::current().user)));
        // Merged channels with --debug-stdout put smbd's log in readAll, which becomes the failure
        // message if the port never opens.
        m_smbd.setProcessChannelMode(QProcess::MergedChannels);
        // A session of its own: smbd ends its whole process group when it stops.
        m_smbd.setChildProcessModifier([] { ::setsid(); });
        m_smbd.start(smbd, { QStringLiteral("--foreground"), QStringLiteral("--no-process-group"),
                             QStringLiteral("--configfile=") + conf, QStringLiteral("--debug-stdout") });
        QVERIFY(m_smbd.waitForStarted());
        bool up = false;
        // Up to 200 tries 100 ms apart, about 20 seconds, and the wait stops early if smbd has
        // already exited.
        for (int i = 0; i < 200 && !up && m_smbd.state() == QProcess::Running; ++i) {
            up = listening(port);
            if (!up)
                QThread::msleep(100);
        }
        QVERIFY2(up, m_smbd.readAll().constData());

        // smbnetfs reads its configuration and libsmbclient's from HOME.
        const QString home = root + QStringLiteral("/home");
        // The client's minimum protocol matches the server's "server min protocol = SMB2", so the
        // two agree on SMB2 or later.
        QVERIFY(writeText(home + QStringLiteral("/.smb/smb.conf"), QStringLiteral("[global]\n  client min protocol = SMB2\n")));
        // smbnetfs logs in as "guest" with an empty password; the server's "map to guest = Bad
        // User" and "guest only" then take it as the guest account. The file holds the auth line,
        // so only its owner may read or write it.
        QVERIFY(writeText(home + QStringLiteral("/.smb/smbnetfs.conf"),
                          QStringLiteral("smb_query_browsers false\nauth \"guest\" \"\"\n"),
                          QFile::ReadOwner | QFile::WriteOwner));
        m_mount = root + QStringLiteral("/mnt");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        m_fuse.setProcessEnvironment(env);
        m_fuse.setProcessChannelMode(QProcess::MergedChannels);
        // In the foreground, so that the test holds it and ends it.
        m_fuse.start(smbnetfs, { m_mount, QStringLiteral("-f"), QStringLiteral("-o"),
                                 QStringLiteral("config=%1/.smb/smbnetfs.conf").arg(home) });
        QVERIFY(m_fuse.waitForStarted());
        // The share is reached under the mount as a folder named host:port, then the share's name
        // "office" from smb.conf.
        m_share = QStringLiteral("%1/127.0.0.1:%2/office").arg(m_mount).arg(port);
        // Up to 100 checks 100 ms apart, about 10 seconds, until the share's folder shows through
        // the mount.
        for (int i = 0; i < 100 && !m_mounted; ++i) {
            m_mounted = QFileInfo(m_share).isDir();
            if (!m_mounted)
                QThread::msleep(100);
        }
        QVERIFY2(m_mounted, m_fuse.readAll().constData());
        // Both folders are made through the mount, so they exist on the share itself and every
        // station sees them.
        QVERIFY(QDir().mkpath(m_share + QStringLiteral("/outbox")));
        QVERIFY(QDir().mkpath(m_share + QStringLiteral("/back")));
    }

    void cleanupTestCase()
    {
        // The mount is released before smbd stops, so smbnetfs exits on the unmount rather than
        // while talking to a server that is gone; kill follows only if it does not end within 5
        // seconds.
        if (m_fuse.state() == QProcess::Running) {
            QProcess::execute(QStringLiteral("fusermount"), { QStringLiteral("-u"), m_mount });
            if (!m_fuse.waitForFinished(5000))
                m_fuse.kill();
            m_fuse.waitForFinished();
        }
        if (m_smbd.state() == QProcess::Running) {
            m_smbd.terminate();
            if (!m_smbd.waitForFinished(5000))
                m_smbd.kill();
            m_smbd.waitForFinished();
        }
    }

    // 2 authors send 10 dictations each onto the share at once, all named
    // alike; 2 typists take "next file" from it at once and send each back
    // into the share's return folder: every dictation returned once,
    // completed once, whole, and nothing left behind.
    void officeOnTheShare()
    {
        const QString outbox = m_share + QStringLiteral("/outbox");
        const QString back = m_share + QStringLiteral("/back");
        // Both authors run at once and write into the same outbox through the mount, each from its
        // own drafts folder, with 10 sends each.
        QProcess authors[2];
        for (int a = 0; a < 2; ++a) {
            const QString drafts = m_root.filePath(QStringLiteral("author%1").arg(a));
            QVERIFY(QDir().mkpath(drafts));
            authors[a].setProcessChannelMode(QProcess::MergedChannels);
            authors[a].start(StationProgram(), { QStringLiteral("author"), drafts, outbox, QStringLiteral("10"),
                                                 QStringLiteral("smb%1").arg(a) });
        }
        for (QProcess &p : authors) {
            QVERIFY(p.waitForFinished(240000));
            QVERIFY2(p.exitCode() == 0, p.readAll().constData());
        }
        // The outbox must hold no leftover files and exactly 20 dictations, one for each of the 2
        // x 10 sends.
        QVERIFY2(View(outbox).leftover.isEmpty(), qPrintable(View(outbox).leftover.join(u',')));
        QCOMPARE(View(outbox).files.size(), 20);

        QProcess typists[2];
        for (QProcess &p : typists) {
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(StationProgram(), { QStringLiteral("typist"), outbox, back });
        }
        int reported = 0;
        for (QProcess &p : typists) {
            QVERIFY(p.waitForFinished(240000));
            const QString out = QString::fromUtf8(p.readAll());
            QVERIFY2(p.exitCode() == 0, qPrintable(out));
            // Each dictation a typist sends back prints a line containing "returned ", so the two
            // counts together should reach 20.
            reported += int(out.count(QStringLiteral("returned ")));
        }

        Figures f;
        f.runs = 20;
        const QMap<QString, Whereabouts> all = census(outbox, back);
        for (auto it = all.begin(); it != all.end(); ++it) {
            const Whereabouts &w = it.value();
            // A dictation still free or claimed in the outbox counts as stranded; one returned
            // more than once, or whose history is not exactly 1, counts as returned twice.
            f.stranded += w.free + w.claimed > 0 ? 1 : 0;
            f.returnedTwice += w.returned > 1 || w.history != 1 ? 1 : 0;
            f.corrupt += w.intact ? 0 : 1;
        }
        // The census finds dictations by id; each of the 20 sends not found anywhere counts as
        // lost.
        f.lost = 20 - int(all.size());
        f.stranded += int(View(outbox).leftover.size() + View(back).leftover.size());
        qInfo("SMB share through FUSE, 2 authors x 10 sends, 2 typists: %s; returned as reported: %d", qPrintable(f.describe()),
              reported);
        QCOMPARE(View(back).files.size(), 20);
        QCOMPARE(reported, 20);
        QCOMPARE(f.lost + f.corrupt + f.stranded + f.returnedTwice, 0);
    }

    // A typist killed while completing or sending back on the share, then
    // started again: the dictation is returned once or free again.
    void killedOnTheShare()
    {
        const QString outbox = m_share + QStringLiteral("/outbox");
        const QString back = m_share + QStringLiteral("/back");
        const QString drafts = m_root.filePath(QStringLiteral("killed"));
        QVERIFY(QDir().mkpath(drafts));
        int rc = 0;
        // These 10 sends are added to the outbox after the office test, which has emptied it into
        // back.
        const QString sent = RunStation({ QStringLiteral("author"), drafts, outbox, QStringLiteral("10"), QStringLiteral("k") }, &rc);
        QVERIFY2(rc == 0, qPrintable(sent));
        Figures f;
        for (int i = 0; i < 10; ++i) {
            QProcess p;
            p.start(StationProgram(), { QStringLiteral("finish"), outbox, back });
            QByteArray seen;
            // Even runs wait for "claimed" and odd runs for "completed", so the kills alternate
            // between completing and sending back.
            while (!seen.contains(i % 2 ? "completed\n" : "claimed\n") && p.waitForReadyRead(20000))
                seen += p.readAllStandardOutput();
            // The delay before the kill is i * 15 % 120 ms: 0, 15, ..., 105 for runs 0 to 7, then
            // 0 and 15 for runs 8 and 9.
            QThread::msleep(i * 15 % 120);
            p.kill();
            p.waitForFinished();
            ++f.runs;
            // recover runs after every kill, before the next finish takes a dictation.
            const QString said = RunStation({ QStringLiteral("recover"), drafts, outbox, back }, &rc);
            QVERIFY2(rc == 0, qPrintable(said));
        }
        const QMap<QString, Whereabouts> all = census(outbox, back);
        for (auto it = all.begin(); it != all.end(); ++it) {
            const Whereabouts &w = it.value();
            const int places = w.free + w.claimed + w.returned;
            // Here a free dictation is acceptable, since a killed step may be undone; one still
            // claimed, or found in more than one place, is stranded.
            f.stranded += places > 1 || w.claimed ? 1 : 0;
            // A free dictation has history 0, so only a history above 1 counts, unlike the office
            // test, which demands exactly 1.
            f.returnedTwice += w.returned > 1 || w.history > 1 ? 1 : 0;
            f.corrupt += w.intact ? 0 : 1;
        }
        // The census also sees the 20 dictations that officeOnTheShare returned, because Qt Test
        // runs the slots in declaration order and both tests share the same folders.
        f.lost = 30 - int(all.size()); // the 20 of the office before, and these 10
        f.stranded += int(View(outbox).leftover.size() + View(back).leftover.size());
        qInfo("SMB share, typists killed while completing or sending back: %s", qPrintable(f.describe()));
        if (f.stranded)
            qWarning("left: %s %s; claims: %s", qPrintable(View(outbox).leftover.join(u',')), qPrintable(View(back).leftover.join(u',')),
                     qPrintable(View(outbox).claims.join(u',')));
        QCOMPARE(f.lost + f.corrupt + f.stranded + f.returnedTwice, 0);
    }

    // An outbox on a share that is not mounted is refused, never made.
    void unmountedShareRefused()
    {
        // mnt-not-mounted is never created, so neither the outbox nor any of its parents exists.
        const QString missing = m_root.filePath(QStringLiteral("mnt-not-mounted/office/outbox"));
        const QString draft = m_root.filePath(QStringLiteral("unmounted.mkf"));
        QVERIFY(MakeDraft(draft, 9));
        int rc = 0;
        const QString out = RunStation({ QStringLiteral("send"), draft, missing }, &rc);
        // The send must fail with exit code 1 and say that the share may not be mounted.
        QCOMPARE(rc, 1);
        QVERIFY2(out.contains(QStringLiteral("does not exist; is the share mounted?")), qPrintable(out));
        // The station must not have created any of the missing folders on its way.
        QVERIFY(!QFileInfo::exists(m_root.filePath(QStringLiteral("mnt-not-mounted"))));
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestSmbShare)
#include "tst_smbshare.moc"
