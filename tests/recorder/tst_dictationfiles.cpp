// The author's files: names of new files, opening with the locked- and
// completed-file questions, and sending into the outbox without ever
// overwriting what is there or leaving half a file.
#include "recorder/dictationfiles.h"

#include "dictation/fieldnames.h"
#include "dictation/mkfdriver.h"
#include "mkfformat/mkfformat.h"
#include "platform/messagebox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace recorder;

namespace {

// A small dictation file with a second of audio and a field.
void makeDictation(const QString &path)
{
    const MKFKey key = CreateMKFFile(QFile::encodeName(path).constData());
    QVERIFY(key != 0);
    QByteArray audio(32000, '\x11');
    QCOMPARE(WriteAudio(key, 0, audio.constData(), std::int32_t(audio.size())), MKF_OK);
    QCOMPARE(AddMKFField(key, "F_Comments", "first draft"), MKF_OK);
    QCOMPARE(SaveMKFFile(key), MKF_OK);
    CloseMKFFile(key);
}

// A 24-bit bitmap of one colour, written byte by byte.
void writeBitmap(const QString &path, int width, int height)
{
    QByteArray bmp;
    const auto put = [&bmp](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp.append(char((value >> (8 * i)) & 0xff));
    };
    // Each BMP row is padded to a multiple of 4 bytes: 800 pixels give 2400 bytes with no padding,
    // while 5 pixels give 15 bytes rounded up to 16.
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    // A 14-byte file header and a 40-byte info header come first, so the pixel data starts at
    // offset 54. For 800 by 600 the file is 54 + 600 * 2400 = 1,440,054 bytes.
    bmp.append("BM");
    put(quint32(54 + height * rowBytes), 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(quint32(width), 4);
    put(quint32(height), 4);
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(quint32(height * rowBytes), 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    bmp.append(QByteArray(qsizetype(height) * rowBytes, '\x60'));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bmp);
}

// Hidden entries are listed too, so a dot-named file left over from a send would still be seen.
QStringList visibleFiles(const QString &folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

} // namespace

class TestDictationFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    // The answerers installed below capture locals of their test by reference, so the answerer is
    // cleared after every test before those locals are gone.
    void cleanup() { platform::setMessageAnswerer({}); }

    void newNamesFollowThePattern_data();
    void newNamesFollowThePattern();
    void sendPlacesACopyAndMarksTheDraft();
    void sendNeverOverwritesAnotherFile();
    void failedSendLeavesTheDraft_data();
    void failedSendLeavesTheDraft();
    void sendAsWav();
    void lockedFileAnswers_data();
    void lockedFileAnswers();
    void completedFileAsksFirst_data();
    void completedFileAsksFirst();

private:
    QTemporaryDir m_dir;
    QString m_drafts;
    QString m_outbox;
};

// Each test function and data row gets its own drafts folder, named after the function and the
// row's tag with spaces turned into underscores, so files from one row never meet another's. The
// outbox is only a path here: each test makes it a folder, a plain file or nothing.
void TestDictationFiles::init()
{
    QVERIFY(m_dir.isValid());
    const QString base = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-')
                                        + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    m_drafts = base + QStringLiteral("/drafts");
    m_outbox = base + QStringLiteral("/outbox");
    QVERIFY(QDir().mkpath(m_drafts));
}

void TestDictationFiles::newNamesFollowThePattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");
    // Every row is resolved against the fixed moment set in the test, 2026-12-13 09:30:05. With
    // 001 and 002 already taken, the next number is 003.
    QTest::newRow("date and number") << QStringLiteral("{date}-{n}") << QStringList() << QStringLiteral("20261213-001.mkf");
    QTest::newRow("next free number") << QStringLiteral("{date}-{n}")
                                      << QStringList { QStringLiteral("20261213-001.mkf"), QStringLiteral("20261213-002.mkf") }
                                      << QStringLiteral("20261213-003.mkf");
    QTest::newRow("author and time") << QStringLiteral("{author} {time}") << QStringList() << QStringLiteral("Dr Who 093005.mkf");
    // A name that is taken and has no number gets "-2" added before the extension.
    QTest::newRow("taken without a number") << QStringLiteral("{author}") << QStringList { QStringLiteral("Dr Who.mkf") }
                                            << QStringLiteral("Dr Who-2.mkf");
    // The expected name keeps no separator or "..", so whatever the pattern holds, the file lands
    // inside the drafts folder.
    QTest::newRow("no way out of the folder") << QStringLiteral("../{author}/x") << QStringList() << QStringLiteral("_Dr Who_x.mkf");
}

void TestDictationFiles::newNamesFollowThePattern()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    // Empty files are enough here, since only their names can collide.
    for (const QString &name : existing) {
        QFile f(QDir(m_drafts).filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QDateTime when(QDate(2026, 12, 13), QTime(9, 30, 5));
    // The answer must be the full path inside the drafts folder, not just a bare file name.
    QCOMPARE(NewDictationPath(m_drafts, pattern, QStringLiteral("Dr Who"), when), QDir(m_drafts).filePath(expected));
}

void TestDictationFiles::sendPlacesACopyAndMarksTheDraft()
{
    const QString draft = QDir(m_drafts).filePath(QStringLiteral("letter.mkf"));
    makeDictation(draft);
    // A screen capture as a bitmap, which the copy sent carries as a PNG,
    // without the space the bitmap took.
    const QString capture = QDir(m_drafts).filePath(QStringLiteral("capture.bmp"));
    writeBitmap(capture, 800, 600);
    {
        const MKFKey key = OpenMKFFile(QFile::encodeName(draft).constData());
        char markerKey[65] = {};
        QCOMPARE(AddMarker(key, 500, MKF_MARKER_NONE, "", nullptr, markerKey, 65), MKF_OK);
        // The bitmap is attached to the marker that was just added at 500 ms, and its key is taken
        // from the buffer AddMarker filled.
        QCOMPARE(AddAttachmentFromFile(key, markerKey, MKF_MARKER_BITMAP, QFile::encodeName(capture).constData(), ""), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
    }
    // The TEMP variable is read before sending, so the test can require that Send leaves it
    // exactly as it found it.
    const QByteArray tempBefore = qgetenv("TEMP");
    cMKFDriver driver;
    QVERIFY(driver.MKF_OpenFile(draft));
    QVERIFY(QDir().mkpath(m_outbox)); // a share's folder: never made by sending
    const workflow::Outcome outcome = workflow::Send(driver, { m_outbox, true, false, true, QStringLiteral("Dr Who") });
    QCOMPARE(qgetenv("TEMP"), tempBefore);
    QVERIFY2(outcome, qPrintable(outcome.error));
    QCOMPARE(outcome.path, QDir(m_outbox).filePath(QStringLiteral("letter.mkf")));
    QCOMPARE(visibleFiles(m_outbox), QStringList { QStringLiteral("letter.mkf") }); // nothing half-written left over
    driver.MKF_CloseFile();
    // The draft holds the roughly 1.44 MB bitmap. The copy must be more than 1,000,000 bytes
    // smaller and under 200,000 bytes, which holds only if the bitmap was not carried over as it
    // was.
    QVERIFY2(QFileInfo(outcome.path).size() < QFileInfo(draft).size() - 1000000,
             qPrintable(QStringLiteral("sent %1 bytes, the draft has %2").arg(QFileInfo(outcome.path).size()).arg(QFileInfo(draft).size())));
    QVERIFY(QFileInfo(outcome.path).size() < 200000);

    // The draft and the sent copy must agree on status, priority, author, the existing field, the
    // 32000 audio bytes and the marker. They differ only in the marker's data type.
    for (const QString &path : { draft, outcome.path }) {
        cMKFDriver d;
        QVERIFY(d.MKF_OpenFile(path));
        QCOMPARE(d.MKF_GetStatus(), qint32(StatusSent));
        QCOMPARE(GetPriority(d.GetPrivateKey()), std::int16_t(PriorityUrgent));
        QCOMPARE(d.MKF_GetFieldValue(kFieldAuthor), QStringLiteral("Dr Who"));
        QCOMPARE(d.MKF_GetFieldValue(QStringLiteral("F_Comments")), QStringLiteral("first draft"));
        QCOMPARE(GetAudioSize(d.GetPrivateKey()), 32000);
        char markerKey[65] = {};
        QVERIFY(GetMarkerKey(d.GetPrivateKey(), 1, markerKey, 65) > 0);
        // The copy carries the bitmap re-encoded; the author's draft keeps it as attached.
        QCOMPARE(GetMarkerDataType(d.GetPrivateKey(), markerKey),
                 std::int16_t(path == draft ? MKF_MARKER_BITMAP : MKF_MARKER_PNG));
        d.MKF_CloseFile();
    }
}

void TestDictationFiles::sendNeverOverwritesAnotherFile()
{
    QVERIFY(QDir().mkpath(m_outbox));
    // The outbox already has a file with the draft's name, so the send has to pick another name
    // and leave this one's bytes alone.
    QFile taken(QDir(m_outbox).filePath(QStringLiteral("letter.mkf")));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.write("a typist's file");
    taken.close();
    const QString draft = QDir(m_drafts).filePath(QStringLiteral("letter.mkf"));
    makeDictation(draft);
    cMKFDriver driver;
    QVERIFY(driver.MKF_OpenFile(draft));
    const workflow::Outcome outcome = workflow::Send(driver, { m_outbox, false, false, true, QStringLiteral("A") });
    driver.MKF_CloseFile();
    QVERIFY(outcome);
    // The free name is built by adding " (2)" before the extension, and the outcome's note must
    // tell the user that name.
    QCOMPARE(outcome.path, QDir(m_outbox).filePath(QStringLiteral("letter (2).mkf")));
    QVERIFY(outcome.note.contains(QLatin1String("letter (2).mkf")));
    QVERIFY(taken.open(QIODevice::ReadOnly));
    QCOMPARE(taken.readAll(), QByteArray("a typist's file"));
}

void TestDictationFiles::failedSendLeavesTheDraft_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("outbox is a file") << QStringLiteral("file");
    QTest::newRow("outbox not writable") << QStringLiteral("readonly");
}

void TestDictationFiles::failedSendLeavesTheDraft()
{
    QFETCH(QString, how);
    if (how == QLatin1String("file")) {
        QFile f(m_outbox);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
        // The permission bits that make the folder unwritable do not stop root, so the row would
        // not fail for root.
        if (::geteuid() == 0)
            QSKIP("root may write into any folder");
        QVERIFY(QDir().mkpath(m_outbox));
        // The folder keeps read and execute but loses write: it can be entered and listed, but
        // nothing can be created in it.
        QFile::setPermissions(m_outbox, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    const QString draft = QDir(m_drafts).filePath(QStringLiteral("letter.mkf"));
    makeDictation(draft);
    cMKFDriver driver;
    QVERIFY(driver.MKF_OpenFile(draft));
    const workflow::Outcome outcome = workflow::Send(driver, { m_outbox, true, false, true, QStringLiteral("A") });
    QVERIFY(!outcome);
    QVERIFY2(outcome.error.contains(m_outbox), qPrintable(outcome.error));
    // After a failed send the open draft keeps its draft status and normal priority.
    QCOMPARE(driver.MKF_GetStatus(), qint32(StatusDraft));
    QCOMPARE(GetPriority(driver.GetPrivateKey()), std::int16_t(PriorityNormal));
    driver.MKF_CloseFile();
    // Write access is given back so that QTemporaryDir can remove the tree at the end. Restoring
    // it on a plain file does no harm.
    QFile::setPermissions(m_outbox, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestDictationFiles::sendAsWav()
{
    const QString draft = QDir(m_drafts).filePath(QStringLiteral("letter.mkf"));
    makeDictation(draft);
    cMKFDriver driver;
    QVERIFY(driver.MKF_OpenFile(draft));
    QVERIFY(QDir().mkpath(m_outbox));
    const workflow::Outcome outcome = workflow::Send(driver, { m_outbox, false, true, true, QStringLiteral("A") });
    driver.MKF_CloseFile();
    QVERIFY2(outcome, qPrintable(outcome.error));
    QCOMPARE(outcome.path, QDir(m_outbox).filePath(QStringLiteral("letter.wav")));
    QFile wav(outcome.path);
    QVERIFY(wav.open(QIODevice::ReadOnly));
    // The expected size is the 44-byte RIFF/WAVE header plus the 32000 audio bytes, so the audio
    // comes through at the same size.
    QCOMPARE(wav.size(), 44 + 32000);
    QCOMPARE(wav.read(4), QByteArray("RIFF"));
}

void TestDictationFiles::lockedFileAnswers_data()
{
    QTest::addColumn<QList<int>>("answers"); // platform::MessageAnswer, one per question
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("copy");
    // In each row the first answer decides whether to open the locked file at all. The second
    // answer, asked only after a Yes, chooses between a copy (No), taking control (Yes) and giving
    // up (Cancel).
    QTest::newRow("do not open") << QList<int> { int(platform::MessageAnswer::No) } << false << false;
    QTest::newRow("open a copy") << QList<int> { int(platform::MessageAnswer::Yes), int(platform::MessageAnswer::No) } << true << true;
    QTest::newRow("take control") << QList<int> { int(platform::MessageAnswer::Yes), int(platform::MessageAnswer::Yes) } << true << false;
    QTest::newRow("cancel") << QList<int> { int(platform::MessageAnswer::Yes), int(platform::MessageAnswer::Cancel) } << false << false;
}

void TestDictationFiles::lockedFileAnswers()
{
    QFETCH(QList<int>, answers);
    QFETCH(bool, opened);
    QFETCH(bool, copy);
    const QString path = QDir(m_drafts).filePath(QStringLiteral("locked.mkf"));
    makeDictation(path);
    {
        cMKFDriver d;
        QVERIFY(d.MKF_OpenFile(path));
        // The file is marked as locked by another station before it is opened for the test.
        QVERIFY(d.MKF_AddField(kFieldLockingUid, QStringLiteral("station-7")));
        QVERIFY(d.MKF_SaveFile());
        d.MKF_CloseFile();
    }
    int asked = 0;
    platform::setMessageAnswerer([&](const platform::MessageQuestion &) {
        // Each question takes the next answer in the row, and any question past the list gets No.
        // The counter lets the test require exactly as many questions as the row has answers.
        return platform::MessageAnswer(answers.value(asked++, int(platform::MessageAnswer::No)));
    });
    cMKFDriver driver;
    const OpenOutcome outcome = OpenDictationFile(driver, path);
    QCOMPARE(asked, int(answers.size()));
    QCOMPARE(outcome.opened, opened);
    QCOMPARE(bool(driver.IsOpen()), opened);
    if (!opened)
        return;
    // An opened copy comes back under a different path, while taking control keeps the original
    // path.
    QCOMPARE(outcome.path != path, copy);
    // The file worked on is this station's now, and says so after a reopen.
    const QString worked = outcome.path;
    driver.MKF_CloseFile();
    cMKFDriver again;
    QVERIFY(again.MKF_OpenFile(worked));
    // The lock must be this station's after the file is closed and opened again, whether it is the
    // copy or the taken-over original.
    QVERIFY(again.OurLockedFile());
    again.MKF_CloseFile();
    if (copy) {
        // When a copy was opened, the original must keep the other station's lock untouched.
        cMKFDriver original;
        QVERIFY(original.MKF_OpenFile(path));
        QCOMPARE(original.MKF_GetFieldValue(kFieldLockingUid), QStringLiteral("station-7"));
        original.MKF_CloseFile();
    }
}

void TestDictationFiles::completedFileAsksFirst_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("open it") << true;
    QTest::newRow("leave it") << false;
}

void TestDictationFiles::completedFileAsksFirst()
{
    QFETCH(bool, yes);
    const QString path = QDir(m_drafts).filePath(QStringLiteral("done.mkf"));
    makeDictation(path);
    {
        cMKFDriver d;
        QVERIFY(d.MKF_OpenFile(path));
        // The file is saved at 100 percent complete so that opening it raises the completed-file
        // question.
        QVERIFY(d.MKF_SetPercentageComplete(100));
        QVERIFY(d.MKF_SaveFile());
        d.MKF_CloseFile();
    }
    // Only a question whose text mentions "completed" is answered from the row. Any other question
    // gets No, so an unexpected question would keep the file from opening.
    platform::setMessageAnswerer([&](const platform::MessageQuestion &q) {
        return q.text.contains(QLatin1String("completed")) ? (yes ? platform::MessageAnswer::Yes : platform::MessageAnswer::No)
                                                          : platform::MessageAnswer::No;
    });
    cMKFDriver driver;
    const OpenOutcome outcome = OpenDictationFile(driver, path);
    QCOMPARE(outcome.opened, yes);
    if (yes) {
        QCOMPARE(driver.MKF_GetPercentageComplete(), 0); // to be completed again
        driver.MKF_CloseFile();
    }
}

// The tests run under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestDictationFiles)
#include "tst_dictationfiles.moc"
