// Playback speed without pitch change: a sine played at another speed
// lasts 1/speed as long and keeps its frequency (counted in zero
// crossings, channel by channel); normal speed passes samples through
// untouched; nothing is lost or reordered when the speed changes midway.
#include "recorder/speedchanger.h"

#include <QTest>
#include <QtEndian>

#include <cmath>
#include <numbers>

using recorder::AudioFormat;
using recorder::SpeedChanger;

Q_DECLARE_METATYPE(AudioFormat)

namespace {

// A sine per channel, at frequency * (channel + 1), half of full scale.
QByteArray sine(const AudioFormat &format, double frequency, double seconds)
{
    const qint64 frames = qint64(seconds * format.sampleRate);
    QByteArray bytes(frames * format.bytesPerFrame(), Qt::Uninitialized);
    for (qint64 f = 0; f < frames; ++f) {
        for (int c = 0; c < format.channels; ++c) {
            const double phase = 2 * std::numbers::pi * frequency * (c + 1) * double(f) / format.sampleRate;
            qToLittleEndian(qint16(std::lround(16384 * std::sin(phase))), bytes.data() + 2 * (f * format.channels + c));
        }
    }
    return bytes;
}

qint16 sampleAt(const QByteArray &bytes, const AudioFormat &format, qint64 frame, int channel)
{
    return qFromLittleEndian<qint16>(bytes.constData() + 2 * (frame * format.channels + channel));
}

// The frequency of one channel over frames [from, to), from the sign
// changes between samples clearly off zero (a stretched joint may leave a
// near-silent sample that would count twice).
double frequencyOf(const QByteArray &bytes, const AudioFormat &format, int channel, qint64 from, qint64 to)
{
    int crossings = 0;
    int sign = 0;
    for (qint64 f = from; f < to; ++f) {
        const int value = sampleAt(bytes, format, f, channel);
        const int now = value > 1000 ? 1 : value < -1000 ? -1 : 0;
        if (now != 0 && sign != 0 && now != sign)
            ++crossings;
        if (now != 0)
            sign = now;
    }
    return crossings / 2.0 * format.sampleRate / double(to - from);
}

// Everything through the changer in pieces of about 23 ms, as a player
// feeds it, then the end.
QByteArray run(SpeedChanger &changer, const QByteArray &input, const AudioFormat &format)
{
    QByteArray output;
    const qsizetype piece = format.floorToFrame(format.bytesPerSecond() * 23 / 1000);
    for (qsizetype at = 0; at < input.size(); at += piece) {
        changer.put(input.constData() + at, std::min(piece, input.size() - at));
        changer.take(output);
    }
    changer.flush();
    changer.take(output);
    return output;
}

} // namespace

class TestSpeedChanger : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lengthScalesAndPitchStays_data()
    {
        QTest::addColumn<AudioFormat>("format");
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("effective");
        const AudioFormat voice { 16000, 1 };
        QTest::newRow("50%") << voice << 0.5 << 0.5;
        QTest::newRow("75%") << voice << 0.75 << 0.75;
        QTest::newRow("150%") << voice << 1.5 << 1.5;
        QTest::newRow("200%") << voice << 2.0 << 2.0;
        QTest::newRow("stereo 44.1 kHz 130%") << AudioFormat { 44100, 2 } << 1.3 << 1.3;
        QTest::newRow("below the slowest") << voice << 0.2 << 0.5;
        QTest::newRow("above the fastest") << voice << 5.0 << 2.0;
    }

    void lengthScalesAndPitchStays()
    {
        QFETCH(AudioFormat, format);
        QFETCH(double, speed);
        QFETCH(double, effective);
        const double frequency = 440;
        const QByteArray input = sine(format, frequency, 3.0);
        SpeedChanger changer(format);
        changer.setSpeed(speed);
        QCOMPARE(changer.speed(), effective);

        const QByteArray output = run(changer, input, format);
        QCOMPARE(output.size() % format.bytesPerFrame(), 0);
        const qint64 inFrames = input.size() / format.bytesPerFrame();
        const qint64 outFrames = output.size() / format.bytesPerFrame();
        const double expected = double(inFrames) / effective;
        QVERIFY2(std::abs(outFrames - expected) <= expected * 0.01 + format.msToFrames(20),
            qPrintable(QStringLiteral("%1 frames out of %2, expected %3").arg(outFrames).arg(inFrames).arg(expected)));

        // Away from the ends, where the stretching starts and pads.
        for (int c = 0; c < format.channels; ++c) {
            const double heard = frequencyOf(output, format, c, outFrames / 10, outFrames * 9 / 10);
            QVERIFY2(std::abs(heard - frequency * (c + 1)) <= frequency * (c + 1) * 0.02,
                qPrintable(QStringLiteral("channel %1 at %2 Hz").arg(c).arg(heard)));
        }
    }

    void normalSpeedIsUntouched()
    {
        const AudioFormat format;
        const QByteArray input = sine(format, 440, 0.5);
        SpeedChanger changer(format);
        changer.put(input.constData(), input.size());
        QByteArray output;
        // At once, without waiting for more or for the end.
        QCOMPARE(changer.take(output), input.size());
        QCOMPARE(output, input);
        QCOMPARE(changer.take(output), 0);
    }

    void speedChangesMidwayKeepOrder()
    {
        const AudioFormat format;
        const QByteArray first = sine(format, 440, 1.0);
        const QByteArray second = sine(format, 660, 1.5);
        const QByteArray third = sine(format, 880, 1.0);
        SpeedChanger changer(format);
        QByteArray output;
        changer.put(first.constData(), first.size());
        changer.take(output);
        changer.setSpeed(1.5);
        changer.put(second.constData(), second.size());
        changer.take(output);
        changer.setSpeed(1.0);
        output += run(changer, third, format);

        // 1 s as it went in, 1.5 s at 150%, 1 s at normal speed again:
        // 3 s in all, each piece at its own frequency and in its place,
        // though the second was still partly inside when the speed went
        // back to normal.
        QCOMPARE(output.left(first.size()), first);
        const qint64 frames = output.size() / format.bytesPerFrame();
        QVERIFY2(std::abs(frames - format.msToFrames(3000)) <= format.msToFrames(50), qPrintable(QString::number(frames)));
        const auto heard = [&](int fromMs, int toMs) {
            return frequencyOf(output, format, 0, format.msToFrames(fromMs), format.msToFrames(toMs));
        };
        QVERIFY2(std::abs(heard(1100, 1900) - 660) <= 660 * 0.02, qPrintable(QString::number(heard(1100, 1900))));
        QVERIFY2(std::abs(heard(2100, 2950) - 880) <= 880 * 0.02, qPrintable(QString::number(heard(2100, 2950))));
    }

    void clearDropsWhatIsInside()
    {
        const AudioFormat format;
        const QByteArray input = sine(format, 440, 1.0);
        SpeedChanger changer(format);
        changer.put(input.constData(), input.size()); // passed through, not taken
        changer.setSpeed(0.5);
        changer.put(input.constData(), input.size()); // held in the stretcher
        changer.clear();
        changer.flush();
        QByteArray output;
        QCOMPARE(changer.take(output), 0);

        // And it goes on as new.
        output = run(changer, input, format);
        const qint64 frames = output.size() / format.bytesPerFrame();
        QVERIFY2(std::abs(frames - format.msToFrames(2000)) <= format.msToFrames(40), qPrintable(QString::number(frames)));
    }
};

QTEST_GUILESS_MAIN(TestSpeedChanger)
#include "tst_speedchanger.moc"
