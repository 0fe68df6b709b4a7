// Dictation files from someone else: a real recording made through the
// library, then changed with SQLite alone as another program could change it
// (fuzz/mkfformat/hostilefiles.cpp). Each is refused at the open with the
// reason named, read with its recording reported damaged and why, or read
// and exported as what it is. And long work stops when the caller's
// interrupt check says so, leaving nothing behind.
#include "hostilefiles.h"
#include "mkfformat/mkfformat.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Qt's encodeName gives the file name in the platform's 8-bit encoding, which is what the
// library's char-pointer paths take.
QByteArray path8(const QString &path) { return QFile::encodeName(path); }

// Calls a reader that fills a caller's buffer and returns how many bytes it wrote, such as
// MkfLastOpenReason, and turns those bytes into text. The buffer is zeroed first, and only the
// returned count is decoded, so an empty reason comes back as an empty string.
QString text(std::int16_t (*read)(char *, std::int32_t))
{
    char buffer[1024] = {};
    const int n = read(buffer, sizeof buffer);
    return QString::fromUtf8(buffer, n);
}

// An empty result means the library recorded no damage for the key's recording. The tests below
// compare it with QString() for sound files and search it for the expected reason in damaged ones.
QString damageOf(MKFKey key)
{
    char buffer[1024] = {};
    const int n = GetMKFDamage(key, buffer, sizeof buffer);
    return QString::fromUtf8(buffer, n);
}

// Reads the recording in 64 KiB pieces, each call starting at out.size(), so every read continues
// where the last ended. It stops at the first status other than MKF_OK or at a read of zero bytes.
// The caller gets that last status together with whatever audio was read before it.
QByteArray readAll(MKFKey key, MkfStatus &status)
{
    QByteArray out;
    QByteArray buffer(65536, '\0');
    for (;;) {
        std::int32_t got = 0;
        status = ReadAudio(key, out.size(), buffer.data(), std::int32_t(buffer.size()), &got);
        if (status != MKF_OK || got == 0)
            return out;
        out.append(buffer.constData(), got);
    }
}

// Plain globals, because the interrupt check is a bare function pointer that carries no context.
// Both are reset just before each install.
int g_checks = 0;
int g_stopAfter = 0;
// Counts each call and asks to stop once the count passes g_stopAfter. With g_stopAfter = 3, calls
// 1 to 3 return false and call 4 returns true; with 0, the very first call stops the work.
bool stopAfterSomeChecks() { return ++g_checks > g_stopAfter; }

} // namespace

class TestMkfHostile : public QObject {
    Q_OBJECT

private:
    // Lives for the whole test case, so the clean recording and every hostile copy share one
    // folder that is removed at the end.
    QTemporaryDir m_dir;
    QString m_base;
    // Audio size of the clean recording: it is handed to the case builder, and it is the size
    // expected back from every file that reads as sound.
    std::int64_t m_audioBytes = 0;

    QString file(const QString &name) const { return m_dir.filePath(name); }

    // A copy of the recording with the case's change made to it.
    QString hostile(const QString &name)
    {
        // Every row reuses the same two names. Removing the last row's WAV is what makes the later
        // check that no WAV was written mean anything.
        const QString path = file(QStringLiteral("hostile.mkf"));
        QFile::remove(path);
        QFile::remove(file(QStringLiteral("hostile.wav")));
        if (!QFile::copy(m_base, path))
            return {};
        // Owner read and write whatever permissions the copy kept, so the case's SQL and any later
        // save can write the file.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        const auto all = mkfhostile::cases(m_audioBytes, 1);
        const mkfhostile::Case *c = mkfhostile::findCase(all, name.toStdString());
        std::string error;
        // An empty path is the failure signal, and every caller checks it with isEmpty.
        if (!c || !mkfhostile::applySql(path.toStdString(), c->sql, &error)) {
            qWarning("%s: %s", qPrintable(name), c ? error.c_str() : "no such case");
            return {};
        }
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The library is enabled before the recording is made or opened.
        QCOMPARE(MkfEnable(MKF_ENABLE_VALUE), MKF_OK);
        m_base = file(QStringLiteral("recording.mkf"));
        QVERIFY(mkfhostile::makeRecording(m_base.toStdString(), mkfhostile::Shape()));
        const MKFKey key = OpenMKFFile(path8(m_base).constData());
        QVERIFY(key != 0);
        // The baseline the hostile cases change: no damage, three edits with one of them undone.
        // The interrupt test counts on these three edits when it expects 3 + 10000.
        QCOMPARE(damageOf(key), QString());
        QCOMPARE(GetNumEdits(key), 3);
        QCOMPARE(GetNumUndoneEdits(key), 1);
        m_audioBytes = GetAudioSize(key);
        CloseMKFFile(key);
    }

    void hostileFiles_data()
    {
        // "refused" means every open refuses; "refused-full" means the full open and the open to
        // read refuse but the fast open accepts; "damaged" and "read" open the file.
        QTest::addColumn<QString>("outcome"); // refused, damaged or read
        // Left 0 in rows that are not refused, where it is never read.
        QTest::addColumn<int>("status");      // of a refused open
        // Matched with contains, so a row may give only part of the message, as in "it has an
        // index edits_some".
        QTest::addColumn<QString>("reason");
        // Refused by every open, the typist's list's fast one too.
        const QString generated = QStringLiteral("is not as dictkit defines it (it has a generated column)");
        // Two kinds times two tables gives four rows.
        for (const char *kind : { "VIRTUAL", "STORED" }) {
            QTest::newRow(qPrintable(QStringLiteral("takes: size generated %1").arg(kind)))
                << "refused" << int(MKF_NOT_OURS) << "its table takes " + generated;
            QTest::newRow(qPrintable(QStringLiteral("files: content generated %1").arg(kind)))
                << "refused" << int(MKF_NOT_OURS) << "its table files " + generated;
        }
        QTest::newRow("takes: an extra generated column") << "refused" << int(MKF_NOT_OURS) << "its table takes " + generated;
        QTest::newRow("an expression index") << "refused" << int(MKF_NOT_OURS)
                                             << "it has an index fields_slowly that dictkit does not make";
        QTest::newRow("a partial index") << "refused" << int(MKF_NOT_OURS) << "it has an index edits_some";
        QTest::newRow("an extra table") << "refused" << int(MKF_NOT_OURS) << "it has a table notes that dictkit does not make";
        QTest::newRow("an extra trigger") << "refused" << int(MKF_NOT_OURS) << "it has a trigger fields_seen";
        QTest::newRow("an extra view") << "refused" << int(MKF_NOT_OURS) << "it has a view takes_seen";
        QTest::newRow("statistics for the planner") << "refused" << int(MKF_NOT_OURS) << "it has a table sqlite_stat1";
        QTest::newRow("a column of another declared type")
            << "refused" << int(MKF_NOT_OURS) << "its table edits is not as dictkit defines it";
        QTest::newRow("a table without rowids")
            << "refused" << int(MKF_NOT_OURS) << "its table edit_state is not as dictkit defines it";
        QTest::newRow("a text file value") << "refused" << int(MKF_DAMAGED) << "its value status is not a whole number";
        // Refused by the full open, which reads the lists.
        QTest::newRow("a blob field value") << "refused-full" << int(MKF_DAMAGED)
                                            << "its table fields holds a value of another type";
        QTest::newRow("a text embedded position") << "refused-full" << int(MKF_DAMAGED)
                                                  << "its table files holds a value of another type";
        // Opened, its recording damaged: the file can still be repaired by
        // replacing its audio.
        QTest::newRow("a text position") << "damaged" << 0 << "edit 3: its position is not a whole number";
        QTest::newRow("a fractional length") << "damaged" << 0 << "edit 3: its length is not a whole number";
        QTest::newRow("an edit of 3 bytes") << "damaged" << 0 << "edit 3 is not whole frames of the audio (2 bytes each)";
        QTest::newRow("an odd position") << "damaged" << 0 << "edit 3 is not whole frames";
        QTest::newRow("a missing take") << "damaged" << 0 << "which the file does not have";
        QTest::newRow("a negative removal") << "damaged" << 0 << "edit 3 has a negative position, length or offset";
        QTest::newRow("an offset outside its take") << "damaged" << 0 << "edit 3 reaches outside its take";
        QTest::newRow("an edit state beyond the list") << "damaged" << 0 << "it says 5 edits are in force, but has 4";
        QTest::newRow("a million tiny inserts") << "damaged" << 0 << "no recorder makes such a list";
        // What another program may write that is still a sound file.
        QTest::newRow("a table rebuilt as it was") << "read" << 0 << QString();
        QTest::newRow("a number as a field value") << "read" << 0 << QString();
        QTest::newRow("a position past the audio") << "read" << 0 << QString(); // an undone edit: redo refuses it
        QTest::newRow("ten thousand tiny inserts") << "read" << 0 << QString();
    }

    void hostileFiles()
    {
        QFETCH(QString, outcome);
        QFETCH(int, status);
        QFETCH(QString, reason);
        // The row's tag is the case name looked up in the case list, so tags must match those
        // names exactly.
        const QString path = hostile(QString::fromUtf8(QTest::currentDataTag()));
        QVERIFY(!path.isEmpty());
        const QByteArray wav = path8(file(QStringLiteral("hostile.wav")));

        // startsWith takes in both refused kinds.
        if (outcome.startsWith(QLatin1String("refused"))) {
            QCOMPARE(OpenMKFFile(path8(path).constData()), 0);
            QCOMPARE(int(MkfLastOpenStatus()), status);
            QVERIFY2(text(MkfLastOpenReason).contains(reason), qPrintable(text(MkfLastOpenReason)));
            // The open to read must refuse as well.
            QCOMPARE(OpenMKFFileToRead(path8(path).constData()), 0);
            const MKFKey fast = FastOpenMKFFile(path8(path).constData());
            if (outcome == QLatin1String("refused")) {
                QCOMPARE(fast, 0);
                // The fast open must leave the same reason behind as the full one.
                QVERIFY2(text(MkfLastOpenReason).contains(reason), qPrintable(text(MkfLastOpenReason)));
            } else {
                QVERIFY(fast != 0);
                CloseMKFFile(fast);
            }
            return;
        }

        const MKFKey key = OpenMKFFile(path8(path).constData());
        QVERIFY2(key != 0, qPrintable(text(MkfLastOpenReason)));
        // A successful open leaves no reason standing from an earlier refusal.
        QCOMPARE(text(MkfLastOpenReason), QString());
        MkfStatus read = MKF_OK;
        const QByteArray audio = readAll(key, read);
        if (outcome == QLatin1String("damaged")) {
            QVERIFY2(damageOf(key).contains(reason), qPrintable(damageOf(key)));
            QCOMPARE(read, MKF_DAMAGED);
            // A damaged recording reports its size as 0, while readAll got MKF_DAMAGED.
            QCOMPARE(GetAudioSize(key), 0);
            QCOMPARE(ExportWav(key, wav.constData()), MKF_DAMAGED);
            QVERIFY(!QFile::exists(QString::fromUtf8(wav)));
            CloseMKFFile(key);
            return;
        }
        // From here on the file is expected to read as sound.
        QCOMPARE(damageOf(key), QString());
        QCOMPARE(read, MKF_OK);
        QCOMPARE(audio.size(), GetAudioSize(key));
        QCOMPARE(audio.size() % 2, 0);
        // Ten thousand inserts adding 20000 bytes works out to one 2-byte frame each.
        if (QByteArray(QTest::currentDataTag()) == "ten thousand tiny inserts")
            QCOMPARE(audio.size(), m_audioBytes + 20000);
        else
            QCOMPARE(audio.size(), m_audioBytes);
        QCOMPARE(ExportWav(key, wav.constData()), MKF_OK);
        QFile out(QString::fromUtf8(wav));
        QVERIFY(out.open(QIODevice::ReadOnly));
        // The test expects the exported samples to follow a 44-byte header, byte for byte what
        // ReadAudio returned.
        QCOMPARE(out.readAll().mid(44), audio);
        if (QByteArray(QTest::currentDataTag()) == "a position past the audio")
            QCOMPARE(RedoEdit(key), MKF_DAMAGED);
        if (QByteArray(QTest::currentDataTag()) == "a number as a field value") {
            char value[8] = {};
            // The number stored in the field reads back as the text "7", and the return of 1
            // matches its length.
            QCOMPARE(ReadMKFField(key, "F_Matter", value, sizeof value), qint16(1));
            QCOMPARE(QByteArray(value), QByteArray("7"));
        }
        CloseMKFFile(key);
    }

    // A damaged recording is repaired by replacing the audio whole; the
    // schema stays refused whatever is done to it through the library.
    void aDamagedRecordingIsRepairedByNewAudio()
    {
        const QString path = hostile(QStringLiteral("a missing take"));
        QVERIFY(!path.isEmpty());
        MKFKey key = OpenMKFFile(path8(path).constData());
        QVERIFY(key != 0);
        QVERIFY(!damageOf(key).isEmpty());
        // Writing into the damaged audio is refused; only replacing it whole, as below, clears the
        // damage.
        QCOMPARE(WriteAudio(key, 0, "abcd", 4), MKF_DAMAGED);
        const QByteArray header("RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\x04\0\0\0abcd", 48);
        QFile wav(file(QStringLiteral("repair.wav")));
        QVERIFY(wav.open(QIODevice::WriteOnly));
        wav.write(header);
        wav.close();
        // The import replaces the audio with the four bytes abcd, which is why the size after
        // reopening is 4.
        QCOMPARE(ImportWav(key, path8(wav.fileName()).constData()), MKF_OK);
        QCOMPARE(damageOf(key), QString());
        // Saved and reopened to show the repair lasts in the file and not only in the open key.
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        key = OpenMKFFile(path8(path).constData());
        QVERIFY(key != 0);
        QCOMPARE(damageOf(key), QString());
        QCOMPARE(GetAudioSize(key), 4);
        CloseMKFFile(key);
    }

    // The caller's interrupt check ends an open, an export (no WAV written,
    // no temporary file left) and an import (the file as it was).
    void longWorkStopsWhenTheCallerSaysSo_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("checksFirst");
        // checksFirst is how many checks answer "go on" before one asks to stop: 0 stops at the
        // first check, 3 at the fourth.
        QTest::newRow("export at once") << "export" << 0;
        QTest::newRow("export part-way") << "export" << 3;
        QTest::newRow("import") << "import" << 1;
        QTest::newRow("open") << "open" << 0;
    }

    void longWorkStopsWhenTheCallerSaysSo()
    {
        QFETCH(QString, operation);
        QFETCH(int, checksFirst);
        // The ten thousand inserts give the open and the export enough work for the check to be
        // asked again and again.
        const QString path = hostile(QStringLiteral("ten thousand tiny inserts"));
        QVERIFY(!path.isEmpty());
        const QByteArray wav = path8(file(QStringLiteral("stopped.wav")));
        QFile big(file(QStringLiteral("big.wav")));
        if (operation == QLatin1String("import")) {
            // Three chunks' worth of samples, so that the import loops.
            QByteArray header("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data", 40);
            // 3 * 256 * 1024 = 786432 bytes; the loop appends this size as the data chunk's four
            // bytes, low byte first.
            const quint32 bytes = 3 * 256 * 1024;
            for (int i = 0; i < 4; ++i)
                header.append(char(bytes >> (8 * i)));
            QVERIFY(big.open(QIODevice::WriteOnly));
            big.write(header);
            big.write(QByteArray(bytes, '\x11'));
            big.close();
        }
        MKFKey key = OpenMKFFile(path8(path).constData());
        QVERIFY(key != 0);
        // Kept to show that an interrupted import leaves the recording at its old size.
        const std::int64_t before = GetAudioSize(key);
        g_checks = 0;
        g_stopAfter = checksFirst;
        QCOMPARE(SetInterruptCheck(stopAfterSomeChecks), MKF_OK);
        MkfStatus status = MKF_OK;
        if (operation == QLatin1String("export")) {
            status = ExportWav(key, wav.constData());
        } else if (operation == QLatin1String("import")) {
            status = ImportWav(key, path8(big.fileName()).constData());
        } else {
            // The open case reopens with the check installed; when it is stopped the key is 0 and
            // the status comes from MkfLastOpenStatus.
            CloseMKFFile(key);
            key = OpenMKFFile(path8(path).constData());
            status = key == 0 ? MkfLastOpenStatus() : MKF_OK;
        }
        // Removed before any comparison, so a failing check cannot leave it installed for the next
        // rows.
        SetInterruptCheck(nullptr);
        QCOMPARE(status, MKF_INTERRUPTED);
        // More calls than were allowed proves the stop came from the caller's check.
        QVERIFY(g_checks > checksFirst);
        CloseMKFFile(key);
        // Any file left under the WAV's name or the hidden .~mkf names would be debris from the
        // stopped work.
        QCOMPARE(QDir(m_dir.path()).entryList({ QStringLiteral("stopped.wav*"), QStringLiteral(".~mkf*") },
                                              QDir::Files | QDir::Hidden),
                 QStringList());
        // Reopened with no check installed: size and edit count match what they were before the
        // stop.
        key = OpenMKFFile(path8(path).constData());
        QVERIFY(key != 0);
        QCOMPARE(GetAudioSize(key), before);
        QCOMPARE(GetNumEdits(key), 3 + 10000);
        CloseMKFFile(key);
    }
};

// Appless: the tests run without creating a Qt application object.
QTEST_APPLESS_MAIN(TestMkfHostile)
#include "tst_mkfhostile.moc"
