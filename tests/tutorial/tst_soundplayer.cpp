// The real SDL2 sound player, heard through SDL's disk output: the samples
// written are the WAV's own, a new sound cuts the playing one off, and a
// sound that cannot be played leaves only silence. Runs with
// SDL_AUDIODRIVER=disk; each test names its own output file.
#include "platform/sound.h"
#include "tutorial/tutinterface.h"
#include "tutorial/tutorialsound.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>

#include <SDL.h>

namespace {

// Samples that are never 0 (the output's silence) and whose runs do not
// repeat, so that a piece of the output shows where it came from.
QByteArray samples(int frames, int channels, quint32 seed)
{
    QByteArray bytes;
    for (int i = 0; i < frames * channels; ++i) {
        const quint16 value = quint16(((quint32(i) + seed) * 2654435761u) >> 16) | 1;
        char le[2];
        qToLittleEndian(value, le);
        bytes.append(le, 2);
    }
    return bytes;
}

bool writeWav(const QString &path, int rate, int channels, const QByteArray &data)
{
    QByteArray wav;
    const auto u32 = [&wav](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    const auto u16 = [&wav](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    wav.append("RIFF");
    u32(quint32(36 + data.size()));
    wav.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(quint16(channels));
    u32(quint32(rate));
    u32(quint32(rate * channels * 2));
    u16(quint16(channels * 2));
    u16(16);
    wav.append("data");
    u32(quint32(data.size()));
    wav.append(data);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}

bool isSilence(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// How much of sound was heard in output[from, to): the span must be silence
// (SDL writes some while the output starts), then the beginning of sound,
// then silence again. -1 when the span is anything else.
qsizetype heardOf(const QByteArray &output, qsizetype from, qsizetype to, const QByteArray &sound)
{
    qsizetype i = from;
    while (i < to && output.at(i) == 0)
        ++i;
    qsizetype heard = 0;
    while (i + heard < to && heard < sound.size() && output.at(i + heard) == sound.at(heard))
        ++heard;
    return isSilence(output.mid(i + heard, to - i - heard)) ? heard : -1;
}

} // namespace

class TestSoundPlayer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(qgetenv("SDL_AUDIODRIVER"), QByteArray("disk"));
        bool hasDisk = false;
        for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i)
            hasDisk = hasDisk || qstrcmp(SDL_GetAudioDriver(i), "disk") == 0;
        if (!hasDisk)
            QSKIP("this SDL2 has no disk audio output");
        QVERIFY(m_dir.isValid());
    }

    void init()
    {
        // SDL names the output file when it opens the output, so a fresh
        // name per test keeps one test's samples out of the next.
        m_output = m_dir.filePath(QStringLiteral("%1.raw").arg(QTest::currentTestFunction()));
        if (QTest::currentDataTag())
            m_output += QLatin1String(QTest::currentDataTag()).toString().replace(QLatin1Char(' '), QLatin1Char('_'));
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(m_output));
    }

    void cleanup()
    {
        platform::stopSound();
        TutorialSoundEnabled = False;
        TutorialSoundFolder.clear();
    }

    void tutorialSoundReachesTheOutput()
    {
        const QByteArray data = samples(11025, 1, 1); // a quarter second
        QVERIFY(writeWav(m_dir.filePath(QStringLiteral("Instructions.wav")), 44100, 1, data));
        TutorialSoundEnabled = True;
        TutorialSoundFolder = m_dir.path();

        TutInterface tutorial;
        tutorial.SetInitialText();

        QTRY_VERIFY_WITH_TIMEOUT(output().indexOf(data) >= 0, 20000);
        const QByteArray played = output();
        QCOMPARE(heardOf(played, 0, played.size(), data), data.size());
    }

    void newSoundReplacesThePlayingOne_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::newRow("same format") << 44100 << 1;
        QTest::newRow("other format") << 22050 << 2;
    }

    void newSoundReplacesThePlayingOne()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        const QByteArray first = samples(88200, 1, 1); // two seconds
        const QByteArray second = samples(4410 * rate / 44100, channels, 500000);
        QVERIFY(writeWav(m_dir.filePath(QStringLiteral("first.wav")), 44100, 1, first));
        QVERIFY(writeWav(m_dir.filePath(QStringLiteral("second.wav")), rate, channels, second));

        platform::playSound(m_dir.filePath(QStringLiteral("first.wav")));
        platform::playSound(m_dir.filePath(QStringLiteral("second.wav")));

        QTRY_VERIFY_WITH_TIMEOUT(output().indexOf(second) >= 0, 20000);
        const qsizetype start = output().indexOf(second);
        const qsizetype end = start + second.size();
        QTRY_VERIFY_WITH_TIMEOUT(output().size() >= end + 16384, 20000);
        // At most the beginning of the first sound was heard, then the
        // second one, then only silence.
        const QByteArray played = output();
        const qsizetype heard = heardOf(played, 0, start, first);
        QVERIFY2(heard >= 0 && heard < first.size() / 2, "the first sound was not cut off");
        QVERIFY(isSilence(played.mid(end)));
    }

    void unplayableSoundsAreSilent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing file") << "absent.wav";
        QTest::newRow("not a WAV") << "text.wav";
        QTest::newRow("empty path") << "";
    }

    void unplayableSoundsAreSilent()
    {
        QFETCH(QString, name);
        const QByteArray first = samples(22050, 1, 7); // half a second
        QVERIFY(writeWav(m_dir.filePath(QStringLiteral("playing.wav")), 44100, 1, first));
        QFile text(m_dir.filePath(QStringLiteral("text.wav")));
        QVERIFY(text.open(QIODevice::WriteOnly) && text.write("RIFF, but only in name\n") > 0);
        text.close();

        platform::playSound(m_dir.filePath(QStringLiteral("playing.wav")));
        platform::playSound(name.isEmpty() ? QString() : m_dir.filePath(name));

        // Long enough for the first sound to have ended had it gone on.
        QTRY_VERIFY_WITH_TIMEOUT(output().size() >= first.size() + 32768, 20000);
        const QByteArray played = output();
        const qsizetype heard = heardOf(played, 0, played.size(), first);
        QVERIFY2(heard >= 0 && heard < first.size(), "the first sound played to its end");
    }

private:
    QByteArray output() const
    {
        QFile file(m_output);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    QString m_output;
};

QTEST_MAIN(TestSoundPlayer)
#include "tst_soundplayer.moc"
