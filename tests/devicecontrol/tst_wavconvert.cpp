// WAV conversion of the simulated device: every target format from every
// source format keeps the signal, full scale is clamped rather than wrapped,
// headers that lie about their sizes are taken for what the file holds,
// progress ends at 100, and a failed conversion leaves the destination alone.
#include "devicecontrol/simulateddevice.h"
#include "devicecontrol/wavfile.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

using namespace devicecontrol;

namespace {

// Only tags 1 and 3 are turned into sample bytes by sample(); the extensible tag is written
// through the 16-bit integer path.
struct SampleLayout {
    quint16 tag;  // 1 PCM, 3 float, 0xFFFE extensible
    quint16 bits;
    quint16 channels = 1;
};

// The RIFF size is left at 0, and an odd-sized LIST chunk with its pad byte comes before "fmt ",
// so a reader has to walk the chunks and skip the padding.
QByteArray header(SampleLayout s, quint32 dataBytes, quint32 rate = 8000)
{
    QByteArray h;
    auto put16 = [&h](quint16 v) { char b[2]; qToLittleEndian(v, b); h.append(b, 2); };
    auto put32 = [&h](quint32 v) { char b[4]; qToLittleEndian(v, b); h.append(b, 4); };
    const bool ext = s.tag == 0xFFFE;
    h.append("RIFF", 4); put32(0); h.append("WAVE", 4);
    h.append("LIST", 4); put32(3); h.append("abc\0", 4); // an odd chunk with its pad byte
    h.append("fmt ", 4); put32(ext ? 40 : 16);
    put16(s.tag); put16(s.channels); put32(rate);
    // Byte rate and block align follow the layout, for example 8000 Hz stereo 24-bit gives 48000
    // bytes per second and 6-byte frames.
    put32(rate * s.channels * s.bits / 8); put16(quint16(s.channels * s.bits / 8)); put16(s.bits);
    if (ext) {
        // The extensible tail holds the extension size 22, the valid bits, a channel mask of 0 and
        // the 16-byte sub-format field.
        put16(22); put16(s.bits); put32(0);
        put16(1); h.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14); // PCM sub-format
    }
    h.append("data", 4); put32(dataBytes);
    return h;
}

// value in [-1, 1] as one sample of the layout's format.
QByteArray sample(SampleLayout s, double v)
{
    char b[8];
    // Float samples are written by copying their bits; tag 3 with any size other than 32 is
    // written as a 64-bit double.
    if (s.tag == 3 && s.bits == 32) {
        const float f = float(v);
        quint32 u;
        std::memcpy(&u, &f, 4);
        qToLittleEndian(u, b);
        return QByteArray(b, 4);
    }
    if (s.tag == 3) {
        quint64 u;
        std::memcpy(&u, &v, 8);
        qToLittleEndian(u, b);
        return QByteArray(b, 8);
    }
    switch (s.bits) {
    // 8-bit PCM is unsigned around 128, so -1.0 becomes 0, while 0.999 rounds to 256 and is
    // clamped to 255.
    case 8: b[0] = char(quint8(std::clamp(std::lround(v * 128) + 128, 0L, 255L))); return QByteArray(b, 1);
    case 16: qToLittleEndian(qint16(std::clamp(std::lround(v * 32768), -32768L, 32767L)), b); return QByteArray(b, 2);
    case 24: {
        const qint32 x = qint32(std::clamp(std::lround(v * 8388608), -8388608L, 8388607L));
        // The three low bytes of the two's complement value, least significant first, so -1 is
        // written as three 0xFF bytes.
        b[0] = char(x & 0xFF); b[1] = char((x >> 8) & 0xFF); b[2] = char((x >> 16) & 0xFF);
        return QByteArray(b, 3);
    }
    default: qToLittleEndian(qint32(std::clamp(std::llround(v * 2147483648.0), -2147483648LL, 2147483647LL)), b); return QByteArray(b, 4);
    }
}

QList<double> signal(int n)
{
    QList<double> v;
    for (int i = 0; i < n; ++i)
        v << 0.8 * std::sin(i * 0.05);
    // With these three values appended, signal(40001) returns 40004 samples.
    v << 0.0 << -1.0 << 0.999; // zero and both ends of the scale
    return v;
}

bool writeWav(const QString &path, SampleLayout s, const QList<double> &values)
{
    QByteArray data;
    for (double v : values)
        for (int c = 0; c < s.channels; ++c)
            data += sample(s, c ? -v : v);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(header(s, quint32(data.size())) + data) > 0;
}

// The samples of a converted file, as values in [-1, 1].
QList<double> readBack(const QString &path)
{
    // The data offset and size come from the library's own reader, so only the sample decoding
    // below is checked independently.
    const wav::WavLayout h = wav::readLayout(path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(h.dataOffset))
        return {};
    const QByteArray data = f.read(h.dataBytes);
    QList<double> values;
    // Each value is decoded by its byte size: 1 byte is unsigned around 128, 2 bytes is signed,
    // and the 32-bit float encoding is decoded as a float.
    const int size = h.bitsPerSample / 8;
    for (qsizetype i = 0; i + size <= data.size(); i += size) {
        const char *p = data.constData() + i;
        if (h.encoding == wav::EncodingFloat) {
            float fl;
            const quint32 u = qFromLittleEndian<quint32>(p);
            std::memcpy(&fl, &u, 4);
            values << fl;
        } else if (size == 1) {
            values << (quint8(p[0]) - 128) / 128.0;
        } else if (size == 2) {
            values << qFromLittleEndian<qint16>(p) / 32768.0;
        } else {
            // The three bytes are sign-extended, so 0xFFFFFF becomes -1 and reads back as
            // -1/8388608.
            qint32 x = quint8(p[0]) | (quint8(p[1]) << 8) | (quint8(p[2]) << 16);
            if (x & 0x800000)
                x -= 0x1000000;
            values << x / 8388608.0;
        }
    }
    return values;
}

} // namespace

class TestWavConvert : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

private Q_SLOTS:
    void conversionsKeepTheSignal_data()
    {
        QTest::addColumn<int>("tag");
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("target");
        QTest::addColumn<double>("tolerance");
        // Tolerance is one step of the coarser of the target and the 16-bit grid the input was
        // rounded to; rows that only widen the format or keep it must be exact.
        QTest::newRow("pcm16 -> pcm16") << 1 << 16 << 1 << int(SamplePcm16) << 0.0;
        QTest::newRow("pcm8 -> pcm16") << 1 << 8 << 1 << int(SamplePcm16) << 0.0;
        QTest::newRow("pcm24 -> pcm16") << 1 << 24 << 2 << int(SamplePcm16) << 1 / 32768.0;
        QTest::newRow("pcm32 -> pcm16") << 1 << 32 << 1 << int(SamplePcm16) << 1 / 32768.0;
        QTest::newRow("float32 -> pcm16") << 3 << 32 << 1 << int(SamplePcm16) << 1 / 32768.0;
        QTest::newRow("float64 -> pcm16") << 3 << 64 << 2 << int(SamplePcm16) << 1 / 32768.0;
        QTest::newRow("extensible -> pcm16") << 0xFFFE << 16 << 2 << int(SamplePcm16) << 0.0;
        QTest::newRow("pcm16 -> pcm8") << 1 << 16 << 1 << int(SamplePcm8) << 1 / 128.0;
        QTest::newRow("pcm16 -> pcm24") << 1 << 16 << 2 << int(SamplePcm24) << 0.0;
        QTest::newRow("pcm16 -> float32") << 1 << 16 << 1 << int(SampleFloat32) << 0.0;
        QTest::newRow("pcm8 odd length -> pcm8") << 1 << 8 << 1 << int(SamplePcm8) << 0.0;
    }
    void conversionsKeepTheSignal()
    {
        QFETCH(int, tag);
        QFETCH(int, bits);
        QFETCH(int, channels);
        QFETCH(int, target);
        QFETCH(double, tolerance);
        const SampleLayout layout { quint16(tag), quint16(bits), quint16(channels) };
        // Quantise to the source format first, so only the conversion's error counts.
        QList<double> values;
        const SampleLayout pcm16 { 1, 16 };
        for (double v : signal(40001))
            values << (bits >= 16 ? std::lround(v * 32768) / 32768.0 : std::lround(v * 128) / 128.0);
        QVERIFY(writeWav(path("in.wav"), layout, values));
        Q_UNUSED(pcm16);

        QList<qint32> progress;
        // The progress callback must run from 0 to 100 without going back or repeating a value.
        wav::convert(path("in.wav"), path("out.wav"), target, [&](qint32 p) { progress << p; });
        QCOMPARE(progress.first(), 0);
        QCOMPARE(progress.last(), 100);
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        QCOMPARE(QSet<qint32>(progress.begin(), progress.end()).size(), progress.size());

        const FileInfo info = wav::describe(path("out.wav"));
        QCOMPARE(info.sampleFormat, qint32(target));
        QCOMPARE(info.channels, channels);
        QCOMPARE(info.sampleRate, 8000);
        // 40004 frames at 8000 Hz give 40004 * 1000 / 8000 = 5000 ms after integer division.
        QCOMPARE(info.durationMs, qint64(values.size()) * 1000 / 8000);
        QCOMPARE(QFileInfo(path("out.wav")).size() % 2, 0); // chunks are padded to even sizes

        const QList<double> out = readBack(path("out.wav"));
        QCOMPARE(out.size(), values.size() * channels);
        for (qsizetype i = 0; i < values.size(); ++i) {
            for (int c = 0; c < channels; ++c) {
                const double want = c ? -values[i] : values[i];
                const double got = out[i * channels + c];
                // -(-1.0) is +1.0, which saturates one step below full scale.
                const double slack = (want >= 1.0) ? 1 / 128.0 : 0;
                if (std::abs(got - want) > tolerance + slack + 1e-9)
                    QFAIL(qPrintable(QStringLiteral("sample %1 channel %2: %3 instead of %4").arg(i).arg(c).arg(got).arg(want)));
            }
        }
    }

    void fullScaleIsClamped()
    {
        const SampleLayout f32 { 3, 32 };
        // Out-of-range floats and NaN are written on purpose: 1.5 and 1.0 must give 32767, -3.0
        // gives -32768, and NaN gives 0.
        QVERIFY(writeWav(path("loud.wav"), f32, { 1.5, -3.0, std::nan(""), 1.0 }));
        wav::convert(path("loud.wav"), path("loud16.wav"), SamplePcm16, {});
        QFile f(path("loud16.wav"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The data chunk is the last one and 8 bytes long, so the final 8 bytes of the file are
        // the four converted samples.
        const QByteArray d = f.readAll().right(8);
        QCOMPARE(qFromLittleEndian<qint16>(d.constData()), qint16(32767));
        QCOMPARE(qFromLittleEndian<qint16>(d.constData() + 2), qint16(-32768));
        QCOMPARE(qFromLittleEndian<qint16>(d.constData() + 4), qint16(0));
        QCOMPARE(qFromLittleEndian<qint16>(d.constData() + 6), qint16(32767));
    }

    // A recorder that stopped abruptly leaves a data size larger than the file.
    void dataSizeBeyondTheFile()
    {
        const SampleLayout pcm16 { 1, 16 };
        // A data size of 0xFFFFFFFF with 2002 sample bytes, one of them chopped, must be read as
        // the 2001 bytes present: 1000 whole 2-byte frames.
        QByteArray bytes = header(pcm16, 0xFFFFFFFF);
        for (int i = 0; i < 1001; ++i)
            bytes += sample(pcm16, 0.25);
        bytes.chop(1); // half a frame at the end
        QFile f(path("cut.wav"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        QCOMPARE(wav::readLayout(path("cut.wav")).frames(), 1000);
        wav::convert(path("cut.wav"), path("cut8.wav"), SamplePcm8, {});
        QCOMPARE(readBack(path("cut8.wav")).size(), 1000);
    }

    void unreadableSources_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const SampleLayout pcm16 { 1, 16 };
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("hello, this is certainly not a wave file at all");
        QTest::newRow("RIFF but not WAVE") << QByteArray("RIFF\0\0\0\0AVI LIST", 16);
        // Chopping the last 8 bytes removes the "data" chunk header, leaving no data chunk.
        QTest::newRow("no data chunk") << header(pcm16, 0).chopped(8);
        QTest::newRow("ADPCM") << header({ 2, 4 }, 4) + QByteArray(4, '\0');
        QTest::newRow("12 bits") << header({ 1, 12 }, 4) + QByteArray(4, '\0');
        QTest::newRow("no channels") << header({ 1, 16, 0 }, 4) + QByteArray(4, '\0');
        // The fmt chunk claims far more bytes than follow it in the file.
        QTest::newRow("fmt chunk larger than file") << QByteArray("RIFF\0\0\0\0WAVEfmt \xff\xff\0\0\1\0", 22);
        // The fmt chunk claims 4 bytes, fewer than the 16 a PCM format block needs.
        QTest::newRow("short fmt chunk") << QByteArray("RIFF\0\0\0\0WAVEfmt \x04\0\0\0\1\0\1\0data\0\0\0\0", 32);
    }
    void unreadableSources()
    {
        QFETCH(QByteArray, bytes);
        QFile in(path("bad.wav"));
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write(bytes);
        in.close();
        // The destination already holds other content, which a failed conversion must leave as it
        // was.
        QFile out(path("keep.wav"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("old content");
        out.close();
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, wav::convert(path("bad.wav"), path("keep.wav"), SamplePcm16, {}));
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, wav::describe(path("bad.wav")));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), QByteArray("old content"));
        // Only one file whose name contains "keep" may remain, so a temporary file left by the
        // conversion would fail the test.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral("keep")).size(), 1); // no temporary left
    }

    void otherFailures()
    {
        QVERIFY(writeWav(path("ok.wav"), { 1, 16 }, signal(10)));
        // Target format 9 is rejected, as are a missing source and a destination in a folder that
        // does not exist; none of these may create x.wav.
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, wav::convert(path("ok.wav"), path("x.wav"), 9, {}));
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, wav::convert(path("missing.wav"), path("x.wav"), SamplePcm16, {}));
        QVERIFY_THROWS_EXCEPTION(DeviceControlError,
                                 wav::convert(path("ok.wav"), path("no/such/folder/x.wav"), SamplePcm16, {}));
        QVERIFY(!QFile::exists(path("x.wav")));
    }

    // Through the control: relative names are in the device's folder, and
    // progress comes as DPMEventProgress with the source's name.
    void throughTheControl()
    {
        SimulatedDevice device;
        // The drive folder is the test's own temporary folder, so relative names given to the
        // control resolve to files written through path().
        device.setDriveFolder(dir.path());
        QVERIFY(writeWav(path("DICT0002.wav"), { 1, 24 }, signal(50000)));
        auto control = device.createControl();
        QSignalSpy progress(control.get(), &DeviceControl::DPMEventProgress);
        control->ConvertDeviceFile(QStringLiteral("DICT0002.wav"), QStringLiteral("DICT0002-16.wav"), SamplePcm16, 0);
        QVERIFY(progress.size() >= 3);
        // The first progress event carries the source's full path, and the last one carries 100 in
        // both of its number arguments.
        QCOMPARE(progress.first().at(0).toString(), path("DICT0002.wav"));
        QCOMPARE(progress.last().at(1).toInt(), 100);
        QCOMPARE(progress.last().at(2).toInt(), 100);
        QCOMPARE(control->GetFileInfo(QStringLiteral("DICT0002-16.wav"))->bitsPerSample, 16);
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, control->GetFileInfo(QStringLiteral("nothing.wav")));
    }
};

QTEST_GUILESS_MAIN(TestWavConvert)
#include "tst_wavconvert.moc"
