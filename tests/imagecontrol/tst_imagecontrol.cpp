// Tests of the image control: every BMP kind against Qt's reader and
// against the pixels it was built from, round trips through our PNG, BMP and
// JPEG writers read back by Qt, PNG and JPEG input, the unused fourth byte
// of 32-bit pixels and the all-zero alpha of declared alpha channels,
// hostile, truncated and padded files (what is read of them, not just what
// comes out), files written whole or not at all, and pictures of few
// colours written as paletted PNG.
#include "bmpbuilder.h"

#include "imagecontrol/bmp.h"
#include "imagecontrol/imagecontrol.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstdio>   // before jpeglib.h, which needs FILE
#include <jpeglib.h>
#include <turbojpeg.h>

using namespace imagecontrol;

Q_DECLARE_METATYPE(BmpKind)
Q_DECLARE_METATYPE(imagecontrol::Status)

namespace imagecontrol {
// Failed comparisons name the statuses.
char *toString(Status status)
{
    return qstrdup(statusText(status));
}
} // namespace imagecontrol

namespace {

QImage makeImage(int w, int h, int colours, bool alpha, quint32 seed = 1)
{
    // Runs of one colour (as RLE likes) mixed with noisy stretches.
    QRandomGenerator rng(seed);
    QImage image(w, h, QImage::Format_ARGB32);
    QList<QRgb> palette;
    for (int i = 0; i < colours; ++i)
        palette.append(qRgb(int(rng.bounded(256)), int(rng.bounded(256)), int(rng.bounded(256))));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            QRgb c = 0;
            if (colours > 0)
                c = palette[int(((x / 5 + y) % 3 == 0 ? rng.bounded(colours) : (x / 7 + y / 3) % colours))];
            else
                c = qRgb((x * 255) / w, (y * 255) / h, int(rng.bounded(256)));
            const int a = alpha ? int((x * 37 + y * 11) % 256) : 255;
            image.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), a));
        }
    }
    return image;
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

// Our decoding of a file as an RGBA8888 QImage (null on failure).
QImage decodeOurs(const QString &path, Status *status = nullptr, const Limits &limits = {})
{
    Picture picture;
    Status s = loadPicture(path.toStdString(), limits, picture);
    std::vector<uint8_t> rgba;
    if (s == Status::Ok)
        s = readRgba(picture, rgba);
    if (status)
        *status = s;
    if (s != Status::Ok)
        return {};
    QImage image(int(picture.width()), int(picture.height()), QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y)
        memcpy(image.scanLine(y), rgba.data() + size_t(y) * picture.width() * 4, size_t(picture.width()) * 4);
    return image;
}

QImage decodeQt(const QString &path)
{
    return QImage(path).convertToFormat(QImage::Format_RGBA8888);
}

// An image whose every alpha is 0 reads as opaque.
QImage zeroAlphaOpaque(QImage image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return image;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.scanLine(y)[x * 4 + 3] = 255;
    return image;
}

QImage overWhite(const QImage &image)
{
    QImage flat(image.size(), QImage::Format_RGBA8888);
    flat.fill(Qt::white);
    for (int y = 0; y < image.height(); ++y) {
        const uchar *s = image.constScanLine(y);
        uchar *d = flat.scanLine(y);
        for (int x = 0; x < image.width() * 4; x += 4)
            for (int c = 0; c < 3; ++c)
                d[x + c] = uchar((s[x + c] * s[x + 3] + 255 * (255 - s[x + 3]) + 127) / 255);
    }
    return flat;
}

// The largest difference of one channel between two images, or 256 when
// their sizes differ; rgbOnly ignores alpha.
int maxDifference(const QImage &a, const QImage &b, bool rgbOnly = false, double *mean = nullptr)
{
    if (a.size() != b.size() || a.isNull())
        return 256;
    int most = 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *p = a.constScanLine(y), *q = b.constScanLine(y);
        for (int x = 0; x < a.width() * 4; ++x) {
            if (rgbOnly && x % 4 == 3)
                continue;
            const int d = std::abs(int(p[x]) - int(q[x]));
            most = std::max(most, d);
            sum += d;
        }
    }
    if (mean)
        *mean = sum / (double(a.width()) * a.height() * (rgbOnly ? 3 : 4));
    return most;
}

// An RLE8 file of the given size whose palette is black, red and green,
// followed by data as its run-length pixels.
QByteArray rle8File(int width, int height, const QByteArray &data)
{
    QByteArray bytes(14 + 40 + 12, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    qToLittleEndian<quint32>(14 + 40 + 12, bytes.data() + 10);
    qToLittleEndian<quint32>(40, bytes.data() + 14);
    qToLittleEndian<qint32>(width, bytes.data() + 18);
    qToLittleEndian<qint32>(height, bytes.data() + 22);
    qToLittleEndian<quint16>(1, bytes.data() + 26);
    qToLittleEndian<quint16>(8, bytes.data() + 28);
    qToLittleEndian<quint32>(1, bytes.data() + 30);
    qToLittleEndian<quint32>(3, bytes.data() + 46);
    const char palette[] = { 0, 0, 0, 0, 0, 0, char(255), 0, 0, char(255), 0, 0 };
    memcpy(bytes.data() + 54, palette, sizeof palette);
    return bytes + data;
}

// Bytes this process has read through read() and pread() so far; -1 where
// the kernel does not count them.
qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// A progressive JPEG of a grey image. manyScans sends every coefficient in a
// scan of its own, one bit at a time (704 scans); else the usual script.
QByteArray progressiveJpeg(const QImage &image, bool manyScans)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr error {};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(grey.width());
    cinfo.image_height = JDIMENSION(grey.height());
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    std::vector<jpeg_scan_info> script;
    if (manyScans) {
        // Successive approximation from bit 10 down: the DC first, then each
        // of the 63 AC coefficients on its own, at every bit.
        auto scan = [&](int from, int to, int high, int low) {
            jpeg_scan_info info {};
            info.comps_in_scan = 1;
            info.Ss = from;
            info.Se = to;
            info.Ah = high;
            info.Al = low;
            script.push_back(info);
        };
        for (int bit = 10; bit >= 0; --bit)
            scan(0, 0, bit == 10 ? 0 : bit + 1, bit);
        for (int bit = 10; bit >= 0; --bit)
            for (int k = 1; k < 64; ++k)
                scan(k, k, bit == 10 ? 0 : bit + 1, bit);
        cinfo.scan_info = script.data();
        cinfo.num_scans = int(script.size());
    } else {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uchar *>(grey.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
    free(out);
    return bytes;
}

// The chunks of a PNG file: type and data, in file order.
QList<QPair<QByteArray, QByteArray>> pngChunks(const QByteArray &png)
{
    QList<QPair<QByteArray, QByteArray>> chunks;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = qFromBigEndian<quint32>(png.constData() + at);
        chunks.append({ png.mid(at + 4, 4), png.mid(at + 8, length) });
        at += 12 + length;
    }
    return chunks;
}

QByteArray chunk(const QByteArray &png, const char *type)
{
    for (const auto &c : pngChunks(png)) {
        if (c.first == type)
            return c.second;
    }
    return {};
}

// An image of exactly `colours` colours (at least 2), in screen-like runs,
// alpha levels (1: opaque) cycling across the colours.
QImage fewColours(int w, int h, int colours, int alphaLevels = 1)
{
    QImage image(w, h, QImage::Format_ARGB32);
    QList<QRgb> palette;
    for (int i = 0; i < colours; ++i) {
        // Scattered colours, which filtering cannot predict from each other.
        const quint32 hash = quint32(i + 1) * 2654435761u;
        const int a = alphaLevels == 1 ? 255 : (i % alphaLevels) * 255 / (alphaLevels - 1);
        palette.append(qRgba(int(hash >> 24), int((hash >> 16) & 255), int((hash >> 8) & 255), a));
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, palette[((x / 9) * 7 + (y / 5) * 3 + (x * y) % 3) % colours]);
    // Every colour at least once, wherever the pattern left it out.
    for (int i = 0; i < colours; ++i)
        image.setPixel(i % w, (i / w) % h, palette[i]);
    return image;
}

Status save(const QString &from, const QString &to, int format, SaveOptions options = {})
{
    Picture picture;
    Status status = loadPicture(from.toStdString(), Limits {}, picture);
    return status == Status::Ok ? savePicture(picture, to.toStdString(), format, options) : status;
}

} // namespace

class tst_imagecontrol : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bmpKinds_data();
    void bmpKinds();
    void pngAndJpegInput_data();
    void pngAndJpegInput();
    void progressiveScans_data();
    void progressiveScans();
    void allZeroAlphaMeansOpaque();
    void unusedByteIsNotAlpha_data();
    void unusedByteIsNotAlpha();
    void largeJpegInStrips_data();
    void largeJpegInStrips();
    void rleDeltaAndClipping();
    void rleSkipsWithoutBlackEntry();
    void palettedPng_data();
    void palettedPng();
    void paletteEntriesAlike();
    void thinImages_data();
    void thinImages();
    void hostileFiles_data();
    void hostileFiles();
    void eightBitIndicesPastThePaletteAreBlack();
    void readsOnlyWhatPixelsNeed_data();
    void readsOnlyWhatPixelsNeed();
    void filesAreWholeOrAbsent();
    void controlContract();

private:
    QTemporaryDir m_dir;
};

void tst_imagecontrol::bmpKinds_data()
{
    QTest::addColumn<BmpKind>("kind");
    QTest::addColumn<int>("colours");       // 0: full colour
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<bool>("qtAlphaDiffers"); // Qt reads this kind's alpha another way: compare colour only
    QTest::addColumn<int>("qtTolerance");     // Qt widens narrow channels by shifting; -1: Qt cannot read it

    auto kind = [](int bits, quint32 compression, int header, bool topDown = false, QList<quint32> masks = {}) {
        BmpKind k;
        k.bits = bits;
        k.compression = compression;
        k.headerSize = header;
        k.topDown = topDown;
        for (int i = 0; i < masks.size(); ++i)
            k.masks[i] = masks[i];
        return k;
    };
    QTest::newRow("1-bit") << kind(1, 0, 40) << 2 << false << false << 0;
    QTest::newRow("1-bit core header") << kind(1, 0, 12) << 2 << false << false << 0;
    QTest::newRow("4-bit") << kind(4, 0, 40) << 12 << false << false << 0;
    QTest::newRow("4-bit top-down") << kind(4, 0, 40, true) << 12 << false << false << 0;
    QTest::newRow("8-bit") << kind(8, 0, 40) << 200 << false << false << 0;
    QTest::newRow("8-bit core header") << kind(8, 0, 12) << 200 << false << false << 0;
    QTest::newRow("8-bit top-down") << kind(8, 0, 40, true) << 200 << false << false << 0;
    QTest::newRow("RLE4") << kind(4, 2, 40) << 14 << false << false << 0;
    QTest::newRow("RLE8") << kind(8, 1, 40) << 180 << false << false << 0;
    QTest::newRow("16-bit 5-5-5") << kind(16, 0, 40) << 0 << false << false << 8;
    QTest::newRow("16-bit 5-6-5 bit fields") << kind(16, 3, 40, false, { 0xF800, 0x07E0, 0x001F }) << 0 << false << false << 8;
    QTest::newRow("16-bit 4-4-4-4 V5") << kind(16, 3, 124, false, { 0x0F00, 0x00F0, 0x000F, 0xF000 }) << 0 << true << false << 17;
    QTest::newRow("24-bit") << kind(24, 0, 40) << 0 << false << false << 0;
    QTest::newRow("24-bit top-down") << kind(24, 0, 40, true) << 0 << false << false << 0;
    QTest::newRow("24-bit V5") << kind(24, 0, 124) << 0 << false << false << 0;
    QTest::newRow("32-bit alpha 0") << kind(32, 0, 40) << 0 << false << false << 0;
    QTest::newRow("32-bit alpha 0 top-down") << kind(32, 0, 40, true) << 0 << false << false << 0;
    // The fourth byte of BI_RGB pixels is unused: set or not, they are opaque,
    // as Qt reads them too. Unless a V3 or later header gives an alpha mask:
    // Qt takes alpha from bit fields only, so there it reads them opaque.
    QTest::newRow("32-bit BI_RGB, fourth byte set") << kind(32, 0, 40) << 0 << true << false << 0;
    QTest::newRow("32-bit BI_RGB V5, fourth byte set") << kind(32, 0, 124) << 0 << true << false << 0;
    QTest::newRow("32-bit BI_RGB V5 alpha mask") << kind(32, 0, 124, false, { 0, 0, 0, 0xFF000000 }) << 0 << true << true << 0;
    QTest::newRow("32-bit bit fields V4 alpha") << kind(32, 3, 108, false, { 0xFF0000, 0xFF00, 0xFF, 0xFF000000 }) << 0 << true << false << 0;
    QTest::newRow("32-bit bit fields V5 alpha 0") << kind(32, 3, 124, false, { 0xFF0000, 0xFF00, 0xFF, 0xFF000000 }) << 0 << false << true << 0;
    QTest::newRow("32-bit bit fields RGBA order V5") << kind(32, 3, 124, true, { 0xFF, 0xFF00, 0xFF0000, 0xFF000000 }) << 0 << true << false << 0;
    QTest::newRow("32-bit 10-10-10 bit fields") << kind(32, 3, 40, false, { 0x3FF00000, 0x000FFC00, 0x000003FF }) << 0 << false << false << -1;
    QTest::newRow("32-bit alpha bit fields info header") << kind(32, 6, 40, false, { 0xFF0000, 0xFF00, 0xFF, 0xFF000000 }) << 0 << true << true << -1;
    QTest::newRow("32-bit V3 header") << kind(32, 3, 56, false, { 0xFF0000, 0xFF00, 0xFF, 0xFF000000 }) << 0 << true << true << -1;
}

void tst_imagecontrol::bmpKinds()
{
    QFETCH(BmpKind, kind);
    QFETCH(int, colours);
    QFETCH(bool, alpha);
    QFETCH(bool, qtAlphaDiffers);
    QFETCH(int, qtTolerance);

    const QImage source = makeImage(37, 23, colours, alpha);
    const QString bmp = m_dir.filePath("kind.bmp");
    QVERIFY(writeFile(bmp, buildBmp(source, kind)));

    Status status = Status::Ok;
    const QImage ours = decodeOurs(bmp, &status);
    QCOMPARE(status, Status::Ok);
    const QImage expected = zeroAlphaOpaque(expectedPixels(source, kind));
    QCOMPARE(maxDifference(ours, expected), 0);

    // Qt as a second reader, where it reads the kind at all.
    if (qtTolerance >= 0) {
        const QImage qt = decodeQt(bmp);
        QVERIFY(!qt.isNull());
        QVERIFY(maxDifference(ours, qt, qtAlphaDiffers) <= qtTolerance);
    }

    // Round trips: PNG and BMP are exact, JPEG close (transparency over white).
    const QString png = m_dir.filePath("kind.png"), out = m_dir.filePath("out.bmp"), jpg = m_dir.filePath("kind.jpg");
    QCOMPARE(save(bmp, png, kFormatPng), Status::Ok);
    QCOMPARE(maxDifference(decodeQt(png), ours), 0);
    QCOMPARE(save(bmp, out, kFormatBmp), Status::Ok);
    QCOMPARE(maxDifference(decodeQt(out), ours), 0);
    QCOMPARE(maxDifference(decodeOurs(out), ours), 0);
    SaveOptions fullColour;
    fullColour.jpeg.chromaSubsampling = false;
    QCOMPARE(save(bmp, jpg, kFormatJpeg, fullColour), Status::Ok);
    double mean = 0;
    // The test image is mostly noise, JPEG's worst case.
    QVERIFY(maxDifference(decodeQt(jpg), overWhite(ours), true, &mean) < 128);
    QVERIFY2(mean < 10, qPrintable(QString::number(mean)));
}

void tst_imagecontrol::pngAndJpegInput_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("PNG RGB") << makeImage(50, 31, 0, false).convertToFormat(QImage::Format_RGB888) << QByteArray("PNG");
    QTest::newRow("PNG RGBA") << makeImage(50, 31, 0, true) << QByteArray("PNG");
    QTest::newRow("PNG grey") << makeImage(50, 31, 0, false).convertToFormat(QImage::Format_Grayscale8) << QByteArray("PNG");
    QTest::newRow("PNG palette") << makeImage(50, 31, 9, false).convertToFormat(QImage::Format_Indexed8) << QByteArray("PNG");
    QTest::newRow("PNG 16-bit") << makeImage(50, 31, 0, true).convertToFormat(QImage::Format_RGBA64) << QByteArray("PNG");
    QTest::newRow("JPEG") << makeImage(50, 31, 0, false) << QByteArray("JPEG");
    QTest::newRow("JPEG grey") << makeImage(50, 31, 0, false).convertToFormat(QImage::Format_Grayscale8) << QByteArray("JPEG");
}

void tst_imagecontrol::pngAndJpegInput()
{
    QFETCH(QImage, image);
    QFETCH(QByteArray, format);
    const QString path = m_dir.filePath("input." + format.toLower());
    QVERIFY(image.save(path, format.constData()));
    const QImage ours = decodeOurs(path);
    const QImage qt = decodeQt(path);
    QVERIFY(!ours.isNull());
    // Decoders may round 16-bit channels or upsample chroma slightly differently.
    QVERIFY(maxDifference(ours, qt) <= (format == "JPEG" ? 3 : 1));
    if (format == "PNG" && image.depth() <= 32)
        QCOMPARE(maxDifference(ours, qt), 0);
}

void tst_imagecontrol::progressiveScans_data()
{
    QTest::addColumn<bool>("manyScans");
    QTest::addColumn<Status>("expected");
    QTest::newRow("the usual scans") << false << Status::Ok;
    QTest::newRow("704 scans") << true << Status::Unsupported;
}

void tst_imagecontrol::progressiveScans()
{
    // Each scan is a pass over the whole image: a file of hundreds costs
    // many times the decoding of an ordinary one. Valid, as Qt shows, but
    // refused.
    QFETCH(bool, manyScans);
    QFETCH(Status, expected);
    const QImage image = makeImage(256, 256, 0, false);
    const QByteArray jpeg = progressiveJpeg(image, manyScans);
    if (manyScans)
        QCOMPARE(jpeg.count(QByteArray("\xFF\xDA", 2)), 704);   // start-of-scan markers
    QImage qt;
    QVERIFY(qt.loadFromData(jpeg, "JPEG"));
    const QString path = m_dir.filePath("progressive.jpg");
    QVERIFY(writeFile(path, jpeg));
    Status status = Status::Ok;
    const QImage ours = decodeOurs(path, &status);
    QCOMPARE(status, expected);
    if (expected == Status::Ok)
        QVERIFY(maxDifference(ours, qt.convertToFormat(QImage::Format_RGBA8888)) <= 3);
}

void tst_imagecontrol::allZeroAlphaMeansOpaque()
{
    // Big enough that the PNG rows are filtered on two threads and deflated
    // in several pieces joined into one stream. The header declares alpha
    // with the standard masks, so the rows are read where they lie.
    BmpKind kind;
    kind.bits = 32;
    kind.compression = 3;
    kind.headerSize = 108;
    kind.masks[0] = 0x00FF0000;
    kind.masks[1] = 0x0000FF00;
    kind.masks[2] = 0x000000FF;
    kind.masks[3] = 0xFF000000;
    QImage capture = makeImage(1000, 800, 0, false);
    for (int y = 0; y < capture.height(); ++y)
        for (int x = 0; x < capture.width(); ++x)
            capture.setPixel(x, y, capture.pixel(x, y) & 0x00FFFFFFu);
    const QString bmp = m_dir.filePath("capture.bmp"), png = m_dir.filePath("capture.png");
    QVERIFY(writeFile(bmp, buildBmp(capture, kind)));
    QCOMPARE(save(bmp, png, kFormatPng), Status::Ok);
    QCOMPARE(int(readFile(png).at(25)), 2);   // colour type: RGB, no alpha
    QVERIFY(!QImage(png).hasAlphaChannel());
    const QImage opaque = zeroAlphaOpaque(expectedPixels(capture, kind));
    QCOMPARE(maxDifference(decodeQt(png), opaque), 0);
    QCOMPARE(maxDifference(decodeOurs(png), opaque), 0);

    // One pixel that is not 0 makes the whole channel real alpha, wherever it is.
    for (QPoint at : { QPoint(0, 0), QPoint(999, 799), QPoint(350, 401) }) {
        QImage marked = capture;
        marked.setPixel(at, qRgba(1, 2, 3, 7));
        QVERIFY(writeFile(bmp, buildBmp(marked, kind)));
        QCOMPARE(save(bmp, png, kFormatPng), Status::Ok);
        QCOMPARE(int(readFile(png).at(25)), 6);
        const QImage back = QImage(png).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(qAlpha(back.pixel(at)), 7);
        QCOMPARE(qAlpha(back.pixel(at.x() == 0 ? 1 : 0, 0)), 0);
    }

    // All 255 is opaque as well; half 0 and half 255 is real alpha.
    QImage halves = capture;
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1000; ++x)
            halves.setPixel(x, y, capture.pixel(x, y) | (y < 400 ? 0xFF000000u : 0u));
    QVERIFY(writeFile(bmp, buildBmp(halves, kind)));
    QCOMPARE(save(bmp, png, kFormatPng), Status::Ok);
    QCOMPARE(int(readFile(png).at(25)), 6);
    QCOMPARE(maxDifference(decodeQt(png), expectedPixels(halves, kind)), 0);
}

void tst_imagecontrol::unusedByteIsNotAlpha_data()
{
    QTest::addColumn<BmpKind>("kind");
    QTest::addColumn<bool>("opaque");
    auto kind = [](quint32 compression, int header, quint32 alphaMask) {
        BmpKind k;
        k.bits = 32;
        k.compression = compression;
        k.headerSize = header;
        if (compression != 0) {
            k.masks[0] = 0x00FF0000;
            k.masks[1] = 0x0000FF00;
            k.masks[2] = 0x000000FF;
        }
        k.masks[3] = alphaMask;
        return k;
    };
    QTest::newRow("BI_RGB, info header") << kind(0, 40, 0) << true;
    QTest::newRow("BI_RGB, V5 header without alpha mask") << kind(0, 124, 0) << true;
    QTest::newRow("bit fields without alpha mask") << kind(3, 40, 0) << true;
    QTest::newRow("BI_RGB, V5 header with alpha mask") << kind(0, 124, 0xFF000000) << false;
    QTest::newRow("bit fields with alpha mask, V4") << kind(3, 108, 0xFF000000) << false;
    QTest::newRow("alpha bit fields, info header") << kind(6, 40, 0xFF000000) << false;
}

void tst_imagecontrol::unusedByteIsNotAlpha()
{
    // Text drawn into a buffer filled with 255: the drawing leaves 0 in the
    // fourth byte of the pixels it touches, a byte only a declared alpha
    // mask gives a meaning.
    QFETCH(BmpKind, kind);
    QFETCH(bool, opaque);
    QImage page(64, 48, QImage::Format_ARGB32);
    page.fill(qRgba(250, 250, 245, 255));
    for (int y = 16; y < 32; ++y)
        for (int x = 16; x < 48; ++x)
            page.setPixel(x, y, qRgba(20, 20, 30, 0));
    const QString bmp = m_dir.filePath("text.bmp"), png = m_dir.filePath("text.png"), jpg = m_dir.filePath("text.jpg");
    QVERIFY(writeFile(bmp, buildBmp(page, kind)));

    QCOMPARE(save(bmp, png, kFormatPng), Status::Ok);
    // Two colours: paletted, with the text's entry transparent or not.
    const QByteArray bytes = readFile(png);
    QCOMPARE(int(chunk(bytes, "IHDR").at(9)), 3);
    QCOMPARE(chunk(bytes, "tRNS").isEmpty(), opaque);
    const QImage back = QImage(png).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(back.pixel(24, 24), opaque ? qRgba(20, 20, 30, 255) : qRgba(20, 20, 30, 0));
    QCOMPARE(back.pixel(4, 4), qRgba(250, 250, 245, 255));

    // JPEG lays transparency over white: the text would vanish.
    QCOMPARE(save(bmp, jpg, kFormatJpeg), Status::Ok);
    const QRgb text = QImage(jpg).pixel(24, 24);
    QVERIFY2(opaque ? qGray(text) < 60 : qGray(text) > 200, qPrintable(QString::number(qGray(text))));
}

void tst_imagecontrol::largeJpegInStrips_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("subsampling");
    QTest::addColumn<bool>("alpha");
    QTest::newRow("4:2:0, odd size") << 1001 << 777 << true << false;
    QTest::newRow("4:4:4, odd size") << 1001 << 777 << false << false;
    QTest::newRow("4:2:0, MCU multiple") << 1024 << 768 << true << false;
    QTest::newRow("4:2:0, with alpha") << 900 << 700 << true << true;
    QTest::newRow("small, one piece") << 100 << 60 << true << false;
}

void tst_imagecontrol::largeJpegInStrips()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, subsampling);
    QFETCH(bool, alpha);
    BmpKind kind;
    kind.bits = 32;
    if (alpha) {
        kind.compression = 3;
        kind.headerSize = 108;
        kind.masks[0] = 0x00FF0000;
        kind.masks[1] = 0x0000FF00;
        kind.masks[2] = 0x000000FF;
        kind.masks[3] = 0xFF000000;
    }
    const QImage source = makeImage(width, height, 0, alpha);
    QImage smooth = source;   // JPEG suits smooth content; keep the noise small
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb c = source.pixel(x, y);
            smooth.setPixel(x, y, qRgba(qRed(c), qGreen(c), (x + y) % 256, alpha ? x * 255 / width : 0));
        }
    const QString bmp = m_dir.filePath("large.bmp"), jpg = m_dir.filePath("large.jpg");
    QVERIFY(writeFile(bmp, buildBmp(smooth, kind)));
    SaveOptions options;
    options.jpeg.chromaSubsampling = subsampling;
    QCOMPARE(save(bmp, jpg, kFormatJpeg, options), Status::Ok);

    QImageReader reader(jpg);
    const QImage qt = reader.read().convertToFormat(QImage::Format_RGBA8888);
    QVERIFY2(!qt.isNull(), qPrintable(reader.errorString()));
    const QImage ours = decodeOurs(bmp);
    double mean = 0;
    maxDifference(qt, overWhite(ours), true, &mean);
    QVERIFY2(mean < 2.0, qPrintable(QString::number(mean)));
    // Our own reader refuses a stream with warnings: it must take ours.
    QVERIFY(!decodeOurs(jpg).isNull());

    // Restart markers change nothing in the blocks: the strips joined decode
    // to exactly the pixels of the same image encoded in one piece.
    if (!alpha) {
        tjhandle handle = tjInitCompress();
        const QImage bgrx = ours.convertToFormat(QImage::Format_RGBX8888);
        unsigned char *whole = nullptr;
        unsigned long wholeSize = 0;
        QCOMPARE(tjCompress2(handle, bgrx.constBits(), width, int(bgrx.bytesPerLine()), height, TJPF_RGBX, &whole,
                             &wholeSize, subsampling ? TJSAMP_420 : TJSAMP_444, 90, 0),
                 0);
        QImage onePiece;
        QVERIFY(onePiece.loadFromData(whole, int(wholeSize), "JPEG"));
        tjFree(whole);
        tjDestroy(handle);
        QCOMPARE(maxDifference(qt, onePiece.convertToFormat(QImage::Format_RGBA8888)), 0);
    }
}

void tst_imagecontrol::rleDeltaAndClipping()
{
    // 4x3 RLE8 with palette black, red, green: on the bottom row a run of 6
    // red clipped at the edge, end of line, a delta of (1, 1) to x 1 of the
    // top row, one green pixel, end of bitmap.
    const char rle[] = { 6, 1, 0, 0, 0, 2, 1, 1, 1, 2, 0, 1 };
    const QString path = m_dir.filePath("delta.bmp");
    QVERIFY(writeFile(path, rle8File(4, 3, QByteArray(rle, sizeof rle))));
    const QImage ours = decodeOurs(path).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(ours.size(), QSize(4, 3));
    for (int x = 0; x < 4; ++x)
        QCOMPARE(ours.pixel(x, 2), qRgb(255, 0, 0));   // bottom row, clipped run
    for (int x = 0; x < 4; ++x)
        QCOMPARE(ours.pixel(x, 1), qRgb(0, 0, 0));      // skipped: black
    QCOMPARE(ours.pixel(0, 0), qRgb(0, 0, 0));
    QCOMPARE(ours.pixel(1, 0), qRgb(0, 255, 0));        // after the delta
    QCOMPARE(ours.pixel(2, 0), qRgb(0, 0, 0));
}

void tst_imagecontrol::rleSkipsWithoutBlackEntry()
{
    // 256 colours, none of them black: pixels that a delta skips over have
    // no index to stand for them and must still read as black.
    QByteArray bytes = rle8File(3, 2, QByteArray());
    bytes.resize(14 + 40);
    qToLittleEndian<quint32>(14 + 40 + 1024, bytes.data() + 10);
    qToLittleEndian<quint32>(0, bytes.data() + 46);
    for (int i = 0; i < 256; ++i) {
        const char entry[4] = { char(i), char(255 - i), char(1), 0 };   // blue, green, red
        bytes += QByteArray(entry, 4);
    }
    // Bottom row: three pixels of index 5, end of line; a delta of (1, 0),
    // one pixel of index 6 and the end of the bitmap.
    const char rle[] = { 3, 5, 0, 0, 0, 2, 1, 0, 1, 6, 0, 1 };
    bytes += QByteArray(rle, sizeof rle);
    const QString path = m_dir.filePath("noblack.bmp");
    QVERIFY(writeFile(path, bytes));
    const QImage ours = decodeOurs(path).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(ours.size(), QSize(3, 2));
    for (int x = 0; x < 3; ++x)
        QCOMPARE(ours.pixel(x, 1), qRgb(1, 250, 5));
    QCOMPARE(ours.pixel(0, 0), qRgb(0, 0, 0));   // skipped by the delta
    QCOMPARE(ours.pixel(1, 0), qRgb(1, 249, 6));
    QCOMPARE(ours.pixel(2, 0), qRgb(0, 0, 0));   // never reached
    const QString png = m_dir.filePath("noblack.png");
    QCOMPARE(save(path, png, kFormatPng), Status::Ok);
    QCOMPARE(maxDifference(decodeQt(png), decodeOurs(path)), 0);
}

void tst_imagecontrol::palettedPng_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<BmpKind>("kind");
    QTest::addColumn<int>("colourType");   // 3 paletted, 2 RGB, 6 RGBA
    QTest::addColumn<int>("bitDepth");
    QTest::addColumn<int>("paletteSize");  // entries in PLTE, 0 without
    QTest::addColumn<int>("transparent");  // entries in tRNS, 0 without

    auto kind = [](int bits, quint32 compression = 0, int header = 40, QList<quint32> masks = {}) {
        BmpKind k;
        k.bits = bits;
        k.compression = compression;
        k.headerSize = header;
        for (int i = 0; i < masks.size(); ++i)
            k.masks[i] = masks[i];
        return k;
    };
    const QList<quint32> argb = { 0xFF0000, 0xFF00, 0xFF, 0xFF000000 };
    QTest::newRow("1-bit BMP") << fewColours(300, 200, 2) << kind(1) << 3 << 1 << 2 << 0;
    QTest::newRow("4-bit BMP") << fewColours(300, 200, 11) << kind(4) << 3 << 4 << 11 << 0;
    QTest::newRow("RLE4 BMP") << fewColours(300, 200, 14) << kind(4, 2) << 3 << 4 << 14 << 0;
    QTest::newRow("8-bit BMP") << fewColours(300, 200, 200) << kind(8) << 3 << 8 << 200 << 0;
    // The core header's palette is always full: its unused entries go.
    QTest::newRow("8-bit BMP, core header") << fewColours(300, 200, 7) << kind(8, 0, 12) << 3 << 4 << 7 << 0;
    QTest::newRow("RLE8 BMP") << fewColours(300, 200, 90) << kind(8, 1) << 3 << 8 << 90 << 0;
    QTest::newRow("24-bit, 3 colours") << fewColours(300, 200, 3) << kind(24) << 3 << 2 << 3 << 0;
    QTest::newRow("24-bit, 256 colours") << fewColours(300, 200, 256) << kind(24) << 3 << 8 << 256 << 0;
    QTest::newRow("24-bit, 257 colours") << fewColours(300, 200, 257) << kind(24) << 2 << 8 << 0 << 0;
    // 256 colours in a smooth ramp: filtered true colour is a few bytes, the
    // palette alone 768, so true colour is kept.
    QImage ramp(16, 16, QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ramp.setPixel(x, y, qRgb(x * 16, y * 16, 128));
    QTest::newRow("16x16 ramp of 256 colours") << ramp << kind(24) << 2 << 8 << 0 << 0;
    QTest::newRow("32-bit, 40 colours, unused byte") << fewColours(300, 200, 40) << kind(32) << 3 << 8 << 40 << 0;
    // Big enough to be counted on two threads and deflated in pieces.
    QTest::newRow("24-bit 1600x1400, 60 colours") << fewColours(1600, 1400, 60) << kind(24) << 3 << 8 << 60 << 0;
    QTest::newRow("24-bit 1600x1400, 257 colours") << fewColours(1600, 1400, 257) << kind(24) << 2 << 8 << 0 << 0;
    // Colours with alpha come first, so that tRNS stops at the last of them.
    QTest::newRow("V5 alpha, 30 colours") << fewColours(300, 200, 30, 3) << kind(32, 3, 124, argb) << 3 << 8 << 30 << 20;
    QTest::newRow("V5 alpha, 300 colours") << fewColours(300, 200, 300, 3) << kind(32, 3, 124, argb) << 6 << 8 << 0 << 0;
}

void tst_imagecontrol::palettedPng()
{
    QFETCH(QImage, image);
    QFETCH(BmpKind, kind);
    QFETCH(int, colourType);
    QFETCH(int, bitDepth);
    QFETCH(int, paletteSize);
    QFETCH(int, transparent);

    const QString bmp = m_dir.filePath("few.bmp"), png = m_dir.filePath("few.png");
    QVERIFY(writeFile(bmp, buildBmp(image, kind)));
    QCOMPARE(save(bmp, png, kFormatPng), Status::Ok);
    const QByteArray bytes = readFile(png);
    const QByteArray ihdr = chunk(bytes, "IHDR");
    QCOMPARE(ihdr.size(), 13);
    QCOMPARE(int(ihdr.at(9)), colourType);
    QCOMPARE(int(ihdr.at(8)), bitDepth);
    QCOMPARE(int(chunk(bytes, "PLTE").size()), paletteSize * 3);
    QCOMPARE(int(chunk(bytes, "tRNS").size()), transparent);
    // Every pixel as it was, read by libpng (Qt) and by libspng (ours).
    const QImage expected = zeroAlphaOpaque(expectedPixels(image, kind));
    QSet<QRgb> colours;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            colours.insert(expected.pixel(x, y));
    QVERIFY2(colours.size() > 256 || colours.size() == qMax(paletteSize, 1) || colourType != 3, "the fixture's colours");
    QCOMPARE(maxDifference(decodeQt(png), expected), 0);
    QCOMPARE(maxDifference(decodeOurs(png), expected), 0);
}

void tst_imagecontrol::paletteEntriesAlike()
{
    // Two entries of a BMP's palette with one colour: one entry in the PNG,
    // and the pixels of both find it.
    BmpKind kind;
    kind.bits = 8;
    QByteArray bytes = buildBmp(fewColours(120, 90, 4), kind);
    const int table = 14 + 40;
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 46), 4u);
    bytes.replace(table + 3 * 4, 4, bytes.mid(table + 1 * 4, 4));
    const QString bmp = m_dir.filePath("alike.bmp"), png = m_dir.filePath("alike.png");
    QVERIFY(writeFile(bmp, bytes));
    QCOMPARE(save(bmp, png, kFormatPng), Status::Ok);
    const QByteArray out = readFile(png);
    QCOMPARE(int(chunk(out, "PLTE").size()), 3 * 3);
    QCOMPARE(int(chunk(out, "IHDR").at(8)), 2);
    const QImage qt = decodeQt(bmp);
    QCOMPARE(maxDifference(decodeOurs(bmp), qt), 0);
    QCOMPARE(maxDifference(decodeQt(png), qt), 0);
}

void tst_imagecontrol::thinImages_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1x1") << QSize(1, 1);
    QTest::newRow("1x17") << QSize(1, 17);
    QTest::newRow("17x1") << QSize(17, 1);
}

void tst_imagecontrol::thinImages()
{
    QFETCH(QSize, size);
    BmpKind kind;
    const QString bmp = m_dir.filePath("thin.bmp");
    QVERIFY(writeFile(bmp, buildBmp(makeImage(size.width(), size.height(), 0, false), kind)));
    const QImage ours = decodeOurs(bmp);
    for (int format : { kFormatPng, kFormatBmp, kFormatJpeg }) {
        const QString out = m_dir.filePath(QStringLiteral("thin.%1").arg(format));
        QCOMPARE(save(bmp, out, format), Status::Ok);
        const QImage qt = decodeQt(out);
        QCOMPARE(qt.size(), size);
        if (format != kFormatJpeg)
            QCOMPARE(maxDifference(qt, ours), 0);
    }
}

void tst_imagecontrol::hostileFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Status>("expected");

    BmpKind rgb24;
    const QByteArray good24 = buildBmp(makeImage(37, 23, 0, false), rgb24);
    BmpKind pal8;
    pal8.bits = 8;
    const QByteArray good8 = buildBmp(makeImage(37, 23, 200, false), pal8);
    BmpKind rle8 = pal8;
    rle8.compression = 1;
    const QByteArray goodRle = buildBmp(makeImage(37, 23, 100, false), rle8);
    auto patched = [](QByteArray b, int at, quint32 v, int size = 4) {
        if (size == 2)
            qToLittleEndian<quint16>(quint16(v), b.data() + at);
        else
            qToLittleEndian<quint32>(v, b.data() + at);
        return b;
    };

    QTest::newRow("empty") << QByteArray() << Status::UnknownFormat;
    QTest::newRow("text") << QByteArray("hello, this is not an image") << Status::UnknownFormat;
    QTest::newRow("only the magic") << QByteArray("BM") << Status::Truncated;
    QTest::newRow("header cut") << good24.left(30) << Status::Truncated;
    QTest::newRow("palette cut") << good8.left(14 + 40 + 100) << Status::Truncated;
    QTest::newRow("pixels cut") << good24.left(good24.size() / 2) << Status::Truncated;
    QTest::newRow("last row without padding") << good24.left(good24.size() - 1) << Status::Ok;
    QTest::newRow("8-bit pixels cut") << good8.left(good8.size() / 2) << Status::Truncated;
    QTest::newRow("8-bit last row without padding") << good8.left(good8.size() - 3) << Status::Ok;
    QTest::newRow("8-bit last row cut") << good8.left(good8.size() - 4) << Status::Truncated;
    QTest::newRow("RLE without its end") << goodRle.left(goodRle.size() - 40) << Status::Truncated;
    QTest::newRow("width past the limit") << patched(good24, 18, 100000) << Status::TooLarge;
    QTest::newRow("pixels past the limit") << patched(patched(good24, 18, 30000), 22, 30000) << Status::TooLarge;
    QTest::newRow("height past the limit, top-down") << patched(good24, 22, quint32(-2147483647 - 1)) << Status::TooLarge;
    QTest::newRow("zero width") << patched(good24, 18, 0) << Status::Corrupt;
    QTest::newRow("zero height") << patched(good24, 22, 0) << Status::Corrupt;
    QTest::newRow("lying height") << patched(good24, 22, 24) << Status::Truncated;
    QTest::newRow("offset past the end") << patched(good24, 10, 1u << 30) << Status::Truncated;
    QTest::newRow("offset inside the header") << patched(good24, 10, 20) << Status::Corrupt;
    QTest::newRow("7 bits per pixel") << patched(good24, 28, 7, 2) << Status::Corrupt;
    QTest::newRow("two planes") << patched(good24, 26, 2, 2) << Status::Corrupt;
    QTest::newRow("JPEG inside") << patched(good24, 30, 4) << Status::Unsupported;
    QTest::newRow("unknown header size") << patched(good24, 14, 20) << Status::Unsupported;
    QTest::newRow("RLE8 at 24 bits") << patched(good24, 30, 1) << Status::Corrupt;
    QTest::newRow("RLE top-down") << patched(goodRle, 22, quint32(-23)) << Status::Corrupt;
    // The longest sensible encoding: every pixel a run of its own, every row
    // ended. Moves that go nowhere, as many as a file likes, are not.
    QByteArray longest;
    for (int y = 0; y < 23; ++y)
        longest += QByteArray("\x01\x01", 2).repeated(37) + QByteArray(2, 0);
    longest += QByteArray("\x00\x01", 2);
    QTest::newRow("RLE at its longest") << rle8File(37, 23, longest) << Status::Ok;
    QTest::newRow("RLE longer than any encoding of its size")
        << rle8File(37, 23, QByteArray("\x00\x02\x00\x00", 4).repeated(1000) + longest) << Status::Corrupt;
    BmpKind holes;
    holes.bits = 32;
    holes.compression = 3;
    holes.masks[0] = 0xF0F000;
    holes.masks[1] = 0xFF00;
    holes.masks[2] = 0xFF;
    QTest::newRow("mask with holes") << buildBmp(makeImage(4, 4, 0, false), holes) << Status::Corrupt;

    QByteArray png;
    QBuffer pngBuffer(&png);
    pngBuffer.open(QIODevice::WriteOnly);
    makeImage(64, 64, 0, false).save(&pngBuffer, "PNG");
    QTest::newRow("PNG cut") << png.left(png.size() / 2) << Status::Truncated;
    QByteArray pngWide = png;
    qToBigEndian<quint32>(1u << 20, pngWide.data() + 16);
    QTest::newRow("PNG past the limit") << pngWide << Status::TooLarge;
    QByteArray jpeg;
    QBuffer jpegBuffer(&jpeg);
    jpegBuffer.open(QIODevice::WriteOnly);
    makeImage(64, 64, 0, false).save(&jpegBuffer, "JPEG");
    QTest::newRow("JPEG cut") << jpeg.left(jpeg.size() / 2) << Status::Corrupt;
}

void tst_imagecontrol::hostileFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Status, expected);
    const QString path = m_dir.filePath("hostile");
    QVERIFY(writeFile(path, bytes));
    Status status = Status::Ok;
    decodeOurs(path, &status);
    QCOMPARE(status, expected);
    // Memory input behaves as file input.
    if (bytes.startsWith("BM")) {
        Picture picture;
        std::vector<uint8_t> rgba;
        Status fromMemory = decodeBmp(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()), Limits {}, picture);
        if (fromMemory == Status::Ok)
            fromMemory = readRgba(picture, rgba);
        QCOMPARE(fromMemory, expected);
    }
}

// An 8-bit file whose palette is shorter than its indices reach: the
// indices past it are black, read from the file or from memory, and so they
// are in the PNG written from it.
void tst_imagecontrol::eightBitIndicesPastThePaletteAreBlack()
{
    const int width = 37, height = 23, entries = 3;
    BmpKind pal8;
    pal8.bits = 8;
    QByteArray bytes = buildBmp(makeImage(width, height, 200, false), pal8);
    qToLittleEndian<quint32>(entries, bytes.data() + 46); // colours used: the rest of the table is not read
    const QString path = m_dir.filePath("short-palette.bmp");
    QVERIFY(writeFile(path, bytes));

    const QImage fromFile = decodeOurs(path);
    QVERIFY(!fromFile.isNull());
    Picture picture;
    std::vector<uint8_t> fromMemory;
    QCOMPARE(decodeBmp(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()), Limits {}, picture),
             Status::Ok);
    QCOMPARE(readRgba(picture, fromMemory), Status::Ok);

    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const quint32 pixels = qFromLittleEndian<quint32>(data + 10);
    const int stride = (width + 3) & ~3;
    int black = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uchar index = data[pixels + (height - 1 - y) * stride + x];
            const uchar *entry = data + 14 + 40 + 4 * index; // blue, green, red, unused
            const QRgb expected = index < entries ? qRgb(entry[2], entry[1], entry[0]) : qRgb(0, 0, 0);
            black += index >= entries;
            QCOMPARE(fromFile.pixel(x, y), expected);
            const uint8_t *m = fromMemory.data() + (size_t(y) * width + x) * 4;
            QCOMPARE(qRgba(m[0], m[1], m[2], m[3]), expected);
        }
    }
    QVERIFY(black > 0);
    const QString png = m_dir.filePath("short-palette.png");
    QCOMPARE(save(path, png, kFormatPng), Status::Ok);
    QCOMPARE(maxDifference(decodeQt(png), fromFile), 0);
}

void tst_imagecontrol::readsOnlyWhatPixelsNeed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("fileSize");       // padded with a hole to this size
    QTest::addColumn<qint64>("maxFileBytes");   // 0: the default limit
    QTest::addColumn<Status>("expected");

    const qint64 MiB = qint64(1) << 20;
    BmpKind pal8;
    pal8.bits = 8;
    const QByteArray onePixel = buildBmp(makeImage(1, 1, 1, false), pal8);
    BmpKind fields16;
    fields16.bits = 16;
    fields16.compression = 3;
    fields16.masks[0] = 0xF800;
    fields16.masks[1] = 0x07E0;
    fields16.masks[2] = 0x001F;
    BmpKind rle8 = pal8;
    rle8.compression = 1;

    QTest::newRow("8-bit 1x1 padded to 2 GiB") << onePixel << 2048 * MiB << qint64(0) << Status::TooLarge;
    QTest::newRow("8-bit 1x1 padded to 256 MiB") << onePixel << 256 * MiB << qint64(0) << Status::Ok;
    QTest::newRow("16-bit bit fields padded") << buildBmp(makeImage(37, 23, 0, false), fields16) << 256 * MiB
                                              << qint64(0) << Status::Ok;
    QTest::newRow("24-bit padded") << buildBmp(makeImage(37, 23, 0, false), BmpKind {}) << 256 * MiB << qint64(0)
                                   << Status::Ok;
    QTest::newRow("RLE8 padded after its end") << buildBmp(makeImage(37, 23, 20, false), rle8) << 256 * MiB
                                               << qint64(0) << Status::Ok;
    QTest::newRow("RLE8 of endless moves that go nowhere")
        << rle8File(1, 1, QByteArray("\x00\x02\x00\x00", 4).repeated(int(MiB))) << qint64(0) << qint64(0)
        << Status::Corrupt;
    QTest::newRow("past the caller's file-size limit") << buildBmp(makeImage(37, 23, 0, false), BmpKind {})
                                                       << 2 * MiB << MiB << Status::TooLarge;
}

void tst_imagecontrol::readsOnlyWhatPixelsNeed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, fileSize);
    QFETCH(qint64, maxFileBytes);
    QFETCH(Status, expected);
    if (bytesRead() < 0)
        QSKIP("this kernel does not count the bytes a process reads");
    const QString path = m_dir.filePath("padded.bmp");
    QVERIFY(writeFile(path, bytes));
    if (fileSize > bytes.size())
        QVERIFY(QFile::resize(path, fileSize));
    Limits limits;
    if (maxFileBytes > 0)
        limits.maxFileBytes = uint64_t(maxFileBytes);

    // Whatever follows the pixels is never read: the header, the palette
    // and these few rows are all there is to read.
    const qint64 before = bytesRead();
    Status status = Status::Ok;
    decodeOurs(path, &status, limits);
    const qint64 read = bytesRead() - before;
    QFile::remove(path);
    QCOMPARE(status, expected);
    QVERIFY2(read < 64 * 1024, qPrintable(QStringLiteral("%1 bytes read").arg(read)));
}

void tst_imagecontrol::filesAreWholeOrAbsent()
{
    QTemporaryDir dir;
    const QString bmp = dir.filePath("source.bmp");
    QVERIFY(writeFile(bmp, buildBmp(makeImage(300, 200, 0, false), BmpKind {})));
    const QString dest = dir.filePath("dest.png");
    QVERIFY(writeFile(dest, "old contents"));
    auto names = [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); };

    // A destination in a folder that does not exist: nothing anywhere.
    QCOMPARE(save(bmp, dir.filePath("missing/dest.png"), kFormatPng), Status::WriteFailed);
    QCOMPARE(names(), QStringList({ "dest.png", "source.bmp" }));

    // A source that shrinks after loading fails mid-way through the writing:
    // the old destination stays as it was and no temporary file is left.
    Picture picture;
    QCOMPARE(loadPicture(bmp.toStdString(), Limits {}, picture), Status::Ok);
    QVERIFY(QFile::resize(bmp, 54 + 900 * 100));
    for (int format : { kFormatPng, kFormatJpeg, kFormatBmp })
        QCOMPARE(savePicture(picture, dest.toStdString(), format, SaveOptions {}), Status::Truncated);
    QCOMPARE(readFile(dest), QByteArray("old contents"));
    QCOMPARE(names(), QStringList({ "dest.png", "source.bmp" }));

    // A save that succeeds replaces the file as a whole, with the mode a new file gets.
    QVERIFY(writeFile(bmp, buildBmp(makeImage(300, 200, 0, false), BmpKind {})));
    QCOMPARE(save(bmp, dest, kFormatPng), Status::Ok);
    QCOMPARE(QImage(dest).size(), QSize(300, 200));
    QCOMPARE(names(), QStringList({ "dest.png", "source.bmp" }));
    QVERIFY(QFileInfo(dest).permissions() & QFileDevice::ReadOther);
}

void tst_imagecontrol::controlContract()
{
    const QString bmp = m_dir.filePath("contract.bmp"), out = m_dir.filePath("contract.jpg");
    QVERIFY(writeFile(bmp, buildBmp(makeImage(120, 90, 0, false), BmpKind {})));
    QFile::remove(out);

    ImageControl control;
    QVERIFY(!control.loader().LoadImage(bmp.toStdString(), 0, 0));
    QCOMPARE(control.lastStatus(), Status::NotInitialised);
    QVERIFY(!control.saver().SaveImage(out.toStdString(), kFormatJpeg, 0, true));
    QVERIFY(control.Initialise());
    QVERIFY(!control.loader().LoadImage(bmp.toStdString(), 1, 0));
    QVERIFY(control.loader().LoadImage(bmp.toStdString(), 0, 0));
    QVERIFY(!control.saver().SaveImage(out.toStdString(), 3, 0, true));
    QCOMPARE(control.lastStatus(), Status::BadArgument);
    QVERIFY(!QFile::exists(out));

    // JPEG quality 90 unless set.
    QVERIFY(control.saver().SaveImage(out.toStdString(), kFormatJpeg, 0, true));
    const QByteArray byDefault = readFile(out);
    QVERIFY(control.saver().SaveImage(out.toStdString(), kFormatJpeg, 90, true));
    QCOMPARE(readFile(out), byDefault);
    QVERIFY(control.saver().SaveImage(out.toStdString(), kFormatJpeg, 30, true));
    QVERIFY(readFile(out).size() < byDefault.size());

    // Without overwrite an existing file is left alone, and nothing else is left behind.
    const QByteArray before = readFile(out);
    QVERIFY(!control.saver().SaveImage(out.toStdString(), kFormatPng, 0, false));
    QCOMPARE(readFile(out), before);
    QCOMPARE(QDir(m_dir.path()).entryList({ ".contract*" }, QDir::Files | QDir::Hidden), QStringList());
    const QString fresh = m_dir.filePath("fresh.png");
    QVERIFY(control.saver().SaveImage(fresh.toStdString(), kFormatPng, 0, false));
    QCOMPARE(QImage(fresh).size(), QSize(120, 90));

    // A failed load leaves nothing to save: never the previous image under a new name.
    QVERIFY(!control.loader().LoadImage(m_dir.filePath("no such file.bmp").toStdString(), 0, 0));
    QCOMPARE(control.lastStatus(), Status::OpenFailed);
    QVERIFY(!control.saver().SaveImage(m_dir.filePath("stale.png").toStdString(), kFormatPng, 0, true));
    QCOMPARE(control.lastStatus(), Status::NoImage);
    QVERIFY(!QFile::exists(m_dir.filePath("stale.png")));
}

QTEST_GUILESS_MAIN(tst_imagecontrol)
#include "tst_imagecontrol.moc"
