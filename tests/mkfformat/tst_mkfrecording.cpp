// Tests of the recording in a dictation file through the public interface, on
// real files: takes recorded in small blocks with the edit list growing as a
// recorder grows it, what a save keeps and a close without save throws away,
// undo after reopening, version 1 files read and upgraded by their first
// save, WAV export of the edit list, operations on plain audio that flatten
// it, other connections' changes, and stored edit lists that do not hold
// together.
#include "mkfformat/mkfformat.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Turns a path into the 8-bit file name encoding that the C interface takes, the same form QFile
// uses for that name on this system.
QByteArray path8(const QString &path) { return QFile::encodeName(path); }

// 16-bit samples counting up from `first`, so that any misplaced byte shows.
QByteArray samples(int first, int count)
{
    // Two bytes a sample, low byte first. The quint16 cast wraps, so samples(65535, 2) gives FF FF
    // then 00 00, and long runs such as 307200 samples from 12345 repeat every 65536 values.
    QByteArray data(count * 2, '\0');
    for (int i = 0; i < count; ++i) {
        const quint16 v = quint16(first + i);
        data[2 * i] = char(v & 0xff);
        data[2 * i + 1] = char(v >> 8);
    }
    return data;
}

// The whole audio through ReadAudio, in reads of an odd number of bytes
// that straddle pieces and rows.
QByteArray readAll(MKFKey key, MkfStatus *status = nullptr)
{
    QByteArray out;
    // The buffer size is odd, so from the second read on the offset is odd and falls inside a
    // sample.
    QByteArray buffer(77777, '\0');
    for (;;) {
        std::int32_t got = 0;
        // The offset is the number of bytes read so far, so each call continues where the last
        // ended. got says how many bytes came back, which can be fewer than asked.
        const MkfStatus s = ReadAudio(key, out.size(), buffer.data(), std::int32_t(buffer.size()), &got);
        if (status)
            *status = s;
        // A call that returns nothing ends the audio. On a failing status, the bytes read before
        // it are returned and the status, if asked for, holds the failure, so a caller must check
        // it to tell damage from short audio.
        if (s != MKF_OK || got == 0)
            return out;
        out.append(buffer.constData(), got);
    }
}

// Runs SQL on a file behind the library's back, as another program would.
void rawSql(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    // sqlite3_open opens read-write, and it creates the file if it is missing.
    QCOMPARE(sqlite3_open(path8(path).constData(), &db), SQLITE_OK);
    char *error = nullptr;
    // sqlite3_exec runs every statement in the text in turn, which the rows that join two UPDATEs
    // with a semicolon depend on. On failure it sets error to a message that must be freed with
    // sqlite3_free.
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    // The message is copied before it is freed. The check comes last, so the handle is closed
    // whether or not the SQL ran.
    const QString message = QString::fromUtf8(error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(message));
}

// One number from a file, read behind the library's back; -1 without a row.
qint64 rawNumber(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    // Opened read-only, so a value read while the library still has the file open cannot change
    // it. A failed open, prepare or step all end at -1, and a query on a missing table fails to
    // prepare, so -1 is told apart from a count of zero.
    sqlite3_open_v2(path8(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    qint64 value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    // sqlite3_finalize takes a null statement without harm, so cleanup runs the same way on every
    // path.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

bool hasTable(const QString &path, const char *table)
{
    // The name goes into the quoted literal as it is, and any schema object with that name counts,
    // not only a table. A count of 1 means present; 0 and the -1 of an unopenable file both read
    // as absent.
    const QByteArray sql = QByteArray("SELECT count(*) FROM sqlite_schema WHERE name = '") + table + "'";
    return rawNumber(path, sql.constData()) == 1;
}

// Overwrite removes as many bytes of the old audio as it adds; Insert removes none.
enum class Mode { Overwrite, Insert };

// Records `audio` at position as a recorder does: a new take, an empty edit
// at once, then blocks appended to the take with the edit grown after each.
// The reference `model` is edited the same way.
void record(MKFKey key, Mode mode, qint64 position, const QByteArray &audio, QByteArray &model, int block = 3200)
{
    // NewTake hands back the new take's number, which must be positive; in a fresh file the first
    // is 1.
    std::int64_t take = 0;
    QCOMPARE(NewTake(key, &take), MKF_OK);
    QVERIFY(take > 0);
    // The edit goes in before any audio exists, removing nothing and using no bytes of the take,
    // and is then grown block by block. For 8000 bytes in the default 3200-byte blocks, the
    // appends are 3200, 3200 and 1600 bytes, and the edit is resized to 3200, 6400 and 8000.
    QCOMPARE(ApplyEdit(key, position, 0, take, 0, 0), MKF_OK);
    for (qsizetype at = 0; at < audio.size(); at += block) {
        const int n = int(qMin<qsizetype>(block, audio.size() - at));
        QCOMPARE(AppendToTake(key, take, audio.constData() + at, n), MKF_OK);
        const qint64 grown = at + n;
        // ResizeLastEdit takes the bytes removed and the bytes of the take used. For Overwrite
        // both grow together, even past the end of the old audio; for Insert nothing is removed.
        QCOMPARE(ResizeLastEdit(key, mode == Mode::Overwrite ? grown : 0, grown), MKF_OK);
    }
    // The take holds exactly what was appended, with nothing lost between blocks.
    QCOMPARE(GetTakeSize(key, take), qint64(audio.size()));
    // The model removes only what exists past position. In recordingSurvivesSaveAndReopen the
    // audio is 40000 bytes when 16000 are overwritten from 36000, so 4000 go, 16000 come, and the
    // size becomes 52000.
    const qint64 removed = mode == Mode::Overwrite ? qMin<qint64>(audio.size(), model.size() - position) : 0;
    // QByteArray::replace at the very end of the array appends, so an insert at the end works on
    // the model too.
    model.replace(position, removed, audio);
}

} // namespace

// All tests share one temporary folder, made once and removed with the object. Each test makes the
// files it reads.
class TestMkfRecording : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString file(const QString &name) const { return m_dir.filePath(name); }

    // The old file is removed first, since data-driven tests call this with the same name for
    // every row and each row must start from an empty file.
    MKFKey create(const QString &name)
    {
        QFile::remove(file(name));
        return CreateMKFFile(path8(file(name)).constData());
    }
    // Returns 0 when the file cannot be opened, which the tests check before use.
    MKFKey open(const QString &name) { return OpenMKFFile(path8(file(name)).constData()); }

    // QFile::copy does not overwrite, hence the removal. The permissions are set afterwards so
    // that the save that upgrades the copy can write it, whatever the permissions of the file in
    // the source tree.
    QString copyOfVersion1(const QString &name)
    {
        const QString path = file(name);
        QFile::remove(path);
        QFile::copy(qEnvironmentVariable("DICTKIT_SOURCE_DIR") + "/tests/mkfformat/data/version1.mkf", path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    // A saved file with plain audio as the base, three edits in force
    // (insert, overwrite past the end, insert at the start) and one undone;
    // the model is its audio.
    void makeEdited(const QString &name, QByteArray &model)
    {
        // Sizes in bytes: the base is 2000, the 8000-byte insert at 1000 makes 10000, the
        // 8000-byte overwrite at 6000 replaces the last 4000 and makes 14000, and the 1000-byte
        // insert at the start makes 15000. The fourth, 200-byte insert goes into a copy of the
        // model and is undone, so the file keeps one undone edit whose samples from 50000 appear
        // nowhere else.
        model = samples(0, 1000);
        const MKFKey key = create(name);
        QCOMPARE(WriteAudio(key, 0, model.constData(), int(model.size())), MKF_OK);
        record(key, Mode::Insert, 1000, samples(20000, 4000), model);
        record(key, Mode::Overwrite, 6000, samples(30000, 4000), model);
        record(key, Mode::Insert, 0, samples(40000, 500), model);
        QCOMPARE(model.size(), 15000);
        QByteArray undone = model;
        record(key, Mode::Insert, 0, samples(50000, 100), undone);
        QCOMPARE(UndoEdit(key), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Runs once before the first test. If either check fails, QtTest runs none of the test
        // functions that follow.
        QCOMPARE(MkfEnable(MKF_ENABLE_VALUE), MKF_OK);
    }

    void recordingSurvivesSaveAndReopen()
    {
        QByteArray model;
        MKFKey key = create("session.mkf");
        record(key, Mode::Overwrite, 0, samples(0, 16000), model);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        // After a saved 32000-byte first take, 8000 bytes are inserted at 8000, so the last edit
        // starts at 8000 and ends where the inserted bytes end, at 16000.
        record(key, Mode::Insert, 8000, samples(20000, 4000), model);
        QCOMPARE(GetLastEditPosition(key), qint64(8000));
        QCOMPARE(GetLastEditEnd(key), qint64(16000));
        const QByteArray afterTwo = model;
        // Overwrite from near the end, growing the audio past it.
        record(key, Mode::Overwrite, 36000, samples(30000, 8000), model);
        QCOMPARE(GetAudioSize(key), qint64(52000));
        QCOMPARE(readAll(key), model);
        // One edit in force for each recorded take.
        QCOMPARE(GetNumEdits(key), 3);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);

        // Reopening reads the edit list back from the file: the same count, nothing undone, and
        // the last edit's bounds as they were.
        key = open("session.mkf");
        QVERIFY(key != 0);
        QCOMPARE(GetNumEdits(key), 3);
        QCOMPARE(GetNumUndoneEdits(key), 0);
        QCOMPARE(readAll(key), model);
        QCOMPARE(GetLastEditPosition(key), qint64(36000));
        QCOMPARE(GetLastEditEnd(key), qint64(52000));
        // The history came back with the file: undo after reopening.
        QCOMPARE(UndoEdit(key), MKF_OK);
        QCOMPARE(readAll(key), afterTwo);
        QCOMPARE(GetLastEditPosition(key), qint64(8000));
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);

        // The undo was saved, so it comes back as one undone edit, which RedoEdit restores.
        key = open("session.mkf");
        QCOMPARE(GetNumEdits(key), 2);
        QCOMPARE(GetNumUndoneEdits(key), 1);
        QCOMPARE(readAll(key), afterTwo);
        QCOMPARE(RedoEdit(key), MKF_OK);
        QCOMPARE(readAll(key), model);
        // Three undos take every edit out of force and leave empty audio, since the file was
        // created without base audio. A fourth finds nothing, and with no edit in force both
        // bounds read -1.
        QCOMPARE(UndoEdit(key), MKF_OK);
        QCOMPARE(UndoEdit(key), MKF_OK);
        QCOMPARE(UndoEdit(key), MKF_OK);
        QCOMPARE(UndoEdit(key), MKF_NOT_FOUND);
        QCOMPARE(GetAudioSize(key), qint64(0));
        QCOMPARE(GetLastEditPosition(key), qint64(-1));
        QCOMPARE(GetLastEditEnd(key), qint64(-1));
        CloseMKFFile(key);
    }

    void closeWithoutSaveDiscardsTheRecording()
    {
        QByteArray model;
        MKFKey key = create("unsaved.mkf");
        record(key, Mode::Overwrite, 0, samples(0, 1000), model);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        const QByteArray saved = model;
        std::int64_t take = 0;
        // This take is made and never used; record then makes another. Neither is saved.
        QCOMPARE(NewTake(key, &take), MKF_OK);
        record(key, Mode::Insert, 0, samples(9000, 500), model);
        // The two undos take out the unsaved insert and then the saved first edit, which the close
        // also throws away.
        QCOMPARE(UndoEdit(key), MKF_OK);
        QCOMPARE(UndoEdit(key), MKF_OK);
        CloseMKFFile(key);

        key = open("unsaved.mkf");
        // Only the saved state remains: one edit, nothing undone, and the unused take unknown,
        // with size -1.
        QCOMPARE(GetNumEdits(key), 1);
        QCOMPARE(GetNumUndoneEdits(key), 0);
        QCOMPARE(GetTakeSize(key, take), qint64(-1));
        QCOMPARE(readAll(key), saved);
        CloseMKFFile(key);
    }

    void versionOneFilesReadAsBeforeAndUpgradeAtTheirFirstSave()
    {
        // The fixture holds 4000 samples counting up from 0 as plain audio, one marker, and a
        // F_Comments field for which ReadMKFField returns 9. Its user_version is 1.
        const QString path = copyOfVersion1("v1.mkf");
        const QByteArray original = samples(0, 4000);
        QCOMPARE(rawNumber(path, "PRAGMA user_version"), qint64(1));

        MKFKey key = OpenMKFFile(path8(path).constData());
        QVERIFY(key != 0);
        QCOMPARE(GetAudioSize(key), qint64(original.size()));
        QCOMPARE(readAll(key), original);
        // The plain audio of a version 1 file shows no edit list: no edits, no last edit, nothing
        // to undo.
        QCOMPARE(GetNumEdits(key), 0);
        QCOMPARE(GetLastEditPosition(key), qint64(-1));
        QCOMPARE(GetNumMarkers(key), qint16(1));
        QCOMPARE(UndoEdit(key), MKF_NOT_FOUND);
        // An edit, then a close without save: the file stays version 1.
        QByteArray model = original;
        record(key, Mode::Insert, 2000, samples(40000, 300), model);
        QCOMPARE(readAll(key), model);
        CloseMKFFile(key);
        QCOMPARE(rawNumber(path, "PRAGMA user_version"), qint64(1));
        // No takes table appears either, so the session's edit list left nothing in the file.
        QVERIFY(!hasTable(path, "takes"));

        // Its first save writes version 2, the edit list in it.
        key = OpenMKFFile(path8(path).constData());
        model = original;
        // The original is 8000 bytes. The 2000-byte overwrite at 7000 replaces the last 1000 and
        // makes 9000, past the old end.
        record(key, Mode::Overwrite, 7000, samples(40000, 1000), model);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        QCOMPARE(rawNumber(path, "PRAGMA user_version"), qint64(2));
        key = OpenMKFFile(path8(path).constData());
        QVERIFY(key != 0);
        QCOMPARE(readAll(key), model);
        // The upgraded file keeps its history: one undo returns the version 1 audio, and the field
        // from version 1 is still there.
        QCOMPARE(UndoEdit(key), MKF_OK);
        QCOMPARE(readAll(key), original);
        char text[32] = {};
        QCOMPARE(ReadMKFField(key, "F_Comments", text, sizeof text), qint16(9));
        CloseMKFFile(key);

        // A live update works on both versions.
        const QString live = copyOfVersion1("v1-live.mkf");
        // The loop covers a copy still at version 1 and the file just upgraded to 2. Each
        // percentage is read from the file itself after the close.
        for (const QString &p : { live, path }) {
            key = FastOpenMKFFile(path8(p).constData());
            QVERIFY(key != 0);
            QCOMPARE(SetPercentageComplete(key, 60), MKF_OK);
            QCOMPARE(SaveMKFFile(key), MKF_OK);
            CloseMKFFile(key);
            QCOMPARE(rawNumber(p, "SELECT percentage FROM file_values"), qint64(60));
        }
        // The fast save on the version 1 copy leaves its audio as it was.
        key = OpenMKFFile(path8(live).constData());
        QCOMPARE(readAll(key), original);
        CloseMKFFile(key);
    }

    void exportRendersTheEditList()
    {
        QByteArray model;
        // The model is the 15000 bytes that the three edits in force render; the undone insert
        // must not appear in the export.
        makeEdited("export.mkf", model);
        const MKFKey key = open("export.mkf");
        QCOMPARE(ExportWav(key, path8(file("export.wav")).constData()), MKF_OK);
        CloseMKFFile(key);
        QFile wav(file("export.wav"));
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray out = wav.readAll();
        // A 44-byte header, then the samples. Bytes 40 to 43 hold the data size, little-endian.
        QCOMPARE(out.size(), 44 + model.size());
        // The top byte is made unsigned before the 24-bit shift, since a quint8 is promoted to a
        // signed int, and a byte of 128 or more would go past its range.
        const quint32 dataSize = quint8(out[40]) | quint8(out[41]) << 8 | quint8(out[42]) << 16 | quint32(quint8(out[43])) << 24;
        QCOMPARE(qint64(dataSize), qint64(model.size()));
        QVERIFY(out.mid(44) == model);
    }

    // The copy to hand on: the audio as edited, as plain audio, with every
    // value, field, embedded file and marker, and nothing of what it was
    // made of (an undone take's samples are nowhere in its bytes, nor free
    // pages). The file copied is left as it was.
    void finalCopyHoldsTheEditedAudioAndNothingElse_data()
    {
        QTest::addColumn<bool>("edited");
        // Once from an edit list with an undone edit, once from plain audio; both copies must come
        // out alike.
        QTest::newRow("edit list") << true;
        QTest::newRow("plain audio") << false;
    }
    void finalCopyHoldsTheEditedAudioAndNothingElse()
    {
        QFETCH(bool, edited);
        const QString name = edited ? QStringLiteral("final-edited.mkf") : QStringLiteral("final-plain.mkf");
        QByteArray model;
        if (edited) {
            makeEdited(name, model);
        } else {
            model = samples(0, 3000);
            const MKFKey key = create(name);
            QCOMPARE(WriteAudio(key, 0, model.constData(), int(model.size())), MKF_OK);
            QCOMPARE(SaveMKFFile(key), MKF_OK);
            CloseMKFFile(key);
        }
        const QString attachment = file(QStringLiteral("attachment.txt"));
        {
            QFile f(attachment);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("what the typist needs");
        }
        const MKFKey key = open(name);
        QCOMPARE(AddMKFField(key, "F_Author", "Dr B"), MKF_OK);
        QCOMPARE(AddMKFFile(key, path8(attachment).constData(), "notes.txt"), MKF_OK);
        QCOMPARE(AddMarker(key, 100, MKF_MARKER_TEXT, "look here"), MKF_OK);
        QCOMPARE(SetPriority(key, 2), MKF_OK); // held unsaved: the copy saves first
        const QString copyPath = file(QStringLiteral("final-copy.mkf"));
        QFile::remove(copyPath);
        // The second call finds the first copy already at the target and reports MKF_EXISTS.
        QCOMPARE(WriteFinalCopy(key, path8(copyPath).constData()), MKF_OK);
        QCOMPARE(WriteFinalCopy(key, path8(copyPath).constData()), MKF_EXISTS);
        // The source still holds its undone edit, so making the copy did not flatten it.
        QCOMPARE(GetNumUndoneEdits(key), edited ? 1 : 0);
        CloseMKFFile(key);

        const MKFKey copy = open(QStringLiteral("final-copy.mkf"));
        QVERIFY(copy);
        QVERIFY(readAll(copy) == model);
        // The copy has the rendered audio as plain audio, with nothing to undo or redo, and it
        // carries the priority that was set but never explicitly saved.
        QCOMPARE(GetNumEdits(copy), 0);
        QCOMPARE(GetNumUndoneEdits(copy), 0);
        QCOMPARE(GetPriority(copy), std::int16_t(2));
        char text[64] = {};
        QVERIFY(ReadMKFField(copy, "F_Author", text, sizeof text) > 0);
        QCOMPARE(QByteArray(text), QByteArray("Dr B"));
        QCOMPARE(GetNumMKFFiles(copy), std::int16_t(1));
        QCOMPARE(GetNumMarkers(copy), std::int16_t(1));
        const QString extracted = file(QStringLiteral("extracted"));
        QDir().mkpath(extracted);
        QCOMPARE(ExtractMKFFile(copy, "notes.txt", path8(extracted).constData()), MKF_OK);
        CloseMKFFile(copy);
        QFile notes(extracted + QStringLiteral("/notes.txt"));
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray("what the typist needs"));

        // No free pages and no take rows: nothing of the edit list remains in the copy's bytes.
        QCOMPARE(rawNumber(copyPath, "PRAGMA freelist_count"), 0);
        QCOMPARE(rawNumber(copyPath, "SELECT count(*) FROM take_rows"), 0);
        QFile bytes(copyPath);
        QVERIFY(bytes.open(QIODevice::ReadOnly));
        if (edited) // the undone insert's samples
            QVERIFY(!bytes.readAll().contains(samples(50000, 100).mid(20, 120)));
    }

    // Operations on plain audio make the rendered audio plain and forget
    // edits and takes, keeping what the edits made.
    void plainAudioOperationsFlattenFirst_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("write inside") << "write inside";
        QTest::newRow("write at the end") << "write at end";
        QTest::newRow("truncate") << "truncate";
        QTest::newRow("import WAV") << "import";
    }

    void plainAudioOperationsFlattenFirst()
    {
        QFETCH(QString, operation);
        QByteArray model;
        makeEdited("flatten.mkf", model);
        MKFKey key = open("flatten.mkf");
        // 100 bytes of samples from 60000, values that no other audio holds.
        const QByteArray patch = samples(60000, 50);
        if (operation == "write inside") {
            QCOMPARE(WriteAudio(key, 10000, patch.constData(), int(patch.size())), MKF_OK);
            model.replace(10000, patch.size(), patch);
        } else if (operation == "write at end") {
            QCOMPARE(WriteAudio(key, model.size(), patch.constData(), int(patch.size())), MKF_OK);
            model += patch;
        } else if (operation == "truncate") {
            // A length 2 bytes past the end is refused, and the refusal leaves all three edits in
            // force. Only an operation that goes ahead flattens the audio.
            QCOMPARE(TruncateAudio(key, model.size() + 2), MKF_BAD_ARGUMENT);
            QCOMPARE(GetNumEdits(key), 3);
            QCOMPARE(TruncateAudio(key, 9000), MKF_OK);
            model.truncate(9000);
        } else {
            // A 44-byte PCM WAV built field by field, little-endian: the RIFF size is 36 plus the
            // data, then a 16-byte fmt chunk with 16000 samples and 32000 bytes a second, then a
            // 600-byte data chunk. Importing it replaces the audio whole.
            QByteArray wav = "RIFF";
            const QByteArray pcm = samples(7, 300);
            auto put32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) wav.append(char(v >> (8 * i))); };
            put32(quint32(36 + pcm.size()));
            wav += QByteArray("WAVEfmt ", 8);
            put32(16);
            wav += QByteArray("\x01\x00\x01\x00", 4);
            put32(16000);
            put32(32000);
            wav += QByteArray("\x02\x00\x10\x00", 4);
            wav += "data";
            put32(quint32(pcm.size()));
            wav += pcm;
            QFile f(file("in.wav"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(wav);
            f.close();
            QCOMPARE(ImportWav(key, path8(file("in.wav")).constData()), MKF_OK);
            model = pcm;
        }
        // Whichever operation ran, no edit is left in force or undone, and take 1, the first take
        // makeEdited recorded, is unknown.
        QCOMPARE(GetNumEdits(key), 0);
        QCOMPARE(GetNumUndoneEdits(key), 0);
        QCOMPARE(GetTakeSize(key, 1), qint64(-1));
        QCOMPARE(readAll(key), model);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        // Once saved, the file holds only plain audio: no take rows, no edits and one contents
        // row.
        QCOMPARE(rawNumber(file("flatten.mkf"), "SELECT count(*) FROM take_rows"), qint64(0));
        QCOMPARE(rawNumber(file("flatten.mkf"), "SELECT count(*) FROM edits"), qint64(0));
        QCOMPARE(rawNumber(file("flatten.mkf"), "SELECT count(*) FROM contents"), qint64(1));
        key = open("flatten.mkf");
        QCOMPARE(readAll(key), model);
        // With no edit list stored, nothing can be undone after reopening.
        QCOMPARE(UndoEdit(key), MKF_NOT_FOUND);
        CloseMKFFile(key);
    }

    void argumentsThatDoNotFitAreRefused_data()
    {
        // Positions, lengths and offsets are in bytes. Each must be a whole number of 2-byte
        // frames and lie within the audio or the take.
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("removed");
        QTest::addColumn<qint64>("take");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<int>("status");
        // The audio is 1000 bytes of base, the take 400 bytes, 16-bit mono.
        QTest::newRow("fits") << qint64(1000) << qint64(0) << qint64(1) << qint64(0) << qint64(400) << int(MKF_OK);
        QTest::newRow("half a frame of position") << qint64(1) << qint64(0) << qint64(1) << qint64(0) << qint64(2) << int(MKF_BAD_ARGUMENT);
        QTest::newRow("half a frame of length") << qint64(0) << qint64(0) << qint64(1) << qint64(0) << qint64(3) << int(MKF_BAD_ARGUMENT);
        QTest::newRow("half a frame removed") << qint64(0) << qint64(5) << qint64(1) << qint64(0) << qint64(2) << int(MKF_BAD_ARGUMENT);
        // 1002 is a whole frame but starts two bytes past the 1000-byte audio.
        QTest::newRow("past the end") << qint64(1002) << qint64(0) << qint64(1) << qint64(0) << qint64(2) << int(MKF_BAD_ARGUMENT);
        // 300 plus 102 is 402, two bytes past the 400-byte take.
        QTest::newRow("outside the take") << qint64(0) << qint64(0) << qint64(1) << qint64(300) << qint64(102) << int(MKF_BAD_ARGUMENT);
        QTest::newRow("negative") << qint64(-2) << qint64(0) << qint64(1) << qint64(0) << qint64(2) << int(MKF_BAD_ARGUMENT);
        // An offset of 2 to the 62nd, far past the take.
        QTest::newRow("huge") << qint64(0) << qint64(0) << qint64(1) << (qint64(1) << 62) << qint64(2) << int(MKF_BAD_ARGUMENT);
        QTest::newRow("no such take") << qint64(0) << qint64(0) << qint64(9) << qint64(0) << qint64(2) << int(MKF_NOT_FOUND);
        // ApplyEdit does not accept take 0, and it reports it as not found rather than as a bad
        // argument.
        QTest::newRow("the base is no take") << qint64(0) << qint64(0) << qint64(0) << qint64(0) << qint64(2) << int(MKF_NOT_FOUND);
    }

    void argumentsThatDoNotFitAreRefused()
    {
        QFETCH(qint64, position);
        QFETCH(qint64, removed);
        QFETCH(qint64, take);
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        QFETCH(int, status);
        const MKFKey key = create("arguments.mkf");
        const QByteArray base = samples(0, 500);
        QCOMPARE(WriteAudio(key, 0, base.constData(), int(base.size())), MKF_OK);
        // Before any edit there is no last edit to resize and nothing to redo.
        QCOMPARE(ResizeLastEdit(key, 0, 0), MKF_NOT_FOUND);
        QCOMPARE(RedoEdit(key), MKF_NOT_FOUND);
        std::int64_t made = 0;
        QCOMPARE(NewTake(key, &made), MKF_OK);
        // The first take of a new file is numbered 1, the take the rows name.
        QCOMPARE(made, qint64(1));
        const QByteArray audio = samples(100, 200);
        // Three bytes leave half a frame, so that append is refused; take 5 does not exist.
        QCOMPARE(AppendToTake(key, made, audio.constData(), 3), MKF_BAD_ARGUMENT);
        QCOMPARE(AppendToTake(key, 5, audio.constData(), 2), MKF_NOT_FOUND);
        // The whole 400-byte take is appended before the edit, so each row tests only the edit.
        QCOMPARE(AppendToTake(key, made, audio.constData(), int(audio.size())), MKF_OK);
        QCOMPARE(int(ApplyEdit(key, position, removed, take, offset, length)), status);
        QCOMPARE(GetNumEdits(key), status == MKF_OK ? 1 : 0);
        if (status == MKF_OK)
            QCOMPARE(ResizeLastEdit(key, 0, 402), MKF_BAD_ARGUMENT);
        // Only the edit that fits changes the audio, inserting the take at the end; a refused edit
        // leaves the base as it was.
        QCOMPARE(readAll(key), status == MKF_OK ? base + audio : base);
        CloseMKFFile(key);
    }

    // A recorder appends a few KB at a time and saves about once a second:
    // each save stores what came since as one row, and a row once saved is
    // never written again. A large append is cut into rows of at most the
    // chunk size.
    void eachSaveStoresWhatWasAppendedAsRowsWrittenOnce()
    {
        QByteArray model;
        const MKFKey key = create("rows.mkf");
        std::int64_t take = 0;
        QCOMPARE(NewTake(key, &take), MKF_OK);
        QCOMPARE(ApplyEdit(key, 0, 0, take, 0, 0), MKF_OK);
        qint64 size = 0;
        qint64 firstRow = -1;
        // Each save follows 10 blocks of 1600 samples, 3200 bytes each, so the 5 saves store 5
        // rows of 32000 bytes.
        for (int second = 0; second < 5; ++second) {
            for (int block = 0; block < 10; ++block) {
                // The ramp continues from the sample count so far, so the take is one unbroken
                // count across all appends.
                const QByteArray audio = samples(int(size / 2), 1600);
                QCOMPARE(AppendToTake(key, take, audio.constData(), int(audio.size())), MKF_OK);
                size += audio.size();
                QCOMPARE(ResizeLastEdit(key, 0, size), MKF_OK);
                model += audio;
            }
            QCOMPARE(SaveMKFFile(key), MKF_OK);
            if (second == 0)
                firstRow = rawNumber(file("rows.mkf"), "SELECT id FROM take_rows");
        }
        // 307200 samples, 614400 bytes, appended at once. Rows of at most 262144 bytes give
        // 262144, 262144 and 90112, so 8 rows in all with the 5 before, summing to 160000 plus
        // 614400, which is 774400.
        const QByteArray big = samples(12345, 300 * 1024);
        QCOMPARE(AppendToTake(key, take, big.constData(), int(big.size())), MKF_OK);
        size += big.size();
        QCOMPARE(ResizeLastEdit(key, 0, size), MKF_OK);
        model += big;
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        QCOMPARE(readAll(key), model);
        CloseMKFFile(key);

        const QString path = file("rows.mkf");
        QCOMPARE(rawNumber(path, "SELECT count(*) FROM take_rows WHERE length(data) = 32000"), qint64(5));
        QCOMPARE(rawNumber(path, "SELECT count(*) FROM take_rows"), qint64(8));
        QCOMPARE(rawNumber(path, "SELECT max(length(data)) FROM take_rows"), qint64(256 * 1024));
        QCOMPARE(rawNumber(path, "SELECT min(id) FROM take_rows"), firstRow);
        QCOMPARE(rawNumber(path, "SELECT sum(length(data)) FROM take_rows"), size);
    }

    // Another connection's saved changes reach a file open here.
    void anotherConnectionsEditsAreSeen()
    {
        QByteArray model;
        MKFKey a = create("shared.mkf");
        record(a, Mode::Overwrite, 0, samples(0, 2000), model);
        QCOMPARE(SaveMKFFile(a), MKF_OK);
        const QByteArray first = model;
        MKFKey b = open("shared.mkf");
        // b reads what a saved before b opened the file.
        QCOMPARE(readAll(b), first);
        record(a, Mode::Insert, 100, samples(7000, 300), model);
        QCOMPARE(SaveMKFFile(a), MKF_OK);
        // a's second save reaches b without reopening: b sees both edits and the inserted audio.
        QCOMPARE(GetNumEdits(b), 2);
        QCOMPARE(readAll(b), model);
        QCOMPARE(UndoEdit(b), MKF_OK);
        // b's undo, once saved, reaches a the same way, as one undone edit and the first audio.
        QCOMPARE(SaveMKFFile(b), MKF_OK);
        QCOMPARE(GetNumUndoneEdits(a), 1);
        QCOMPARE(readAll(a), first);
        CloseMKFFile(a);
        CloseMKFFile(b);
    }

    // Stored edit lists from elsewhere may hold anything: the audio of such
    // a file reads as damaged, and replacing it whole repairs the file.
    void editListsThatDoNotHoldTogetherReadAsDamaged_data()
    {
        QTest::addColumn<QString>("sql");
        // Each row damages the file makeEdited saved, which holds four edits (three in force), one
        // take per edit, and a 2000-byte base.
        QTest::newRow("edit outside its take") << "UPDATE edits SET take_offset = 1000000 WHERE seq = 1";
        QTest::newRow("negative length") << "UPDATE edits SET length = -2 WHERE seq = 2";
        QTest::newRow("huge position") << "UPDATE edits SET position = 9223372036854775807 WHERE seq = 3";
        QTest::newRow("rendering overflows")
            << "UPDATE takes SET size = 281474976710656; UPDATE edits SET take_offset = 0, length = 281474976710656";
        QTest::newRow("huge take") << "UPDATE takes SET size = 9223372036854775807";
        QTest::newRow("more in force than edits") << "UPDATE edit_state SET in_force = 99";
        QTest::newRow("negative in force") << "UPDATE edit_state SET in_force = -1";
        QTest::newRow("no edit state") << "DELETE FROM edit_state";
        QTest::newRow("an edit of the base") << "UPDATE edits SET take = 0 WHERE seq = 2";
        QTest::newRow("no such take") << "UPDATE edits SET take = 77 WHERE seq = 2";
        QTest::newRow("take numbered below one") << "UPDATE takes SET id = -3 WHERE id = 1";
        QTest::newRow("take with a gap") << "DELETE FROM take_rows WHERE id = (SELECT min(id) FROM take_rows)";
        // 300000 bytes is more than the 262144 that the rows test shows as the longest row.
        QTest::newRow("row longer than a chunk") << "UPDATE take_rows SET data = zeroblob(300000)";
        // A two-byte row cannot hold the bytes its take claims.
        QTest::newRow("row shorter than its take") << "UPDATE take_rows SET data = x'0102'";
        QTest::newRow("row as text") << "UPDATE take_rows SET data = 'text'";
        // The base written was 2000 bytes, so a size of 4000 claims twice what is stored.
        QTest::newRow("stored audio larger than it holds") << "UPDATE contents SET size = 4000 WHERE id = 1";
        QTest::newRow("edits table missing") << "DROP TABLE edits";
    }

    void editListsThatDoNotHoldTogetherReadAsDamaged()
    {
        QFETCH(QString, sql);
        QByteArray model;
        makeEdited("hostile.mkf", model);
        rawSql(file("hostile.mkf"), sql.toUtf8().constData());
        MKFKey key = open("hostile.mkf");
        // Only the row that drops the edits table starts with DROP.
        if (sql.startsWith("DROP")) {
            // A version 2 file without its tables is refused whole.
            QCOMPARE(key, 0);
            QCOMPARE(MkfLastOpenStatus(), MKF_DAMAGED);
            QCOMPARE(FastOpenMKFFile(path8(file("hostile.mkf")).constData()), 0);
            return;
        }
        QVERIFY(key != 0);
        MkfStatus status = MKF_OK;
        // The read stops at the first failure; only its status is checked.
        readAll(key, &status);
        QCOMPARE(status, MKF_DAMAGED);
        QCOMPARE(ExportWav(key, path8(file("hostile.wav")).constData()), MKF_DAMAGED);
        // A plain write, which on a sound file flattens the edit list first, reports the damage as
        // well.
        QCOMPARE(WriteAudio(key, 0, "ab", 2), MKF_DAMAGED);
        // Whatever the list holds, the other operations fail harmlessly.
        std::int64_t take = 0;
        // Their results are not checked; each call only has to return.
        NewTake(key, &take);
        AppendToTake(key, 1, "abcd", 4);
        ApplyEdit(key, 0, 0, 1, 0, 2);
        ResizeLastEdit(key, 2, 2);
        UndoEdit(key);
        RedoEdit(key);
        GetLastEditEnd(key);
        GetTakeSize(key, 1);
        QVERIFY(GetAudioSize(key) >= 0);
        // The save succeeds with the list still damaged.
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        // Never lost: replacing the audio whole brings the file back.
        key = open("hostile.mkf");
        QVERIFY(key != 0);
        // A 48-byte WAV whose data chunk is the four bytes abcd. The length is given explicitly
        // because the literal holds zero bytes.
        const QByteArray wav = QByteArray("RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\x04\0\0\0abcd", 48);
        QFile f(file("repair.wav"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(wav);
        f.close();
        // ImportWav replaces the audio whole, the damaged list with it, and leaves nothing undone.
        QCOMPARE(ImportWav(key, path8(file("repair.wav")).constData()), MKF_OK);
        QCOMPARE(readAll(key), QByteArray("abcd"));
        QCOMPARE(GetNumUndoneEdits(key), 0);
        CloseMKFFile(key);
    }
};

// Runs the test functions in order, initTestCase first, without an application object.
QTEST_APPLESS_MAIN(TestMkfRecording)
#include "tst_mkfrecording.moc"
