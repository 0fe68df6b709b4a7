// Files mkfformat writes outside the dictation file (extractions, WAV
// exports, field files, attachments), as a power cut or another process would
// find them: the data synced before the rename and the folder after it, a
// failed sync reported and the old file kept, a kept target never replaced,
// not even one that appears while the output is written, also where the file
// system refuses a no-replace rename or hard links. The system calls are
// watched and failed through the library's table of them.
#include "mkfformat/mkffile.h"
#include "mkfformat/mkfformat.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>

namespace {

QByteArray path8(const QString &path) { return QFile::encodeName(path); }

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The table of system calls, wrapped: each call is logged, and a test may
// make one fail, refuse a feature, or have another process's file appear.
namespace watch {

mkf::OutputSyscalls g_real;
QStringList g_calls;
QString g_outFolder;    // the folder the outputs go to, named "folder" in the log
int g_dataSyncError = 0;   // errno for fdatasync to fail with
int g_folderSyncError = 0; // errno for fsync to fail with
bool g_refuseNoReplace = false;
bool g_refuseLinks = false;
QString g_appears; // a file that another process creates once the data is written

QString what(int fd)
{
    struct stat st;
    struct stat folder;
    if (::fstat(fd, &st) != 0)
        return QStringLiteral("?");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("file");
    const bool ours = ::stat(path8(g_outFolder).constData(), &folder) == 0 && folder.st_ino == st.st_ino
        && folder.st_dev == st.st_dev;
    return ours ? QStringLiteral("folder") : QStringLiteral("another folder");
}

int fdatasync(int fd)
{
    g_calls << QStringLiteral("sync ") + what(fd);
    if (!g_appears.isEmpty())
        writeFile(g_appears, "theirs");
    if (g_dataSyncError) {
        errno = g_dataSyncError;
        return -1;
    }
    return g_real.fdatasync(fd);
}

int fsync(int fd)
{
    g_calls << QStringLiteral("sync ") + what(fd);
    if (g_folderSyncError) {
        errno = g_folderSyncError;
        return -1;
    }
    return g_real.fsync(fd);
}

int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned flags)
{
    g_calls << (flags == RENAME_NOREPLACE ? QStringLiteral("rename keeping") : QStringLiteral("rename"));
    if (flags && g_refuseNoReplace) {
        errno = EINVAL;
        return -1;
    }
    return g_real.renameat2(fromFolder, from, toFolder, to, flags);
}

int link(const char *from, const char *to)
{
    g_calls << QStringLiteral("link");
    if (g_refuseLinks) {
        errno = EPERM;
        return -1;
    }
    return g_real.link(from, to);
}

void install(const QString &outFolder)
{
    g_real = mkf::outputSyscalls();
    mkf::outputSyscalls() = { fdatasync, fsync, renameat2, link };
    g_outFolder = outFolder;
    g_calls.clear();
    g_dataSyncError = g_folderSyncError = 0;
    g_refuseNoReplace = g_refuseLinks = false;
    g_appears.clear();
}

void uninstall() { mkf::outputSyscalls() = g_real; }

// Installed for one scope, so that a failing check leaves the real calls.
struct Scope {
    explicit Scope(const QString &outFolder) { install(outFolder); }
    ~Scope() { uninstall(); }
};

} // namespace watch

} // namespace

class TestMkfOutput : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    MKFKey m_key = 0;
    QString m_out;

    QString out(const QString &name) const { return m_out + QLatin1Char('/') + name; }

    // Writes what the row names to target; the byte content it should have.
    MkfStatus write(const QString &what, const QString &target, MkfExisting existing, QByteArray *expected = nullptr)
    {
        const QByteArray t = path8(target);
        if (expected)
            *expected = what == "export-wav" ? QByteArray() : what == "field file" ? QByteArray("MKF-FIELDS 1\nF_Comments\tkept\n")
                                                                                     : QByteArray("new content");
        if (what == "extract")
            return ExtractMKFFile(m_key, "note.txt", t.constData(), existing);
        if (what == "extract-all")
            return ExtractAllMKFFiles(m_key, path8(m_out).constData(), existing);
        if (what == "export-wav")
            return ExportWav(m_key, t.constData(), existing);
        if (what == "field file")
            return WriteMKFFieldFile(m_key, t.constData());
        return ExtractAttachment(m_key, "m1", t.constData());
    }

    // Nothing of the library's own is left in the folder.
    QStringList leftovers() const
    {
        return QDir(m_out).entryList({ QStringLiteral(".~mkf-*") }, QDir::Files | QDir::Hidden);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString path = m_dir.filePath("memo.mkf");
        m_key = CreateMKFFile(path8(path).constData());
        QVERIFY(m_key != 0);
        QVERIFY(writeFile(m_dir.filePath("note.src"), "new content"));
        QCOMPARE(AddMKFFile(m_key, path8(m_dir.filePath("note.src")).constData(), "note.txt"), MKF_OK);
        QCOMPARE(AddMKFField(m_key, "F_Comments", "kept"), MKF_OK);
        QCOMPARE(WriteAudio(m_key, 0, "\1\0\2\0", 4), MKF_OK);
        QCOMPARE(AddMarker(m_key, 0, MKF_MARKER_NONE, "", "m1"), MKF_OK);
        QCOMPARE(AddAttachmentFromFile(m_key, "m1", MKF_MARKER_FILE, path8(m_dir.filePath("note.src")).constData(), ""),
                 MKF_OK);
        QCOMPARE(SaveMKFFile(m_key), MKF_OK);
        m_out = m_dir.filePath("out");
    }

    void cleanupTestCase() { CloseMKFFile(m_key); }

    void init()
    {
        QDir(m_out).removeRecursively();
        QVERIFY(QDir().mkpath(m_out));
    }

    void everyOutputIsSyncedRenamedAndItsFolderSynced_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("existing");
        QTest::addColumn<QString>("rename");
        QTest::newRow("extract") << "extract" << int(MKF_REPLACE_EXISTING) << "rename";
        QTest::newRow("extract, keeping") << "extract" << int(MKF_KEEP_EXISTING) << "rename keeping";
        QTest::newRow("extract-all") << "extract-all" << int(MKF_REPLACE_EXISTING) << "rename";
        QTest::newRow("extract-all, keeping") << "extract-all" << int(MKF_KEEP_EXISTING) << "rename keeping";
        QTest::newRow("export-wav") << "export-wav" << int(MKF_REPLACE_EXISTING) << "rename";
        QTest::newRow("export-wav, keeping") << "export-wav" << int(MKF_KEEP_EXISTING) << "rename keeping";
        QTest::newRow("field file") << "field file" << int(MKF_REPLACE_EXISTING) << "rename";
        QTest::newRow("attachment") << "attachment" << int(MKF_REPLACE_EXISTING) << "rename";
    }

    // The order is what makes an output survive a power cut: data before
    // the name points at it, the folder before success is reported.
    void everyOutputIsSyncedRenamedAndItsFolderSynced()
    {
        QFETCH(QString, what);
        QFETCH(int, existing);
        QFETCH(QString, rename);
        const QString target = out("note.txt");
        QByteArray expected;
        {
            watch::Scope scope(m_out);
            QCOMPARE(write(what, target, MkfExisting(existing), &expected), MKF_OK);
            QCOMPARE(watch::g_calls, QStringList({ "sync file", rename, "sync folder" }));
        }
        if (what == "export-wav")
            QCOMPARE(readFile(target).mid(44), QByteArray("\1\0\2\0", 4));
        else
            QCOMPARE(readFile(target), expected);
        QCOMPARE(leftovers(), QStringList());
    }

    void aFailedSyncIsAFailedWrite_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("dataError");
        QTest::addColumn<int>("folderError");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("renamed");
        QTest::newRow("data, I/O error") << "extract" << EIO << 0 << int(MKF_IO_ERROR) << false;
        QTest::newRow("data, disk full") << "export-wav" << ENOSPC << 0 << int(MKF_DISK_FULL) << false;
        QTest::newRow("data of a field file") << "field file" << EIO << 0 << int(MKF_IO_ERROR) << false;
        QTest::newRow("folder, I/O error") << "extract" << 0 << EIO << int(MKF_IO_ERROR) << true;
        // A file system that cannot sync folders at all has done what it can.
        QTest::newRow("folder cannot be synced") << "extract" << 0 << EINVAL << int(MKF_OK) << true;
    }

    void aFailedSyncIsAFailedWrite()
    {
        QFETCH(QString, what);
        QFETCH(int, dataError);
        QFETCH(int, folderError);
        QFETCH(int, status);
        QFETCH(bool, renamed);
        const QString target = out("note.txt");
        QVERIFY(writeFile(target, "old"));
        {
            watch::Scope scope(m_out);
            watch::g_dataSyncError = dataError;
            watch::g_folderSyncError = folderError;
            QCOMPARE(int(write(what, target, MKF_REPLACE_EXISTING)), status);
        }
        QCOMPARE(readFile(target) != "old", renamed);
        QCOMPARE(leftovers(), QStringList());
    }

    void aKeptTargetIsNeverReplaced_data()
    {
        QTest::addColumn<bool>("refuseNoReplace");
        QTest::addColumn<bool>("refuseLinks");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("no-replace rename") << false << false
                                           << QStringList { "sync file", "rename keeping", "sync folder" };
        // NFS, FUSE file systems without it: a hard link never replaces either.
        QTest::newRow("the flag refused") << true << false
                                          << QStringList { "sync file", "rename keeping", "link", "sync folder" };
        // No hard links either: the name is claimed first, then renamed over.
        QTest::newRow("no hard links either")
            << true << true << QStringList { "sync file", "rename keeping", "link", "rename", "sync folder" };
    }

    void aKeptTargetIsNeverReplaced()
    {
        QFETCH(bool, refuseNoReplace);
        QFETCH(bool, refuseLinks);
        QFETCH(QStringList, calls);
        const QString target = out("note.txt");
        watch::Scope scope(m_out);
        watch::g_refuseNoReplace = refuseNoReplace;
        watch::g_refuseLinks = refuseLinks;

        // No file there: written, by whichever way the file system allows.
        QCOMPARE(ExtractMKFFile(m_key, "note.txt", path8(m_out).constData(), MKF_KEEP_EXISTING), MKF_OK);
        QCOMPARE(readFile(target), QByteArray("new content"));
        QCOMPARE(watch::g_calls, calls);

        // A file there already: kept, and nothing written for nothing.
        QVERIFY(writeFile(target, "mine"));
        watch::g_calls.clear();
        QCOMPARE(ExtractMKFFile(m_key, "note.txt", path8(target).constData(), MKF_KEEP_EXISTING), MKF_EXISTS);
        QCOMPARE(watch::g_calls, QStringList());
        QCOMPARE(readFile(target), QByteArray("mine"));

        // A file that appears while the output is written (after any check a
        // caller made): kept, and the output goes.
        QVERIFY(QFile::remove(target));
        watch::g_appears = target;
        QCOMPARE(ExtractMKFFile(m_key, "note.txt", path8(target).constData(), MKF_KEEP_EXISTING), MKF_EXISTS);
        QCOMPARE(readFile(target), QByteArray("theirs"));
        QVERIFY(QFile::remove(target));
        QCOMPARE(ExportWav(m_key, path8(target).constData(), MKF_KEEP_EXISTING), MKF_EXISTS);
        QCOMPARE(readFile(target), QByteArray("theirs"));
        QCOMPARE(leftovers(), QStringList());
    }

    // Extracting everything skips the names that are kept, writes the rest,
    // and says so.
    void extractAllKeepsWhatExists()
    {
        QVERIFY(writeFile(out("note.txt"), "mine"));
        QCOMPARE(ExtractAllMKFFiles(m_key, path8(m_out).constData(), MKF_KEEP_EXISTING), MKF_EXISTS);
        QCOMPARE(readFile(out("note.txt")), QByteArray("mine"));
        QCOMPARE(ExtractAllMKFFiles(m_key, path8(m_out).constData()), MKF_OK);
        QCOMPARE(readFile(out("note.txt")), QByteArray("new content"));
    }

    // A new dictation file's name is on the disk before it is reported made.
    void aCreatedFileIsInItsFolderForGood()
    {
        watch::Scope scope(m_out);
        const MKFKey key = CreateMKFFile(path8(out("new.mkf")).constData());
        QVERIFY(key != 0);
        CloseMKFFile(key);
        QVERIFY2(watch::g_calls.contains("sync folder"), qPrintable(watch::g_calls.join(", ")));
    }
};

QTEST_APPLESS_MAIN(TestMkfOutput)
#include "tst_mkfoutput.moc"
