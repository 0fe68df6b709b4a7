// Replays every input of the BMP fuzz target's corpus and every finding kept
// from fuzzing through the same check the target runs, under the project's
// own compiler and sanitizers. Also writes the corpus seeds on request
// (DICTKIT_WRITE_BMP_SEEDS=folder), made by the test's BMP builder.
#include "bmp_check.h"
#include "bmpbuilder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

// Replays saved fuzz inputs as data-driven rows and, on request, writes seed BMPs of each kind the
// builder makes.
class tst_bmpfuzzinputs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void replay_data();
    void replay();
    void writeSeeds();
};

void tst_bmpfuzzinputs::replay_data()
{
    QTest::addColumn<QString>("path");
    // An unset variable yields an empty string, leaving the root as /fuzz/imagecontrol/.
    const QString root = qEnvironmentVariable("DICTKIT_SOURCE_DIR") + "/fuzz/imagecontrol/";
    int count = 0;
    for (const char *folder : { "corpus", "regressions" }) {
        const QDir dir(root + folder);
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            // Row names are folder/file, in name order within each folder, so a failing input is
            // named in the output.
            QTest::newRow(qPrintable(QString(folder) + "/" + name)) << dir.filePath(name);
            ++count;
        }
    }
    // Adds a placeholder row with an empty path, so replay() runs and fails with its message
    // instead of the test passing on no rows at all.
    if (count == 0)
        QTest::newRow("nothing found") << QString();
}

void tst_bmpfuzzinputs::replay()
{
    QFETCH(QString, path);
    QVERIFY2(!path.isEmpty(), "the fuzz corpus was not found: is DICTKIT_SOURCE_DIR set?");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The bytes go in as the fuzz target receives them, as a pointer and a length. There is no
    // check on a result here.
    checkBmpInput(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
}

void tst_bmpfuzzinputs::writeSeeds()
{
    const QString folder = qEnvironmentVariable("DICTKIT_WRITE_BMP_SEEDS");
    if (folder.isEmpty())
        QSKIP("set DICTKIT_WRITE_BMP_SEEDS to a folder to write the seeds");
    // 13 pixels wide is odd, so most kinds need row padding. For example, 24-bit rows take 39
    // bytes, padded to 40.
    QImage image(13, 7, QImage::Format_ARGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x)
            image.setPixel(x, y, qRgba(x * 19, y * 30, (x / 4) * 60, (x * y * 9) % 256));
    // Passing through Indexed8 caps the colours at 256, as the 8-bit and RLE8 seeds need for
    // buildBmp.
    QImage few = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither).convertToFormat(QImage::Format_ARGB32);
    QImage two(13, 7, QImage::Format_ARGB32);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x)
            two.setPixel(x, y, (x + y) % 3 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    QImage sixteen = two;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x)
            sixteen.setPixel(x, y, qRgb((x % 4) * 80, (y % 4) * 80, 40));
    struct Seed {
        const char *name;
        BmpKind kind;
        const QImage *image;
    };
    // Masks fill from index 0 in the order given. Unlisted ones stay 0, so an empty list means no
    // masks.
    auto kind = [](int bits, quint32 compression, int header, bool topDown, std::initializer_list<quint32> masks) {
        BmpKind k;
        k.bits = bits;
        k.compression = compression;
        k.headerSize = header;
        k.topDown = topDown;
        int i = 0;
        for (quint32 m : masks)
            k.masks[i++] = m;
        return k;
    };
    const Seed seeds[] = {
        { "1bit.bmp", kind(1, 0, 40, false, {}), &two },
        { "1bit-core.bmp", kind(1, 0, 12, false, {}), &two },
        { "4bit.bmp", kind(4, 0, 40, true, {}), &sixteen },
        { "rle4.bmp", kind(4, 2, 40, false, {}), &sixteen },
        { "8bit.bmp", kind(8, 0, 40, false, {}), &few },
        { "rle8.bmp", kind(8, 1, 40, false, {}), &few },
        { "16bit-555.bmp", kind(16, 0, 40, false, {}), &image },
        { "16bit-565.bmp", kind(16, 3, 40, false, { 0xF800, 0x07E0, 0x001F }), &image },
        { "16bit-4444-v5.bmp", kind(16, 3, 124, false, { 0x0F00, 0x00F0, 0x000F, 0xF000 }), &image },
        { "24bit.bmp", kind(24, 0, 40, false, {}), &image },
        { "24bit-topdown.bmp", kind(24, 0, 40, true, {}), &image },
        { "32bit.bmp", kind(32, 0, 40, false, {}), &image },
        { "32bit-v5-alphamask.bmp", kind(32, 0, 124, false, { 0, 0, 0, 0xFF000000 }), &image },
        { "32bit-v4-alpha.bmp", kind(32, 3, 108, false, { 0xFF0000, 0xFF00, 0xFF, 0xFF000000 }), &image },
        { "32bit-v5-rgba.bmp", kind(32, 3, 124, true, { 0xFF, 0xFF00, 0xFF0000, 0xFF000000 }), &image },
        { "32bit-alphabitfields.bmp", kind(32, 6, 40, false, { 0xFF0000, 0xFF00, 0xFF, 0xFF000000 }), &image },
        { "32bit-v3.bmp", kind(32, 3, 56, false, { 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000 }), &image },
    };
    // Creates the folder and any missing parents before the files are opened.
    QDir().mkpath(folder);
    for (const Seed &seed : seeds) {
        QFile file(QDir(folder).filePath(seed.name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(buildBmp(*seed.image, seed.kind));
    }
}

// Runs without a GUI application, since the test only reads and writes bytes.
QTEST_GUILESS_MAIN(tst_bmpfuzzinputs)
#include "tst_bmpfuzzinputs.moc"
