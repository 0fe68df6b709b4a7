// A save never leaves a half-written dictation file: a writer process killed
// at random moments of its saves, many times over, always leaves a file that
// opens with one whole generation. And a save that finds the file busy in
// another process fails, keeps its changes, and succeeds once the other lets go.
#include "mkfformat/mkfformat.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <csignal>
#include <cstring>

namespace {

QByteArray path8(const QString &path) { return QFile::encodeName(path); }

QString helper() { return qEnvironmentVariable("MKF_TESTHELPER"); }

QString field(MKFKey key, const QByteArray &name)
{
    QByteArray buffer(100, '\0');
    const int n = ReadMKFField(key, name.constData(), buffer.data(), int(buffer.size()));
    return QString::fromUtf8(buffer.constData(), n);
}

// A file system whose writes fail on request: every write after the next
// `writesLeft` fails, once or for good, as a full or failing disk would.
// Installed as SQLite's default so the library uses it unknowingly.
namespace faulty {

sqlite3_vfs *g_real = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;
int g_writesLeft = -1; // -1: writes never fail
bool g_failOnce = true;
int g_failures = 0;
// Every file SQLite deleted, and whether it asked for the folder to be synced after.
QList<QPair<QByteArray, int>> g_deletes;

struct File {
    sqlite3_file base;
    sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
};

sqlite3_file *real(sqlite3_file *f) { return reinterpret_cast<File *>(f)->real(); }

int xWrite(sqlite3_file *f, const void *data, int n, sqlite3_int64 offset)
{
    if (g_writesLeft == 0) {
        ++g_failures;
        if (g_failOnce)
            g_writesLeft = -1;
        return SQLITE_IOERR_WRITE;
    }
    if (g_writesLeft > 0)
        --g_writesLeft;
    return real(f)->pMethods->xWrite(real(f), data, n, offset);
}

int xClose(sqlite3_file *f) { return real(f)->pMethods->xClose(real(f)); }
int xRead(sqlite3_file *f, void *d, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), d, n, o); }
int xTruncate(sqlite3_file *f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
int xSync(sqlite3_file *f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
int xFileSize(sqlite3_file *f, sqlite3_int64 *size) { return real(f)->pMethods->xFileSize(real(f), size); }
int xLock(sqlite3_file *f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int xUnlock(sqlite3_file *f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int xCheckReservedLock(sqlite3_file *f, int *out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int xFileControl(sqlite3_file *f, int op, void *arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int xSectorSize(sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); }
int xDeviceCharacteristics(sqlite3_file *f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }

int xOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *outFlags)
{
    auto *file = reinterpret_cast<File *>(f);
    file->base.pMethods = nullptr;
    const int rc = g_real->xOpen(g_real, name, file->real(), flags, outFlags);
    if (file->real()->pMethods)
        file->base.pMethods = &g_methods;
    return rc;
}

// Journal removals refused before one goes through, as a share's client
// that still holds the file just closed refuses them for a moment.
int g_journalDeletesRefused = 0;

int xDelete(sqlite3_vfs *, const char *name, int syncFolder)
{
    if (g_journalDeletesRefused > 0 && QByteArray(name).endsWith("-journal")) {
        --g_journalDeletesRefused;
        return SQLITE_IOERR_DELETE;
    }
    g_deletes.append({ QByteArray(name), syncFolder });
    return g_real->xDelete(g_real, name, syncFolder);
}

void install()
{
    g_real = sqlite3_vfs_find(nullptr);
    g_vfs = *g_real;
    g_vfs.zName = "faulty";
    g_vfs.szOsFile = int(sizeof(File)) + g_real->szOsFile;
    g_vfs.xOpen = xOpen;
    g_vfs.xDelete = xDelete;
    g_methods = {};
    g_methods.iVersion = 1; // no shared memory or mapping: rollback journal only
    g_methods.xClose = xClose;
    g_methods.xRead = xRead;
    g_methods.xWrite = xWrite;
    g_methods.xTruncate = xTruncate;
    g_methods.xSync = xSync;
    g_methods.xFileSize = xFileSize;
    g_methods.xLock = xLock;
    g_methods.xUnlock = xUnlock;
    g_methods.xCheckReservedLock = xCheckReservedLock;
    g_methods.xFileControl = xFileControl;
    g_methods.xSectorSize = xSectorSize;
    g_methods.xDeviceCharacteristics = xDeviceCharacteristics;
    sqlite3_vfs_register(&g_vfs, 1);
}

void uninstall() { sqlite3_vfs_register(g_real, 1); }

} // namespace faulty

} // namespace

class TestMkfSave : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // The generation the whole file holds, or -1 (with a failure) for a mix.
    int wholeGeneration(const QString &path)
    {
        const MKFKey key = OpenMKFFile(path8(path).constData());
        if (key == 0) {
            qWarning("open failed: %s", MkfStatusText(MkfLastOpenStatus()));
            return -1;
        }
        const QString g = field(key, "F0");
        if (g.isEmpty()) {
            // Killed before its first save: the file as it was created.
            const bool created = GetNumMKFFields(key) == 0 && GetPercentageComplete(key) == 0 && GetAudioSize(key) == 0
                && GetNumMKFFiles(key) == 0;
            CloseMKFFile(key);
            if (!created)
                qWarning("file without generation is a mix");
            return created ? 0 : -1;
        }
        const int generation = g.mid(1).toInt();
        bool whole = g.startsWith('g');
        for (int i = 1; i < 20 && whole; ++i)
            whole = field(key, "F" + QByteArray::number(i)) == g;
        whole = whole && GetPercentageComplete(key) == generation % 101;
        QByteArray audio(700 * 1024, '\0');
        std::int32_t got = 0;
        whole = whole && GetAudioSize(key) == audio.size()
            && ReadAudio(key, 0, audio.data(), int(audio.size()), &got) == MKF_OK && got == audio.size()
            && audio == QByteArray(audio.size(), char(generation & 0xff));
        const QString extracted = m_dir.filePath("extracted.bin");
        whole = whole && ExtractMKFFile(key, "embedded.bin", path8(extracted).constData()) == MKF_OK;
        QFile e(extracted);
        whole = whole && e.open(QIODevice::ReadOnly) && e.readAll() == QByteArray(300 * 1024, char(generation & 0xff));
        CloseMKFFile(key);
        if (!whole)
            qWarning("file at generation %s is a mix", qPrintable(g));
        return whole ? generation : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFile::exists(helper()), "MKF_TESTHELPER names no helper");
        MkfEnable(MKF_ENABLE_VALUE);
    }

    void killedWriterLeavesOldOrNewNeverAMix()
    {
        const QString path = m_dir.filePath("killed.mkf");
        const MKFKey key = CreateMKFFile(path8(path).constData());
        QVERIFY(key != 0);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);

        int generation = 1;
        int committed = 0;
        int kills = 0;
        int hotJournals = 0;
        auto *random = QRandomGenerator::global();
        for (int round = 0; round < 40; ++round) {
            QProcess writer;
            writer.setProgram(helper());
            writer.setArguments({ "write-loop", path, m_dir.filePath("scratch.bin"), QString::number(generation) });
            writer.start();
            QVERIFY(writer.waitForStarted());
            // Let it save once (however slow the machine), run on into some
            // more saves, then kill it wherever it is.
            QVERIFY2(writer.waitForReadyRead(30000), "the writer never saved");
            QTest::qWait(int(random->bounded(0, 220)));
            ::kill(pid_t(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished());
            ++kills;
            if (QFile::exists(path + "-journal"))
                ++hotJournals; // killed inside a transaction: the next open rolls it back
            const QList<QByteArray> lines = writer.readAllStandardOutput().split('\n');
            for (const QByteArray &line : lines) {
                if (!line.isEmpty())
                    committed = qMax(committed, line.toInt());
            }
            const int found = wholeGeneration(path);
            QVERIFY2(found >= 0, "the file is not one whole generation");
            // A save reported done is there; at most the one after it may be too.
            QVERIFY2(found == committed || found == committed + 1 || (found == 0 && committed == 0),
                     qPrintable(QString("found %1, last reported %2").arg(found).arg(committed)));
            committed = found;
            generation = found + 1;
        }
        QVERIFY2(committed > 5, "the writer hardly ever got to save");
        qInfo("%d kills (%d inside a transaction), %d generations saved", kills, hotJournals, committed);
        QVERIFY2(hotJournals > 0, "no kill landed inside a save; the test proved nothing");
    }

    void failedWritesLeaveOldOrNew_data()
    {
        QTest::addColumn<bool>("once");
        QTest::newRow("one write fails") << true;
        QTest::newRow("every write fails from then on") << false;
    }

    // Fails the first, second, third ... write of a save in turn (until a
    // save gets through untouched); each time the file reopens whole.
    void failedWritesLeaveOldOrNew()
    {
        QFETCH(bool, once);
        const QString path = m_dir.filePath("faulty.mkf");
        const QByteArray path8 = QFile::encodeName(path);
        faulty::install();
        int failedSaves = 0;
        int n = 0;
        for (; n < 500; ++n) {
            QFile::remove(path);
            MKFKey key = CreateMKFFile(path8.constData());
            for (int i = 0; i < 20; ++i)
                AddMKFField(key, ("F" + QByteArray::number(i)).constData(), "old");
            QCOMPARE(SaveMKFFile(key), MKF_OK);
            CloseMKFFile(key);

            key = OpenMKFFile(path8.constData());
            QVERIFY(key != 0);
            faulty::g_failOnce = once;
            faulty::g_failures = 0;
            faulty::g_writesLeft = n;
            const QByteArray audio(300 * 1024, 'n');
            bool changed = WriteAudio(key, 0, audio.constData(), int(audio.size())) == MKF_OK;
            for (int i = 0; i < 20; ++i)
                changed = AddMKFField(key, ("F" + QByteArray::number(i)).constData(), "new") == MKF_OK && changed;
            const MkfStatus saved = SaveMKFFile(key);
            CloseMKFFile(key);
            faulty::g_writesLeft = -1;
            const bool faultHit = faulty::g_failures > 0;

            key = OpenMKFFile(path8.constData());
            QVERIFY2(key != 0, qPrintable(QString("write %1: %2").arg(n).arg(MkfStatusText(MkfLastOpenStatus()))));
            const QString first = field(key, "F0");
            for (int i = 1; i < 20; ++i)
                QCOMPARE(field(key, "F" + QByteArray::number(i)), first);
            const bool isNew = first == "new";
            QCOMPARE(GetAudioSize(key), isNew ? qint64(audio.size()) : qint64(0));
            CloseMKFFile(key);
            if (saved == MKF_OK && changed)
                QVERIFY2(isNew, qPrintable(QString("write %1: a save reported done is not there").arg(n)));
            else
                ++failedSaves;
            if (!faultHit)
                break; // the save needed fewer than n writes: every write has failed once
            QVERIFY2(n < 499, "saves never got through");
        }
        faulty::uninstall();
        qInfo("a save of %d writes, each failed in turn: %d saves failed", n, failedSaves);
        QVERIFY(failedSaves > 0);
    }

    void aReportedSaveIsOnTheDisk_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("save") << "save";
        QTest::newRow("live update") << "live";
        QTest::newRow("save and compact") << "compact";
    }

    // A save commits by deleting its journal; until the folder is synced that
    // deletion may not survive a power cut, and the journal, hot again, would
    // roll the reported save back. So every deletion of the journal asks for
    // the folder to be synced before the save returns.
    void aReportedSaveIsOnTheDisk()
    {
        QFETCH(QString, how);
        const QString path = m_dir.filePath("durable.mkf");
        QFile::remove(path);
        MKFKey key = CreateMKFFile(path8(path).constData());
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);

        faulty::install();
        faulty::g_deletes.clear();
        key = how == "live" ? FastOpenMKFFile(path8(path).constData()) : OpenMKFFile(path8(path).constData());
        QVERIFY(key != 0);
        QCOMPARE(SetPercentageComplete(key, 12), MKF_OK);
        if (how != "live")
            QCOMPARE(AddMKFField(key, "saved", "yes"), MKF_OK);
        QCOMPARE(how == "compact" ? SaveAndCompactMKFFile(key) : SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        faulty::uninstall();

        int journals = 0;
        for (const auto &[name, syncFolder] : std::as_const(faulty::g_deletes)) {
            if (name != path8(path) + "-journal")
                continue;
            ++journals;
            QVERIFY2(syncFolder != 0, "a journal's deletion was left for the folder to write some time");
        }
        QVERIFY2(journals >= 1, "the save removed no journal");
    }

    // A recording session (a take in blocks, an insert, undo, redo, an
    // overwrite) and its save, whose n-th write fails, for each n in turn:
    // what the open file reports afterwards is what its save keeps, or, when
    // the failure took the unsaved changes with it, what was last saved.
    void failedWritesWhileRecordingKeepTheEditListWhole()
    {
        const QString path = m_dir.filePath("recording.mkf");
        const QByteArray path8 = QFile::encodeName(path);
        auto readAll = [](MKFKey key) {
            QByteArray audio(qsizetype(GetAudioSize(key)), '\0');
            std::int32_t got = 0;
            const MkfStatus status = ReadAudio(key, 0, audio.data(), std::int32_t(audio.size()), &got);
            return status == MKF_OK && got == audio.size() ? audio : QByteArray("unreadable");
        };
        auto record = [](MKFKey key, std::int64_t position, bool overwrite, char fill) {
            std::int64_t take = 0;
            if (NewTake(key, &take) != MKF_OK || ApplyEdit(key, position, 0, take, 0, 0) != MKF_OK)
                return;
            const QByteArray block(3200, fill);
            for (int i = 1; i <= 4; ++i) {
                AppendToTake(key, take, block.constData(), int(block.size()));
                ResizeLastEdit(key, overwrite ? i * 3200 : 0, i * 3200);
            }
        };
        faulty::install();
        int n = 0;
        int failedSaves = 0;
        for (; n < 500; ++n) {
            QFile::remove(path);
            MKFKey key = CreateMKFFile(path8.constData());
            record(key, 0, false, 'a');
            QCOMPARE(SaveMKFFile(key), MKF_OK);
            const QByteArray saved = readAll(key);
            CloseMKFFile(key);

            key = OpenMKFFile(path8.constData());
            QVERIFY(key != 0);
            faulty::g_failOnce = true;
            faulty::g_failures = 0;
            faulty::g_writesLeft = n;
            record(key, 19200, false, 'b');
            UndoEdit(key);
            RedoEdit(key);
            record(key, 6400, true, 'c');
            const bool faultBeforeSave = faulty::g_failures > 0;
            const QByteArray reported = readAll(key);
            const int edits = GetNumEdits(key);
            const int undone = GetNumUndoneEdits(key);
            QVERIFY2(reported != "unreadable", qPrintable(QString("write %1").arg(n)));
            const MkfStatus status = SaveMKFFile(key);
            faulty::g_writesLeft = -1;
            const bool faultHit = faulty::g_failures > 0;
            CloseMKFFile(key);

            key = OpenMKFFile(path8.constData());
            QVERIFY2(key != 0, qPrintable(QString("write %1: %2").arg(n).arg(MkfStatusText(MkfLastOpenStatus()))));
            if (status == MKF_OK) {
                QVERIFY2(readAll(key) == reported, qPrintable(QString("write %1: the save kept other audio").arg(n)));
                QCOMPARE(GetNumEdits(key), edits);
                QCOMPARE(GetNumUndoneEdits(key), undone);
            } else {
                // The failure took the unsaved changes with it, and the open
                // file said so before the save.
                ++failedSaves;
                QVERIFY2(readAll(key) == saved, qPrintable(QString("write %1: a failed save changed the file").arg(n)));
                if (faultBeforeSave)
                    QVERIFY2(reported == saved, qPrintable(QString("write %1: the open file reported lost changes").arg(n)));
            }
            CloseMKFFile(key);
            if (!faultHit)
                break;
        }
        faulty::uninstall();
        qInfo("a recording session of %d writes, each failed in turn: %d saves failed", n, failedSaves);
        QVERIFY(n > 0);
    }

    void busyFileFailsTheSaveUntilReleased()
    {
        const QString path = m_dir.filePath("busy.mkf");
        MKFKey key = CreateMKFFile(path8(path).constData());
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        QProcess other;
        other.start(helper(), { "hold", path, "1500" });
        QVERIFY(other.waitForReadyRead(5000));
        QCOMPARE(other.readLine().trimmed(), QByteArray("held"));

        QCOMPARE(AddMKFField(key, "while", "busy"), MKF_OK);
        QCOMPARE(SetPercentageComplete(key, 33), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_BUSY);
        QVERIFY(other.waitForFinished(5000));
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);

        key = OpenMKFFile(path8(path).constData());
        QCOMPARE(field(key, "while"), QString("busy"));
        QCOMPARE(GetPercentageComplete(key), 33);
        CloseMKFFile(key);
    }

    // Removing the journal is what commits a save. Refused for a moment (a
    // share's client still holding it), it is tried again, and the save
    // stands: otherwise the journal stays hot and the next look at the file
    // rolls the save back, after the recorder was told it failed.
    void journalRemovalRefusedForAMomentStillCommits()
    {
        const QString path = m_dir.filePath("refused.mkf");
        faulty::install();
        MKFKey key = CreateMKFFile(path8(path).constData());
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        faulty::g_journalDeletesRefused = 1;
        QCOMPARE(AddMKFField(key, "F_Typist", "Jo"), MKF_OK);
        QCOMPARE(SetPercentageComplete(key, 100), MKF_OK);
        const MkfStatus saved = SaveMKFFile(key);
        const int refusedLeft = faulty::g_journalDeletesRefused;
        faulty::g_journalDeletesRefused = 0;
        QCOMPARE(refusedLeft, 0);
        QCOMPARE(saved, MKF_OK);
        QCOMPARE(field(key, "F_Typist"), QString("Jo"));
        QCOMPARE(AddMKFField(key, "F_After", "yes"), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        QVERIFY(!QFile::exists(path + "-journal"));
        key = OpenMKFFile(path8(path).constData());
        QCOMPARE(field(key, "F_Typist"), QString("Jo"));
        QCOMPARE(field(key, "F_After"), QString("yes"));
        QCOMPARE(GetPercentageComplete(key), 100);
        CloseMKFFile(key);
        faulty::uninstall();
    }

    // A writer killed before its journal's first sync leaves a journal with
    // a zeroed header that SQLite never rolls back nor removes; the next
    // clean close removes it, unless another writer holds the file (then
    // it may be that writer's journal in the making).
    void staleJournalGoesAtACleanClose_data()
    {
        QTest::addColumn<QByteArray>("journal");
        QTest::addColumn<bool>("otherWriter");
        QTest::addColumn<bool>("removed");
        const QByteArray zeroHeader = QByteArray(28, '\0') + QByteArray(24 * 1024, 'x');
        QTest::newRow("header zeroed") << zeroHeader << false << true;
        QTest::newRow("empty") << QByteArray() << false << true;
        QTest::newRow("another writer at work") << zeroHeader << true << false;
    }

    void staleJournalGoesAtACleanClose()
    {
        QFETCH(QByteArray, journal);
        QFETCH(bool, otherWriter);
        QFETCH(bool, removed);
        const QString path = m_dir.filePath(QStringLiteral("stale-%1.mkf").arg(QTest::currentDataTag()));
        MKFKey key = CreateMKFFile(path8(path).constData());
        QCOMPARE(AddMKFField(key, "kept", "yes"), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        QFile stale(path + QStringLiteral("-journal"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(journal);
        stale.close();
        sqlite3 *other = nullptr;
        if (otherWriter) {
            QCOMPARE(sqlite3_open(path8(path).constData(), &other), SQLITE_OK);
            QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        }

        key = OpenMKFFile(path8(path).constData());
        QVERIFY(key != 0);
        QCOMPARE(field(key, "kept"), QStringLiteral("yes"));
        CloseMKFFile(key);
        QCOMPARE(!stale.exists(), removed);
        if (other) {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        }
        key = OpenMKFFile(path8(path).constData());
        QCOMPARE(field(key, "kept"), QStringLiteral("yes"));
        CloseMKFFile(key);
    }

    void liveUpdateOnABusyFileFailsAndChangesNothing()
    {
        const QString path = m_dir.filePath("live-busy.mkf");
        MKFKey key = CreateMKFFile(path8(path).constData());
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        QProcess other;
        other.start(helper(), { "hold", path, "800" });
        QVERIFY(other.waitForReadyRead(5000));
        key = FastOpenMKFFile(path8(path).constData());
        QVERIFY(key != 0);
        QCOMPARE(SetPercentageComplete(key, 60), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_BUSY);
        CloseMKFFile(key);
        QVERIFY(other.waitForFinished(5000));
        key = FastOpenMKFFile(path8(path).constData());
        QCOMPARE(GetPercentageComplete(key), 0);
        CloseMKFFile(key);
    }
};

QTEST_GUILESS_MAIN(TestMkfSave)
#include "tst_mkfsave.moc"
