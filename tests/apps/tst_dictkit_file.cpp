// dictkit file, image convert and demo, run as a user runs them: the real
// binary on real dictation files in a temporary folder. The main paths, the
// questions about locked and completed files (on a real terminal where the
// machine has `script`), and refusals that leave the file byte for byte as
// it was.
#include "dictkitrun.h"

#include "mkfformat/mkfformat.h"

#include <sqlite3.h>

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads the whole file. A missing or unreadable file gives an empty array, so a comparison against
// expected contents fails on a value instead of stopping the test.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// SHA-256 of the file's bytes. Tests take it before and after a command to prove the file was left
// byte for byte as it was. A missing file hashes like an empty one, so it still compares as a
// value.
QByteArray digest(const QString &path) { return QCryptographicHash::hash(contents(path), QCryptographicHash::Sha256); }

// One second of a 440 Hz tone, 8 kHz mono 16-bit.
void writeWav(const QString &path)
{
    // The sign flips each time i*440/8000 moves to the next integer. For i=18 that is 7920/8000=0,
    // even, so the sample is -3000; for i=19 it is 8360/8000=1, odd, so +3000. The 8000 two-byte
    // samples make 16000 data bytes.
    QByteArray samples;
    QDataStream s(&samples, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    for (int i = 0; i < 8000; ++i)
        s << qint16((i * 440 / 8000) % 2 ? 3000 : -3000);
    // The header built here is 44 bytes. That is why the round trip in aFileMadeFilledAndReadBack
    // compares the files only from byte 44 on.
    QByteArray wav;
    QDataStream w(&wav, QIODevice::WriteOnly);
    w.setByteOrder(QDataStream::LittleEndian);
    w.writeRawData("RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: 4 for "WAVE", 24 for the fmt chunk
    // with its header and 8 for the data chunk header. That gives 36 plus the sample bytes, here
    // 36 + 16000.
    w << quint32(36 + samples.size());
    w.writeRawData("WAVEfmt ", 8);
    // fmt chunk: 16 bytes long, format 1 (PCM), one channel, 8000 Hz, 16000 bytes a second (8000 ×
    // 2), 2-byte frames, 16 bits.
    w << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2) << quint16(16);
    w.writeRawData("data", 4);
    w << quint32(samples.size());
    QFile f(path);
    // A QVERIFY inside a helper returns only from that helper. The calling test goes on, but it is
    // already marked failed.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(wav + samples);
}

// A screen-capture-like bitmap: flat areas and a few edges, 24-bit.
void writeBitmap(const QString &path, int width = 320, int height = 200)
{
    // 24-bit RGB with no alpha, so the saved BMP has 3 bytes a pixel and is large next to its PNG
    // or JPEG form.
    QImage image(width, height, QImage::Format_RGB888);
    // A light grey background with one blue band, rows 20 to 59 and 10 pixels in from each side.
    // imageConvert checks pixel (100, 40) inside this band.
    image.fill(QColor(230, 232, 236));
    for (int y = 20; y < 60; ++y)
        for (int x = 10; x < width - 10; ++x)
            image.setPixelColor(x, y, QColor(40, 80, 160));
    // The format is named explicitly, so the file is a BMP whatever its extension, as with
    // shot.dat in attachmentsAreWhatTheyClaim.
    QVERIFY(image.save(path, "BMP"));
}

// A WAV header for size bytes of silence, 16 kHz mono 16-bit, the samples
// left as a hole in the file: large WAV files without the time to write them.
void writeLongWav(const QString &path, qint64 size)
{
    // Same layout as writeWav, but 16000 Hz and 32000 bytes a second. size must fit a quint32,
    // because both the RIFF and the data size are written as 32 bits.
    QByteArray header;
    QDataStream w(&header, QIODevice::WriteOnly);
    w.setByteOrder(QDataStream::LittleEndian);
    w.writeRawData("RIFF", 4);
    w << quint32(36 + size);
    w.writeRawData("WAVEfmt ", 8);
    w << quint32(16) << quint16(1) << quint16(1) << quint32(16000) << quint32(32000) << quint16(2) << quint16(16);
    w.writeRawData("data", 4);
    w << quint32(size);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(header);
    // resize extends the file past the 44-byte header with zero bytes, and those zeros are the
    // silence. No sample is written from this process, so 64 MiB costs no writing time.
    QVERIFY(f.resize(header.size() + size));
}

// Runs a shell script in a user and mount namespace of its own, where it
// may mount a small tmpfs and make it read-only or fill it, as a full or
// read-only disk would be for a user; DK names dictkit. Nothing when this
// machine gives no such namespace.
std::optional<Run> inOwnMounts(const QString &script)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // sh -c knows nothing of the build path, so the script reaches the binary as "$DK".
    env.insert(QStringLiteral("DK"), QStringLiteral(DICTKIT_EXE));
    p.setProcessEnvironment(env);
    // stdin is the null device, so a question from dictkit ends at once instead of waiting on the
    // test's input.
    p.setStandardInputFile(QProcess::nullDevice());
    // --map-root-user makes the script root inside its own user namespace. That lets it mount a
    // tmpfs and remount it read-only without being root on the machine, and the mounts end with
    // the namespace.
    p.start(QStringLiteral("unshare"), { QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                                         QStringLiteral("sh"), QStringLiteral("-c"), script });
    // A run longer than two minutes is treated as no namespace, and the caller skips the test.
    if (!p.waitForFinished(120000))
        return std::nullopt;
    Run r { p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError()) };
    // A crash, or stderr that starts with unshare's own prefix, also gives nothing. Any other exit
    // code is returned for the caller to check, including the script's own 111 and 112.
    if (p.exitStatus() != QProcess::NormalExit || r.err.startsWith(QStringLiteral("unshare:")))
        return std::nullopt;
    return r;
}

// Invalid JSON, or JSON that is not an object, gives an empty object. Its values then read as 0,
// false or empty, so the next comparison fails on a value.
QJsonObject jsonObject(const Run &r) { return QJsonDocument::fromJson(r.out.toUtf8()).object(); }

} // namespace

// Each private slot is one test that runs the dictkit binary through dictkit() and checks the Run
// it returns: exit code, stdout and stderr. init runs before every slot, clears the shared
// folder's files and points m_file at memo.mkf again. Most refusal tests hash the dictation file
// before and after the command and require the two hashes to be equal. A few tests write files
// through the format library or plain SQLite to build what dictkit itself would refuse to make.
class TestDictkitFile : public QObject {
    Q_OBJECT

private:
    // One folder serves the whole test object and is removed with it. init deletes only its plain,
    // non-hidden files, so subfolders such as out, mnt or demo stay for later tests.
    QTemporaryDir m_dir;
    // Path of memo.mkf in m_dir, set again by init. Most tests create this file first.
    QString m_file;

    // The name is Latin-1 and relative to m_dir. A name with a slash, such as "out/note.txt",
    // reaches into a subfolder.
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // A file with fields, one second of audio, a bitmap marker and an embedded note.
    void makeFilledFile()
    {
        // The steps depend on their order: create comes before every set. import-wav supplies the
        // 1000 ms of audio that info reports. The attach at position 500 makes the single marker,
        // and add-file of the 6-byte note makes the one embedded file. T_Requred "125" is what
        // info later shows as authorTimeRequired "02:05".
        writeWav(path("a.wav"));
        writeBitmap(path("shot.bmp"));
        QFile note(path("note.txt"));
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write("hello\n");
        note.close();
        CHECK_OK(dictkit({ "file", "create", m_file }));
        CHECK_OK(dictkit({ "file", "set", m_file, "F_Comments", "Tom &#38; Jerry" }));
        CHECK_OK(dictkit({ "file", "set", m_file, "T_Requred", "125" }));
        CHECK_OK(dictkit({ "file", "import-wav", m_file, path("a.wav") }));
        CHECK_OK(dictkit({ "file", "attach", m_file, path("shot.bmp"), "--position", "500", "--text", "form" }));
        CHECK_OK(dictkit({ "file", "add-file", m_file, path("note.txt") }));
    }

    // Sets the percentage complete directly through the format library.
    void setPercentageComplete(int percent)
    {
        // Opens the file through the format library inside this process, not through dictkit, so
        // none of dictkit's questions are asked. A key of 0 means the open failed. The file must
        // be saved before it is closed for the percentage to reach it.
        const MKFKey key = OpenMKFFile(m_file.toUtf8().constData());
        QVERIFY(key != 0);
        QCOMPARE(SetPercentageComplete(key, percent), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
    }

private Q_SLOTS:
    void init()
    {
        // Each test starts with no files in m_dir. Folders and hidden files are not in this
        // listing and stay where they are.
        QVERIFY(m_dir.isValid());
        for (const QString &name : QDir(m_dir.path()).entryList(QDir::Files))
            QFile::remove(m_dir.filePath(name));
        m_file = path("memo.mkf");
    }

    void aFileMadeFilledAndReadBack()
    {
        makeFilledFile();
        // info --json gives counts and times as plain numbers, so each fact can be compared
        // separately.
        const QJsonObject info = jsonObject(dictkit({ "file", "info", m_file, "--json" }));
        // 1000 ms is 8000 samples at the 8000 Hz that sampleRate reads from the imported header.
        QCOMPARE(info.value("transcriptionTime").toInt(), 1000);
        QCOMPARE(info.value("sampleRate").toInt(), 8000);
        QCOMPARE(info.value("markers").toInt(), 1);
        QCOMPARE(info.value("embeddedFiles").toInt(), 1);
        QCOMPARE(info.value("fields").toInt(), 2);
        // The 125 seconds stored in T_Requred read as minutes and seconds: 2 × 60 + 5.
        QCOMPARE(info.value("authorTimeRequired").toString(), QStringLiteral("02:05"));

        const Run fields = dictkit({ "file", "fields", m_file, "--json" });
        // fields gives the value as stored, with the entity still in it. comments, below, shows it
        // decoded as "Tom & Jerry" under the author's heading.
        QCOMPARE(jsonObject(fields).value("F_Comments").toString(), QStringLiteral("Tom &#38; Jerry"));
        QCOMPARE(dictkit({ "file", "get", m_file, "T_Requred" }).out, QStringLiteral("125\n"));
        const Run comments = dictkit({ "file", "comments", m_file });
        QVERIFY2(comments.out.startsWith(QStringLiteral("Author Comments:\nTom & Jerry\n****")), qPrintable(comments.out));

        const QJsonArray files = jsonArray(dictkit({ "file", "files", m_file, "--json" }));
        QCOMPARE(files.size(), 1);
        QCOMPARE(files[0].toObject().value("name").toString(), QStringLiteral("note.txt"));
        QCOMPARE(files[0].toObject().value("size").toInt(), 6);
        // extract is given a folder that exists, made here. extract-all is given "all", which the
        // test does not make first.
        QDir().mkpath(path("out"));
        CHECK_OK(dictkit({ "file", "extract", m_file, "note.txt", path("out") }));
        QCOMPARE(contents(path("out/note.txt")), QByteArray("hello\n"));
        CHECK_OK(dictkit({ "file", "extract-all", m_file, path("all") }));
        QCOMPARE(contents(path("all/note.txt")), QByteArray("hello\n"));

        const QJsonArray markers = jsonArray(dictkit({ "file", "markers", m_file, "--json" }));
        QCOMPARE(markers.size(), 1);
        QCOMPARE(markers[0].toObject().value("type").toString(), QStringLiteral("bitmap"));
        QCOMPARE(markers[0].toObject().value("position").toInt(), 500);
        QCOMPARE(markers[0].toObject().value("text").toString(), QStringLiteral("form"));

        CHECK_OK(dictkit({ "file", "export-wav", m_file, path("back.wav") }));
        // Both files have 44-byte headers, so only the samples after byte 44 must match; the
        // exported header may differ.
        QCOMPARE(contents(path("back.wav")).mid(44), contents(path("a.wav")).mid(44)); // the same samples

        CHECK_OK(dictkit({ "file", "remove", m_file, "T_Requred" }));
        const Run gone = dictkit({ "file", "get", m_file, "T_Requred" });
        // After remove, get exits 1 and names the missing field in quotes.
        QCOMPARE(gone.code, 1);
        QVERIFY2(gone.err.contains(QStringLiteral("no field \"T_Requred\"")), qPrintable(gone.err));
    }

    void privateFieldsAreKeptApart()
    {
        CHECK_OK(dictkit({ "file", "create", m_file }));
        CHECK_OK(dictkit({ "file", "set", m_file, "PR_&", "secret", "--private" }));
        // A private field reads back only with --private. Without it, get exits 1, as if the field
        // were not there.
        QCOMPARE(dictkit({ "file", "get", m_file, "PR_&", "--private" }).out, QStringLiteral("secret\n"));
        QCOMPARE(dictkit({ "file", "get", m_file, "PR_&" }).code, 1);
        // The raw bytes of the file must not contain the value, and info reports the content as
        // protected.
        QVERIFY(!contents(m_file).contains("secret")); // sealed, never in clear
        QCOMPARE(jsonObject(dictkit({ "file", "info", m_file, "--json" })).value("contentProtected").toBool(), true);
    }

    // A password sealed by a station with another library key: it cannot be
    // read here, yet the content counts as protected, and it is replaced only
    // when the user says --force.
    void aPasswordSealedUnderAnotherKeyIsKept()
    {
        // The process-wide library key is changed only while this file is made and its private
        // field sealed. SetKey(0) afterwards puts this process back for the library calls that
        // follow.
        QCOMPARE(SetKey(4711), MKF_OK);
        const MKFKey key = CreateMKFFile(QFile::encodeName(m_file).constData());
        QVERIFY(key != 0);
        QCOMPARE(AddMKFPrivateField(key, "PR_&", "theirs"), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        QCOMPARE(SetKey(0), MKF_OK);

        // The field cannot be unsealed, but info still counts the content as protected.
        QCOMPARE(jsonObject(dictkit({ "file", "info", m_file, "--json" })).value("contentProtected").toBool(), true);
        const QByteArray before = digest(m_file);
        // An empty value given with --private is still a replacement of the sealed one. It is
        // refused with exit 1, the message points to --force, and the hash does not change.
        const Run kept = dictkit({ "file", "set", m_file, "PR_&", "", "--private" });
        QCOMPARE(kept.code, 1);
        QVERIFY2(kept.err.contains(QStringLiteral("sealed under another library key")) && kept.err.contains(QStringLiteral("--force")),
                 qPrintable(kept.err));
        QCOMPARE(digest(m_file), before);
        // remove is refused in the same way. get fails because the value cannot be unsealed, and
        // the file still hashes as before.
        QCOMPARE(dictkit({ "file", "remove", m_file, "PR_&", "--private" }).code, 1);
        const Run unread = dictkit({ "file", "get", m_file, "PR_&", "--private" });
        QCOMPARE(unread.code, 1);
        QVERIFY2(unread.err.contains(QStringLiteral("cannot be read")), qPrintable(unread.err));
        QCOMPARE(digest(m_file), before);
        // Exit 2 is a usage error: --force is accepted only together with --private.
        QCOMPARE(dictkit({ "file", "set", m_file, "PR_&", "x", "--force" }).code, 2); // --force needs --private

        // With both options the sealed value is overwritten, and the new value reads back through
        // dictkit.
        CHECK_OK(dictkit({ "file", "set", m_file, "PR_&", "mine", "--private", "--force" }));
        QCOMPARE(dictkit({ "file", "get", m_file, "PR_&", "--private" }).out, QStringLiteral("mine\n"));
    }

    // Bitmaps become PNG, or JPEG where the marker asks, or stay; the file
    // then gives its space back.
    void compactingImagesAndTheFile()
    {
        // 800 × 600 pixels at 3 bytes each is 1,440,000 bytes per raw bitmap. The same picture is
        // attached three times, at 100, 200 and 300 ms.
        writeBitmap(path("shot.bmp"), 800, 600);
        CHECK_OK(dictkit({ "file", "create", m_file }));
        CHECK_OK(dictkit({ "file", "attach", m_file, path("shot.bmp"), "--position", "100" }));
        // "JPG" and "keep" are given in the spelling the tool requires; the bad-input rows show
        // that lower-case "png" is refused.
        CHECK_OK(dictkit({ "file", "attach", m_file, path("shot.bmp"), "--position", "200", "--convert", "JPG" }));
        CHECK_OK(dictkit({ "file", "attach", m_file, path("shot.bmp"), "--position", "300", "--convert", "keep" }));
        const Run compacted = dictkit({ "file", "compact-images", m_file, "--json" });
        CHECK_OK(compacted);
        // Two of the three bitmaps are re-encoded, so at least 90% of two raw bitmaps must be
        // saved: 2 × 1,440,000 × 9 / 10 = 2,592,000 bytes.
        QVERIFY(jsonObject(compacted).value("bytesSaved").toInteger() > 2 * 800 * 600 * 3 * 9 / 10);

        const QJsonArray markers = jsonArray(dictkit({ "file", "markers", m_file, "--json" }));
        QCOMPARE(markers.size(), 3);
        // The listing order is relied on to match the attach order: 100 became png, 200 became
        // jpeg, and 300, marked keep, stays a bitmap.
        QCOMPARE(markers[0].toObject().value("type").toString(), QStringLiteral("png"));
        QCOMPARE(markers[1].toObject().value("type").toString(), QStringLiteral("jpeg"));
        QCOMPARE(markers[2].toObject().value("type").toString(), QStringLiteral("bitmap"));
        // A second run has nothing left to re-encode, and nothing to give back.
        const Run again = dictkit({ "file", "compact-images", m_file });
        CHECK_OK(again);
        // With nothing gained, the second run also does not point the user to dictkit file
        // compact.
        QVERIFY2(again.out.contains(QStringLiteral("0 B smaller")) && !again.out.contains(QStringLiteral("dictkit file compact")),
                 qPrintable(again.out));

        // before is measured after compact-images. compact must then more than halve the file and
        // keep all three markers.
        const qint64 before = QFileInfo(m_file).size();
        CHECK_OK(dictkit({ "file", "compact", m_file }));
        QVERIFY2(QFileInfo(m_file).size() < before / 2, qPrintable(QString::number(QFileInfo(m_file).size())));
        QCOMPARE(jsonObject(dictkit({ "file", "info", m_file, "--json" })).value("markers").toInt(), 3);
    }

    void badInputLeavesTheFileAsItWas_data()
    {
        // Each row gives arguments, with "@" standing for the dictation file and "@name" for a
        // file in m_dir. It then gives the exit code: 2 where the arguments themselves are
        // refused, 1 where the command fails on what it finds. Last comes text that stderr must
        // contain.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // A name with a folder part is refused as an inner file name before anything is written.
        QTest::newRow("embedded name with a folder") << QStringList { "file", "add-file", "@", "@note", "--name", "../x" } << 2
                                                     << "not a plain file name";
        // memo.mkf-journal is the name SQLite gives memo.mkf's rollback journal, so it cannot be
        // used as an inner name; see extractAllSkipsNamesThatAreNotPlain.
        QTest::newRow("embedded name SQLite reads as a journal")
            << QStringList { "file", "add-file", "@", "@note", "--name", "memo.mkf-journal" } << 2
            << "names SQLite and dictkit keep beside a file";
        QTest::newRow("unknown attachment type") << QStringList { "file", "attach", "@", "@note", "--type", "gif" } << 2 << "--type";
        QTest::newRow("convert in lower case") << QStringList { "file", "attach", "@", "@note", "--convert", "png" } << 2
                                               << "PNG, JPG or keep";
        QTest::newRow("negative position") << QStringList { "file", "attach", "@", "@note", "--position", "-5" } << 2
                                           << "milliseconds";
        // @note holds the text "not audio", so import-wav fails on its content with exit 1, not as
        // a usage error.
        QTest::newRow("not a WAV") << QStringList { "file", "import-wav", "@", "@note" } << 1 << "cannot import";
        QTest::newRow("missing source") << QStringList { "file", "add-file", "@", "@none" } << 1 << "no such file";
        QTest::newRow("create over it") << QStringList { "file", "create", "@" } << 1 << "exists already";
        QTest::newRow("unknown answer") << QStringList { "file", "set", "@", "A", "b", "--answer", "maybe" } << 2 << "yes or no";
        // 32001 characters is one over the limit, which holds for a value here and for a name in
        // the next row. The message gives both numbers.
        QTest::newRow("value longer than a read gives back") << QStringList { "file", "set", "@", "A", QString(32001, QLatin1Char('x')) }
                                                            << 2 << "has 32001 characters; a field's value can have at most 32000";
        QTest::newRow("name longer than a read gives back") << QStringList { "file", "set", "@", QString(32001, QLatin1Char('n')), "v" }
                                                           << 2 << "a field's name can have at most 32000";
        // @note is text, so giving it an image type is refused whichever type is named.
        QTest::newRow("text called a bitmap") << QStringList { "file", "attach", "@", "@note", "--type", "bitmap" } << 2
                                              << "is not a bitmap image: its content is no image dictkit knows";
        QTest::newRow("text called a PNG") << QStringList { "file", "attach", "@", "@note", "--type", "png" } << 2
                                           << "is not a png image";
        QTest::newRow("remove a missing field") << QStringList { "file", "remove", "@", "Nope" } << 1 << "no field \"Nope\"";
        QTest::newRow("extract a missing file") << QStringList { "file", "extract", "@", "nope.txt", "@out" } << 1
                                                << "no embedded file";
    }

    void badInputLeavesTheFileAsItWas()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        // The file always has the F_Comments field, so the hash covers a file with content as well
        // as its structure.
        CHECK_OK(dictkit({ "file", "create", m_file }));
        CHECK_OK(dictkit({ "file", "set", m_file, "F_Comments", "kept" }));
        QFile note(path("note"));
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write("not audio");
        note.close();
        // Replaces the placeholders: "@" becomes m_file, and "@note", "@none" or "@out" become
        // paths in m_dir. All other arguments stay as they are.
        for (QString &a : args)
            if (a == QLatin1String("@"))
                a = m_file;
            else if (a.startsWith(QLatin1Char('@')))
                a = m_dir.filePath(a.mid(1));
        // The hash is taken after the setup and before the run, and it must be unchanged whatever
        // the exit code.
        const QByteArray before = digest(m_file);
        const Run r = dictkit(args);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(digest(m_file), before);
    }

    // The longest value that reads back whole is taken, also where each
    // character takes more than one byte.
    void theLongestValueReadsBackWhole()
    {
        CHECK_OK(dictkit({ "file", "create", m_file }));
        // 31999 × é plus '!' is exactly the 32000-character limit. In UTF-8 each é takes two
        // bytes, 63,999 bytes in all, so the limit is on characters, and the value must come back
        // in full.
        const QString value = QString(31999, QChar(0x00E9)) + QLatin1Char('!');
        CHECK_OK(dictkit({ "file", "set", m_file, "Instructions", value }));
        const Run read = dictkit({ "file", "get", m_file, "Instructions" });
        CHECK_OK(read);
        QCOMPARE(read.out, value + QLatin1Char('\n'));
    }

    // An image type is taken only for content of that kind; without a type
    // the content decides, and compact-images says why a bitmap that cannot
    // be decoded stays.
    void attachmentsAreWhatTheyClaim()
    {
        // shot.dat has the bitmap's bytes but not its extension. Attached without --type, it is
        // listed as a bitmap too, so the content decides the type.
        writeBitmap(path("shot.bmp"));
        QVERIFY(QFile::copy(path("shot.bmp"), path("shot.dat")));
        CHECK_OK(dictkit({ "file", "create", m_file }));
        CHECK_OK(dictkit({ "file", "attach", m_file, path("shot.bmp"), "--type", "bitmap" }));
        CHECK_OK(dictkit({ "file", "attach", m_file, path("shot.dat") }));
        const QJsonArray markers = jsonArray(dictkit({ "file", "markers", m_file, "--json" }));
        QCOMPARE(markers.size(), 2);
        QCOMPARE(markers[0].toObject().value("type").toString(), QStringLiteral("bitmap"));
        QCOMPARE(markers[1].toObject().value("type").toString(), QStringLiteral("bitmap"));

        // A file made elsewhere may still hold a bitmap marker of other bytes.
        QFile text(path("note.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("only words here\n");
        text.close();
        // Through the library, a marker with no attachment is made first, and AddMarker writes its
        // key into the zeroed 65-byte buffer. The text file is then attached to that marker with
        // the bitmap type, which dictkit's own attach would refuse.
        const MKFKey key = OpenMKFFile(m_file.toUtf8().constData());
        QVERIFY(key != 0);
        char markerKey[65] = {};
        QCOMPARE(AddMarker(key, 100, MKF_MARKER_NONE, "", nullptr, markerKey, 65), MKF_OK);
        QCOMPARE(AddAttachmentFromFile(key, markerKey, MKF_MARKER_BITMAP, path("note.txt").toUtf8().constData(), ""), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        const Run compacted = dictkit({ "file", "compact-images", m_file });
        CHECK_OK(compacted);
        // The line names the marker by the key AddMarker returned. Only the two real bitmaps are
        // re-encoded, hence "2 of 3".
        QVERIFY2(compacted.out.contains(QStringLiteral("%1: bitmap kept: its content cannot be read as a bitmap").arg(QString::fromLatin1(markerKey))),
                 qPrintable(compacted.out));
        QVERIFY2(compacted.out.contains(QStringLiteral("2 of 3 bitmaps re-encoded")), qPrintable(compacted.out));
    }

    // The recorder keeps rich text as HTML in an attachment of its own type,
    // with the plain words as the marker's text; the listing names it.
    void richTextMarkersAreNamed()
    {
        CHECK_OK(dictkit({ "file", "create", m_file }));
        QFile html(path("note.html"));
        QVERIFY(html.open(QIODevice::WriteOnly));
        html.write("<b>urgent</b> reply");
        html.close();
        // The marker and its attachment are written through the library, so the type code can be
        // given as a bare number.
        const MKFKey key = OpenMKFFile(m_file.toUtf8().constData());
        QVERIFY(key != 0);
        char markerKey[65] = {};
        QCOMPARE(AddMarker(key, 100, MKF_MARKER_NONE, "urgent reply", nullptr, markerKey, 65), MKF_OK);
        // Type code 6 is passed as a number. The listing must name it "rich text" and never print
        // "type 6", while the JSON keeps 6 as typeCode.
        QCOMPARE(AddAttachmentFromFile(key, markerKey, 6, path("note.html").toUtf8().constData(), ""), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        const Run listed = dictkit({ "file", "markers", m_file });
        CHECK_OK(listed);
        QVERIFY2(listed.out.contains(QStringLiteral("rich text")) && !listed.out.contains(QStringLiteral("type 6")), qPrintable(listed.out));
        const QJsonArray markers = jsonArray(dictkit({ "file", "markers", m_file, "--json" }));
        QCOMPARE(markers.size(), 1);
        QCOMPARE(markers[0].toObject().value("type").toString(), QStringLiteral("rich text"));
        QCOMPARE(markers[0].toObject().value("typeCode").toInt(), 6);
    }

    // A change refused by the disk says why: read-only or full, never
    // "another program may be using it"; the file stays as it was, with no
    // journal beside it.
    void refusedChangesNameTheirCause_data()
    {
        // Each row gives a shell line that spoils the tmpfs after the file is made, then the
        // dictkit file command with $F, $S and $M for the script's variables, then the expected
        // stderr text with the same placeholders.
        QTest::addColumn<QString>("disk");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        // Remounting read-only keeps the file readable while refusing every write on it.
        const QString readOnly = QStringLiteral("mount -o remount,ro $M");
        // dd writes zeros until the 1 MiB tmpfs is full. Its failure is silenced, and "; true"
        // lets the script go on.
        const QString full = QStringLiteral("dd if=/dev/zero of=$M/fill bs=4k 2>/dev/null; true");
        const QString cause = QStringLiteral("$M/memo.mkf is on a read-only disk; nothing was changed.");
        QTest::newRow("set on a read-only disk") << readOnly << "set $F Status typed" << "cannot set the field \"Status\": " + cause;
        QTest::newRow("remove on a read-only disk") << readOnly << "remove $F F_Comments" << "cannot remove \"F_Comments\": " + cause;
        QTest::newRow("add-file on a read-only disk") << readOnly << "add-file $F $S/note" << cause;
        QTest::newRow("attach on a read-only disk") << readOnly << "attach $F $S/note" << cause;
        QTest::newRow("import-wav on a read-only disk") << readOnly << "import-wav $F $S/a.wav" << cause;
        QTest::newRow("compact on a read-only disk") << readOnly << "compact $F" << "cannot compact $M/memo.mkf: " + cause;
        const QString noSpace = QStringLiteral("no space is left on the disk that holds $M/memo.mkf; nothing was changed.");
        // big is 2 MiB and long.wav declares 4 MiB of audio, both more than the whole tmpfs holds.
        QTest::newRow("add-file on a full disk") << full << "add-file $F $S/big" << "cannot embed $S/big: " + noSpace;
        QTest::newRow("import-wav on a full disk") << full << "import-wav $F $S/long.wav" << noSpace;
        // The export goes onto the full tmpfs. The script's grep then also catches an out.wav left
        // behind on it.
        QTest::newRow("export-wav to a full disk") << full << "export-wav $F $M/out.wav" << "cannot export to $M/out.wav: no space is left";
    }

    void refusedChangesNameTheirCause()
    {
        QFETCH(QString, disk);
        QFETCH(QString, command);
        QFETCH(QString, message);
        // All inputs are made in m_dir, outside the tmpfs, so only the dictation file and the
        // export target are on the small disk.
        writeWav(path("a.wav"));
        writeLongWav(path("long.wav"), 4 * 1024 * 1024);
        QFile note(path("note"));
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write("a note\n");
        note.close();
        QFile big(path("big"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(2 * 1024 * 1024, 'b'));
        big.close();
        QDir().mkpath(path("mnt"));
        // The script mounts a 1 MiB tmpfs on mnt, or exits 111. It makes memo.mkf there with a
        // field and a second of audio, or exits 112. It records the file's sha256, spoils the
        // disk, runs the command and prints its exit code. It prints "changed" if the hash moved
        // and lists any journal, ".~mkf" file or out.wav left on the mount. It ends with 0, so a
        // non-zero code can only come from the setup.
        const QString script = QStringLiteral(
            "S=%1; M=$S/mnt; F=$M/memo.mkf\n"
            "mount -t tmpfs -o size=1m tmpfs $M || exit 111\n"
            "\"$DK\" file create $F >/dev/null && \"$DK\" file set $F F_Comments kept >/dev/null "
            "&& \"$DK\" file import-wav $F $S/a.wav >/dev/null || exit 112\n"
            "sum=$(sha256sum < $F)\n"
            "%2\n"
            "\"$DK\" file %3\n"
            "echo \"exit $?\"\n"
            "[ \"$(sha256sum < $F)\" = \"$sum\" ] || echo changed\n"
            "ls $M | grep -e -journal -e '^\\.~mkf' -e out.wav\n"
            "exit 0\n").arg(m_dir.path(), disk, command);
        // No namespace on this machine means the disk cannot be made read-only or full, so the
        // test is skipped, not failed.
        const std::optional<Run> r = inOwnMounts(script);
        if (!r)
            QSKIP("no user and mount namespace to make a read-only or full disk in");
        QVERIFY2(r->code == 0, qPrintable(describe(*r)));
        QString expected = message;
        // The namespace sees the same paths, so $M and $S are filled in with the host paths of mnt
        // and m_dir.
        expected.replace(QStringLiteral("$M"), path("mnt")).replace(QStringLiteral("$S"), m_dir.path());
        QVERIFY2(r->err.contains(expected), qPrintable(expected + QStringLiteral(" not in\n") + describe(*r)));
        QVERIFY2(!r->err.contains(QStringLiteral("another program")), qPrintable(r->err));
        // stdout must be exactly "exit 1\n": dictkit's own exit code, nothing from the hash check
        // and nothing from the listing.
        QCOMPARE(r->out, QStringLiteral("exit 1\n")); // no "changed", no journal or temporary file left
    }

    // Where the disk is writable but the user may not write the file, or the
    // folder the journal goes into, the message says which; root may write
    // anything, so the command runs as "nobody". A damaged file is called
    // damaged. Nothing is changed and no journal is left.
    void refusalsOfFileAndFolderNameTheirCause_data()
    {
        // refusal chooses the setup: a file the user may not write, a folder the user may not
        // write, or a file with a page overwritten. message may hold $F and $D for the file and
        // its folder.
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("message");
        QTest::newRow("read-only file") << "file" << "$F is read-only; nothing was changed.";
        QTest::newRow("read-only folder") << "folder" << "the folder $D is read-only (a change writes a journal beside the file)";
        QTest::newRow("damaged file") << "damaged" << "the dictation file is damaged";
    }

    void refusalsOfFileAndFolderNameTheirCause()
    {
        QFETCH(QString, refusal);
        QFETCH(QString, message);
        constexpr uid_t nobody = 65534;
        // m_dir gets rwx for its owner and r-x for others, so nobody can reach the folders below
        // it and nothing more.
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                  | QFileDevice::ReadOther | QFileDevice::ExeOther);
        // Each row gets its own folder, letters-file, letters-folder or letters-damaged, because
        // the folder's owner and mode differ by row.
        const QString folder = path("letters-") + refusal;
        const QString file = folder + QStringLiteral("/memo.mkf");
        QVERIFY(QDir().mkpath(folder));
        // The file is created by this process, so at first it belongs to whoever runs the test.
        // That is root in every row that gets past the check further on.
        CHECK_OK(dictkit({ "file", "create", file }));
        CHECK_OK(dictkit({ "file", "set", file, "F_Comments", "kept" }));
        QStringList command { QStringLiteral("file"), QStringLiteral("set"), file, QStringLiteral("Status"), QStringLiteral("typed") };
        if (refusal == QLatin1String("damaged")) {
            // The table of values, one page in, overwritten.
            QFile f(file);
            // Bytes 4096 to 8191, the second 4096-byte page, become 0xff. The hash is taken
            // afterwards, so the check is only that the refusal changes nothing more.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(4096));
            f.write(QByteArray(4096, '\xff'));
            f.close();
        }
        const QByteArray before = digest(file);

        Run r;
        if (refusal == QLatin1String("damaged")) {
            // The damaged row runs as the current user, since permissions are not what is being
            // tested there.
            r = dictkit(command);
        } else {
            // The folder root's and the file nobody's, or the other way round.
            const QString home = path("home");
            QVERIFY(QDir().mkpath(home));
            QVERIFY(::chown(QFile::encodeName(home).constData(), nobody, nobody) == 0);
            // "folder": the file is nobody's and the folder root's with mode 0755, so nobody may
            // change the file but cannot make a journal beside it. "file": the file is root's and
            // the folder 0777, so the folder takes new files from anyone.
            const bool ownFile = refusal == QLatin1String("folder");
            QVERIFY(::chown(QFile::encodeName(file).constData(), ownFile ? nobody : 0, ownFile ? nobody : 0) == 0);
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), ownFile ? 0755 : 0777) == 0);
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), home);
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
            env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
            env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
            p.setProcessEnvironment(env);
            p.setStandardInputFile(QProcess::nullDevice());
            // setpriv sets the real and effective uid and gid to nobody and drops the extra groups
            // before it runs the binary.
            const QStringList asNobody { QStringLiteral("--reuid=%1").arg(nobody), QStringLiteral("--regid=%1").arg(nobody),
                                         QStringLiteral("--clear-groups"), QStringLiteral(DICTKIT_EXE) };
            // A --version run comes first. If this process is not root, or nobody cannot run the
            // build, the row is skipped rather than failed.
            p.start(QStringLiteral("setpriv"), asNobody + QStringList { QStringLiteral("--version") });
            if (::geteuid() != 0 || !p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
                QSKIP("cannot run dictkit as another user here (not root, or the build is not readable by others)");
            p.start(QStringLiteral("setpriv"), asNobody + command);
            QVERIFY(p.waitForFinished(60000));
            r = { p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError()) };
        }
        QString expected = message;
        expected.replace(QStringLiteral("$F"), file).replace(QStringLiteral("$D"), folder);
        // All three rows share the rules that follow: exit 1, the cause named and not blamed on
        // another program, the same hash and no journal.
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(expected), qPrintable(expected + QStringLiteral(" not in\n") + describe(r)));
        QVERIFY2(!r.err.contains(QStringLiteral("another program")), qPrintable(r.err));
        QCOMPARE(digest(file), before);
        QVERIFY(!QFile::exists(file + QStringLiteral("-journal")));
    }

    // A file another program is writing: said so, and the change waits for
    // nothing longer than the retry.
    void aFileInUseIsSaidToBe()
    {
        CHECK_OK(dictkit({ "file", "create", m_file }));
        const QByteArray before = digest(m_file);
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(m_file).constData(), &db), SQLITE_OK);
        // BEGIN IMMEDIATE takes SQLite's write lock on the file and holds it while dictkit runs,
        // so dictkit cannot start its own write. dictkit() returns only after the run ends; only
        // then is the transaction rolled back and the connection closed.
        QCOMPARE(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const Run r = dictkit({ "file", "set", m_file, "Status", "typed" });
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("is in use by another program")), qPrintable(r.err));
        QCOMPARE(digest(m_file), before);
    }

    // Ctrl-C or SIGTERM in the middle of a long change: the file is as it
    // was, with no journal beside it, the working folder is gone, and the
    // user is told.
    void interruptedChangesLeaveNothingBehind_data()
    {
        // The signal is kept as an int in the data table. SIGINT and SIGTERM must end the same
        // way.
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("signal");
        QTest::newRow("import-wav, Ctrl-C") << "import-wav" << int(SIGINT);
        QTest::newRow("import-wav, SIGTERM") << "import-wav" << int(SIGTERM);
        QTest::newRow("compact-images, Ctrl-C") << "compact-images" << int(SIGINT);
        QTest::newRow("export-wav, Ctrl-C") << "export-wav" << int(SIGINT);
        QTest::newRow("extract-all, Ctrl-C") << "extract-all" << int(SIGINT);
    }

    void interruptedChangesLeaveNothingBehind()
    {
        QFETCH(QString, command);
        QFETCH(int, signal);
        CHECK_OK(dictkit({ "file", "create", m_file }));
        CHECK_OK(dictkit({ "file", "set", m_file, "F_Comments", "kept" }));
        QStringList args { QStringLiteral("file"), command, m_file };
        // Each command gets input large enough to be still running when the signal comes. That is
        // a 64 MiB WAV to import, the same WAV imported first for export, three 32 MiB files to
        // extract, or a 3000×2000 bitmap (18,000,000 raw bytes) to re-encode.
        if (command == QLatin1String("import-wav")) {
            writeLongWav(path("long.wav"), 64 * 1024 * 1024);
            args << path("long.wav");
        } else if (command == QLatin1String("export-wav")) {
            writeLongWav(path("long.wav"), 64 * 1024 * 1024);
            CHECK_OK(dictkit({ "file", "import-wav", m_file, path("long.wav") }));
            args << path("out.wav");
        } else if (command == QLatin1String("extract-all")) {
            // Several large files, so that the signal comes between two of
            // them or in the middle of one; the folder is the command's own.
            for (const char *name : { "one.wav", "two.wav", "three.wav" }) {
                writeLongWav(path(name), 32 * 1024 * 1024);
                CHECK_OK(dictkit({ "file", "add-file", m_file, path(name) }));
            }
            // extracted does not exist yet. The command makes it and letters inside it, and
            // afterwards neither may remain.
            args << path("extracted/letters");
        } else {
            writeBitmap(path("shot.bmp"), 3000, 2000);
            CHECK_OK(dictkit({ "file", "attach", m_file, path("shot.bmp") }));
        }
        const QByteArray before = digest(m_file);
        QTemporaryDir temp;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // TMPDIR points the command's working folder into temp, so the test can see it appear and
        // can check afterwards that it is empty.
        env.insert(QStringLiteral("TMPDIR"), temp.path());
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(QStringLiteral(DICTKIT_EXE), args);
        QVERIFY(p.waitForStarted());
        // Once the change is under way: the journal is written, or the
        // working folder made.
        const auto underWay = [&] {
            return QFile::exists(m_file + QStringLiteral("-journal")) || !QDir(temp.path()).isEmpty()
                || QFileInfo::exists(path("extracted/letters"))
                || !QDir(m_dir.path()).entryList({ QStringLiteral(".~mkf*"), QStringLiteral("out.wav") }, QDir::Files | QDir::Hidden).isEmpty();
        };
        // Polls for up to 60 s. If the command finished first there is nothing to interrupt, and
        // the row is skipped.
        QTRY_VERIFY_WITH_TIMEOUT(underWay() || p.state() == QProcess::NotRunning, 60000);
        if (p.state() == QProcess::NotRunning)
            QSKIP("the change ended before it could be interrupted");
        ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(120000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // NormalExit means dictkit caught the signal and exited by itself. The test expects 130
        // for either signal, and a message that names the command.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 130);
        QVERIFY2(err.contains(QStringLiteral("dictkit file %1: interrupted; nothing was changed.").arg(command)), qPrintable(err));
        QVERIFY(!QFile::exists(m_file + QStringLiteral("-journal")));
        QCOMPARE(digest(m_file), before);
        // On failure, the message lists what is left in temp.
        QVERIFY2(QDir(temp.path()).isEmpty(), qPrintable(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ')));
        const QStringList left = QDir(m_dir.path()).entryList({ QStringLiteral(".~mkf*"), QStringLiteral("out.wav") }, QDir::Files | QDir::Hidden);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
        // Not even the parent folder, extracted, may remain.
        QVERIFY(!QFileInfo::exists(path("extracted")));
    }

    // A dictation file from elsewhere that is damaged, or not ours, is named
    // with what is wrong with it, never the output file.
    void hostileFilesAreNamedWithWhatIsWrong_data()
    {
        // Each row damages a freshly recorded file with one SQL statement, then runs info or
        // export-wav and expects stderr to name the file and the fault. $F stands for the file.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("message");
        // 3 bytes cannot be whole frames of 2 bytes each, while the 400 recorded bytes were 200
        // frames.
        const QString threeBytes = QStringLiteral("UPDATE edits SET length = 3");
        const QString wrong = QStringLiteral("$F is damaged: edit 1 is not whole frames of the audio (2 bytes each)");
        QTest::newRow("export-wav, an edit of 3 bytes") << "export-wav" << threeBytes
                                                        << QStringLiteral("cannot export $F: ") + wrong;
        QTest::newRow("info, an edit of 3 bytes") << "info" << threeBytes << wrong;
        // in_force is set to 7 while the file has only one edit.
        QTest::newRow("info, an edit state beyond the list")
            << "info" << "UPDATE edit_state SET in_force = 7" << "$F is damaged: it says 7 edits are in force, but has 1";
        // takes is rebuilt with the same rows, but with size as a virtual column computed from
        // kept. The stored values read the same, while the table's definition differs from
        // dictkit's.
        QTest::newRow("export-wav, a generated column")
            << "export-wav"
            << "CREATE TABLE t (id INTEGER PRIMARY KEY, kept INTEGER NOT NULL, size INTEGER GENERATED ALWAYS AS (kept) VIRTUAL);"
               " INSERT INTO t (id, kept) SELECT id, size FROM takes; DROP TABLE takes; ALTER TABLE t RENAME TO takes"
            << "cannot open $F: not a dictation file dictkit can read: its table takes is not as dictkit defines it (it has "
               "a generated column)";
    }

    void hostileFilesAreNamedWithWhatIsWrong()
    {
        QFETCH(QString, command);
        QFETCH(QString, sql);
        QFETCH(QString, message);
        // A recording of 400 bytes, made as a recorder makes it.
        const MKFKey key = CreateMKFFile(QFile::encodeName(m_file).constData());
        QVERIFY(key != 0);
        std::int64_t take = 0;
        QCOMPARE(NewTake(key, &take), MKF_OK);
        QCOMPARE(ApplyEdit(key, 0, 0, take, 0, 0), MKF_OK);
        QCOMPARE(AppendToTake(key, take, QByteArray(400, '\x07').constData(), 400), MKF_OK);
        QCOMPARE(ResizeLastEdit(key, 0, 400), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        sqlite3 *db = nullptr;
        // The damage is done with plain SQLite on the saved file, out of the library's reach.
        QCOMPARE(sqlite3_open(QFile::encodeName(m_file).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);

        QStringList args { QStringLiteral("file"), command, m_file };
        if (command == QLatin1String("export-wav"))
            args << path("out.wav");
        const Run r = dictkit(args);
        QCOMPARE(r.code, 1);
        const QString expected = QString(message).replace(QStringLiteral("$F"), m_file);
        QVERIFY2(r.err.contains(expected), qPrintable(expected + QStringLiteral(" not in\n") + describe(r)));
        // export-wav must not leave out.wav behind. For info, the fault also shows on stdout after
        // "damaged:".
        QVERIFY(!QFileInfo::exists(path("out.wav")));
        if (command == QLatin1String("info"))
            QVERIFY2(r.out.contains(QStringLiteral("damaged:")), qPrintable(describe(r)));
    }

    void filesThatAreNotDictationFiles()
    {
        // A text file with the dictation extension. info refuses to open it with exit 1 and leaves
        // its bytes as they were.
        QFile text(path("letter.mkf"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("Dear Sir,\n");
        text.close();
        const Run notOurs = dictkit({ "file", "info", path("letter.mkf") });
        QCOMPARE(notOurs.code, 1);
        QVERIFY2(notOurs.err.contains(QStringLiteral("cannot open")), qPrintable(notOurs.err));
        QCOMPARE(contents(path("letter.mkf")), QByteArray("Dear Sir,\n"));
        // A missing path and a folder path each fail with exit 1, naming which of the two it is.
        const Run missing = dictkit({ "file", "info", path("none.mkf") });
        QCOMPARE(missing.code, 1);
        QVERIFY(missing.err.contains(QStringLiteral("no such file")));
        const Run folder = dictkit({ "file", "info", m_dir.path() });
        QCOMPARE(folder.code, 1);
        QVERIFY2(folder.err.contains(QStringLiteral("is a folder")), qPrintable(folder.err));
    }

    // Writing out an embedded file or the audio: the dictation file itself is
    // never the target, and a user's own file of the same name is kept unless
    // --replace says otherwise.
    void writingOutKeepsExistingFiles()
    {
        // makeFilledFile leaves note.txt in m_dir holding "hello\n". Rewriting it as "my own
        // note\n" turns it into a user's own file that differs from the embedded copy.
        makeFilledFile();
        QFile mine(path("note.txt"));
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("my own note\n");
        mine.close();
        const QByteArray memo = digest(m_file);
        const QByteArray wav = digest(path("a.wav"));

        // Even with --replace, a target that is the dictation file itself is a usage error, exit
        // 2, for extract and for export-wav alike.
        const Run ontoItself = dictkit({ "file", "extract", m_file, "note.txt", m_file, "--replace" });
        QCOMPARE(ontoItself.code, 2);
        QVERIFY2(ontoItself.err.contains(QStringLiteral("the dictation file itself")), qPrintable(ontoItself.err));
        const Run wavOntoItself = dictkit({ "file", "export-wav", m_file, m_file, "--replace" });
        QCOMPARE(wavOntoItself.code, 2);
        QCOMPARE(digest(m_file), memo);

        // A folder target takes the inner name. m_dir already holds note.txt, so without --replace
        // the command exits 1, and extract-all into the same folder does too.
        const Run intoFolder = dictkit({ "file", "extract", m_file, "note.txt", m_dir.path() });
        QCOMPARE(intoFolder.code, 1);
        QVERIFY2(intoFolder.err.contains(QStringLiteral("exists already")), qPrintable(intoFolder.err));
        QCOMPARE(dictkit({ "file", "extract-all", m_file, m_dir.path() }).code, 1);
        QCOMPARE(contents(path("note.txt")), QByteArray("my own note\n"));
        // export-wav onto the existing a.wav is refused in the same way, and a.wav keeps its hash.
        QCOMPARE(dictkit({ "file", "export-wav", m_file, path("a.wav") }).code, 1);
        QCOMPARE(digest(path("a.wav")), wav);

        // Both a file path and a trailing-slash folder path under the missing "nowhere" are
        // refused, and the message says the folder does not exist.
        for (const char *missingFolder : { "nowhere/note.txt", "nowhere/" }) {
            const Run noFolder = dictkit({ "file", "extract", m_file, "note.txt", path(missingFolder) });
            QCOMPARE(noFolder.code, 1);
            QVERIFY2(noFolder.err.contains(QStringLiteral("there is no folder")), qPrintable(noFolder.err));
        }
        QVERIFY(dictkit({ "file", "export-wav", m_file, path("nowhere/a.wav") }).err.contains(QStringLiteral("there is no folder")));

        // With --replace, note.txt gets the embedded "hello\n" back. Extracting never changes the
        // dictation file.
        CHECK_OK(dictkit({ "file", "extract", m_file, "note.txt", m_dir.path(), "--replace" }));
        QCOMPARE(contents(path("note.txt")), QByteArray("hello\n"));
        QCOMPARE(digest(m_file), memo);
    }

    // An inner name that SQLite reads beside a dictation file (here a journal
    // it would roll into memo.mkf) is never written out; the rest are, and
    // the skipped one is named.
    void extractAllSkipsNamesThatAreNotPlain()
    {
        // in.mkf embeds memo.mkf twice, once under its own name and once as "payload". Plain
        // SQLite then renames the second copy to a name that add-file itself refuses.
        const QString inner = path("in.mkf");
        CHECK_OK(dictkit({ "file", "create", m_file }));
        CHECK_OK(dictkit({ "file", "set", m_file, "F_Comments", "the author's" }));
        CHECK_OK(dictkit({ "file", "create", inner }));
        CHECK_OK(dictkit({ "file", "add-file", inner, m_file }));
        CHECK_OK(dictkit({ "file", "add-file", inner, m_file, "--name", "payload" }));
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(inner).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "UPDATE files SET name = 'memo.mkf-journal' WHERE name = 'payload'", nullptr, nullptr,
                              nullptr),
                 SQLITE_OK);
        sqlite3_close(db);

        // Exit 1, with the skipped name on stderr. The other inner file is still written and
        // counted on stdout.
        const Run r = dictkit({ "file", "extract-all", inner, path("dict") });
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("memo.mkf-journal")), qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("extracted 1 file into")), qPrintable(r.out));
        // QDir::Hidden is included so that a dot file left in dict would show. memo.mkf must be
        // the only file there.
        QCOMPARE(QDir(path("dict")).entryList(QDir::Files | QDir::Hidden), QStringList { "memo.mkf" });
        // The extracted copy reads back its own field exactly as stored.
        QCOMPARE(dictkit({ "file", "get", path("dict/memo.mkf"), "F_Comments" }).out, QStringLiteral("the author's\n"));
    }

    // A file in use by another station: reading notes it, a change asks
    // first; without a terminal the answer is the default, No.
    void lockedFileIsAskedAbout()
    {
        CHECK_OK(dictkit({ "file", "create", m_file }));
        // A non-empty LockingUID marks the file as in use by another station. info still succeeds
        // and only warns on stderr.
        CHECK_OK(dictkit({ "file", "set", m_file, "LockingUID", "STATION-7" }));
        const Run read = dictkit({ "file", "info", m_file });
        CHECK_OK(read);
        QVERIFY2(read.err.contains(QStringLiteral("in use by another station")), qPrintable(read.err));

        const QByteArray before = digest(m_file);
        // With no terminal and no --answer, the default No is taken: exit 1 and the same hash.
        // --answer no behaves the same way.
        const Run refused = dictkit({ "file", "set", m_file, "F_Comments", "mine" });
        QCOMPARE(refused.code, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("in use by another station; left as it was")), qPrintable(refused.err));
        QCOMPARE(digest(m_file), before);
        QCOMPARE(dictkit({ "file", "set", m_file, "F_Comments", "mine", "--answer", "no" }).code, 1);
        QCOMPARE(digest(m_file), before);

        // Yes, then yes: take control of the file.
        CHECK_OK(dictkit({ "file", "set", m_file, "F_Comments", "mine", "--answer", "yes" }));
        // After yes, the change is made and LockingUID reads back empty, as a lone newline.
        QCOMPARE(dictkit({ "file", "get", m_file, "F_Comments" }).out, QStringLiteral("mine\n"));
        QCOMPARE(dictkit({ "file", "get", m_file, "LockingUID" }).out, QStringLiteral("\n"));
    }

    // The questions on a real terminal: open anyway (y), then make a copy (n).
    void lockedFileOnATerminalCanBeCopied()
    {
        // script runs the command on a pseudo-terminal: -q keeps it quiet, -e passes on the
        // child's exit code, -c names the command, and /dev/null takes the typescript.
        const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
        if (script.isEmpty())
            QSKIP("no 'script' to give dictkit a terminal");
        CHECK_OK(dictkit({ "file", "create", m_file }));
        CHECK_OK(dictkit({ "file", "set", m_file, "LockingUID", "STATION-7" }));
        const QByteArray before = digest(m_file);
        QProcess p;
        p.start(script, { QStringLiteral("-qec"),
                          QStringLiteral("'%1' file set '%2' F_Comments copied").arg(QStringLiteral(DICTKIT_EXE), m_file),
                          QStringLiteral("/dev/null") });
        QVERIFY(p.waitForStarted());
        QByteArray seen;
        // Each poll appends whatever has arrived, so a prompt split across reads is still found.
        // Each prompt gets 20 s.
        QTRY_VERIFY_WITH_TIMEOUT((seen += p.readAll(), seen.contains("open the file anyway?")), 20000);
        // y opens the file anyway. n at the take-control question declines, and dictkit then
        // writes the change into a copy.
        p.write("y\n");
        QTRY_VERIFY_WITH_TIMEOUT((seen += p.readAll(), seen.contains("take control")), 20000);
        p.write("n\n");
        QVERIFY(p.waitForFinished(20000));
        seen += p.readAll();
        QVERIFY2(p.exitCode() == 0, seen.constData());
        QVERIFY2(seen.contains("File Locked memo.mkf"), seen.constData());
        // The original keeps its hash. "memo (copy).mkf" beside it holds the new field.
        QCOMPARE(digest(m_file), before);
        QCOMPARE(dictkit({ "file", "get", path("memo (copy).mkf"), "F_Comments" }).out, QStringLiteral("copied\n"));
    }

    void completedFileIsAskedAbout()
    {
        CHECK_OK(dictkit({ "file", "create", m_file }));
        // At 100 percent the file counts as completed, and dictkit asks before changing it.
        setPercentageComplete(100);
        const QByteArray before = digest(m_file);
        // An explicit no is refused with exit 1, the message says the file is completed, and the
        // hash is unchanged.
        const Run refused = dictkit({ "file", "set", m_file, "F_Comments", "again", "--answer", "no" });
        QCOMPARE(refused.code, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("is completed")), qPrintable(refused.err));
        QCOMPARE(digest(m_file), before);
        // Yes is the default answer of this question, so it is taken without a terminal.
        CHECK_OK(dictkit({ "file", "set", m_file, "F_Comments", "again" }));
        QCOMPARE(dictkit({ "file", "get", m_file, "F_Comments" }).out, QStringLiteral("again\n"));
    }

    void imageConvert()
    {
        writeBitmap(path("shot.bmp"));
        // The target's extension chooses the format. ".out" says nothing, so --format jpg decides
        // it.
        CHECK_OK(dictkit({ "image", "convert", path("shot.bmp"), path("shot.png") }));
        CHECK_OK(dictkit({ "image", "convert", path("shot.png"), path("shot.out"), "--format", "jpg" }));
        QImage png(path("shot.png"));
        QCOMPARE(png.size(), QSize(320, 200));
        // (100, 40) lies in the blue band that writeBitmap draws, and PNG is lossless, so the
        // colour must match exactly.
        QCOMPARE(png.pixelColor(100, 40), QColor(40, 80, 160));
        // Read explicitly as JPG, since Qt cannot tell the format from ".out".
        QCOMPARE(QImage(path("shot.out"), "JPG").size(), QSize(320, 200));

        // A .gif target: dictkit cannot tell the format, exits 2 and writes nothing. That missing
        // file then fails as a source with exit 1.
        const Run unknown = dictkit({ "image", "convert", path("shot.bmp"), path("shot.gif") });
        QCOMPARE(unknown.code, 2);
        QVERIFY(unknown.err.contains(QStringLiteral("cannot tell the format")));
        QVERIFY(!QFile::exists(path("shot.gif")));
        const Run unreadable = dictkit({ "image", "convert", path("shot.gif"), path("x.png") });
        QCOMPARE(unreadable.code, 1);
        // The same path in and out is a usage error, exit 2, and the PNG still decodes at its full
        // size.
        const Run onItself = dictkit({ "image", "convert", path("shot.png"), path("shot.png") });
        QCOMPARE(onItself.code, 2);
        QCOMPARE(QImage(path("shot.png")).size(), QSize(320, 200));
    }

    // The README's short tour runs as written, from the folder each line is
    // typed in: every dictkit line succeeds, except those that wait for a
    // person (listen until Ctrl-C, the tutorial and recorder windows).
    void theReadmeTourRunsAsWritten()
    {
        // Starts with no stored settings and no tour folder in the home, as for a first-time user.
        // The README is read from DICTKIT_SOURCE_DIR.
        QFile::remove(platform::Registry::databasePath());
        QDir(QDir::homePath() + QStringLiteral("/dictkit-tour")).removeRecursively();
        QFile readme(qEnvironmentVariable("DICTKIT_SOURCE_DIR") + QStringLiteral("/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(readme.readAll());
        // The section runs from its heading to the next "## " heading. Starting that search 5
        // characters on moves past the "\n## " of the section's own heading.
        const qsizetype start = text.indexOf(QStringLiteral("\n## A short tour"));
        QVERIFY(start >= 0);
        const QString tour = text.mid(start, text.indexOf(QStringLiteral("\n## "), start + 5) - start);
        QString folder = QDir::currentPath();
        int commands = 0;
        for (const QString &line : tour.split(QLatin1Char('\n'))) {
            // Only lines indented by four spaces, the Markdown code lines, are taken as commands.
            if (!line.startsWith(QStringLiteral("    ")))
                continue;
            // Words as the shell splits them: blanks, and double quotes around a word with blanks.
            QStringList words;
            QString word;
            bool quoted = false, any = false;
            // A trailing blank is added so the last word is flushed. Quotes switch quoting and are
            // dropped, and "any" lets "" count as an empty word. For example, dictkit assign "REDO
            // Button" "Send File" gives dictkit, assign, REDO Button, Send File. A word that
            // starts with ~ gets the home path in place of the tilde.
            for (const QChar c : line.trimmed() + QLatin1Char(' ')) {
                if (c == QLatin1Char('"')) {
                    quoted = !quoted;
                    any = true;
                } else if (c == QLatin1Char(' ') && !quoted) {
                    if (any)
                        words << (word.startsWith(QLatin1Char('~')) ? QDir::homePath() + word.mid(1) : word);
                    word.clear();
                    any = false;
                } else {
                    word += c;
                    any = true;
                }
            }
            // cd is not run. It sets the working folder for the following lines and must name a
            // folder that exists at that point.
            if (words.value(0) == QLatin1String("cd")) {
                folder = words.value(1);
                QVERIFY2(QFileInfo(folder).isDir(), qPrintable(line));
                continue;
            }
            // Lines that are not dictkit commands, and listen, tutorial and record, are skipped.
            if (words.value(0) != QLatin1String("dictkit") || words.value(1) == QLatin1String("listen")
                || words.value(1) == QLatin1String("tutorial") || words.value(1) == QLatin1String("record"))
                continue;
            QProcess p;
            p.setWorkingDirectory(folder);
            p.setStandardInputFile(QProcess::nullDevice());
            // The first word, dictkit, is dropped. The other words go to the binary as arguments,
            // with no shell between.
            p.start(QStringLiteral(DICTKIT_EXE), words.mid(1));
            QVERIFY2(p.waitForFinished(300000), qPrintable(line));
            QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
                     qPrintable(line + QLatin1Char('\n') + QString::fromUtf8(p.readAllStandardError())));
            ++commands;
        }
        // More than 10 commands must have run, so a tour whose commands were mostly skipped fails.
        QVERIFY2(commands > 10, qPrintable(QString::number(commands)));
        // The tour's assign lines leave these two settings stored, and setting() reads them back.
        QCOMPARE(setting(QStringLiteral("REDO ButtonSendUrgentTime")), QStringLiteral("3"));
        QCOMPARE(setting(QStringLiteral("REDO Button2")), QStringLiteral("1"));
    }

    // The main job: listening to the simulated device, then a file made,
    // filled, described and compacted, then one dictated, typed and sent back.
    void demoRunsTheMainJob()
    {
        // The demo is given a folder that does not exist yet.
        const QString folder = path("demo");
        const Run r = dictkit({ "demo", folder });
        CHECK_OK(r);
        // Each step is checked with contains only; the order of the steps in the output is not
        // checked.
        for (const char *step : { "device connected: 9400/00", "REDO Button: 11 BS_SEND_FILE", "$ dictkit file create memo.mkf",
                                  "Please type this letter & send it back today.", "$ dictkit file compact-images memo.mkf",
                                  "2 of 2 bitmaps re-encoded", "$ dictkit file compact memo.mkf" })
            QVERIFY2(r.out.contains(QString::fromUtf8(step)), step);
        // The demo's memo.mkf keeps two markers: its bitmaps became png and jpeg.
        const QJsonArray markers = jsonArray(dictkit({ "file", "markers", folder + QStringLiteral("/memo.mkf"), "--json" }));
        QCOMPARE(markers.size(), 2);
        QCOMPARE(markers[0].toObject().value("type").toString(), QStringLiteral("png"));
        QCOMPARE(markers[1].toObject().value("type").toString(), QStringLiteral("jpeg"));

        // The recorder's part: a dictation from the simulated hand control
        // into a file holding a capture, its insert taken back, a blank
        // marker, sent to the outbox; F3 is the user's again afterwards.
        for (const char *step : { "$ dictkit record --no-window --simulate dictation.script", "recording mode: Insert",
                                  "undone", "marker at", "sent letter.mkf" })
            QVERIFY2(r.out.contains(QString::fromUtf8(step)), step);
        // After the demo, the buttons listing still offers Insert Marker & Add Attachment.
        QVERIFY(dictkit({ "buttons" }).out.contains(QStringLiteral("Insert Marker & Add Attachment")));

        // The typist's part: the letter from the outbox on the foot switch,
        // both markers met (the capture, a PNG since the send, as an image),
        // completed and sent back, out of the outbox.
        for (const char *step : { "$ dictkit record --no-window --typist --simulate typist.script", "(a blank marker)",
                                  "marker at 00:01.5: image 1024x640", "sent letter.mkf back", "Typist History:" })
            QVERIFY2(r.out.contains(QString::fromUtf8(step)), step);
        // The letter has left the outbox and lies in returned.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/outbox/letter.mkf")));
        const QString returned = folder + QStringLiteral("/returned/letter.mkf");
        const QJsonObject back = jsonObject(dictkit({ "file", "info", returned, "--json" }));
        // Status 2 and 100 percent complete. audioBytes must be 32 bytes per millisecond of
        // transcription time; for example, 1500 ms gives 48,000 bytes.
        QCOMPARE(back.value("status").toInt(), 2);
        QCOMPARE(back.value("percentageComplete").toInt(), 100);
        QVERIFY(back.value("transcriptionTime").toInt() > 1000);
        QCOMPARE(back.value("audioBytes").toInteger(), qint64(back.value("transcriptionTime").toInt()) * 32);
        const QJsonArray letterMarkers = jsonArray(dictkit({ "file", "markers", returned, "--json" }));
        // The blank marker lies wherever the recording had got to, before or
        // after the capture: the types, not their order.
        QCOMPARE(letterMarkers.size(), 2);
        QStringList letterTypes = { letterMarkers[0].toObject().value("type").toString(),
                                    letterMarkers[1].toObject().value("type").toString() };
        // Sorting compares the set of types without depending on where the blank marker fell.
        letterTypes.sort();
        QCOMPARE(letterTypes, QStringList({ "none", "png" }));

        const QByteArray before = digest(folder + QStringLiteral("/memo.mkf"));
        // A second demo into the same folder is refused with exit 2, and memo.mkf keeps its hash.
        const Run again = dictkit({ "demo", folder });
        QCOMPARE(again.code, 2);
        QVERIFY(again.err.contains(QStringLiteral("holds a memo.mkf already")));
        QCOMPARE(digest(folder + QStringLiteral("/memo.mkf")), before);
    }

    // A user who has given the buttons the demo presses other functions
    // still sees the letter dictated, sent, typed and sent back, and has
    // the own assignments again afterwards.
    void demoWorksWithTheUsersOwnAssignments()
    {
        // Three buttons are given other functions than the ones the demo presses, and storedValues
        // takes a snapshot of all stored settings.
        CHECK_OK(dictkit({ "assign", "REDO Button", "Insert Blank Marker" }));
        CHECK_OK(dictkit({ "assign", "UNDO Button", "Close File" }));
        CHECK_OK(dictkit({ "assign", "InsertButtonFunction", "Begining of File" }));
        const QMap<QString, QString> assigned = storedValues();
        const QString folder = path("demo-own");
        const Run r = dictkit({ "demo", folder });
        CHECK_OK(r);
        // The demo reassigns REDO Button to Send File for its own run, and says when it gives the
        // user's function back.
        for (const char *step : { "$ dictkit assign 'REDO Button' 'Send File'", "sent letter.mkf",
                                  "(REDO Button is \"Insert Blank Marker\" again)", "sent letter.mkf back" })
            QVERIFY2(r.out.contains(QString::fromUtf8(step)), step);
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/returned/letter.mkf")));
        // The stored settings must equal the snapshot: the demo put back every value it changed.
        QCOMPARE(storedValues(), assigned);
        // Stored assignments outlive this test, so these three are set to the functions named here
        // for the tests that follow.
        CHECK_OK(dictkit({ "assign", "REDO Button", "Send File" }));
        CHECK_OK(dictkit({ "assign", "UNDO Button", "Undo Audio" }));
        CHECK_OK(dictkit({ "assign", "InsertButtonFunction", "Recording Mode" }));
    }
};

// Builds main with a QCoreApplication and runs every private slot in order. The moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestDictkitFile)
#include "tst_dictkit_file.moc"
