// Tests of the zlib stream made on several threads: whatever the data, the
// level and the number of threads, libdeflate's own decompressor must give
// back the input from one stream; and the walk over a deflate stream must
// find the final block of streams of stored, fixed and dynamic blocks; and
// the Adler-32 of pieces joined must be that of the whole.
#include "imagecontrol/zlibstream.h"

#include <libdeflate.h>

#include <QRandomGenerator>
#include <QTest>

#include <vector>

using namespace imagecontrol;

namespace {

std::vector<uint8_t> makeData(const QString &kind, size_t size)
{
    std::vector<uint8_t> data(size);
    QRandomGenerator rng(11);
    for (size_t i = 0; i < size; ++i) {
        if (kind == "zeros")
            data[i] = 0;
        else if (kind == "noise")
            data[i] = uint8_t(rng.generate());
        else   // screen-like: long repeats with some noise
            data[i] = (i / 4096) % 7 == 3 ? uint8_t(rng.bounded(8)) : uint8_t((i % 97) < 60 ? 0 : i % 5);
    }
    return data;
}

} // namespace

class tst_zlibstream : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void finalBlockOfDamagedStream();
    void adlerOfJoinedPieces_data();
    void adlerOfJoinedPieces();
};

void tst_zlibstream::roundTrip_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("threads");
    for (const char *kind : { "screen", "noise", "zeros" }) {
        for (int level : { 0, 1, 6, 12 }) {
            for (int threads : { 1, 2, 3 }) {
                const int size = level == 12 ? (5 << 19) + 17 : (5 << 20) + 5;
                QTest::addRow("%s, level %d, %d threads", kind, level, threads) << QString(kind) << size << level << threads;
            }
        }
    }
    QTest::newRow("empty") << "screen" << 0 << 6 << 2;
    QTest::newRow("just past two pieces") << "screen" << (2 << 20) << 6 << 2;
}

void tst_zlibstream::roundTrip()
{
    QFETCH(QString, kind);
    QFETCH(int, size);
    QFETCH(int, level);
    QFETCH(int, threads);
    const std::vector<uint8_t> input = makeData(kind, size_t(size));
    PixelBuffer stream;
    const size_t length = compressZlib(input.data(), input.size(), level, unsigned(threads), stream);
    QVERIFY(length > 0);

    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    std::vector<uint8_t> output(input.size() + 1);
    size_t consumed = 0, produced = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress_ex(d, stream.data(), length, output.data(), output.size(), &consumed, &produced);
    libdeflate_free_decompressor(d);
    QCOMPARE(result, LIBDEFLATE_SUCCESS);
    QCOMPARE(consumed, length);   // one stream, nothing after it
    QCOMPARE(produced, input.size());
    output.resize(produced);
    QVERIFY(output == input);
}

void tst_zlibstream::finalBlockOfDamagedStream()
{
    const std::vector<uint8_t> input = makeData("screen", 200000);
    libdeflate_compressor *c = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> raw(libdeflate_deflate_compress_bound(c, input.size()));
    raw.resize(libdeflate_deflate_compress(c, input.data(), input.size(), raw.data(), raw.size()));
    libdeflate_free_compressor(c);
    uint64_t finalBlock = 0, end = 0;
    QVERIFY(findFinalDeflateBlock(raw.data(), raw.size(), finalBlock, end));
    QVERIFY(end <= raw.size() * 8 && end > raw.size() * 8 - 8);
    QVERIFY(raw[finalBlock / 8] & (1u << (finalBlock % 8)));

    // Cut short, or with a reserved block type: refused, never read past the end.
    QVERIFY(!findFinalDeflateBlock(raw.data(), raw.size() / 2, finalBlock, end));
    std::vector<uint8_t> reserved = raw;
    reserved[0] |= 0x06;
    QVERIFY(!findFinalDeflateBlock(reserved.data(), reserved.size(), finalBlock, end));
}

void tst_zlibstream::adlerOfJoinedPieces_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("cut");
    // Sums wrap at 65521: pieces on either side of that length, and empty ones.
    QTest::newRow("empty first") << 1000 << 0;
    QTest::newRow("empty second") << 1000 << 1000;
    QTest::newRow("short pieces") << 10 << 3;
    QTest::newRow("second of 65520") << 65520 + 7 << 7;
    QTest::newRow("second of 65521") << 65521 + 7 << 7;
    QTest::newRow("second of 65522") << 65522 + 7 << 7;
    QTest::newRow("megabytes") << (3 << 20) << (1 << 20);
}

void tst_zlibstream::adlerOfJoinedPieces()
{
    QFETCH(int, size);
    QFETCH(int, cut);
    // Bytes near 255 drive both sums up fastest.
    std::vector<uint8_t> data = makeData(QStringLiteral("noise"), size_t(size));
    for (size_t i = 0; i < data.size(); i += 2)
        data[i] = 255;
    const uint32_t whole = libdeflate_adler32(1, data.data(), data.size());
    const uint32_t first = libdeflate_adler32(1, data.data(), size_t(cut));
    const uint32_t second = libdeflate_adler32(1, data.data() + cut, data.size() - size_t(cut));
    QCOMPARE(adler32Combine(first, second, uint64_t(size - cut)), whole);
}

QTEST_GUILESS_MAIN(tst_zlibstream)
#include "tst_zlibstream.moc"
