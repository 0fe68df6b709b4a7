// Tests of mkfformat through its public interface: what a file keeps across
// save and open, what a close without save throws away, how text comes out,
// sealing of private fields, embedded files and hostile names, markers and
// attachments, audio and WAV, field files, and files that are not sound.
#include "mkfformat/mkfformat.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Turns a Qt path into the local 8-bit file-name encoding that the library's C calls take; each
// result is used through constData() within one full call expression, while the temporary array
// still lives.
QByteArray path8(const QString &path) { return QFile::encodeName(path); }

// Reads a public field into a 32000-byte buffer and builds the text from exactly the byte count
// returned, so a missing field or an unknown key, which give 0, comes back as an empty string
// rather than whatever the buffer held.
QString field(MKFKey key, const char *name)
{
    QByteArray buffer(32000, '\0');
    const int n = ReadMKFField(key, name, buffer.data(), 32000);
    return QString::fromUtf8(buffer.constData(), n);
}

// Works like field() but for private fields, which only yield a value when they open under the key
// in force; a field sealed under another key reads as empty.
QString privateField(MKFKey key, const char *name)
{
    QByteArray buffer(32000, '\0');
    const int n = ReadMKFPrivateField(key, name, buffer.data(), 32000);
    return QString::fromUtf8(buffer.constData(), n);
}

// Fetches the key of the marker at a 1-based number; numbers outside the list return 0 bytes and
// so an empty string, which markersAndAttachments checks for 0 and for one past the count.
QString markerKey(MKFKey key, int number)
{
    char buffer[100] = {};
    const int n = GetMarkerKey(key, number, buffer, sizeof buffer);
    return QString::fromUtf8(buffer, n);
}

// Makes repeatable pseudo-random bytes: the same size and seed always give the same content, so a
// test can rebuild what it wrote and compare byte for byte, while different seeds keep files,
// attachments and audio from matching each other by chance.
QByteArray bytes(qsizetype size, int seed)
{
    QByteArray data(size, '\0');
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // Takes the top eight bits of the 32-bit state after each step; the low bits of a step of
        // this form repeat with short periods.
        data[i] = char(x >> 24);
    }
    return data;
}

// Reports success only when the whole array was written; most callers ignore the result, and an
// empty array makes an empty file, which the empty-file cases use.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Returns an empty array both for an empty file and for one that cannot be opened, so a comparison
// against an empty result cannot tell those apart.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs SQL on a file behind the library's back, as another program would.
void rawSql(const QString &path, const char *sql)
{
    // Opens a separate SQLite connection so the change lands in the file outside any key the
    // library holds; sqlite3_open on a path that does not exist creates a new database, which the
    // "other database" case relies on.
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(path8(path).constData(), &db), SQLITE_OK);
    char *error = nullptr;
    // sqlite3_exec runs every statement in the string in turn, so several updates separated by
    // semicolons go in one call; the error text is copied before sqlite3_free releases it and the
    // connection is closed before the result is checked.
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    const QString message = QString::fromUtf8(error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(message));
}

// Builds a WAV file in memory so tests can make both accepted and refused inputs: tag, channels,
// rate and bit depth go into the fmt chunk as given, even when they make no sense, and the samples
// are copied unchanged into the data chunk.
QByteArray wav(int tag, int channels, int rate, int bits, const QByteArray &samples, bool extensible = false)
{
    QByteArray fmt;
    auto put16 = [](QByteArray &a, int v) { a.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
    auto put32 = [&](QByteArray &a, quint32 v) { put16(a, int(v & 0xffff)); put16(a, int(v >> 16)); };
    // Bytes per frame by integer division: 16-bit stereo gives 4, 24-bit stereo 6, and 12-bit mono
    // 1, because 12 / 8 truncates.
    const int align = channels * bits / 8;
    // With extensible set, the tag field holds 0xFFFE and the real tag goes into the first byte of
    // the 16-byte block appended below, so a reader has to look there for the sample type.
    put16(fmt, extensible ? 0xFFFE : tag);
    put16(fmt, channels);
    put32(fmt, quint32(rate));
    put32(fmt, quint32(rate * align));
    put16(fmt, align);
    put16(fmt, bits);
    // The extension adds a size of 22, the valid bits, a channel mask of 0 and the 16-byte block,
    // growing fmt from 16 to 40 bytes.
    if (extensible) {
        put16(fmt, 22);
        put16(fmt, bits);
        put32(fmt, 0);
        const char guid[16] = { char(tag), 0, 0, 0, 0, 0, 0x10, 0, char(0x80), 0, 0, char(0xAA), 0, 0x38, char(0x9B), 0x71 };
        fmt.append(guid, 16);
    }
    QByteArray out = "RIFF";
    // The RIFF size counts everything after itself: "WAVE" (4), the empty LIST header (8), the fmt
    // header (8) plus fmt, and the data header (8) plus samples; for 16-bit mono with 4000 sample
    // bytes that is 4 + 8 + 16 + 8 + 8 + 4000 = 4044.
    put32(out, quint32(4 + 8 + fmt.size() + 8 + 8 + samples.size()));
    out += "WAVE";
    // An empty LIST chunk comes before fmt, so a reader that expects fmt right after WAVE fails;
    // chunks have to be walked by their sizes.
    out += "LIST";
    put32(out, 0);
    out += "fmt ";
    put32(out, quint32(fmt.size()));
    out += fmt;
    out += "data";
    put32(out, quint32(samples.size()));
    out += samples;
    return out;
}

} // namespace

// Each slot is one test; all of them share the temporary folder and the library's key, so the
// tests that call SetKey with another value put 0 back before their later steps.
class TestMkfFormat : public QObject {
    Q_OBJECT

private:
    // Removed with all its contents when the test object is destroyed; every file lives here under
    // a fixed name, and several tests reuse names such as big.src and out.wav.
    QTemporaryDir m_dir;
    QString file(const QString &name) const { return m_dir.filePath(name); }

    // Removes any file left at that name first, because CreateMKFFile refuses a path that exists
    // and returns 0, and a 0 key would make every later call answer MKF_NO_FILE.
    MKFKey create(const QString &name)
    {
        QFile::remove(file(name));
        const MKFKey key = CreateMKFFile(path8(file(name)).constData());
        return key;
    }

private Q_SLOTS:
    // MkfEnable must succeed before anything else runs, and SetKey(0) puts in force the
    // private-field key the later tests assume whenever they set none of their own.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QCOMPARE(MkfEnable(MKF_ENABLE_VALUE), MKF_OK);
        QCOMPARE(SetKey(0), MKF_OK);
    }

    void valuesSurviveSaveAndReopen()
    {
        MKFKey key = create("values.mkf");
        QVERIFY(key != 0);
        // The file number is stored in the file: the key from the reopen must report the same
        // nonzero number.
        const qint32 fileNumber = GetMKFFileKey(key);
        QVERIFY(fileNumber != 0);
        // A new file starts at 16000 Hz, one channel, signed 16-bit; the range test relies on
        // these defaults too.
        QCOMPARE(MKF_GetSampleRate(key), 16000);
        QCOMPARE(MKF_GetNumChannels(key), 1);
        QCOMPARE(MKF_GetWaveFormat(key), qint32(MKF_WAVE_PCM_S16));
        QCOMPARE(SetStatus(key, 7), MKF_OK);
        QCOMPARE(SetPercentageComplete(key, 42), MKF_OK);
        QCOMPARE(SetTranscriptionTime(key, 1000), MKF_OK);
        QCOMPARE(SetPlayerPosition(key, 2000), MKF_OK);
        QCOMPARE(SetRecorderPosition(key, 3000), MKF_OK);
        QCOMPARE(SetRecordTime(key, 4000), MKF_OK);
        QCOMPARE(SetPlayerTime(key, 5000), MKF_OK);
        // Priority is a signed 16-bit value, and -3 checks that a negative one is kept, while a
        // negative time is refused in the range test.
        QCOMPARE(SetPriority(key, -3), MKF_OK);
        // Recording parameters are stored like the other values and must come back after the
        // reopen, not only as pending changes.
        QCOMPARE(MKF_SetRecordWaveParams(key, 44100, 2, MKF_WAVE_PCM_S24), MKF_OK);
        QCOMPARE(GetPercentageComplete(key), 42); // pending values read back at once
        // Only this save puts the values in the file; closing without it would throw them away, as
        // closeWithoutSaveDiscardsEverything shows.
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);

        key = OpenMKFFile(path8(file("values.mkf")).constData());
        QVERIFY(key != 0);
        QCOMPARE(GetMKFFileKey(key), fileNumber);
        QCOMPARE(GetStatus(key), 7);
        QCOMPARE(GetPercentageComplete(key), 42);
        QCOMPARE(GetTranscriptionTime(key), 1000);
        QCOMPARE(GetPlayerPosition(key), 2000);
        QCOMPARE(GetRecorderPosition(key), 3000);
        QCOMPARE(GetRecordTime(key), 4000);
        QCOMPARE(GetPlayerTime(key), 5000);
        QCOMPARE(GetPriority(key), qint16(-3));
        QCOMPARE(MKF_GetSampleRate(key), 44100);
        QCOMPARE(MKF_GetNumChannels(key), 2);
        QCOMPARE(MKF_GetWaveFormat(key), qint32(MKF_WAVE_PCM_S24));
        CloseMKFFile(key);
    }

    // Column which picks the setter: 0 the percentage, 1 a time, 2 the sample rate, 3 the channel
    // count, 4 the wave format; value is what that setter receives.
    void valuesOutOfRangeAreRefused_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("value");
        QTest::newRow("percentage above 100") << 0 << 101;
        QTest::newRow("percentage below 0") << 0 << -1;
        QTest::newRow("negative time") << 1 << -1;
        QTest::newRow("sample rate 0") << 2 << 0;
        QTest::newRow("9 channels") << 3 << 9;
        QTest::newRow("unknown wave format") << 4 << 5;
    }

    void valuesOutOfRangeAreRefused()
    {
        QFETCH(int, which);
        QFETCH(int, value);
        // create() gives a fresh file for each row, so the checks after the refused call see the
        // defaults, percentage 0 and 16000 Hz, showing that a refused value leaves nothing
        // pending; for the rate-0 row a half-applied change would show as rate 0.
        const MKFKey key = create("range.mkf");
        MkfStatus status = MKF_OK;
        switch (which) {
        case 0: status = SetPercentageComplete(key, value); break;
        case 1: status = SetPlayerTime(key, value); break;
        case 2: status = MKF_SetRecordWaveParams(key, value, 1, MKF_WAVE_PCM_S16); break;
        case 3: status = MKF_SetRecordWaveParams(key, 16000, value, MKF_WAVE_PCM_S16); break;
        case 4: status = MKF_SetRecordWaveParams(key, 16000, 1, value); break;
        }
        QCOMPARE(status, MKF_BAD_ARGUMENT);
        QCOMPARE(GetPercentageComplete(key), 0);
        QCOMPARE(MKF_GetSampleRate(key), 16000);
        CloseMKFFile(key);
    }

    void closeWithoutSaveDiscardsEverything()
    {
        MKFKey key = create("discard.mkf");
        QCOMPARE(AddMKFField(key, "kept", "yes"), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);

        // A source of 600 KiB, so discarding is checked for a large embedded file and not only for
        // small values.
        writeFile(file("src.bin"), bytes(600 * 1024, 1));
        key = OpenMKFFile(path8(file("discard.mkf")).constData());
        // Every kind of change is made after the reopen: a field added, the saved field removed, a
        // value, an embedded file, a marker and audio.
        QCOMPARE(AddMKFField(key, "lost", "yes"), MKF_OK);
        QCOMPARE(RemoveMKFField(key, "kept"), MKF_OK);
        QCOMPARE(SetPercentageComplete(key, 50), MKF_OK);
        QCOMPARE(AddMKFFile(key, path8(file("src.bin")).constData(), "a.bin"), MKF_OK);
        QCOMPARE(AddMarker(key, 10, MKF_MARKER_TEXT, "m"), MKF_OK);
        QCOMPARE(WriteAudio(key, 0, "abcd", 4), MKF_OK);
        // Pending changes are readable on the same key before the close, so their absence
        // afterwards comes from the close and not from the changes never taking.
        QCOMPARE(field(key, "lost"), QString("yes"));
        CloseMKFFile(key);

        // The file holds only the first save: the removed field is back, the added one is gone and
        // every count is zero.
        key = OpenMKFFile(path8(file("discard.mkf")).constData());
        QCOMPARE(field(key, "kept"), QString("yes"));
        QCOMPARE(field(key, "lost"), QString());
        QCOMPARE(GetPercentageComplete(key), 0);
        QCOMPARE(GetNumMKFFiles(key), qint16(0));
        QCOMPARE(GetNumMarkers(key), qint16(0));
        QCOMPARE(GetAudioSize(key), qint64(0));
        CloseMKFFile(key);
    }

    void createNeverOverwrites()
    {
        writeFile(file("taken.txt"), "precious");
        // A path that already exists gives 0 and leaves MKF_EXISTS for MkfLastOpenStatus, and the
        // file's bytes stay as they were.
        QCOMPARE(CreateMKFFile(path8(file("taken.txt")).constData()), 0);
        QCOMPARE(MkfLastOpenStatus(), MKF_EXISTS);
        QCOMPARE(readFile(file("taken.txt")), QByteArray("precious"));
        // A path in a folder that does not exist, a null path and an empty path also give 0; their
        // status is not checked.
        QCOMPARE(CreateMKFFile(path8(file("no/such/folder/x.mkf")).constData()), 0);
        QCOMPARE(CreateMKFFile(nullptr), 0);
        QCOMPARE(CreateMKFFile(""), 0);
    }

    void keyZeroAndUnknownKeysFailHarmlessly()
    {
        // buffer starts non-empty and got at 5, so the checks can see that failing calls still
        // clear the text output and set the count to 0.
        char buffer[16] = "untouched";
        std::int32_t got = 5;
        // Key 0, which every failed open returns, and a number no open returned must behave alike:
        // no call writes a file or reports data.
        for (const MKFKey key : { MKFKey(0), MKFKey(987654) }) {
            QCOMPARE(SaveMKFFile(key), MKF_NO_FILE);
            QCOMPARE(SaveAndCompactMKFFile(key), MKF_NO_FILE);
            // Closing an unknown key must be harmless, and the calls after it still find no file.
            CloseMKFFile(key);
            QCOMPARE(GetPercentageComplete(key), 0);
            QCOMPARE(SetPercentageComplete(key, 5), MKF_NO_FILE);
            QCOMPARE(GetNumMKFFields(key), qint16(0));
            // The name call writes a terminating NUL even when it fails, which the next check
            // reads; the later calls reuse the buffer without checking it.
            QCOMPARE(GetMKFFieldName(key, 0, buffer, sizeof buffer), qint16(0));
            QCOMPARE(buffer[0], '\0');
            QCOMPARE(ReadMKFField(key, "x", buffer, sizeof buffer), qint16(0));
            QCOMPARE(AddMKFField(key, "x", "y"), MKF_NO_FILE);
            QCOMPARE(GetNumMKFPrivateFields(key), 0);
            QCOMPARE(ReadMKFPrivateField(key, "x", buffer, sizeof buffer), qint16(0));
            // The key decides these results whatever the paths are: MKF_NO_FILE is expected for
            // both the source and the target path.
            QCOMPARE(AddMKFFile(key, "/etc/hostname", "x"), MKF_NO_FILE);
            QCOMPARE(ExtractAllMKFFiles(key, "/tmp"), MKF_NO_FILE);
            // Failure answers differ by call: -1 for positions and data types, 0 for counts and
            // lengths, and MKF_NO_FILE for calls that return a status.
            QCOMPARE(GetMKFFilePosition(key, "x"), -1);
            QCOMPARE(GetNumMarkers(key), qint16(0));
            QCOMPARE(GetMarkerKey(key, 1, buffer, sizeof buffer), qint16(0));
            QCOMPARE(GetMarkerDataType(key, "x"), qint16(-1));
            QCOMPARE(ExtractAttachment(key, "x", "/tmp/x"), MKF_NO_FILE);
            QCOMPARE(ReadAudio(key, 0, buffer, 4, &got), MKF_NO_FILE);
            QCOMPARE(got, 0);
            QCOMPARE(ImportWav(key, "/tmp/x.wav"), MKF_NO_FILE);
        }
    }

    void fieldsKeepOrderAndReplace()
    {
        MKFKey key = create("fields.mkf");
        QCOMPARE(AddMKFField(key, "b", "1"), MKF_OK);
        QCOMPARE(AddMKFField(key, "a", "2"), MKF_OK);
        // Adding an existing name replaces its value in place: b keeps the first slot and ends as
        // 3, so three names are stored, not four.
        QCOMPARE(AddMKFField(key, "b", "3"), MKF_OK);
        QCOMPARE(AddMKFField(key, "F_Comments", "Grüße 😀"), MKF_OK);
        // An empty name and a value that is not valid UTF-8 are refused and never reach the saved
        // file.
        QCOMPARE(AddMKFField(key, "", "x"), MKF_BAD_ARGUMENT);
        QCOMPARE(AddMKFField(key, "bad", "\xff\xfe"), MKF_BAD_ARGUMENT);
        QCOMPARE(RemoveMKFField(key, "missing"), MKF_NOT_FOUND);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);

        key = OpenMKFFile(path8(file("fields.mkf")).constData());
        // Indices for GetMKFFieldName run from 0 to count - 1 in the order names were first added.
        QCOMPARE(GetNumMKFFields(key), qint16(3));
        QStringList names;
        for (int i = 0; i < GetNumMKFFields(key); ++i) {
            char buffer[64];
            const int n = GetMKFFieldName(key, i, buffer, sizeof buffer);
            names << QString::fromUtf8(buffer, n);
        }
        QCOMPARE(names, QStringList({ "b", "a", "F_Comments" }));
        QCOMPARE(field(key, "b"), QString("3"));
        // Multibyte text, including a 4-byte character, comes back byte for byte.
        QCOMPARE(field(key, "F_Comments"), QString("Grüße 😀"));
        QCOMPARE(field(key, "absent"), QString());
        // Removing shows on the key at once; this close does not save, so the file keeps all
        // three.
        QCOMPARE(RemoveMKFField(key, "b"), MKF_OK);
        QCOMPARE(GetNumMKFFields(key), qint16(2));
        CloseMKFFile(key);
    }

    void textOutKeepsWhatFitsInWholeCharacters_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("kept");
        // "aé😀" is a (1 byte), é (2 bytes), 😀 (4 bytes).
        QTest::newRow("all fits with room for NUL") << 16 << QByteArray("a\xc3\xa9\xf0\x9f\x98\x80");
        // A size of exactly 7 takes every byte but leaves no room for a terminator, so none is
        // written and the count is 7.
        QTest::newRow("exactly fits, no NUL") << 7 << QByteArray("a\xc3\xa9\xf0\x9f\x98\x80");
        // Size 5: a and é take 3 bytes and the emoji would need bytes 4 to 7, so it is dropped
        // whole; 3 is returned and a NUL goes at index 3.
        QTest::newRow("cut inside the emoji") << 5 << QByteArray("a\xc3\xa9");
        // Size 2: é would end at byte 3, so only a is kept and the NUL goes at index 1.
        QTest::newRow("cut inside é") << 2 << QByteArray("a");
        // Size 1: a fills the buffer, so no NUL is written; size 0 writes nothing at all.
        QTest::newRow("one byte") << 1 << QByteArray("a");
        QTest::newRow("no room") << 0 << QByteArray();
    }

    void textOutKeepsWhatFitsInWholeCharacters()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, kept);
        const MKFKey key = create("textout.mkf");
        QCOMPARE(AddMKFField(key, "f", "a\xc3\xa9\xf0\x9f\x98\x80"), MKF_OK);
        // The buffer is filled with X and is longer than any size given, so any byte written past
        // size shows up as a changed X at buffer[size].
        QByteArray buffer(20, 'X');
        const int n = ReadMKFField(key, "f", buffer.data(), size);
        QCOMPARE(buffer.left(n), kept);
        QCOMPARE(n, kept.size());
        // A terminator is expected only when the kept bytes leave room for it, as in the 16, 5 and
        // 2 rows.
        if (n < size)
            QCOMPARE(buffer[n], '\0');
        QCOMPARE(buffer[size], 'X'); // nothing past the size given
        // A null buffer returns 0 whatever size is given.
        QCOMPARE(ReadMKFField(key, "f", nullptr, 100), qint16(0));
        CloseMKFFile(key);
    }

    // The 16-bit lengths stop at 32767 bytes; their 32-bit twins keep what
    // the buffer holds, in whole characters all the same.
    void longTextsThroughThe32BitLengths()
    {
        const MKFKey key = create("long.mkf");
        // 20000 copies of the 2-byte é make 40000 bytes, more than a 16-bit length can report.
        QByteArray value;
        for (int i = 0; i < 20000; ++i)
            value += "\xc3\xa9"; // é
        // The same 40000-byte text serves as name and value, so the name calls below also go past
        // 32767.
        QCOMPARE(AddMKFField(key, value.constData(), value.constData()), MKF_OK);
        QCOMPARE(AddMKFPrivateField(key, value.constData(), value.constData()), MKF_OK);
        QByteArray buffer(50000, 'X');
        // The 16-bit call stops at 32767 bytes and backs up to a whole character: 32767 is odd, so
        // the last é would be cut, leaving 32766.
        QCOMPARE(ReadMKFField(key, value.constData(), buffer.data(), 50000), qint16(32766));
        // The 32-bit call returns all 40000 bytes and, with room to spare in the 50000-byte
        // buffer, writes a NUL after them.
        QCOMPARE(ReadMKFFieldLong(key, value.constData(), buffer.data(), 50000), 40000);
        QCOMPARE(buffer.left(40001), value + '\0');
        QCOMPARE(ReadMKFPrivateFieldLong(key, value.constData(), buffer.data(), 50000), 40000);
        QCOMPARE(GetMKFFieldNameLong(key, 0, buffer.data(), 50000), 40000);
        QCOMPARE(GetMKFPrivateFieldNameLong(key, 0, buffer.data(), 50000), 40000);
        buffer.fill('X');
        // With size 5 only two é fit (4 bytes); the NUL goes at index 4 and index 5 keeps its X.
        QCOMPARE(ReadMKFFieldLong(key, value.constData(), buffer.data(), 5), 4);
        QCOMPARE(buffer.left(6), QByteArray("\xc3\xa9\xc3\xa9\0X", 6));
        // Key 0 gives 0 on the 32-bit calls too.
        QCOMPARE(ReadMKFFieldLong(0, value.constData(), buffer.data(), 50000), 0);
        CloseMKFFile(key);
    }

    void privateFieldsAreSealedUnderTheLibraryKey()
    {
        MKFKey key = create("private.mkf");
        QCOMPARE(AddMKFPrivateField(key, "PR_&", "s3cret-password"), MKF_OK);
        QCOMPARE(AddMKFPrivateField(key, "markerconvert_1", "PNG"), MKF_OK);
        QCOMPARE(privateField(key, "PR_&"), QString("s3cret-password"));
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        // The saved file must not hold the plain value anywhere in its bytes.
        QVERIFY(!readFile(file("private.mkf")).contains("s3cret-password"));

        // Under key 12345 the field does not open: it reads as absent, is not counted, and
        // removing it answers MKF_SEALED and leaves it in place.
        QCOMPARE(SetKey(12345), MKF_OK);
        key = OpenMKFFile(path8(file("private.mkf")).constData());
        QCOMPARE(privateField(key, "PR_&"), QString()); // another key: absent, not garbage
        QCOMPARE(GetNumMKFPrivateFields(key), 0);
        QCOMPARE(RemoveMKFPrivateField(key, "PR_&"), MKF_SEALED); // known to be there, and kept
        // A field added now is sealed under 12345, so the saved file holds fields under two keys.
        QCOMPARE(AddMKFPrivateField(key, "mine", "under 12345"), MKF_OK);
        QCOMPARE(GetNumMKFPrivateFields(key), 1);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);

        QCOMPARE(SetKey(0), MKF_OK);
        key = OpenMKFFile(path8(file("private.mkf")).constData());
        // Back under key 0 the two first fields count and the one sealed under 12345 does not;
        // index 1 is the second field added.
        QCOMPARE(GetNumMKFPrivateFields(key), 2);
        char name[64];
        const int n = GetMKFPrivateFieldName(key, 1, name, sizeof name);
        QCOMPARE(QByteArray(name, n), QByteArray("markerconvert_1"));
        QCOMPARE(privateField(key, "PR_&"), QString("s3cret-password"));
        QCOMPARE(privateField(key, "mine"), QString());
        // Under the key it was sealed with, removal works and shows at once; this close does not
        // save it.
        QCOMPARE(RemoveMKFPrivateField(key, "PR_&"), MKF_OK);
        QCOMPARE(privateField(key, "PR_&"), QString());
        CloseMKFFile(key);
        // Key 0 counts as a key that is set.
        QVERIFY(IsKeySet());
    }

    // A private field that does not open under the key in force (another
    // key's, or damaged) gives no value but is known to exist: it is kept
    // through adds and removes, and only a replace done on purpose takes it.
    void privateFieldsThatDoNotOpenAreKept_data()
    {
        QTest::addColumn<QByteArray>("damage");
        // An empty damage string means the field is sealed under key 777 and left whole; the other
        // rows seal under key 0 and then change the stored row through SQL.
        QTest::newRow("another key") << QByteArray();
        QTest::newRow("sealed bytes altered")
            << QByteArray("UPDATE private_fields SET sealed = CAST(zeroblob(length(sealed)) AS BLOB)");
        // Drops the first byte of the nonce, leaving it one byte short.
        QTest::newRow("nonce cut short") << QByteArray("UPDATE private_fields SET nonce = substr(nonce, 2)");
        // Replaces the sealed blob with a text value, a different SQLite type.
        QTest::newRow("sealed value not a blob") << QByteArray("UPDATE private_fields SET sealed = 'text'");
    }

    void privateFieldsThatDoNotOpenAreKept()
    {
        QFETCH(QByteArray, damage);
        const bool anotherKey = damage.isEmpty();
        // The damage rows seal and later open under key 0, so only the damage keeps the field from
        // opening; the another-key row seals under 777.
        QCOMPARE(SetKey(anotherKey ? 777 : 0), MKF_OK);
        MKFKey key = create("sealed.mkf");
        QCOMPARE(AddMKFPrivateField(key, "PR_&", "theirs"), MKF_OK);
        // The state is OPEN right after adding under the key in force.
        QCOMPARE(GetMKFPrivateFieldState(key, "PR_&"), qint16(MKF_PRIVATE_OPEN));
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        if (!anotherKey)
            rawSql(file("sealed.mkf"), damage.constData());
        // The file's bytes after any damage, kept to show that the refused add and remove and the
        // save below leave the file as it was.
        const QByteArray stored = readFile(file("sealed.mkf"));

        QCOMPARE(SetKey(0), MKF_OK);
        key = OpenMKFFile(path8(file("sealed.mkf")).constData());
        QCOMPARE(GetMKFPrivateFieldState(key, "PR_&"), qint16(MKF_PRIVATE_SEALED));
        QCOMPARE(GetMKFPrivateFieldState(key, "absent"), qint16(MKF_PRIVATE_ABSENT));
        QCOMPARE(privateField(key, "PR_&"), QString());
        // Adding over a sealed field, even with an empty value, answers MKF_SEALED, as removing
        // does; neither leaves a change for the save.
        QCOMPARE(AddMKFPrivateField(key, "PR_&", ""), MKF_SEALED);
        QCOMPARE(RemoveMKFPrivateField(key, "PR_&"), MKF_SEALED);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        // The save after only refused changes leaves the file byte for byte as stored.
        QCOMPARE(readFile(file("sealed.mkf")), stored);
        if (anotherKey) {
            // For the another-key row the value still opens under 777, so the kept field is still
            // usable by its own key.
            QCOMPARE(SetKey(777), MKF_OK);
            key = OpenMKFFile(path8(file("sealed.mkf")).constData());
            QCOMPARE(privateField(key, "PR_&"), QString("theirs"));
            CloseMKFFile(key);
            QCOMPARE(SetKey(0), MKF_OK);
        }

        key = OpenMKFFile(path8(file("sealed.mkf")).constData());
        // Replace takes a sealed field: the new value is sealed under the key in force and the
        // state turns OPEN.
        QCOMPARE(ReplaceMKFPrivateField(key, "PR_&", "ours now"), MKF_OK);
        QCOMPARE(GetMKFPrivateFieldState(key, "PR_&"), qint16(MKF_PRIVATE_OPEN));
        QCOMPARE(privateField(key, "PR_&"), QString("ours now"));
        // With no field of that name, replace adds one, bringing the count to 2.
        QCOMPARE(ReplaceMKFPrivateField(key, "new", "v"), MKF_OK); // replaces nothing: adds
        QCOMPARE(GetNumMKFPrivateFields(key), 2);
        QCOMPARE(ReplaceMKFPrivateField(key, "", "v"), MKF_BAD_ARGUMENT);
        QCOMPARE(ReplaceMKFPrivateField(0, "x", "v"), MKF_NO_FILE);
        // Key 0 reports ABSENT rather than an error.
        QCOMPARE(GetMKFPrivateFieldState(0, "PR_&"), qint16(MKF_PRIVATE_ABSENT));
        CloseMKFFile(key);
    }

    void sealedValuesCannotBeMovedOrAltered()
    {
        MKFKey key = create("tamper.mkf");
        QCOMPARE(AddMKFPrivateField(key, "a", "value of a"), MKF_OK);
        QCOMPARE(AddMKFPrivateField(key, "b", "value of b"), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        // Closed first so the SQL works on the saved file; the swap goes through the spare name x
        // in three steps so no two rows carry the same name at once.
        CloseMKFFile(key);
        // Another program swaps the sealed values of the two names.
        rawSql(file("tamper.mkf"), "UPDATE private_fields SET name = CASE name WHEN 'a' THEN 'x' ELSE name END;"
                                   "UPDATE private_fields SET name = 'a' WHERE name = 'b';"
                                   "UPDATE private_fields SET name = 'b' WHERE name = 'x';");
        // Each sealed value now sits under the other's name and neither opens, so the test expects
        // the name to be bound into each seal and a moved value to read as absent.
        key = OpenMKFFile(path8(file("tamper.mkf")).constData());
        QCOMPARE(privateField(key, "a"), QString());
        QCOMPARE(privateField(key, "b"), QString());
        CloseMKFFile(key);
    }

    void embeddedFilesRoundTrip()
    {
        MKFKey key = create("embed.mkf");
        // 700 KiB plus 3 bytes is past two of the 256 KiB pieces the audio test treats as chunks,
        // with a partial last piece.
        const QByteArray one = bytes(700 * 1024 + 3, 2); // more than two chunks
        const QByteArray two = bytes(10, 3);
        writeFile(file("one.src"), one);
        writeFile(file("two.src"), two);
        writeFile(file("empty.src"), {});
        // The recorder position at the time of adding is stored with each file; GetMKFFilePosition
        // gives 1500 back after the reopen.
        QCOMPARE(SetRecorderPosition(key, 1500), MKF_OK);
        QCOMPARE(AddMKFFile(key, path8(file("one.src")).constData(), "report.pdf"), MKF_OK);
        QCOMPARE(AddMKFFile(key, path8(file("two.src")).constData(), "notes v2.txt"), MKF_OK);
        QCOMPARE(AddMKFFile(key, path8(file("empty.src")).constData(), "empty"), MKF_OK);
        // A source that does not exist gives MKF_NOT_FOUND and a folder as source gives
        // MKF_IO_ERROR; neither adds a name, so three files are stored.
        QCOMPARE(AddMKFFile(key, path8(file("missing.src")).constData(), "x"), MKF_NOT_FOUND);
        QCOMPARE(AddMKFFile(key, path8(m_dir.path()).constData(), "x"), MKF_IO_ERROR);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);

        key = OpenMKFFile(path8(file("embed.mkf")).constData());
        QCOMPARE(GetNumMKFFiles(key), qint16(3));
        char name[64];
        // Index 1 is the second file added; the return is the name's length, 12, not counting the
        // NUL.
        QCOMPARE(GetMKFFileName(key, 1, name, sizeof name), qint16(12));
        QCOMPARE(QByteArray(name), QByteArray("notes v2.txt"));
        QCOMPARE(GetMKFFilePosition(key, "report.pdf"), 1500);
        QCOMPARE(GetMKFFilePosition(key, "nothing"), -1);
        QCOMPARE(GetMKFFileSize(key, "report.pdf"), qint64(one.size()));

        QDir(m_dir.path()).mkdir("out");
        const QString out = file("out");
        // An existing folder as target gets the file under its inner name; a path that is not a
        // folder becomes the output file itself, as with renamed.
        QCOMPARE(ExtractMKFFile(key, "report.pdf", path8(out).constData()), MKF_OK);
        QCOMPARE(readFile(out + "/report.pdf"), one);
        QCOMPARE(ExtractMKFFile(key, "notes v2.txt", path8(out + "/renamed").constData()), MKF_OK);
        QCOMPARE(readFile(out + "/renamed"), two);
        QCOMPARE(ExtractMKFFile(key, "nothing", path8(out).constData()), MKF_NOT_FOUND);

        QDir(m_dir.path()).mkdir("all");
        QCOMPARE(ExtractAllMKFFiles(key, path8(file("all")).constData()), MKF_OK);
        // QDir::Hidden counts dot files too, so a temporary file left by the extraction would
        // raise the count above 3; the empty entry must come out as a 0-byte file.
        QCOMPARE(QDir(file("all")).entryList(QDir::Files | QDir::Hidden).size(), 3);
        QCOMPARE(readFile(file("all/report.pdf")), one);
        QCOMPARE(readFile(file("all/empty")), QByteArray());

        // Replacing keeps the name once; removing takes it away.
        QCOMPARE(AddMKFFile(key, path8(file("two.src")).constData(), "report.pdf"), MKF_OK);
        // Adding under a name already present replaced the content, keeping the count at 3 and
        // taking the new size; a second remove then finds nothing.
        QCOMPARE(GetNumMKFFiles(key), qint16(3));
        QCOMPARE(GetMKFFileSize(key, "report.pdf"), qint64(two.size()));
        QCOMPARE(RemoveMKFFile(key, "report.pdf"), MKF_OK);
        QCOMPARE(RemoveMKFFile(key, "report.pdf"), MKF_NOT_FOUND);
        QCOMPARE(GetNumMKFFiles(key), qint16(2));
        CloseMKFFile(key);
    }

    void hostileInnerNamesAreRefused_data()
    {
        // Each row must be refused when adding and when extracting; they cover separators, dot
        // names, control characters, bad and overlong UTF-8, a 256-byte name, and names SQLite
        // would treat as files beside a database.
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("slash") << QByteArray("a/b");
        QTest::newRow("absolute") << QByteArray("/etc/passwd");
        QTest::newRow("backslash") << QByteArray("..\\evil");
        QTest::newRow("dot dot") << QByteArray("..");
        QTest::newRow("dot dot inside") << QByteArray("a..b");
        QTest::newRow("dot") << QByteArray(".");
        QTest::newRow("newline") << QByteArray("a\nb");
        QTest::newRow("tab") << QByteArray("a\tb");
        QTest::newRow("DEL") << QByteArray("a\x7f");
        QTest::newRow("C1 control") << QByteArray("a\xc2\x85");
        QTest::newRow("invalid UTF-8") << QByteArray("a\xff");
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf");
        // 256 bytes of a is refused as too long.
        QTest::newRow("too long") << QByteArray(256, 'a');
        // Names SQLite reads beside a database of the name they begin with.
        QTest::newRow("hot journal") << QByteArray("memo.mkf-journal");
        QTest::newRow("write-ahead log") << QByteArray("memo.mkf-wal");
        QTest::newRow("WAL index") << QByteArray("memo.mkf-shm");
        // Any name ending in -journal is refused, not only one beside a .mkf name.
        QTest::newRow("journal of any name") << QByteArray("x-journal");
        QTest::newRow("super-journal") << QByteArray("memo.mkf-mj0A1B2C93F");
        // Case is ignored, and trailing dots and blanks are stripped before the check, since some
        // file systems treat such names as the same name.
        QTest::newRow("journal in capitals") << QByteArray("MEMO.MKF-Journal");
        QTest::newRow("journal with a trailing dot") << QByteArray("memo.mkf-journal.");
        QTest::newRow("journal with trailing blanks") << QByteArray("memo.mkf-journal  ");
        // Names starting .~mkf- are refused so an inner file cannot take the form of the library's
        // own temporary names.
        QTest::newRow("the library's temporary name") << QByteArray(".~mkf-a1B2c3");
    }

    // Near misses that must stay allowed: only the sidecar endings themselves make a name refused.
    void namesCloseToSidecarsArePlain_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("journal alone") << QByteArray("journal");
        QTest::newRow("journal with an extension") << QByteArray("memo.mkf-journal.txt");
        QTest::newRow("longer word") << QByteArray("memo-journals");
        QTest::newRow("walk") << QByteArray("a-walk");
        // -mj counts as a super-journal ending only when followed by hex-style digits: none, or a
        // g among them, leaves the name plain.
        QTest::newRow("mj without digits") << QByteArray("memo-mj");
        QTest::newRow("mj with a letter past f") << QByteArray("memo-mj12g");
        // ~mkf- without the leading dot is not the temporary prefix.
        QTest::newRow("tilde name") << QByteArray("~mkf-notes.txt");
    }

    void namesCloseToSidecarsArePlain()
    {
        QFETCH(QByteArray, name);
        // Checked through the public check alone; these names are never added to a file.
        QVERIFY(IsPlainMKFFileName(name.constData()));
    }

    void hostileInnerNamesAreRefused()
    {
        QFETCH(QByteArray, name);
        const MKFKey key = create("names.mkf");
        writeFile(file("n.src"), "x");
        // The public check, the add and the extract must agree, and a refused add stores nothing.
        QVERIFY(!IsPlainMKFFileName(name.constData()));
        QCOMPARE(AddMKFFile(key, path8(file("n.src")).constData(), name.constData()), MKF_BAD_NAME);
        // Extracting is refused on the name alone: the file has no entry by that name, yet the
        // answer is MKF_BAD_NAME and not MKF_NOT_FOUND.
        QCOMPARE(ExtractMKFFile(key, name.constData(), path8(m_dir.path()).constData()), MKF_BAD_NAME);
        QCOMPARE(GetNumMKFFiles(key), qint16(0));
        CloseMKFFile(key);
    }

    void extractionNeverWritesOutsideTheFolder()
    {
        // A file made elsewhere whose stored names try to escape.
        MKFKey key = create("escape.mkf");
        // The same payload under five plain names, four of which the SQL below renames to names
        // AddMKFFile would refuse.
        writeFile(file("e.src"), "payload");
        QCOMPARE(AddMKFFile(key, path8(file("e.src")).constData(), "good.txt"), MKF_OK);
        QCOMPARE(AddMKFFile(key, path8(file("e.src")).constData(), "p1"), MKF_OK);
        QCOMPARE(AddMKFFile(key, path8(file("e.src")).constData(), "p2"), MKF_OK);
        QCOMPARE(AddMKFFile(key, path8(file("e.src")).constData(), "p3"), MKF_OK);
        QCOMPARE(AddMKFFile(key, path8(file("e.src")).constData(), "p4"), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        // A journal beside a dictation file of that name would be rolled into it.
        rawSql(file("escape.mkf"), "UPDATE files SET name = '../escaped.txt' WHERE name = 'p1';"
                                   "UPDATE files SET name = '/tmp/absolute-escape.txt' WHERE name = 'p2';"
                                   "UPDATE files SET name = '..' WHERE name = 'p3';"
                                   "UPDATE files SET name = 'memo.mkf-journal' WHERE name = 'p4';");
        // Extracting into box/inner means ../escaped.txt would land in box, where the check below
        // looks.
        QDir(m_dir.path()).mkpath("box/inner");
        key = OpenMKFFile(path8(file("escape.mkf")).constData());
        QVERIFY(key != 0);
        // Extract-all still writes the good file, skips the bad names and answers MKF_BAD_NAME for
        // the whole call; only good.txt may appear, hidden files included.
        QCOMPARE(ExtractAllMKFFiles(key, path8(file("box/inner")).constData()), MKF_BAD_NAME);
        QCOMPARE(QDir(file("box/inner")).entryList(QDir::Files | QDir::Hidden), QStringList({ "good.txt" }));
        QVERIFY(!QFile::exists(file("box/escaped.txt")));
        QVERIFY(!QFile::exists("/tmp/absolute-escape.txt"));
        // Single extraction checks the stored name the same way.
        QCOMPARE(ExtractMKFFile(key, "../escaped.txt", path8(file("box/inner")).constData()), MKF_BAD_NAME);
        QCOMPARE(ExtractMKFFile(key, "memo.mkf-journal", path8(file("box/inner")).constData()), MKF_BAD_NAME);

        // A link at the target is replaced, not written through.
        writeFile(file("victim.txt"), "unchanged");
        // link.txt is a link to victim.txt; extraction to that path must leave link.txt a plain
        // file holding the payload and victim.txt unchanged.
        QVERIFY(QFile::link(file("victim.txt"), file("box/inner/link.txt")));
        QCOMPARE(ExtractMKFFile(key, "good.txt", path8(file("box/inner/link.txt")).constData()), MKF_OK);
        QCOMPARE(readFile(file("victim.txt")), QByteArray("unchanged"));
        QCOMPARE(readFile(file("box/inner/link.txt")), QByteArray("payload"));
        QVERIFY(!QFileInfo(file("box/inner/link.txt")).isSymLink());
        CloseMKFFile(key);
    }

    void markersAndAttachments()
    {
        MKFKey key = create("markers.mkf");
        char made[80];
        // With a null marker key the library makes one and writes it into made; this text marker
        // has no attachment data.
        QCOMPARE(AddMarker(key, 3000, MKF_MARKER_TEXT, "third", nullptr, made, sizeof made), MKF_OK);
        QVERIFY(strlen(made) > 0);
        // Two markers at 1000 keep the order they were added in and both come before the one at
        // 3000, so numbering follows position.
        QCOMPARE(AddMarker(key, 1000, MKF_MARKER_NONE, "first", "m-1"), MKF_OK);
        QCOMPARE(AddMarker(key, 1000, MKF_MARKER_NONE, "second", "m-2"), MKF_OK);
        // A key already in use gives MKF_EXISTS, a key with a blank MKF_BAD_NAME, a PNG marker
        // without bytes and a negative time MKF_BAD_ARGUMENT; none is added, so the count stays 3.
        QCOMPARE(AddMarker(key, 5, MKF_MARKER_NONE, "dup", "m-1"), MKF_EXISTS);
        QCOMPARE(AddMarker(key, 5, MKF_MARKER_NONE, "bad", "a b"), MKF_BAD_NAME);
        QCOMPARE(AddMarker(key, 5, MKF_MARKER_PNG, "no bytes"), MKF_BAD_ARGUMENT);
        QCOMPARE(AddMarker(key, -1, MKF_MARKER_NONE, "neg"), MKF_BAD_ARGUMENT);
        QCOMPARE(GetNumMarkers(key), qint16(3));
        // Marker numbers start at 1; 0 and 4 fall outside and give an empty key.
        QCOMPARE(markerKey(key, 1), QString("m-1"));
        QCOMPARE(markerKey(key, 2), QString("m-2"));
        QCOMPARE(markerKey(key, 3), QString::fromUtf8(made));
        QCOMPARE(markerKey(key, 0), QString());
        QCOMPARE(markerKey(key, 4), QString());

        const QByteArray bmp = bytes(300 * 1024, 4);
        const QByteArray png = bytes(1234, 5);
        writeFile(file("image.bmp"), bmp);
        writeFile(file("image.png"), png);
        // Attaching reads the image file and sets the marker's data type; an unknown marker gives
        // MKF_NOT_FOUND and the text type is refused for file data.
        QCOMPARE(AddAttachmentFromFile(key, "m-1", MKF_MARKER_BITMAP, path8(file("image.bmp")).constData(), "shot"),
                 MKF_OK);
        QCOMPARE(AddAttachmentFromFile(key, "nope", MKF_MARKER_BITMAP, path8(file("image.bmp")).constData(), ""),
                 MKF_NOT_FOUND);
        QCOMPARE(AddAttachmentFromFile(key, "m-1", MKF_MARKER_TEXT, path8(file("image.bmp")).constData(), ""),
                 MKF_BAD_ARGUMENT);
        QCOMPARE(GetMarkerDataType(key, "m-1"), qint16(MKF_MARKER_BITMAP));
        QCOMPARE(GetMarkerDataType(key, "m-2"), qint16(MKF_MARKER_NONE));
        QCOMPARE(GetMarkerDataType(key, made), qint16(MKF_MARKER_TEXT));
        QCOMPARE(GetMarkerDataType(key, "nope"), qint16(-1));
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);

        key = OpenMKFFile(path8(file("markers.mkf")).constData());
        QCOMPARE(ExtractAttachment(key, "m-1", path8(file("out.bmp")).constData()), MKF_OK);
        QCOMPARE(readFile(file("out.bmp")), bmp);
        // A marker without attachment gives MKF_NOT_FOUND and no output file is created.
        QCOMPARE(ExtractAttachment(key, "m-2", path8(file("none.bmp")).constData()), MKF_NOT_FOUND);
        QVERIFY(!QFile::exists(file("none.bmp")));
        // Re-encoding replaces the attachment and keeps the marker's place and text.
        QCOMPARE(AddAttachmentFromFile(key, "m-1", MKF_MARKER_PNG, path8(file("image.png")).constData(), ""), MKF_OK);
        QCOMPARE(GetMarkerDataType(key, "m-1"), qint16(MKF_MARKER_PNG));
        // The size now is the PNG's 1234 bytes, not the 300 KiB bitmap.
        QCOMPARE(GetAttachmentSize(key, "m-1"), qint64(png.size()));
        QCOMPARE(markerKey(key, 1), QString("m-1"));
        char text[32];
        // The return is the text's length, 5 for first, not counting the NUL.
        QCOMPARE(GetMarkerText(key, "m-1", text, sizeof text), qint16(5));
        QCOMPARE(QByteArray(text), QByteArray("first"));
        QCOMPARE(GetMarkerPosition(key, "m-1"), 1000);
        QCOMPARE(RemoveAttachment(key, "m-1"), MKF_OK);
        // After removal the size is -1, the same answer as for a marker that never had one.
        QCOMPARE(GetAttachmentSize(key, "m-1"), qint64(-1));
        QCOMPARE(RemoveMarker(key, "m-2"), MKF_OK);
        QCOMPARE(RemoveMarker(key, "m-2"), MKF_NOT_FOUND);
        QCOMPARE(GetNumMarkers(key), qint16(2));
        // With m-2 gone, the marker at 3000 moves from number 3 to 2.
        QCOMPARE(markerKey(key, 2), QString::fromUtf8(made));
        CloseMKFFile(key);
    }

    void audioInPieces()
    {
        MKFKey key = create("audio.mkf");
        // 3 × 256 KiB + 777 = 787209 bytes, written in 100000-byte pieces, seven full and a last
        // of 87209, so pieces start and end away from the 256 KiB boundaries.
        const QByteArray audio = bytes(3 * 256 * 1024 + 777, 6);
        // Written in uneven pieces that straddle the chunk boundaries.
        for (qsizetype at = 0; at < audio.size();) {
            const int n = int(qMin<qsizetype>(100000, audio.size() - at));
            QCOMPARE(WriteAudio(key, at, audio.constData() + at, n), MKF_OK);
            at += n;
        }
        // Writing at exactly the current size appends; one byte past it would leave a hole and is
        // refused.
        QCOMPARE(WriteAudio(key, audio.size() + 1, "x", 1), MKF_BAD_ARGUMENT); // no gaps
        QCOMPARE(GetAudioSize(key), qint64(audio.size()));
        // Overwrite across a boundary and past the end.
        QByteArray expected = audio;
        const QByteArray patch = bytes(1000, 7);
        // The patch starts 500 bytes before 256 KiB and ends 500 after, changing bytes on both
        // sides of that boundary.
        QCOMPARE(WriteAudio(key, 256 * 1024 - 500, patch.constData(), patch.size()), MKF_OK);
        expected.replace(256 * 1024 - 500, patch.size(), patch);
        // Starting 10 bytes before the end, the 1000-byte patch overwrites those 10 and appends
        // 990, so the audio grows; replace grows expected the same way.
        QCOMPARE(WriteAudio(key, expected.size() - 10, patch.constData(), patch.size()), MKF_OK);
        expected.replace(expected.size() - 10, 10, patch);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);

        key = OpenMKFFile(path8(file("audio.mkf")).constData());
        QCOMPARE(GetAudioSize(key), qint64(expected.size()));
        QByteArray back(expected.size(), '\0');
        qsizetype at = 0;
        std::int32_t got = 0;
        do {
            // Reads of 65537 bytes, an odd size, go on until a read returns 0 bytes, so the last
            // short read is followed by an empty one that ends the loop.
            QCOMPARE(ReadAudio(key, at, back.data() + at, 65537, &got), MKF_OK);
            at += got;
        } while (got > 0);
        QCOMPARE(at, expected.size());
        QVERIFY(back == expected);
        // Truncating to 256 KiB + 5 keeps 5 bytes past that boundary; a 10-byte read there gets
        // only those 5.
        QCOMPARE(TruncateAudio(key, 256 * 1024 + 5), MKF_OK);
        QCOMPARE(GetAudioSize(key), qint64(256 * 1024 + 5));
        char tail[10];
        QCOMPARE(ReadAudio(key, 256 * 1024, tail, 10, &got), MKF_OK);
        QCOMPARE(got, 5);
        QCOMPARE(QByteArray(tail, 5), expected.mid(256 * 1024, 5));
        // A length past the current size is refused; truncation only shortens.
        QCOMPARE(TruncateAudio(key, 1 << 30), MKF_BAD_ARGUMENT);
        CloseMKFFile(key);
    }

    void wavRoundTrip_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("extensible");
        QTest::addColumn<int>("format");
        // Each row names the format the library must report for that bit depth; the 24-bit row
        // goes through the extensible header.
        QTest::newRow("8-bit mono") << 8 << 1 << false << int(MKF_WAVE_PCM_U8);
        QTest::newRow("16-bit stereo") << 16 << 2 << false << int(MKF_WAVE_PCM_S16);
        QTest::newRow("24-bit extensible") << 24 << 2 << true << int(MKF_WAVE_PCM_S24);
        QTest::newRow("32-bit 6 channels") << 32 << 6 << false << int(MKF_WAVE_PCM_S32);
    }

    void wavRoundTrip()
    {
        QFETCH(int, bits);
        QFETCH(int, channels);
        QFETCH(bool, extensible);
        QFETCH(int, format);
        const int frames = 22050;
        // 22050 frames at 22050 Hz is one second, so record and transcription time come out as
        // 1000 ms; the bit depth doubles as the seed to vary the bytes between rows.
        const QByteArray samples = bytes(qsizetype(frames) * channels * bits / 8, bits);
        writeFile(file("in.wav"), wav(1, channels, 22050, bits, samples, extensible));
        MKFKey key = create("wav.mkf");
        QCOMPARE(ImportWav(key, path8(file("in.wav")).constData()), MKF_OK);
        QCOMPARE(MKF_GetSampleRate(key), 22050);
        QCOMPARE(MKF_GetNumChannels(key), channels);
        QCOMPARE(MKF_GetWaveFormat(key), format);
        QCOMPARE(GetRecordTime(key), 1000);
        QCOMPARE(GetTranscriptionTime(key), 1000);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        key = OpenMKFFile(path8(file("wav.mkf")).constData());
        QCOMPARE(ExportWav(key, path8(file("out.wav")).constData()), MKF_OK);
        CloseMKFFile(key);
        const QByteArray out = readFile(file("out.wav"));
        // The export must have the samples from byte 44 on for every row, so it writes a short
        // header even where the import read an extensible one.
        QCOMPARE(out.mid(44), samples);
        QCOMPARE(out.left(4), QByteArray("RIFF"));
        // Our own export reads back the same.
        key = create("wav2.mkf");
        // Importing the export checks that the library reads its own header and gets the same
        // number of bytes.
        QCOMPARE(ImportWav(key, path8(file("out.wav")).constData()), MKF_OK);
        QCOMPARE(GetAudioSize(key), qint64(samples.size()));
        CloseMKFFile(key);
    }

    void wavNotUnderstoodLeavesTheAudio_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray s = bytes(4000, 9);
        QTest::newRow("not RIFF") << QByteArray("hello world, not a wave file");
        QTest::newRow("empty") << QByteArray();
        // Each built row changes one thing from a header that imports: the tag, the bit depth, the
        // channel count or the rate.
        QTest::newRow("float samples") << wav(3, 1, 16000, 32, s);
        QTest::newRow("compressed") << wav(0x55, 1, 16000, 16, s);
        QTest::newRow("12-bit") << wav(1, 1, 16000, 12, s);
        QTest::newRow("9 channels") << wav(1, 9, 16000, 16, s);
        QTest::newRow("rate 100") << wav(1, 1, 100, 16, s);
        QTest::newRow("extensible float") << wav(3, 2, 16000, 32, s, true);
        // Cut just before the data chunk's id, leaving a header with fmt and no audio.
        QByteArray noData = wav(1, 1, 16000, 16, s);
        noData.truncate(noData.indexOf("data"));
        QTest::newRow("no data chunk") << noData;
    }

    void wavNotUnderstoodLeavesTheAudio()
    {
        QFETCH(QByteArray, content);
        writeFile(file("bad.wav"), content);
        const MKFKey key = create("badwav.mkf");
        // Four bytes of audio and the default rate are in place first; a refused import must leave
        // both.
        QCOMPARE(WriteAudio(key, 0, "keep", 4), MKF_OK);
        QCOMPARE(ImportWav(key, path8(file("bad.wav")).constData()), MKF_AUDIO_FORMAT);
        QCOMPARE(GetAudioSize(key), qint64(4));
        QCOMPARE(MKF_GetSampleRate(key), 16000);
        CloseMKFFile(key);
    }

    void wavCutShortTakesWholeFrames()
    {
        // 16-bit stereo makes 4-byte frames; 16000 sample bytes less the 1001 chopped leaves
        // 14999, and the import keeps 3749 whole frames, 14996 bytes, though the header still
        // claims 16000.
        QByteArray data = wav(1, 2, 16000, 16, bytes(16000, 10));
        data.chop(1001); // the header still says 16000 bytes
        writeFile(file("short.wav"), data);
        const MKFKey key = create("short.mkf");
        QCOMPARE(ImportWav(key, path8(file("short.wav")).constData()), MKF_OK);
        QCOMPARE(GetAudioSize(key), qint64((16000 - 1001) / 4 * 4));
        CloseMKFFile(key);
    }

    void fieldFilesRoundTrip()
    {
        MKFKey key = create("ff.mkf");
        QCOMPARE(AddMKFField(key, "plain", "value"), MKF_OK);
        // A tab in the name and a newline, carriage return and backslashes in the value must
        // survive a file of one tab-separated line per field.
        QCOMPARE(AddMKFField(key, "tricky\tname", "line1\nline2\r\\end\\n"), MKF_OK);
        QCOMPARE(AddMKFField(key, "empty", ""), MKF_OK);
        QCOMPARE(WriteMKFFieldFile(key, path8(file("fields.txt")).constData()), MKF_OK);
        CloseMKFFile(key);
        // The file begins with the MKF-FIELDS 1 header line, then one name, tab, value line per
        // field in order.
        QVERIFY(readFile(file("fields.txt")).startsWith("MKF-FIELDS 1\nplain\tvalue\n"));

        key = create("ff2.mkf");
        QCOMPARE(AddMKFField(key, "plain", "old"), MKF_OK);
        QCOMPARE(AddMKFField(key, "other", "kept"), MKF_OK);
        // Reading merges into the fields present: plain is replaced, other stays, the two new
        // names are added, giving 4.
        QCOMPARE(ReadMKFFieldFile(key, path8(file("fields.txt")).constData()), MKF_OK);
        QCOMPARE(field(key, "plain"), QString("value"));
        QCOMPARE(field(key, "tricky\tname"), QString("line1\nline2\r\\end\\n"));
        QCOMPARE(field(key, "other"), QString("kept"));
        QCOMPARE(GetNumMKFFields(key), qint16(4));
        CloseMKFFile(key);
    }

    void badFieldFilesChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no header") << QByteArray("a\tb\n");
        // The first line is valid and would set x to ok, yet x keeps before: the whole file must
        // pass before any field changes.
        QTest::newRow("no tab") << QByteArray("MKF-FIELDS 1\nx\tok\nnotab\n");
        QTest::newRow("two tabs") << QByteArray("MKF-FIELDS 1\na\tb\tc\n");
        QTest::newRow("unknown escape") << QByteArray("MKF-FIELDS 1\na\t\\q\n");
        QTest::newRow("escape at end") << QByteArray("MKF-FIELDS 1\na\tb\\\n");
        QTest::newRow("empty name") << QByteArray("MKF-FIELDS 1\n\tb\n");
        QTest::newRow("invalid UTF-8") << QByteArray("MKF-FIELDS 1\na\t\xff\n");
        // A header with layout 2 is refused as well.
        QTest::newRow("newer layout") << QByteArray("MKF-FIELDS 2\na\tb\n");
    }

    void badFieldFilesChangeNothing()
    {
        QFETCH(QByteArray, content);
        writeFile(file("bad-fields.txt"), content);
        const MKFKey key = create("ff3.mkf");
        QCOMPARE(AddMKFField(key, "x", "before"), MKF_OK);
        QCOMPARE(ReadMKFFieldFile(key, path8(file("bad-fields.txt")).constData()), MKF_FIELD_FILE);
        QCOMPARE(field(key, "x"), QString("before"));
        QCOMPARE(GetNumMKFFields(key), qint16(1));
        CloseMKFFile(key);
    }

    void filesThatAreNotSoundOpenAsKeyZero_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        // Each kind maps to the status MkfLastOpenStatus must give after the open fails with key
        // 0.
        QTest::newRow("empty") << "empty" << int(MKF_NOT_OURS);
        QTest::newRow("text") << "text" << int(MKF_NOT_OURS);
        QTest::newRow("other database") << "other" << int(MKF_NOT_OURS);
        QTest::newRow("newer schema") << "newer" << int(MKF_NEWER_VERSION);
        QTest::newRow("truncated") << "truncated" << int(MKF_DAMAGED);
        QTest::newRow("header only") << "header" << int(MKF_DAMAGED);
        QTest::newRow("table dropped") << "dropped" << int(MKF_DAMAGED);
        QTest::newRow("view instead of table") << "view" << int(MKF_DAMAGED);
        QTest::newRow("no values row") << "novalues" << int(MKF_DAMAGED);
        QTest::newRow("pages overwritten") << "garbage" << int(MKF_DAMAGED);
        QTest::newRow("folder") << "folder" << int(MKF_CANNOT_OPEN);
        QTest::newRow("missing") << "missing" << int(MKF_CANNOT_OPEN);
    }

    void filesThatAreNotSoundOpenAsKeyZero()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        const QString path = file("bad-" + kind + ".mkf");
        // Cleared first so each kind starts from nothing; the missing kind then opens a path that
        // does not exist.
        QFile::remove(path);
        // Builds a full, saved file whose 900 KiB embedded file and 200 markers spread it over
        // many pages, so cutting or overwriting parts of it hits real data; only the save's result
        // is checked.
        auto makeGood = [&] {
            const MKFKey key = CreateMKFFile(path8(path).constData());
            AddMKFField(key, "F_Comments", "x");
            const QByteArray big = bytes(900 * 1024, 11);
            writeFile(file("big.src"), big);
            AddMKFFile(key, path8(file("big.src")).constData(), "big");
            for (int i = 0; i < 200; ++i)
                AddMarker(key, i, MKF_MARKER_TEXT, "marker text of some length to fill pages");
            QCOMPARE(SaveMKFFile(key), MKF_OK);
            CloseMKFFile(key);
        };
        if (kind == "empty") {
            writeFile(path, {});
        } else if (kind == "text") {
            writeFile(path, "Dear diary,\n");
        } else if (kind == "other") {
            // On the fresh path sqlite3_open creates a database holding just this one table.
            rawSql(path, "CREATE TABLE t (x)");
        } else if (kind == "newer") {
            makeGood();
            // Only the user_version in the database header changes, and 3 must read as a newer
            // layout.
            rawSql(path, "PRAGMA user_version = 3");
        } else if (kind == "truncated") {
            makeGood();
            QFile f(path);
            // Half the bytes remain.
            QVERIFY(f.resize(f.size() / 2));
        } else if (kind == "header") {
            makeGood();
            QFile f(path);
            // Keeps only the first 100 bytes, the size of an SQLite file header.
            QVERIFY(f.resize(100));
        } else if (kind == "dropped") {
            makeGood();
            rawSql(path, "DROP TABLE markers");
        } else if (kind == "view") {
            makeGood();
            rawSql(path, "DROP TABLE fields; CREATE VIEW fields AS SELECT 1 AS id, 'a' AS name, 'b' AS value");
        } else if (kind == "novalues") {
            makeGood();
            // The tables stay, but the values table loses its row.
            rawSql(path, "DELETE FROM file_values");
        } else if (kind == "garbage") {
            makeGood();
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Pages 2 to 8 hold the schema's tables and the small lists.
            f.seek(4096);
            // Seven 4096-byte pages of pseudo-random bytes, starting at the second page.
            f.write(bytes(7 * 4096, 12));
        } else if (kind == "folder") {
            QDir().mkpath(path);
        }
        QCOMPARE(OpenMKFFile(path8(path).constData()), 0);
        QCOMPARE(int(MkfLastOpenStatus()), status);
        // The fast open must refuse every kind with the same status except these two, which are
        // checked through the full open only.
        if (kind != "garbage" && kind != "dropped") {
            QCOMPARE(FastOpenMKFFile(path8(path).constData()), 0);
            QCOMPARE(int(MkfLastOpenStatus()), status);
        }
    }

    void compactionReclaimsSpace()
    {
        MKFKey key = create("compact.mkf");
        // 3 MiB embedded and saved, then removed and saved again, so the size measured before
        // compaction still holds the space the big file took.
        writeFile(file("big.src"), bytes(3 * 1024 * 1024, 13));
        QCOMPARE(AddMKFFile(key, path8(file("big.src")).constData(), "big"), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        QCOMPARE(RemoveMKFFile(key, "big"), MKF_OK);
        QCOMPARE(AddMKFField(key, "after", "compaction"), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        const qint64 before = QFileInfo(file("compact.mkf")).size();
        QCOMPARE(SaveAndCompactMKFFile(key), MKF_OK);
        const qint64 after = QFileInfo(file("compact.mkf")).size();
        // Compaction must shrink the file below a quarter of that size, and the key must keep
        // working with the field saved just before.
        QVERIFY2(after < before / 4, qPrintable(QString("%1 -> %2").arg(before).arg(after)));
        QCOMPARE(field(key, "after"), QString("compaction"));
        CloseMKFFile(key);
    }

    void anotherConnectionsSaveIsSeen()
    {
        MKFKey a = create("shared.mkf");
        QCOMPARE(SaveMKFFile(a), MKF_OK);
        // A second key on the same file, apart from a.
        const MKFKey b = FastOpenMKFFile(path8(file("shared.mkf")).constData());
        QVERIFY(b != 0 && b != a);
        QCOMPARE(SetPercentageComplete(b, 77), MKF_OK);
        // b's unsaved value is not seen by a; after b saves and closes, a reads 77 without
        // reopening.
        QCOMPARE(GetPercentageComplete(a), 0);
        QCOMPARE(SaveMKFFile(b), MKF_OK);
        CloseMKFFile(b);
        QCOMPARE(GetPercentageComplete(a), 77);
        // A value a has changed itself wins over the stored one until a's save.
        QCOMPARE(SetPlayerTime(a, 9), MKF_OK);
        QCOMPARE(GetPlayerTime(a), 9);
        CloseMKFFile(a);
    }

    // Reads between BeginReading (or OpenMKFFileToRead) and EndReading see
    // the file as it was at the first of them (at the open's checks), and
    // keep another program's save waiting; a change of our own, or a
    // compaction, ends the reading first and works as ever.
    void readingAtOnceSeesOneVersion_data()
    {
        QTest::addColumn<bool>("openedToRead");
        QTest::newRow("begun after the open") << false;
        QTest::newRow("opened to read, under the checks' lock") << true;
    }

    void readingAtOnceSeesOneVersion()
    {
        QFETCH(bool, openedToRead);
        MKFKey a = create("reading.mkf");
        QCOMPARE(AddMKFField(a, "f", "first"), MKF_OK);
        QCOMPARE(SaveMKFFile(a), MKF_OK);
        const MKFKey b = OpenMKFFile(path8(file("reading.mkf")).constData());
        QVERIFY(b != 0);

        if (openedToRead) {
            CloseMKFFile(a);
            // Reopened to read, so reading is begun from the open on.
            a = OpenMKFFileToRead(path8(file("reading.mkf")).constData());
            QVERIFY(a != 0);
        } else {
            QCOMPARE(BeginReading(a), MKF_OK);
            QCOMPARE(BeginReading(a), MKF_OK); // twice is harmless
        }
        QCOMPARE(field(a, "f"), QString("first"));
        QCOMPARE(AddMKFField(b, "f", "second"), MKF_OK);
        QCOMPARE(SetPercentageComplete(b, 50), MKF_OK);
        // While a is reading, b's save cannot go in and answers MKF_BUSY after waiting; a still
        // sees the first value and one field.
        QCOMPARE(SaveMKFFile(b), MKF_BUSY); // waits its busy time out, then says so
        QCOMPARE(field(a, "f"), QString("first"));
        QCOMPARE(GetNumMKFFields(a), qint16(1));
        EndReading(a);
        // EndReading lets the save through, and a's next reads see b's field and value.
        QCOMPARE(SaveMKFFile(b), MKF_OK);
        QCOMPARE(field(a, "f"), QString("second"));
        QCOMPARE(GetPercentageComplete(a), 50);

        QCOMPARE(BeginReading(a), MKF_OK);
        QCOMPARE(field(a, "f"), QString("second"));
        // A change and save on a while reading ends the reading and works, and so does a
        // compaction.
        QCOMPARE(AddMKFField(a, "g", "ours"), MKF_OK);
        QCOMPARE(SaveMKFFile(a), MKF_OK);
        QCOMPARE(BeginReading(a), MKF_OK);
        QCOMPARE(SaveAndCompactMKFFile(a), MKF_OK);
        QCOMPARE(BeginReading(a), MKF_OK);
        // Closing with reading still begun must let b read a's field and then save.
        CloseMKFFile(a); // with the reading still begun
        QCOMPARE(field(b, "g"), QString("ours"));
        QCOMPARE(AddMKFField(b, "h", "after"), MKF_OK);
        QCOMPARE(SaveMKFFile(b), MKF_OK);
        CloseMKFFile(b);
        // a's key is closed, so BeginReading answers MKF_NO_FILE and EndReading does no harm.
        QCOMPARE(BeginReading(a), MKF_NO_FILE);
        EndReading(a);

        // A missing file gives key 0 and MKF_CANNOT_OPEN, as with the other opens.
        QCOMPARE(OpenMKFFileToRead(path8(file("not-there.mkf")).constData()), MKFKey(0));
        QCOMPARE(MkfLastOpenStatus(), MKF_CANNOT_OPEN);
    }

    void readOnlyFilesReadButDoNotSave()
    {
        MKFKey key = create("ro.mkf");
        QCOMPARE(AddMKFField(key, "f", "v"), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        // Only the owner may read; when running with rights that ignore this, the file stays
        // writable and the test is skipped.
        QFile::setPermissions(file("ro.mkf"), QFile::ReadOwner);
        if (QFileInfo(file("ro.mkf")).isWritable())
            QSKIP("running with rights that ignore file permissions");
        key = OpenMKFFile(path8(file("ro.mkf")).constData());
        QVERIFY(key != 0);
        QCOMPARE(field(key, "f"), QString("v"));
        // Reading works, a change is refused with MKF_READ_ONLY, and a save with nothing pending
        // succeeds.
        QCOMPARE(AddMKFField(key, "g", "w"), MKF_READ_ONLY);
        QCOMPARE(SaveMKFFile(key), MKF_OK); // nothing to save
        CloseMKFFile(key);
    }
};

// No application object is created; none of these tests needs one.
QTEST_APPLESS_MAIN(TestMkfFormat)
#include "tst_mkfformat.moc"
