// Tests of cMKFDriver over the real library: the file it holds, values with
// and without file_key, live updates by path, embedded files with trimmed
// names, the two questions exactly as asked, and the save retry against a
// second process that holds the file.
#include "dictation/fieldnames.h"
#include "dictation/mkfdriver.h"
#include "mkfformat/mkfformat.h"
#include "platform/messagebox.h"
#include "platform/registry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;
using platform::MessageQuestion;

// Registers the list type so the locked-file data rows can carry a whole script of answers through
// QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(QList<MessageAnswer>)

namespace {

// Path of the helper program, taken from the MKF_TESTHELPER environment variable; when it is unset
// the path is empty, the start fails and holdBusy returns false.
QString helper() { return qEnvironmentVariable("MKF_TESTHELPER"); }

// True only when the file opened and every byte was written; the callers here ignore the result
// and rely on later comparisons instead.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// An unreadable or missing file gives an empty array, so a content comparison fails instead of
// aborting the test.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Answers from a script and records every question asked.
struct ScriptedAnswerer {
    // Consumed from the front, one per question; once the list is empty each question gets its own
    // defaultAnswer.
    QList<MessageAnswer> answers;
    // Every question in the order it was asked, including those answered by default, so the tests
    // can count them and check their texts.
    QList<MessageQuestion> asked;

    // The installed function captures this object, so the answerer must not outlive it; the
    // destructor takes care of that.
    void install()
    {
        platform::setMessageAnswerer([this](const MessageQuestion &q) {
            asked << q;
            return answers.isEmpty() ? q.defaultAnswer : answers.takeFirst();
        });
    }
    // Resets the answerer to an empty function so that no later question reaches an object that
    // has been destroyed.
    ~ScriptedAnswerer() { platform::setMessageAnswerer({}); }
};

// Starts the helper holding the file busy for ms and waits until it does.
bool holdBusy(QProcess &process, const QString &path, int ms)
{
    // The helper gets "hold", the path and the milliseconds; the test waits up to 5 s for its
    // first line, and succeeds only if that line reads "held", so the file is known to be busy
    // before the caller goes on.
    process.start(helper(), { "hold", path, QString::number(ms) });
    return process.waitForReadyRead(5000) && process.readLine().trimmed() == "held";
}

} // namespace

// Each slot builds its files in one temporary directory; QTest runs the slots in declaration
// order, which the registry-key test depends on because it must see the key still unset.
class TestMkfDriver : public QObject {
    Q_OBJECT

private:
    // Holds every file these tests write; QTemporaryDir removes it with its contents when the test
    // object is destroyed.
    QTemporaryDir m_dir;
    QString file(const QString &name) const { return m_dir.filePath(name); }

    // A saved file with a value and a field, closed again.
    QString makeFile(const QString &name, int percentage = 10)
    {
        // Removed first because MKF_CreateFile refuses a path that already exists, as
        // openCreateAndClose shows.
        QFile::remove(file(name));
        cMKFDriver driver;
        // An empty path on failure makes the caller's later MKF_OpenFile fail instead of opening a
        // stale file.
        if (!driver.MKF_CreateFile(file(name)))
            return {};
        driver.MKF_SetPercentageComplete(percentage);
        driver.MKF_SetTranscriptionTime(61000);
        driver.MKF_AddField(QStringLiteral("F_Comments"), QStringLiteral("made"));
        // Saved and closed, so the file on disk holds the given percentage, a transcription time
        // of 61000 and F_Comments set to "made".
        driver.MKF_SaveFile();
        driver.MKF_CloseFile();
        return file(name);
    }

private Q_SLOTS:
    // Runs once before every other slot, so the registry already holds 4242 when the first driver
    // looks for it.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The organisation's key, set before the first driver exists.
        QVERIFY(platform::Registry::write(platform::RegistryRoot::CurrentUser, kLibraryKeyPath, kLibraryKeyValueName,
                                          platform::RegistryValue::integer(4242)));
    }

    void theLibraryKeyComesFromTheRegistry()
    {
        // Still unset: no driver has asked for the key yet, which only holds because this slot
        // runs first.
        QVERIFY(!IsKeySet());
        cMKFDriver driver;
        // Looked up at the first private field, not before: a file without
        // any is read, counted and asked for its protection without it.
        QVERIFY(driver.MKF_CreateFile(file("plain.mkf")));
        QCOMPARE(driver.MKF_GetNumPrivateFields(), 0);
        QVERIFY(!driver.GetContentProtected());
        QVERIFY(!IsKeySet());
        // The second file is the one that gets a private field; the first one showed that reading,
        // counting and the protection check never fetch the key.
        QVERIFY(driver.MKF_CreateFile(file("keyed.mkf")));
        QVERIFY(driver.MKF_AddPrivateField(kPrivateFieldContentPassword, QStringLiteral("pw")));
        QVERIFY(IsKeySet());
        QVERIFY(driver.MKF_SaveFile());
        driver.MKF_CloseFile();

        // The raw library calls take the path as local 8-bit bytes.
        const QByteArray path = QFile::encodeName(file("keyed.mkf"));
        char buffer[16];
        // Read directly through the library, the private field gives 0 under key 0 and 2 under
        // 4242, so the save sealed it with the value from the registry.
        QCOMPARE(SetKey(0), MKF_OK);
        MKFKey key = OpenMKFFile(path.constData());
        QCOMPARE(ReadMKFPrivateField(key, "PR_&", buffer, sizeof buffer), qint16(0));
        CloseMKFFile(key);
        QCOMPARE(SetKey(4242), MKF_OK);
        key = OpenMKFFile(path.constData());
        QCOMPARE(ReadMKFPrivateField(key, "PR_&", buffer, sizeof buffer), qint16(2));
        CloseMKFFile(key);

        // A later driver leaves a key set in the meantime alone.
        QVERIFY(driver.SetMKFKey(4242));
        // The key is 4242 again, and a driver created now leaves it in place, so the sealed
        // password opens.
        cMKFDriver another;
        QVERIFY(another.MKF_OpenFile(file("keyed.mkf")));
        QCOMPARE(another.GetProtectedContentPassword(), QStringLiteral("pw"));
        another.MKF_CloseFile();
    }

    // Without a file every getter falls back to zero or an empty text rather than failing.
    void aNewDriverHasNoFile()
    {
        cMKFDriver driver;
        QCOMPARE(driver.GetPrivateKey(), 0);
        QVERIFY(!driver.IsOpen());
        QCOMPARE(driver.GetFilename(), QString());
        QCOMPARE(driver.GetFileKey(), 0);
        QCOMPARE(driver.MKF_GetPercentageComplete(), 0);
        QCOMPARE(driver.MKF_GetNumFields(), qint16(0));
        QCOMPARE(driver.MKF_GetFieldValue(QStringLiteral("x")), QString());
    }

    void openCreateAndClose()
    {
        const QString path = makeFile("open.mkf", 25);
        cMKFDriver driver;
        QVERIFY(driver.MKF_OpenFile(path));
        QVERIFY(driver.IsOpen());
        // An open file gives the driver a nonzero library key and a nonzero file key.
        QVERIFY(driver.GetPrivateKey() != 0);
        QVERIFY(driver.GetFileKey() != 0);
        QCOMPARE(driver.GetFilename(), path);
        QCOMPARE(driver.MKF_GetPercentageComplete(), 25);

        // A path that cannot be opened leaves no file, even after one was open.
        QVERIFY(!driver.MKF_OpenFile(file("missing.mkf")));
        QVERIFY(!driver.IsOpen());
        QCOMPARE(driver.GetPrivateKey(), 0);
        QCOMPARE(driver.GetFilename(), QString());

        // Opening the same path again gives a new key, and the old one no longer answers: a closed
        // key reads 0 for its percentage.
        QVERIFY(driver.MKF_OpenFile(path));
        const qint32 first = driver.GetPrivateKey();
        QVERIFY(driver.MKF_OpenFile(path)); // closes and opens again
        QVERIFY(driver.GetPrivateKey() != first);
        QCOMPARE(GetPercentageComplete(first), 0); // the first key is closed
        // A create on an existing path fails and still closes the file that was open before.
        QVERIFY(!driver.MKF_CreateFile(path));    // never overwrites
        QVERIFY(!driver.IsOpen());
        // Closing with nothing open is harmless.
        driver.MKF_CloseFile();
        QVERIFY(!driver.IsOpen());
    }

    // Destroying the driver does not close the library file: its key stays valid after the scope
    // ends, so the test closes it itself.
    void releasingTheDriverKeepsItsFileOpen()
    {
        const QString path = makeFile("released.mkf", 40);
        qint32 key = 0;
        {
            cMKFDriver driver;
            QVERIFY(driver.MKF_OpenFile(path));
            key = driver.GetPrivateKey();
        }
        QCOMPARE(GetPercentageComplete(key), 40);
        CloseMKFFile(key);
    }

    // A file_key of 0, or none at all, means the driver's own file, and any other key means that
    // library file; in neither case does a call touch the other file.
    void fileKeyZeroActsOnTheDriversFile()
    {
        const QString mine = makeFile("mine.mkf", 1);
        const QString other = makeFile("other.mkf", 2);
        cMKFDriver driver;
        QVERIFY(driver.MKF_OpenFile(mine));
        // Opened through the library and not through the driver, so only the key is handed in; the
        // driver never owns or closes it.
        const MKFKey otherKey = OpenMKFFile(QFile::encodeName(other).constData());
        QVERIFY(otherKey != 0);
        QCOMPARE(driver.MKF_GetPercentageComplete(0), 1);
        QCOMPARE(driver.MKF_GetPercentageComplete(otherKey), 2);
        QVERIFY(driver.MKF_SetPercentageComplete(55, otherKey));
        QCOMPARE(driver.MKF_SetPlayerTime(700, otherKey), qint16(MKF_OK));
        // Without a key the position goes to the driver's own file, so the other file still reads
        // 0 afterwards.
        QCOMPARE(driver.MKF_SetPlayerPosition(800), qint16(MKF_OK));
        QCOMPARE(driver.MKF_GetPercentageComplete(), 1);
        QCOMPARE(GetPercentageComplete(otherKey), 55);
        QCOMPARE(GetPlayerTime(otherKey), 700);
        QCOMPARE(driver.MKF_GetPlayerPosition(), 800);
        QCOMPARE(driver.MKF_GetPlayerPosition(otherKey), 0);
        QVERIFY(driver.MKF_AddField(QStringLiteral("where"), QStringLiteral("other"), otherKey));
        QCOMPARE(driver.MKF_GetFieldValue(QStringLiteral("where"), otherKey), QStringLiteral("other"));
        // A field added through otherKey is absent from the driver's own file.
        QCOMPARE(driver.MKF_GetFieldValue(QStringLiteral("where")), QString());
        CloseMKFFile(otherKey);
        driver.MKF_CloseFile();
    }

    void valuesAndWaveParameters()
    {
        cMKFDriver driver;
        QFile::remove(file("values.mkf"));
        QVERIFY(driver.MKF_CreateFile(file("values.mkf")));
        QCOMPARE(driver.MKF_SetRecorderPosition(1), qint16(MKF_OK));
        QCOMPARE(driver.MKF_SetRecordTime(2), qint16(MKF_OK));
        QCOMPARE(driver.MKF_SetTranscriptionTime(3), qint16(MKF_OK));
        // Two channels are accepted; zero channels is refused with MKF_BAD_ARGUMENT and leaves the
        // earlier parameters in place, since 2 is read back after reopening.
        QCOMPARE(driver.MKF_SetRecordWaveParams(8000, 2, MKF_WAVE_PCM_U8), qint16(MKF_OK));
        QCOMPARE(driver.MKF_SetRecordWaveParams(8000, 0, MKF_WAVE_PCM_U8), qint16(MKF_BAD_ARGUMENT));
        QCOMPARE(driver.MKF_SetPriority(0x10005), qint16(MKF_OK)); // the low 16 bits: 5
        // A percentage above 100 is refused and the call returns false.
        QVERIFY(!driver.MKF_SetPercentageComplete(101));
        QVERIFY(driver.MKF_SaveFile());
        // Opening the path that is already open closes it and reads back what the save wrote.
        QVERIFY(driver.MKF_OpenFile(file("values.mkf")));
        QCOMPARE(driver.MKF_GetRecorderPosition(), 1);
        QCOMPARE(driver.MKF_GetRecordTime(), 2);
        QCOMPARE(driver.MKF_GetTranscriptionTime(), 3);
        QCOMPARE(driver.MKF_GetSampleRate(), 8000);
        QCOMPARE(driver.MKF_GetNumChannels(), 2);
        QCOMPARE(driver.MKF_GetWaveFormat(), qint32(MKF_WAVE_PCM_U8));
        QCOMPARE(GetPriority(driver.GetPrivateKey()), qint16(5));
        // A new file has status 0 and no markers.
        QCOMPARE(driver.MKF_GetStatus(), 0);
        QCOMPARE(driver.MkfGetNumMarkers(), qint16(0));
        driver.MKF_CloseFile();
    }

    void liveUpdatesByPath()
    {
        const QString path = makeFile("live.mkf", 10);
        cMKFDriver driver;
        // The live setters open the file by path, write to it and close it again; the driver
        // itself stays without a file.
        QVERIFY(driver.MKF_SetLivePercentageComplete(path, 90));
        // The third argument is the audio length: GetMkfAudioLength reads 6000 back while the
        // record time is 5000.
        QVERIFY(driver.MKF_SetLiveRecordTime(path, 5000, 6000));
        QVERIFY(driver.MKF_SetLivePlayerTime(path, 7000));
        QCOMPARE(driver.GetMkfAudioLength(path), 6000);
        QVERIFY(!driver.IsOpen());
        QVERIFY(driver.MKF_OpenFile(path));
        QCOMPARE(driver.MKF_GetPercentageComplete(), 90);
        QCOMPARE(driver.MKF_GetRecordTime(), 5000);
        QCOMPARE(driver.MKF_GetPlayerTime(), 7000);
        // A live update of the driver's own open file, unsaved changes and all.
        QVERIFY(driver.MKF_SetLivePercentageComplete(path, 95));
        QCOMPARE(driver.MKF_GetPercentageComplete(), 95);
        driver.MKF_CloseFile();

        // Files that cannot be opened: False, nothing written anywhere.
        writeFile(file("not-ours.mkf"), "plain text");
        QVERIFY(!driver.MKF_SetLivePercentageComplete(file("not-ours.mkf"), 50));
        QVERIFY(!driver.MKF_SetLiveRecordTime(file("nothing.mkf"), 1, 2));
        QVERIFY(!driver.MKF_SetLivePlayerTime(file("nothing.mkf"), 1));
        QCOMPARE(driver.GetMkfAudioLength(file("nothing.mkf")), 0);
        QCOMPARE(driver.GetMkfAudioLength(file("not-ours.mkf")), 0);
        QCOMPARE(readFile(file("not-ours.mkf")), QByteArray("plain text"));
        QVERIFY(!QFile::exists(file("nothing.mkf")));
    }

    // Compacting another file by path leaves the driver's open file alone, with the same key and
    // its value 3; a missing path gives false.
    void compactionWorksOnAFileOfItsOwn()
    {
        const QString path = makeFile("compact.mkf");
        const QString mine = makeFile("compact-mine.mkf", 3);
        cMKFDriver driver;
        QVERIFY(driver.MKF_OpenFile(mine));
        const qint32 key = driver.GetPrivateKey();
        QVERIFY(driver.MKF_CompactFile(path));
        QVERIFY(!driver.MKF_CompactFile(file("nothing.mkf")));
        QCOMPARE(driver.GetPrivateKey(), key);
        QCOMPARE(driver.MKF_GetPercentageComplete(), 3);
        driver.MKF_CloseFile();
    }

    void embeddedFiles()
    {
        QFile::remove(file("embed.mkf"));
        writeFile(file("report.txt"), "the report");
        cMKFDriver driver;
        QVERIFY(driver.MKF_CreateFile(file("embed.mkf")));
        // The current recorder position, 4000, becomes the position stored with the embedded file.
        driver.MKF_SetRecorderPosition(4000);
        // Both texts lose their leading and trailing spaces.
        QVERIFY(driver.MKF_AddFile(QStringLiteral("  ") + file("report.txt") + QStringLiteral(" "),
                                   QStringLiteral("  inner report.txt  ")));
        // A name that climbs out of the directory with ".." is refused, and so is a name that is
        // empty once trimmed.
        QVERIFY(!driver.MKF_AddFile(file("report.txt"), QStringLiteral("../escape.txt")));
        QVERIFY(!driver.MKF_AddFile(file("report.txt"), QStringLiteral("   ")));
        QCOMPARE(driver.MKF_GetNumFiles(), qint16(1));
        // An index past the last embedded file gives an empty name.
        QCOMPARE(driver.MKF_GetFileName(0), QStringLiteral("inner report.txt"));
        QCOMPARE(driver.MKF_GetFileName(1), QString());
        QCOMPARE(driver.MKF_GetFilePosition(QStringLiteral("inner report.txt")), 4000);
        QVERIFY(driver.MKF_SaveFile());

        QDir(m_dir.path()).mkdir("out");
        // The file is written under its embedded name, spaces included, inside the given
        // directory.
        QVERIFY(driver.MKF_ExtractFile(QStringLiteral("inner report.txt"), file("out")));
        QCOMPARE(readFile(file("out/inner report.txt")), QByteArray("the report"));
        QVERIFY(!driver.MKF_ExtractFile(QStringLiteral("missing"), file("out")));
        QDir(m_dir.path()).mkdir("all");
        QCOMPARE(driver.MKF_ExtractAllFiles(file("all")), qint16(MKF_OK));
        QCOMPARE(readFile(file("all/inner report.txt")), QByteArray("the report"));
        QVERIFY(driver.MKF_RemoveFile(QStringLiteral("inner report.txt")));
        // The second removal fails because the file is already gone, and the count drops to 0.
        QVERIFY(!driver.MKF_RemoveFile(QStringLiteral("inner report.txt")));
        QCOMPARE(driver.MKF_GetNumFiles(), qint16(0));

        // With file_key, the embedding goes to that file.
        const QString other = makeFile("embed-other.mkf");
        const MKFKey otherKey = OpenMKFFile(QFile::encodeName(other).constData());
        QVERIFY(driver.MKF_AddFile(file("report.txt"), QStringLiteral("x.txt"), otherKey));
        QCOMPARE(GetNumMKFFiles(otherKey), qint16(1));
        CloseMKFFile(otherKey);
        driver.MKF_CloseFile();
    }

    // A missing locking field means the file is ours; any value, even a single blank, means it is
    // not.
    void lockedFileIsOursWhenLockingUidIsEmpty_data()
    {
        QTest::addColumn<QString>("lockingUid");
        QTest::addColumn<bool>("ours");
        QTest::newRow("missing") << QString() << true;
        QTest::newRow("another station") << QStringLiteral("STATION-7") << false;
        QTest::newRow("a blank") << QStringLiteral(" ") << false;
    }

    void lockedFileIsOursWhenLockingUidIsEmpty()
    {
        QFETCH(QString, lockingUid);
        QFETCH(bool, ours);
        QFile::remove(file("locked.mkf"));
        cMKFDriver driver;
        QVERIFY(driver.MKF_CreateFile(file("locked.mkf")));
        // The row with a null text adds no field at all, so the missing case is really missing.
        if (!lockingUid.isNull())
            QVERIFY(driver.MKF_AddField(kFieldLockingUid, lockingUid));
        QCOMPARE(bool(driver.OurLockedFile()), ours);
        QCOMPARE(driver.MKF_GetFieldValue(kFieldLockingUid), lockingUid.isNull() ? QString() : lockingUid);
        driver.MKF_CloseFile();
        // The locking identifier is empty here, which is why only the missing field counts as
        // ours; a blank value is not trimmed to match it.
        QVERIFY(LockingIdentifier().isEmpty());
    }

    // Results are 0 for not opening (No, or Cancel at the second question), 1 for a copy and 2 for
    // taking control; the first title is "File Locked " followed by whatever follows the last
    // backslash or slash.
    void askToOpenLockedFile_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QList<MessageAnswer>>("answers");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("firstTitle");
        QTest::addColumn<int>("questions");
        const QString memo = QStringLiteral("File Locked memo.mkf");
        QTest::newRow("no") << "C:\\dictations\\memo.mkf" << QList<MessageAnswer>{ MessageAnswer::No } << 0 << memo << 1;
        QTest::newRow("yes, take control") << "C:\\dictations\\memo.mkf"
                                           << QList<MessageAnswer>{ MessageAnswer::Yes, MessageAnswer::Yes } << 2 << memo << 2;
        QTest::newRow("yes, a copy") << "C:\\dictations\\memo.mkf"
                                     << QList<MessageAnswer>{ MessageAnswer::Yes, MessageAnswer::No } << 1 << memo << 2;
        QTest::newRow("yes, cancel") << "C:\\dictations\\memo.mkf"
                                     << QList<MessageAnswer>{ MessageAnswer::Yes, MessageAnswer::Cancel } << 0 << memo << 2;
        QTest::newRow("no separator") << "memo.mkf" << QList<MessageAnswer>{ MessageAnswer::No } << 0 << memo << 1;
        // Forward slashes split the name just as backslashes do, so the title is again "File
        // Locked memo.mkf".
        QTest::newRow("slashes") << "/home/ann/dictations/memo.mkf" << QList<MessageAnswer>{ MessageAnswer::No } << 0
                                 << memo << 1;
        // Nothing follows the last separator, so the title keeps only its trailing space.
        QTest::newRow("ends in a separator") << "C:\\dictations\\" << QList<MessageAnswer>{ MessageAnswer::No } << 0
                                             << QStringLiteral("File Locked ") << 1;
    }

    // The second question is asked only after a Yes to the first; a No ends it with one question
    // asked.
    void askToOpenLockedFile()
    {
        QFETCH(QString, filename);
        QFETCH(QList<MessageAnswer>, answers);
        QFETCH(int, result);
        QFETCH(QString, firstTitle);
        QFETCH(int, questions);
        ScriptedAnswerer script;
        script.answers = answers;
        script.install();
        cMKFDriver driver;
        QCOMPARE(driver.AskToOpenLockedFile(filename), result);
        QCOMPARE(script.asked.size(), questions);
        // Every row asks at least one question, and the size was compared first, so at(0) exists.
        const MessageQuestion &first = script.asked.at(0);
        QCOMPARE(first.title, firstTitle);
        QCOMPARE(first.text, QStringLiteral("This file is currently in use. Do you want to open the file anyway?"));
        QCOMPARE(first.buttons, MessageButtons::YesNo);
        QCOMPARE(first.icon, MessageIcon::Question);
        QCOMPARE(first.defaultAnswer, MessageAnswer::No);
        if (questions == 2) {
            const MessageQuestion &second = script.asked.at(1);
            // The second title carries no file name, unlike the first.
            QCOMPARE(second.title, QStringLiteral("File Locked"));
            QCOMPARE(second.text, QStringLiteral("Do you want to take control of the file? Click 'Yes' to take "
                                                 "control or 'No' to make a copy"));
            QCOMPARE(second.buttons, MessageButtons::YesNoCancel);
            QCOMPARE(second.icon, MessageIcon::Question);
            QCOMPARE(second.defaultAnswer, MessageAnswer::No);
        }
    }

    // Yes opens the completed file and No does not.
    void askToOpenCompletedFile_data()
    {
        QTest::addColumn<MessageAnswer>("answer");
        QTest::addColumn<bool>("result");
        QTest::newRow("yes") << MessageAnswer::Yes << true;
        QTest::newRow("no") << MessageAnswer::No << false;
    }

    void askToOpenCompletedFile()
    {
        QFETCH(MessageAnswer, answer);
        QFETCH(bool, result);
        ScriptedAnswerer script;
        script.answers = { answer };
        script.install();
        cMKFDriver driver;
        QCOMPARE(bool(driver.AskToOpenCompletedFile()), result);
        QCOMPARE(script.asked.size(), 1);
        const MessageQuestion &q = script.asked.at(0);
        QCOMPARE(q.title, QStringLiteral("File Locked"));
        QCOMPARE(q.text, QStringLiteral("This file is completed. If you open it you will have to re-complete it. "
                                        "Do you really want to open it?"));
        QCOMPARE(q.buttons, MessageButtons::YesNo);
        QCOMPARE(q.icon, MessageIcon::Question);
        // Unlike the locked-file questions, this one defaults to Yes.
        QCOMPARE(q.defaultAnswer, MessageAnswer::Yes);
    }

    // A save with no file open fails at once, well under the one-second wait of a retry.
    void saveWithoutAFileDoesNotRetry()
    {
        cMKFDriver driver;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!driver.MKF_SaveFile());
        QVERIFY2(timer.elapsed() < 900, "a save without a file waited for a retry");
    }

    // The first save attempt meets a busy file; the retry a second later succeeds only if the
    // helper let go after 600 ms and not after 4000 ms.
    void busySaveIsRetriedOnceAfterASecond_data()
    {
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<bool>("saved");
        // The first try fails at once; the other process lets go before the
        // retry a second later, or only long after it.
        QTest::newRow("released before the retry") << 600 << true;
        QTest::newRow("held past the retry") << 4000 << false;
    }

    void busySaveIsRetriedOnceAfterASecond()
    {
        QFETCH(int, holdMs);
        QFETCH(bool, saved);
        const QString path = makeFile("busy.mkf");
        cMKFDriver driver;
        QVERIFY(driver.MKF_OpenFile(path));
        // Unsaved changes whose presence on disk at the end proves which save wrote them.
        QVERIFY(driver.MKF_AddField(QStringLiteral("saved"), QStringLiteral("yes")));
        QVERIFY(driver.MKF_SetPercentageComplete(66));

        QProcess other;
        // Only once the helper reports "held" is the first save attempt certain to find the file
        // busy.
        QVERIFY(holdBusy(other, path, holdMs));
        // Pending messages run before and after the wait: the first handler
        // posts a second one, which only a second pass of processing runs.
        int passes = 0;
        // Receives the queued calls; nothing else in this slot processes events before passes is
        // checked, so a count of 2 can only come from inside the save.
        QObject context;
        QMetaObject::invokeMethod(&context, [&] {
            ++passes;
            QMetaObject::invokeMethod(&context, [&] { ++passes; }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(bool(driver.MKF_SaveFile()), saved);
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(passes, 2);
        // At least the one-second wait; a second retry would add another second, which the upper
        // bound of 2500 ms rules out.
        QVERIFY2(elapsed >= 1000, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 2500, qPrintable(QString("%1 ms: more than one retry?").arg(elapsed)));
        // The helper may have ended while pending messages were processed.
        QVERIFY(other.state() == QProcess::NotRunning || other.waitForFinished(10000));
        if (!saved)
            QVERIFY(driver.MKF_SaveFile()); // the changes were kept for a later save
        driver.MKF_CloseFile();

        // Reopened, the file shows the field and the 66 whichever save wrote them.
        QVERIFY(driver.MKF_OpenFile(path));
        QCOMPARE(driver.MKF_GetFieldValue(QStringLiteral("saved")), QStringLiteral("yes"));
        QCOMPARE(driver.MKF_GetPercentageComplete(), 66);
        driver.MKF_CloseFile();
    }
};

// Creates a QCoreApplication, so the queued calls of the busy-save test have an event loop to run
// in.
QTEST_GUILESS_MAIN(TestMkfDriver)
#include "tst_mkfdriver.moc"
