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

#include <csignal>

namespace {

QByteArray path8(const QString &path) { return QFile::encodeName(path); }

QString helper() { return qEnvironmentVariable("MKF_TESTHELPER"); }

QString field(MKFKey key, const QByteArray &name)
{
    QByteArray buffer(100, '\0');
    const int n = ReadMKFField(key, name.constData(), buffer.data(), int(buffer.size()));
    return QString::fromUtf8(buffer.constData(), n);
}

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
            // Let it run into some saves, then kill it wherever it is.
            QTest::qWait(int(random->bounded(30, 250)));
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
