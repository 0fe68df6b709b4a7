// Replays every input kept in fuzz/mkfformat/regressions through the same
// reading the fuzz target does, built with the project's own compiler and
// sanitizers: files that once broke the library, and hand-made hostile ones
// (escaping names, chunks that disagree with their sizes, triggers and views
// and tables not as ours, which are refused,
// a WAL-mode file, sealed values that are garbage, edit lists that do not
// hold together).
#include "hostilefiles.h"
#include "readeverything.h"

#include "mkfformat/mkfformat.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestMkfFuzzRegressions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void replay_data()
    {
        QTest::addColumn<QString>("input");
        const QDir folder(qEnvironmentVariable("DICTKIT_SOURCE_DIR") + "/fuzz/mkfformat/regressions");
        const QStringList names = folder.entryList(QDir::Files, QDir::Name);
        QVERIFY2(!names.isEmpty(), qPrintable("no inputs in " + folder.path()));
        for (const QString &name : names)
            QTest::newRow(qPrintable(name)) << folder.filePath(name);
    }

    void replay()
    {
        QFETCH(QString, input);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QDir(dir.path()).mkpath("scratch/inside");
        const QString copy = dir.filePath("scratch/input.mkf");
        QVERIFY(QFile::copy(input, copy));
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        // The schema change the fuzz target made to the input, if any.
        QFile kept(input);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        const QByteArray bytes = kept.readAll();
        mkfhostile::varySchema(QFile::encodeName(copy).toStdString(), reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                               std::size_t(bytes.size()));
        mkffuzz::ReadEverything(QFile::encodeName(copy).constData(),
                                QFile::encodeName(dir.filePath("scratch/inside")).constData());
        // Nothing was extracted beside the folder it was meant for.
        QCOMPARE(QDir(dir.filePath("scratch")).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({ "input.mkf" }));
        QVERIFY(!QFile::exists("/tmp/mkf-absolute-escape"));
    }

    void handMadeInputsAreReadAsTheyShouldBe()
    {
        const QString folder = qEnvironmentVariable("DICTKIT_SOURCE_DIR") + "/fuzz/mkfformat/regressions/";
        QTemporaryDir dir;
        auto open = [&](const char *name, bool fast = false) {
            const QString copy = dir.filePath(name);
            QFile::remove(copy);
            QFile::copy(folder + name, copy);
            QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
            const QByteArray path = QFile::encodeName(copy);
            return fast ? FastOpenMKFFile(path.constData()) : OpenMKFFile(path.constData());
        };
        // Pointing attachments at the audio is a damaged file: the full open
        // refuses it, and the fast open never hands the audio out as one.
        QCOMPARE(open("attachment-is-audio.mkf"), 0);
        QCOMPARE(MkfLastOpenStatus(), MKF_DAMAGED);
        MKFKey key = open("attachment-is-audio.mkf", true);
        QVERIFY(key != 0);
        QCOMPARE(ExtractAttachment(key, "m1", QFile::encodeName(dir.filePath("a")).constData()), MKF_DAMAGED);
        QCOMPARE(RemoveMarker(key, "m1"), MKF_DAMAGED);
        QVERIFY(GetAudioSize(key) > 0);
        CloseMKFFile(key);

        // A file with triggers and views is no dictation file of ours: no
        // open takes it, so none of them can run here.
        auto reason = [] {
            char text[256] = {};
            return QByteArray(text, MkfLastOpenReason(text, sizeof text));
        };
        QCOMPARE(open("trigger.mkf"), 0);
        QCOMPARE(MkfLastOpenStatus(), MKF_NOT_OURS);
        QCOMPARE(reason(), QByteArray("it has a trigger t that dictkit does not make"));
        QCOMPARE(open("trigger.mkf", true), 0);

        key = open("wal-mode.mkf");
        QVERIFY(key != 0);
        QCOMPARE(AddMKFField(key, "x", "y"), MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        QVERIFY(!QFile::exists(dir.filePath("wal-mode.mkf-wal")));

        // Edit lists that do not hold together: an edit outside its take, a
        // list whose audio would pass every limit, a take whose rows leave a
        // gap. The audio reads as damaged, and nothing is read outside a take.
        for (const char *name : { "edit-outside-take.mkf", "edit-list-overflows.mkf", "take-rows-gap.mkf" }) {
            key = open(name);
            QVERIFY2(key != 0, name);
            char audio[64];
            std::int32_t got = 0;
            QVERIFY2(ReadAudio(key, 0, audio, sizeof audio, &got) == MKF_DAMAGED, name);
            QVERIFY2(ExportWav(key, QFile::encodeName(dir.filePath("a.wav")).constData()) == MKF_DAMAGED, name);
            QVERIFY2(WriteAudio(key, 0, "ab", 2) == MKF_DAMAGED, name);
            CloseMKFFile(key);
        }

        // The index on private-field names has lost the password's row (the
        // full open's reading of the names through it calls the file
        // damaged): the field is still found, and neither an add nor a
        // replace makes a second field of its name.
        QCOMPARE(open("private-name-index-damaged.mkf"), 0);
        QCOMPARE(MkfLastOpenStatus(), MKF_DAMAGED);
        key = open("private-name-index-damaged.mkf", true);
        QVERIFY(key != 0);
        const std::int16_t privates = GetNumMKFPrivateFields(key);
        QCOMPARE(GetMKFPrivateFieldState(key, "PR_&"), qint16(MKF_PRIVATE_OPEN));
        const MkfStatus added = AddMKFPrivateField(key, "PR_&", "attacker");
        QVERIFY2(added == MKF_OK || added == MKF_DAMAGED, MkfStatusText(added));
        QCOMPARE(GetNumMKFPrivateFields(key), privates);
        if (added == MKF_OK) {
            char password[32] = {};
            ReadMKFPrivateField(key, "PR_&", password, sizeof password);
            QCOMPARE(QByteArray(password), QByteArray("attacker"));
        }
        CloseMKFFile(key);

        // The index on marker positions has lost the row of the marker at
        // 50 ms: moving the markers after 49 ms either moves it too or says
        // the file is damaged, never leaves it behind.
        key = open("marker-missing-from-position-index.mkf", true);
        QVERIFY(key != 0);
        QCOMPARE(GetMarkerPosition(key, "m2"), 50);
        const MkfStatus shifted = ShiftMarkers(key, 49, 500);
        QVERIFY2(shifted == MKF_OK || shifted == MKF_DAMAGED, MkfStatusText(shifted));
        QCOMPARE(GetMarkerPosition(key, "m2"), shifted == MKF_OK ? 550 : 50);
        QCOMPARE(GetMarkerPosition(key, "m1"), shifted == MKF_OK ? 600 : 100);
        CloseMKFFile(key);

        // A table made by "create table" in small letters, as another
        // program may write it, is not as we define it (and SQLite's rebuild
        // would drop it with its rows): refused.
        QCOMPARE(open("table-made-in-lower-case.mkf"), 0);
        QCOMPARE(MkfLastOpenStatus(), MKF_NOT_OURS);
        QCOMPARE(reason(), QByteArray("its table files is not as dictkit defines it"));
        QCOMPARE(open("table-made-in-lower-case.mkf", true), 0);

        key = open("sealed-garbage.mkf");
        char buffer[16];
        QCOMPARE(ReadMKFPrivateField(key, "PR_&", buffer, sizeof buffer), qint16(0));
        CloseMKFFile(key);
    }
};

QTEST_GUILESS_MAIN(TestMkfFuzzRegressions)
#include "tst_mkffuzzregressions.moc"
