// Every dictkit file command that asks about a locked or completed file,
// with every answer those questions offer: No and Cancel leave the file as it
// was and make no copy; "make a copy" changes only the copy, which is then
// this station's; "take control" changes the file and keeps this station's
// locking identifier in it. The commands run in this process on real
// dictation files, with the process-wide answerer scripted.
#include "cli/command.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "mkfformat/mkfformat.h"
#include "platform/messagebox.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using platform::MessageAnswer;

// Lets QFETCH carry the scripted answers as a data column; Outcome is declared the same way
// further down.
Q_DECLARE_METATYPE(QList<MessageAnswer>)

namespace {

// What a row expects: Refused leaves memo.mkf byte for byte and makes no copy, Original changes
// memo.mkf itself, Copy changes only "memo (copy).mkf".
enum class Outcome { Refused, Original, Copy };

QByteArray path8(const QString &path) { return QFile::encodeName(path); }

// SHA-256 of the file's bytes, or an empty array when the file cannot be opened, so two missing
// files compare equal.
QByteArray digest(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

QString field(MKFKey key, const char *name)
{
    // The count that ReadMKFField returns is taken as the number of buffer bytes to decode.
    QByteArray buffer(1000, '\0');
    return QString::fromUtf8(buffer.constData(), ReadMKFField(key, name, buffer.data(), int(buffer.size())));
}

bool hasField(MKFKey key, const QByteArray &name)
{
    // Walks the field names by index and compares each whole name, so "Gone" does not match a
    // longer name that begins with it.
    for (int i = 0; i < GetNumMKFFields(key); ++i) {
        QByteArray buffer(1000, '\0');
        if (QByteArray(buffer.constData(), GetMKFFieldName(key, i, buffer.data(), int(buffer.size()))) == name)
            return true;
    }
    return false;
}

QString readAll(FILE *stream)
{
    // Rewinds first, because the command left the stream at its end. The stream is closed here, so
    // each FILE can be read only once.
    std::rewind(stream);
    QByteArray bytes;
    char piece[4096];
    for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, stream)) > 0;)
        bytes.append(piece, qsizetype(n));
    std::fclose(stream);
    return QString::fromUtf8(bytes);
}

struct Run {
    int code = -1;
    QString err;
};

// The command line as main runs it, its messages caught.
Run dictkit(const QStringList &args)
{
    // Both streams are temporary files. Stdout is read only so that it gets closed; only stderr is
    // kept for the assertions.
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    cli::Output output(out, err);
    Run r;
    // The command tree runs in this process, so its questions reach the answerer that the test
    // sets.
    r.code = cli::runCommandLine(DictkitCommandTree(), args, output);
    readAll(out);
    r.err = readAll(err);
    return r;
}

} // namespace

Q_DECLARE_METATYPE(Outcome)

class TestDictkitAnswers : public QObject {
    Q_OBJECT

private:
    // One folder serves the whole run: the inputs made in initTestCase stay there, and memo.mkf is
    // rebuilt for each row.
    QTemporaryDir m_dir;
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // A dictation file with a field to remove, a bitmap marker to re-encode
    // and the free pages of a removed 2 MB file to give back.
    void makeFile(bool locked, bool completed)
    {
        // Both files are removed first, so no row sees the file or the copy left by the row before
        // it.
        QFile::remove(path("memo.mkf"));
        QFile::remove(path("memo (copy).mkf"));
        const MKFKey key = CreateMKFFile(path8(path("memo.mkf")).constData());
        QVERIFY(key != 0);
        QCOMPARE(AddMKFField(key, "Gone", "soon"), MKF_OK);
        // A LockingUID naming another station is what makes the commands ask about a locked file.
        // The checks later expect a changed file to hold none.
        if (locked)
            QCOMPARE(AddMKFField(key, "LockingUID", "STATION-7"), MKF_OK);
        // A completed file is one at 100 percent.
        if (completed)
            QCOMPARE(SetPercentageComplete(key, 100), MKF_OK);
        // The marker m1 gets its attachment stored as a bitmap; compact-images passes only when it
        // reads back as PNG.
        QCOMPARE(AddMarker(key, 100, MKF_MARKER_NONE, "form", "m1"), MKF_OK);
        QCOMPARE(AddAttachmentFromFile(key, "m1", MKF_MARKER_BITMAP, path8(path("shot.bmp")).constData(), ""), MKF_OK);
        // big.bin is added, saved, removed and saved again, so compact has space to give back.
        // applied checks that the compacted file is under 1 MB.
        QCOMPARE(AddMKFFile(key, path8(path("big.bin")).constData(), "big.bin"), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        QCOMPARE(RemoveMKFFile(key, "big.bin"), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
    }

    // Whether the change the command makes is in the file at file.
    bool applied(const QString &command, const QString &file)
    {
        // A file that cannot be opened counts as unchanged.
        const MKFKey key = OpenMKFFile(path8(file).constData());
        if (key == 0)
            return false;
        bool done = false;
        // Each branch checks the one effect of its command: the new F_Comments text, the missing
        // Gone field, the 6-byte note.txt, a second marker, the 16000 audio bytes of a.wav, a size
        // under 1 MB, and m1 stored as PNG.
        if (command == "set")
            done = field(key, "F_Comments") == "changed";
        else if (command == "remove")
            done = !hasField(key, "Gone");
        else if (command == "add-file")
            done = GetMKFFileSize(key, "note.txt") == 6;
        else if (command == "attach")
            done = GetNumMarkers(key) == 2;
        else if (command == "import-wav")
            done = GetAudioSize(key) == 16000;
        else if (command == "compact")
            done = QFileInfo(file).size() < 1024 * 1024;
        else if (command == "compact-images")
            done = GetMarkerDataType(key, "m1") == MKF_MARKER_PNG;
        CloseMKFFile(key);
        return done;
    }

    // Gives empty text when the file holds no LockingUID, which the checks treat as this station's
    // own.
    QString lockingUid(const QString &file)
    {
        const MKFKey key = OpenMKFFile(path8(file).constData());
        const QString uid = field(key, "LockingUID");
        CloseMKFFile(key);
        return uid;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The bitmap that makeFile and the attach command both use.
        QImage image(64, 48, QImage::Format_RGB888);
        image.fill(QColor(200, 210, 220));
        QVERIFY(image.save(path("shot.bmp"), "BMP"));
        QFile big(path("big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // 2 MB from a generator seeded with 7, so each run writes the same bytes. fillRange writes
        // noise.size()/4 32-bit words, which covers all 2097152 bytes.
        QByteArray noise(2 * 1024 * 1024, '\0');
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        big.write(noise);
        big.close();
        QFile note(path("note.txt"));
        QVERIFY(note.open(QIODevice::WriteOnly));
        // Six bytes, the size that applied expects for add-file.
        note.write("hello\n");
        note.close();
        // Half a second of silence, 16 kHz mono 16-bit.
        QByteArray wav;
        QDataStream w(&wav, QIODevice::WriteOnly);
        w.setByteOrder(QDataStream::LittleEndian);
        w.writeRawData("RIFF", 4);
        // The RIFF size: the 36 header bytes after this field plus the 16000 data bytes.
        w << quint32(36 + 16000);
        w.writeRawData("WAVEfmt ", 8);
        // A 16-byte fmt chunk: PCM format 1, one channel, 16000 samples a second, 32000 bytes a
        // second (16000 × 2), 2-byte blocks and 16 bits per sample.
        w << quint32(16) << quint16(1) << quint16(1) << quint32(16000) << quint32(32000) << quint16(2) << quint16(16);
        w.writeRawData("data", 4);
        // 16000 data bytes are 8000 two-byte samples, which is half a second at 16 kHz and the
        // audio size that applied checks after import-wav.
        w << quint32(16000);
        QFile sound(path("a.wav"));
        QVERIFY(sound.open(QIODevice::WriteOnly));
        sound.write(wav + QByteArray(16000, '\0'));
    }

    // The answerer captures locals of the test function by reference, so it is cleared after each
    // row, before those locals go out of scope.
    void cleanup() { platform::setMessageAnswerer({}); }

    void eachAnswerOfEachCommand_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<QList<MessageAnswer>>("answers");
        QTest::addColumn<Outcome>("outcome");
        // The "@" argument is replaced by the path of memo.mkf when a row runs; 7 commands times 8
        // scripts make 56 rows.
        const QList<QStringList> commands {
            { "set", "@", "F_Comments", "changed" },
            { "remove", "@", "Gone" },
            { "add-file", "@", path("note.txt") },
            { "attach", "@", path("shot.bmp") },
            { "import-wav", "@", path("a.wav") },
            { "compact", "@" },
            { "compact-images", "@" },
        };
        const MessageAnswer yes = MessageAnswer::Yes;
        const MessageAnswer no = MessageAnswer::No;
        struct Script {
            const char *name;
            bool locked;
            bool completed;
            QList<MessageAnswer> answers;
            Outcome outcome;
        };
        // Answers come in the order the questions are asked. For a locked file the first asks
        // whether to go on, and the second takes Yes to take control, No for a copy or Cancel to
        // stop; a completed file adds one question of its own. In "a copy, then no" the copy is
        // refused at the completed question, so no copy may remain.
        const QList<Script> scripts {
            { "locked: no", true, false, { no }, Outcome::Refused },
            { "locked: yes, cancel", true, false, { yes, MessageAnswer::Cancel }, Outcome::Refused },
            { "locked: yes, a copy", true, false, { yes, no }, Outcome::Copy },
            { "locked: yes, take control", true, false, { yes, yes }, Outcome::Original },
            { "completed: no", false, true, { no }, Outcome::Refused },
            { "completed: yes", false, true, { yes }, Outcome::Original },
            { "locked and completed: a copy, then no", true, true, { yes, no, no }, Outcome::Refused },
            { "locked and completed: take control, then yes", true, true, { yes, yes, yes }, Outcome::Original },
        };
        // Rows are named like "set, locked: no", and "file" is put in front of each command's
        // words.
        for (const QStringList &command : commands) {
            for (const Script &s : scripts)
                QTest::addRow("%s, %s", qPrintable(command.first()), s.name)
                    << (QStringList { "file" } + command) << s.locked << s.completed << s.answers << s.outcome;
        }
    }

    void eachAnswerOfEachCommand()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, locked);
        QFETCH(bool, completed);
        QFETCH(QList<MessageAnswer>, answers);
        QFETCH(Outcome, outcome);
        makeFile(locked, completed);
        const QString original = path("memo.mkf");
        const QString copy = path("memo (copy).mkf");
        // args[0] is "file", so args[1] is the subcommand that applied dispatches on.
        args.replace(args.indexOf("@"), original);
        const QString command = args.at(1);
        // Taken before the run, so Refused and Copy can show that memo.mkf kept every byte.
        const QByteArray before = digest(original);

        QList<MessageAnswer> script = answers;
        int asked = 0;
        // Each question takes the next scripted answer. Once the script runs out, the question's
        // own default is returned, but asked then exceeds the script's size and the check below
        // fails.
        platform::setMessageAnswerer([&](const platform::MessageQuestion &q) {
            ++asked;
            return script.isEmpty() ? q.defaultAnswer : script.takeFirst();
        });
        const Run r = dictkit(args);
        // Every scripted answer must be used, and no other question may be asked.
        QCOMPARE(asked, answers.size());

        switch (outcome) {
        case Outcome::Refused:
            // A refusal exits with status 1 and says the file was left as it was.
            QVERIFY2(r.code == 1, qPrintable(r.err));
            QVERIFY2(r.err.contains("left as it was"), qPrintable(r.err));
            QCOMPARE(digest(original), before);
            QVERIFY2(!QFile::exists(copy), "a copy was left behind for nothing");
            break;
        case Outcome::Original:
            QVERIFY2(r.code == 0, qPrintable(r.err));
            QVERIFY(applied(command, original));
            // A locked file that was taken over no longer names the other station in its
            // LockingUID.
            if (locked)
                QCOMPARE(lockingUid(original), QString()); // taken over: this station's
            QVERIFY(!QFile::exists(copy));
            break;
        case Outcome::Copy:
            QVERIFY2(r.code == 0, qPrintable(r.err));
            // The copy was made and changed, yet memo.mkf keeps the digest taken before the run.
            QCOMPARE(digest(original), before);
            QVERIFY(applied(command, copy));
            QCOMPARE(lockingUid(copy), QString()); // the copy is this station's own
            break;
        }
    }
};

QTEST_GUILESS_MAIN(TestDictkitAnswers)
#include "tst_dictkit_answers.moc"
