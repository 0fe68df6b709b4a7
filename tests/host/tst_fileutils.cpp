// File utilities: existence, sameness, moving onto a taken name through the
// trash, extensions, and temporary names with their fall-back path.
#include "host/fileutils.h"

#include "host/log.h"
#include "platform/folders.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <linux/magic.h>
#include <sys/vfs.h>
#include <utime.h>

namespace {

// Writes data to path, creating or truncating the file. If the open fails, QVERIFY records the
// failure and returns from this helper only; the calling test goes on, but it is already marked
// failed.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The file is flushed and closed when f leaves scope at the end of the helper, so a read that
    // follows sees the data.
    f.write(data);
}

// Returns the whole content, or an empty array when the file cannot be opened, so a missing file
// compares equal to an empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// All files live in one temporary folder under the home folder, which is removed with the object.
// The log is pointed there as well, so the checks on the log read a file written by this run.
class TestFileUtils : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir { QDir::homePath() + QStringLiteral("/files-XXXXXX") };
    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    // Runs once before all tests, so every log line from the code under test lands in m_dir.
    void initTestCase() { SetLogFolder(m_dir.path()); }

    // Runs before each test. Clearing TEMP and TMPDIR lets GetTempFolder start from its plain /tmp
    // answer, and deleting the log means each test counts only its own lines.
    void init()
    {
        qunsetenv("TEMP");
        qunsetenv("TMPDIR");
        QFile::remove(GetLogFileName());
    }

    void fileExists()
    {
        writeFile(path(QStringLiteral("memo ä 1.mkf")), "x");
        QCOMPARE(FileExists(path(QStringLiteral("memo ä 1.mkf"))), True);
        QCOMPARE(FileExists(path(QStringLiteral("missing.mkf"))), False);
        // A folder that exists still gives False.
        QCOMPARE(FileExists(m_dir.path()), False); // a folder is not a file
        QCOMPARE(FileExists(QString()), False);
    }

    void isSameFile()
    {
        const QString a = path(QStringLiteral("a b.txt"));
        writeFile(a, "a");
        writeFile(path(QStringLiteral("c.txt")), "a");
        QCOMPARE(IsSameFile(a, a), True);
        // The "." segment is resolved, so this second path names the same file as a.
        QCOMPARE(IsSameFile(a, m_dir.path() + QStringLiteral("/./a b.txt")), True);
        QCOMPARE(IsSameFile(a, path(QStringLiteral("c.txt"))), False);
        QCOMPARE(IsSameFile(a, path(QStringLiteral("missing"))), False);
        // A link is another path: the texts differ, so it is not the same file.
        QVERIFY(QFile::link(a, path(QStringLiteral("soft link"))));
        // Paths are compared after resolving "." but without following links, so the link and its
        // target count as different files.
        QCOMPARE(IsSameFile(a, path(QStringLiteral("soft link"))), False);
    }

    void stripExtension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tmp") << "/tmp/~A3F1.tmp" << "/tmp/~A3F1";
        // With no dot at all the result is empty, not the unchanged input.
        QTest::newRow("no dot") << "/tmp/name" << "";
        // The last dot is taken wherever it lies, even in a folder name, and everything after it
        // is dropped: "/home/me.d/name" becomes "/home/me".
        QTest::newRow("dot in a folder only") << "/home/me.d/name" << "/home/me";
        QTest::newRow("backslashes") << "C:\\Temp\\~A3F1.tmp" << "C:\\Temp\\~A3F1";
        // Only the last extension is cut: "a.tar.gz" keeps ".tar".
        QTest::newRow("two dots") << "a.tar.gz" << "a.tar";
        QTest::newRow("empty") << "" << "";
    }

    void stripExtension()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(StripExtension(path), expected);
    }

    // The replaced destination goes into the Trash/files folder under localAppDataFolder with its
    // own name kept, and the source name is gone afterwards.
    void moveOntoADifferentFileTrashesIt()
    {
        const QString source = path(QStringLiteral("new ü.png"));
        const QString destination = path(QStringLiteral("old ü.png"));
        writeFile(source, "new");
        writeFile(destination, "old");
        QCOMPARE(MoveFileReplacing(source, destination), True);
        QCOMPARE(readAll(destination), QByteArray("new"));
        QVERIFY(!QFile::exists(source));
        QCOMPARE(readAll(platform::localAppDataFolder() + QStringLiteral("/Trash/files/old ü.png")), QByteArray("old"));
    }

    // Where the volume has no trash (a tmpfs, where TEMP often lies) the
    // replaced file is deleted, and nothing else is left behind; a delete
    // asked to go into the recycle bin still refuses to delete there.
    void moveOntoADifferentFileWhereThereIsNoTrash()
    {
        // TMPFS_MAGIC comes from linux/magic.h. The test runs only where statfs reports /dev/shm
        // as a tmpfs, and is skipped otherwise.
        struct statfs volume {};
        if (::statfs("/dev/shm", &volume) != 0 || volume.f_type != TMPFS_MAGIC)
            QSKIP("no tmpfs at /dev/shm");
        QTemporaryDir dir(QStringLiteral("/dev/shm/dictkit-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString source = dir.filePath(QStringLiteral("~3F1A.tmp"));
        const QString destination = dir.filePath(QStringLiteral("~3F1A.png"));
        writeFile(source, "new");
        writeFile(destination, "old");
        QCOMPARE(MoveFileReplacing(source, destination), True);
        QCOMPARE(readAll(destination), QByteArray("new"));
        // Hidden entries are listed too, so neither a trash folder nor a leftover file can go
        // unseen: only the destination is left.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList { QStringLiteral("~3F1A.png") });

        // The second argument asks for the recycle bin. Here the call returns False and leaves the
        // file as it was.
        QCOMPARE(DeleteFileToRecycleBin(destination, True), False);
        QCOMPARE(readAll(destination), QByteArray("new"));
    }

    void moveOntoAFreeName()
    {
        writeFile(path(QStringLiteral("s")), "s");
        QCOMPARE(MoveFileReplacing(path(QStringLiteral("s")), path(QStringLiteral("d with blanks"))), True);
        QCOMPARE(readAll(path(QStringLiteral("d with blanks"))), QByteArray("s"));
    }

    void missingSourceLeavesTheDestinationAlone()
    {
        writeFile(path(QStringLiteral("keep")), "keep");
        // The False result comes with the destination untouched, so a missing source does not cost
        // the file that was already there.
        QCOMPARE(MoveFileReplacing(path(QStringLiteral("missing")), path(QStringLiteral("keep"))), False);
        QCOMPARE(readAll(path(QStringLiteral("keep"))), QByteArray("keep"));
    }

    void moveOntoItselfFailsAndKeepsTheFile()
    {
        writeFile(path(QStringLiteral("self")), "self");
        // A move onto itself returns False and the file keeps its content.
        QCOMPARE(MoveFileReplacing(path(QStringLiteral("self")), path(QStringLiteral("self"))), False);
        QCOMPARE(readAll(path(QStringLiteral("self"))), QByteArray("self"));
    }

    void tempFolderOrder()
    {
        QCOMPARE(GetTempFolder(), QStringLiteral("/tmp"));
        qputenv("TMPDIR", "/var/tmp");
        QCOMPARE(GetTempFolder(), QStringLiteral("/var/tmp"));
        qputenv("TEMP", "");
        QCOMPARE(GetTempFolder(), QStringLiteral("/var/tmp"));
        qputenv("TEMP", m_dir.path().toLocal8Bit());
        QCOMPARE(GetTempFolder(), m_dir.path());
    }

    // The folder name holds a blank and a non-ASCII letter, so the name has to survive the
    // conversion through the local 8-bit encoding.
    void tempNameIsANewEmptyFileWithTheExtension()
    {
        QTemporaryDir temp(m_dir.path() + QStringLiteral("/temp ä-XXXXXX")); // blanks and non-ASCII
        qputenv("TEMP", temp.path().toLocal8Bit());
        const QString first = GetTempFileNameWithExtension(QStringLiteral(".png"));
        const QString second = GetTempFileNameWithExtension(QStringLiteral(".jpg"));
        QVERIFY(first != second);
        for (const QString &name : { first, second }) {
            // The name is "~", four upper-case hex digits and the given extension, for example
            // "~3F1A.png".
            QVERIFY2(QFileInfo(name).fileName().contains(QRegularExpression(QStringLiteral("^~[0-9A-F]{4}\\.(png|jpg)$"))), qPrintable(name));
            QCOMPARE(QFileInfo(name).absolutePath(), temp.path());
            QVERIFY(QFileInfo::exists(name));
            QCOMPARE(QFileInfo(name).size(), 0);
        }
        // No ".tmp" file is left behind, and the log file is not created, so no fall-back line was
        // written.
        QCOMPARE(QDir(temp.path()).entryList({ QStringLiteral("*.tmp") }, QDir::Files), QStringList());
        QVERIFY(!QFile::exists(GetLogFileName())); // no fall-back line
    }

    // A name whose extension form is already taken (by another process or an
    // earlier run) is skipped rather than trashing that file.
    void tempNameNeverTakesAnExistingFile()
    {
        QTemporaryDir temp;
        qputenv("TEMP", temp.path().toLocal8Bit());
        // Fills every odd four-digit name from ~0001.png to ~FFFF.png: 32768 files owned by
        // "someone else".
        for (int i = 1; i < 0x10000; ++i)
            if (i % 2)
                writeFile(temp.filePath(QStringLiteral("~%1.png").arg(QString::number(i, 16).toUpper().rightJustified(4, QLatin1Char('0')))), "theirs");
        // Each name returned must be a new, empty file. A taken name would still hold "theirs" and
        // have a size above zero.
        for (int i = 0; i < 20; ++i) {
            const QString name = GetTempFileNameWithExtension(QStringLiteral(".png"));
            QCOMPARE(QFileInfo(name).size(), 0);
        }
        QCOMPARE(QDir(temp.path()).entryList({ QStringLiteral("*.tmp") }, QDir::Files), QStringList());
        const QStringList pngs = QDir(temp.path()).entryList({ QStringLiteral("*.png") }, QDir::Files);
        int theirs = 0;
        for (const QString &png : pngs)
            theirs += readAll(temp.filePath(png)) == "theirs";
        // 0x8000 is the count of odd numbers from 1 to 0xFFFF, so every planted file still holds
        // its content.
        QCOMPARE(theirs, 0x8000);
    }

    // When the temp folder is missing, names are counted up from ~0001 in that folder. They are
    // not created, and every call logs one fall-back line.
    void missingTempFolderFallsBackToCountedNames()
    {
        const QString missing = m_dir.filePath(QStringLiteral("no temp"));
        qputenv("TEMP", missing.toLocal8Bit());
        const QString first = GetTempFileNameWithExtension(QStringLiteral(".png"));
        const QString second = GetTempFileNameWithExtension(QStringLiteral(".png"));
        QCOMPARE(first, missing + QStringLiteral("/~0001.png"));
        QCOMPARE(second, missing + QStringLiteral("/~0002.png"));
        QVERIFY(!QFile::exists(first));
        // Two calls give exactly two copies of the line, each ending in CR LF.
        QCOMPARE(readAll(GetLogFileName()).count(" - Unable to generate temp file name from Windows. Create own one\r\n"), 2);
    }
};

// Builds main with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestFileUtils)
#include "tst_fileutils.moc"
