// The recorder's microphone and loudspeaker on real SDL2 audio through its
// disk driver: the bytes captured are the input file's, in order; the
// bytes played are the ones written; pause, discard and clear drop what
// they should; a lost microphone gives what it captured before and nothing
// after. Runs with SDL_AUDIODRIVER=disk; each test names its own files.
//
// What SDL 2.26's disk driver does, which these tests rely on (see also
// tests/common/diskmicrophone.h for capture from a FIFO):
// - Capture reads SDL_DISKAUDIOFILEIN, output writes SDL_DISKAUDIOFILE;
//   both are read from the environment when a device opens. A capture
//   device opened by any name other than the one it lists ("System audio
//   capture device") reads the file of that name, and fails to open when
//   there is none.
// - No conversion: the driver takes whatever format is asked, so the files
//   hold the recorder's own samples.
// - Pace: SDL_DISKAUDIODELAY ms per device buffer (unset: the buffer's
//   duration rounded down to whole ms, so about real time). 0 means as
//   fast as the machine goes, for capture and output alike.
// - At the end of the input file capture gives silence for ever and never
//   reports the input lost; a file truncated or deleted while open ends
//   the same way (stdio has read up to 4 KiB ahead).
// - A paused output writes silence at the same pace; the output file goes
//   through stdio, so its last few KiB reach the disk only when more
//   follows or the device closes.
#include "diskmicrophone.h"
#include "recorder/audiodevice.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>

#include <SDL.h>

using recorder::AudioFormat;
using recorder::AudioInput;
using recorder::AudioOutput;

Q_DECLARE_METATYPE(AudioFormat)

namespace {

// Samples that are never 0 (silence) and whose runs do not repeat, so that
// any piece of a capture shows where in the input it came from.
QByteArray samples(qint64 frames, int channels, quint32 seed)
{
    QByteArray bytes(frames * channels * 2, Qt::Uninitialized);
    for (qint64 i = 0; i < frames * channels; ++i) {
        const quint16 value = quint16(((quint32(i) + seed) * 2654435761u) >> 16) | 1;
        qToLittleEndian(value, bytes.data() + 2 * i);
    }
    return bytes;
}

bool isSilence(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void formatRows()
{
    QTest::addColumn<AudioFormat>("format");
    QTest::newRow("16 kHz mono") << AudioFormat { 16000, 1 };
    QTest::newRow("44.1 kHz stereo") << AudioFormat { 44100, 2 };
    QTest::newRow("8 kHz mono") << AudioFormat { 8000, 1 };
}

} // namespace

class TestAudioDevice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(qgetenv("SDL_AUDIODRIVER"), QByteArray("disk"));
        QVERIFY(m_dir.isValid());
        // The tutorial's sound player may have started SDL's audio before
        // the recorder, and gives its share back at exit: SDL counts the
        // starts, so the recorder's devices must outlive that.
        QCOMPARE(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
        QString error;
        QVERIFY2(recorder::startAudio(&error), qPrintable(error));
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        QVERIFY(SDL_WasInit(SDL_INIT_AUDIO) != 0);
        QCOMPARE(recorder::audioDriverName(), QStringLiteral("disk"));
    }

    void init()
    {
        QString tag = QString::fromLatin1(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            tag += QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        m_input = m_dir.filePath(tag + QStringLiteral(".in.raw"));
        m_output = m_dir.filePath(tag + QStringLiteral(".out.raw"));
        qputenv("SDL_DISKAUDIOFILEIN", QFile::encodeName(m_input));
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(m_output));
        qunsetenv("SDL_DISKAUDIODELAY");
    }

    void capturedBytesAreTheInputFile_data() { formatRows(); }

    void capturedBytesAreTheInputFile()
    {
        QFETCH(AudioFormat, format);
        const QByteArray spoken = samples(format.msToFrames(250), format.channels, 1);
        QVERIFY(writeFile(m_input, spoken));

        AudioInput input;
        QString error;
        QVERIFY2(input.open(QString(), format, &error), qPrintable(error));
        QCOMPARE(input.format(), format);
        QVERIFY(input.bufferFrames() * 1000 <= format.sampleRate * 16);
        input.setRunning(true);

        QByteArray captured;
        const qint64 past = spoken.size() + 4 * input.bufferFrames() * format.bytesPerFrame();
        QTRY_VERIFY_WITH_TIMEOUT((input.read(captured), captured.size() >= past), 20000);
        QCOMPARE(captured.size() % format.bytesPerFrame(), 0);
        QCOMPARE(captured.left(spoken.size()), spoken);
        // The end of the file is silence, not a lost microphone.
        QVERIFY(isSilence(captured.mid(spoken.size())));
        QVERIFY(!input.isLost());
    }

    void inputsByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file"); // the file the input reads; empty: cannot open
        QTest::newRow("the listed input") << "System audio capture device" << "listed.raw";
        QTest::newRow("a file named as input") << "%1/named.raw" << "named.raw";
        QTest::newRow("no such input") << "no such input" << "";
    }

    void inputsByName()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QCOMPARE(recorder::inputNames(), QStringList { QStringLiteral("System audio capture device") });
        const AudioFormat format;
        const QByteArray spoken = samples(4000, 1, 2);
        qputenv("SDL_DISKAUDIOFILEIN", QFile::encodeName(m_dir.filePath(QStringLiteral("listed.raw"))));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("listed.raw")), samples(4000, 1, 99)));
        if (!file.isEmpty())
            QVERIFY(writeFile(m_dir.filePath(file), spoken));
        name.replace(QStringLiteral("%1"), m_dir.path());

        AudioInput input;
        QString error;
        const bool opened = input.open(name, format, &error);
        if (file.isEmpty()) {
            QVERIFY(!opened);
            QVERIFY(!input.isOpen());
            QVERIFY2(error.contains(name), qPrintable(error));
            return;
        }
        QVERIFY2(opened, qPrintable(error));
        QCOMPARE(input.name(), name);
        input.setRunning(true);
        QByteArray captured;
        QTRY_VERIFY_WITH_TIMEOUT((input.read(captured), captured.size() >= spoken.size()), 20000);
        QCOMPARE(captured.left(spoken.size()), spoken);
    }

    // The recipe for a scripted recording: a FIFO for input, no delay, and
    // speech only while the input runs. Every byte said arrives once, in
    // order, across pauses, and nothing else does.
    void spokenBytesArriveExactly()
    {
        qputenv("SDL_DISKAUDIODELAY", "0");
        AudioInput input;
        DiskMicrophone microphone(m_input);
        QVERIFY(microphone.isValid());
        const AudioFormat format;
        QString error;
        QVERIFY2(input.open(QString(), format, &error), qPrintable(error));
        const int buffer = input.bufferFrames() * format.bytesPerFrame();
        const QByteArray first = samples(3 * input.bufferFrames(), 1, 3);
        const QByteArray second = samples(2 * input.bufferFrames(), 1, 50000);

        QByteArray captured;
        input.setRunning(true);
        QVERIFY(microphone.speak(first));
        QTRY_COMPARE_WITH_TIMEOUT((input.read(captured), captured.size()), first.size(), 20000);
        input.setRunning(false);
        QCOMPARE(input.read(captured), 0);
        input.setRunning(true);
        QVERIFY(microphone.speak(second));
        QTRY_COMPARE_WITH_TIMEOUT((input.read(captured), captured.size()), first.size() + second.size(), 20000);
        QCOMPARE(captured, first + second);

        // The level is the loudest sample of the last read.
        QByteArray quiet(buffer, '\0');
        qToLittleEndian(qint16(-16384), quiet.data() + buffer / 2);
        QVERIFY(microphone.speak(quiet));
        QByteArray last;
        QTRY_COMPARE_WITH_TIMEOUT((input.read(last), last.size()), buffer, 20000);
        QCOMPARE(input.peak(), 0.5f);
        input.setRunning(false);
        QCOMPARE(input.peak(), 0.0f);
    }

    void pauseAndDiscardDropWhatWasCaptured()
    {
        const AudioFormat format;
        const QByteArray spoken = samples(format.msToFrames(3000), 1, 4);
        QVERIFY(writeFile(m_input, spoken));
        AudioInput input;
        QVERIFY(input.open(QString(), format));
        input.setRunning(true);
        QByteArray before;
        QTRY_VERIFY_WITH_TIMEOUT((input.read(before), before.size() >= 4096), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(SDL_GetQueuedAudioSize(input.deviceId()) >= 2048, 20000);

        input.setRunning(false);
        input.discard();
        QTest::qWait(100); // a running input would capture meanwhile
        QByteArray dropped;
        QCOMPARE(input.read(dropped), 0);

        // Capture goes on later in the input, past what was dropped.
        input.setRunning(true);
        QByteArray after;
        QTRY_VERIFY_WITH_TIMEOUT((input.read(after), after.size() >= 1024), 20000);
        QCOMPARE(spoken.left(before.size()), before);
        const qsizetype at = spoken.indexOf(after.left(1024));
        QVERIFY2(at >= before.size() + 2048, qPrintable(QStringLiteral("resumed at %1 after %2 read").arg(at).arg(before.size())));
        QCOMPARE(spoken.mid(at, after.size()), after);
    }

    void lostInputGivesNothingMore_data()
    {
        QTest::addColumn<int>("which"); // -1: the input's own id, else that id
        QTest::addColumn<bool>("capture");
        QTest::addColumn<bool>("lost");
        QTest::newRow("its removal") << -1 << true << true;
        QTest::newRow("another input's removal") << 999 << true << false;
        QTest::newRow("an output's removal") << -1 << false << false;
        QTest::newRow("an unopened input's removal") << 0 << true << false;
    }

    void lostInputGivesNothingMore()
    {
        QFETCH(int, which);
        QFETCH(bool, capture);
        QFETCH(bool, lost);
        qputenv("SDL_DISKAUDIODELAY", "0");
        AudioInput input;
        DiskMicrophone microphone(m_input);
        QVERIFY(microphone.isValid());
        const AudioFormat format;
        QVERIFY(input.open(QString(), format));
        const QByteArray before = samples(3 * input.bufferFrames(), 1, 5);
        const QByteArray after = samples(2 * input.bufferFrames(), 1, 60000);
        input.setRunning(true);
        QVERIFY(microphone.speak(before));
        // Captured, not read yet, when the device goes away.
        QTRY_COMPARE_WITH_TIMEOUT(qsizetype(SDL_GetQueuedAudioSize(input.deviceId())), before.size(), 20000);

        SDL_Event event {};
        event.adevice.type = SDL_AUDIODEVICEREMOVED;
        event.adevice.which = which < 0 ? input.deviceId() : quint32(which);
        event.adevice.iscapture = capture ? 1 : 0;
        QCOMPARE(SDL_PushEvent(&event), 1);
        QCOMPARE(input.isLost(), lost);

        QByteArray captured;
        QCOMPARE(input.read(captured), before.size());
        QCOMPARE(captured, before);
        QVERIFY(microphone.speak(after));
        if (!lost) {
            QTRY_COMPARE_WITH_TIMEOUT((input.read(captured), captured.size()), before.size() + after.size(), 20000);
            QCOMPARE(captured, before + after);
            return;
        }
        // SDL's thread still reads the disk; none of it may come through,
        // and a start does not bring the input back.
        QTRY_VERIFY_WITH_TIMEOUT(microphone.unheard() < after.size(), 20000);
        input.setRunning(true);
        QVERIFY(!input.isRunning());
        QTest::qWait(50);
        QCOMPARE(input.read(captured), 0);
        QVERIFY(input.isLost());

        // Opened again, the input is a new device, not a lost one, even
        // where SDL hands it the same id. (Opening a FIFO nobody writes
        // would wait for a writer.)
        microphone.endInput();
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("again.raw")), before));
        qputenv("SDL_DISKAUDIOFILEIN", QFile::encodeName(m_dir.filePath(QStringLiteral("again.raw"))));
        QVERIFY(input.open(QString(), format));
        QVERIFY(!input.isLost());
        input.close();
        QVERIFY(!input.isLost());
    }

    void playedBytesAreTheWrittenBytes_data() { formatRows(); }

    void playedBytesAreTheWrittenBytes()
    {
        QFETCH(AudioFormat, format);
        const QByteArray sound = samples(format.msToFrames(250), format.channels, 6);
        AudioOutput output;
        QString error;
        QVERIFY2(output.open(format, &error), qPrintable(error));
        QCOMPARE(output.format(), format);
        // In pieces, the last one with a stray byte that is no whole frame.
        const qsizetype third = format.floorToFrame(sound.size() / 3);
        output.write(sound.constData(), third);
        output.write(sound.constData() + third, third);
        output.write(sound.constData() + 2 * third, sound.size() - 2 * third + 1);
        QCOMPARE(output.queued(), sound.size());
        QTest::qWait(100);
        QCOMPARE(output.queued(), sound.size()); // paused: nothing played

        output.setRunning(true);
        QVERIFY(output.isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(output.queued(), 0, 20000);
        QTest::qWait(50);
        output.close(); // writes out what stdio holds

        const QByteArray played = readFile(m_output);
        const qsizetype start = played.indexOf(sound.left(64));
        QVERIFY2(start >= 0, "the sound was not played");
        QVERIFY(isSilence(played.left(start)));
        QCOMPARE(played.mid(start, sound.size()), sound);
        QVERIFY(isSilence(played.mid(start + sound.size())));
    }

    void clearDropsTheQueue()
    {
        const AudioFormat format;
        const QByteArray dropped = samples(8000, 1, 7);
        const QByteArray kept = samples(4000, 1, 70000);
        AudioOutput output;
        QVERIFY(output.open(format));
        output.write(dropped.constData(), dropped.size());
        output.clear();
        QCOMPARE(output.queued(), 0);
        output.write(kept.constData(), kept.size());
        output.setRunning(true);
        QTRY_COMPARE_WITH_TIMEOUT(output.queued(), 0, 20000);
        QTest::qWait(50);
        output.close();

        const QByteArray played = readFile(m_output);
        QVERIFY(played.contains(kept));
        QVERIFY(!played.contains(dropped.left(64)));
    }

    void closedDevicesDoNothing()
    {
        AudioInput input;
        QByteArray bytes;
        QCOMPARE(input.read(bytes), 0);
        QVERIFY(!input.isLost());
        input.setRunning(true);
        QVERIFY(!input.isRunning());

        QString error;
        QVERIFY(!input.open(QString(), AudioFormat { 16000, 0 }, &error));
        QVERIFY2(error.contains(QStringLiteral("unsupported")), qPrintable(error));

        AudioOutput output;
        output.write("ab", 2);
        QCOMPARE(output.queued(), 0);
    }

private:
    QTemporaryDir m_dir;
    QString m_input;
    QString m_output;
};

QTEST_GUILESS_MAIN(TestAudioDevice)
#include "tst_audiodevice.moc"
