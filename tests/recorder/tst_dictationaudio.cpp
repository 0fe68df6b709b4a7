// Markers follow the audio they mark: what an insert puts before them moves
// them on, while it is recorded and after; undo takes them back and redo
// forward again (those in the audio it took out back into it, the one at its
// very end too), also after the file was closed and opened; an overwrite
// within the dictation moves nothing. Driven through the recorder's edit
// list on a real dictation file, block by block as the microphone gives them.
#include "recorder/dictationaudio.h"

#include "mkfformat/mkfformat.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

using namespace recorder;

namespace {

QString addMarker(qint32 key, qint32 ms)
{
    char markerKey[80] = {};
    if (AddMarker(key, ms, MKF_MARKER_NONE, "", nullptr, markerKey, sizeof markerKey) != MKF_OK)
        return QString();
    return QString::fromUtf8(markerKey);
}

qint32 positionOf(qint32 key, const QString &marker) { return GetMarkerPosition(key, marker.toUtf8().constData()); }

// Records frames in blocks of block frames; before the block that starts at
// frame markAt of the recording, calls mark().
void record(DictationAudio &recording, RecordMode mode, qint64 at, qint64 frames, qint64 block,
            const std::function<void()> &mark = {}, qint64 markAt = -1)
{
    QString error;
    QVERIFY2(recording.begin(mode, at, &error), qPrintable(error));
    const QByteArray silence(block * recording.format().bytesPerFrame(), '\0');
    for (qint64 done = 0; done < frames; done += block) {
        if (mark && done == markAt)
            mark();
        const qint64 n = std::min(block, frames - done);
        QVERIFY2(recording.append(silence.constData(), n * recording.format().bytesPerFrame(), &error), qPrintable(error));
    }
    recording.end();
}

} // namespace

class TestDictationAudio : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void markersFollowInsertedAudio_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("block");
        QTest::newRow("16 kHz, blocks of 100 ms") << 16000 << 1600;
        // Blocks that are no whole number of milliseconds: the moves of the
        // blocks must add up to the move of the whole insert.
        QTest::newRow("44.1 kHz, blocks of 1024 frames") << 44100 << 1024;
    }

    void markersFollowInsertedAudio()
    {
        QFETCH(int, rate);
        QFETCH(int, block);
        const QString path = m_dir.filePath(QStringLiteral("insert-%1-%2.mkf").arg(rate).arg(block));
        qint32 key = CreateMKFFile(QFile::encodeName(path).constData());
        QVERIFY(key != 0);
        AudioFormat format;
        format.sampleRate = rate;
        auto recording = std::make_unique<DictationAudio>(key, format);
        const auto frames = [&](qint64 ms) { return format.msToFrames(ms); };
        record(*recording, RecordMode::Overwrite, 0, frames(2000), block);

        const QString before = addMarker(key, 500);
        const QString atInsert = addMarker(key, 1000);
        const QString behind = addMarker(key, 1500);
        // Half a second inserted at 1 s; a marker set while it records.
        const qint64 inserted = frames(500);
        const qint64 insertAt = frames(1000);
        QString during;
        qint32 duringMs = -1;
        const qint64 markAt = (frames(200) / block) * block; // the start of a block
        record(*recording, RecordMode::Insert, insertAt, inserted, block, [&] {
            duringMs = qint32(format.framesToMs(recording->recordFrame()));
            during = addMarker(key, duringMs);
        }, markAt);
        QVERIFY(!during.isEmpty());
        const qint32 grown = qint32(format.framesToMs(insertAt + inserted) - format.framesToMs(insertAt));

        const std::map<QString, qint32> afterInsert { { before, 500 }, { atInsert, 1000 }, { during, duringMs },
                                                      { behind, 1500 + grown } };
        for (const auto &[marker, ms] : afterInsert)
            QCOMPARE(positionOf(key, marker), ms);
        // Set where the insert ended, as a marker set right after recording it is.
        const qint32 endMs = qint32(format.framesToMs(insertAt + inserted));
        const QString atEnd = addMarker(key, endMs);

        QVERIFY(recording->undo());
        QCOMPARE(positionOf(key, before), 500);
        QCOMPARE(positionOf(key, atInsert), 1000);
        QCOMPARE(positionOf(key, during), 1000); // its audio is gone: it stays where that was
        QCOMPARE(positionOf(key, atEnd), 1000);
        QCOMPARE(positionOf(key, behind), 1500);

        // Redo puts back into the audio what the undo took out of it; the
        // marker that was at the insertion point stays before it.
        QVERIFY(recording->redo());
        QCOMPARE(positionOf(key, behind), 1500 + grown);
        QCOMPARE(positionOf(key, during), duringMs);
        QCOMPARE(positionOf(key, atEnd), endMs);
        QCOMPARE(positionOf(key, atInsert), 1000);
        // And again, twice over.
        QVERIFY(recording->undo());
        QVERIFY(recording->redo());
        QCOMPARE(positionOf(key, atEnd), endMs);
        QCOMPARE(positionOf(key, during), duringMs);

        // Saved, closed and opened again: undo still takes the markers back.
        QVERIFY(recording->save(nullptr));
        recording.reset();
        CloseMKFFile(key);
        key = OpenMKFFile(QFile::encodeName(path).constData());
        QVERIFY(key != 0);
        recording = std::make_unique<DictationAudio>(key, format);
        QVERIFY(recording->undo());
        QCOMPARE(positionOf(key, behind), 1500);

        // Overwriting, within the dictation or past its end, and appending
        // move nothing, nor do their undo and redo: a marker beyond the end
        // waits there for the audio to reach it.
        const QString beyond = addMarker(key, 2500);
        record(*recording, RecordMode::Overwrite, frames(1200), frames(400), block);
        record(*recording, RecordMode::Overwrite, frames(1800), frames(400), block);
        record(*recording, RecordMode::Append, 0, frames(300), block);
        QVERIFY(recording->lengthFrames() > frames(2400));
        QVERIFY(recording->undo());
        QVERIFY(recording->undo());
        QVERIFY(recording->redo());
        QCOMPARE(positionOf(key, behind), 1500);
        QCOMPARE(positionOf(key, beyond), 2500);
        // Nor does an insert at the very end.
        record(*recording, RecordMode::Insert, recording->lengthFrames(), frames(300), block);
        QCOMPARE(positionOf(key, beyond), 2500);
        QVERIFY(recording->save(nullptr));
        recording.reset();
        CloseMKFFile(key);
    }

    // Everything undone, closed, and opened again with another rate asked
    // for: the file keeps its own rate, and redo brings back its audio as it
    // was recorded.
    void undoneFileKeepsItsRate()
    {
        const QString path = m_dir.filePath(QStringLiteral("undone.mkf"));
        qint32 key = CreateMKFFile(QFile::encodeName(path).constData());
        QVERIFY(key != 0);
        AudioFormat recorded;
        recorded.sampleRate = 16000;
        auto recording = std::make_unique<DictationAudio>(key, recorded);
        record(*recording, RecordMode::Overwrite, 0, 16000, 1600);
        QVERIFY(recording->undo());
        QCOMPARE(recording->lengthFrames(), qint64(0));
        QVERIFY(recording->save(nullptr));
        recording.reset();
        CloseMKFFile(key);

        key = OpenMKFFile(QFile::encodeName(path).constData());
        QVERIFY(key != 0);
        AudioFormat asked;
        asked.sampleRate = 44100;
        recording = std::make_unique<DictationAudio>(key, asked);
        QCOMPARE(recording->format().sampleRate, 16000);
        QVERIFY(recording->redo());
        QCOMPARE(recording->lengthFrames(), qint64(16000));
        QCOMPARE(MKF_GetSampleRate(key), 16000);
        recording.reset();
        CloseMKFFile(key);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_APPLESS_MAIN(TestDictationAudio)
#include "tst_dictationaudio.moc"
