// Tests of ImageXDriver over real dictation files: the conversions, the
// per-marker choice of what compaction does with a bitmap (a table over
// markers of types 3, 4 and 5 and every choice value), failed extractions
// that must leave the marker alone, progress over a file of 20 captures,
// and the detailed-log line of loading.
#include "bmpbuilder.h"

#include "host/log.h"
#include "images/imagexdriver.h"
#include "mkfformat/mkfformat.h"
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Draws a small screen whose parts are placed by fractions of the size: the top eighth is the
// title bar, dark strokes appear only below a quarter of the height where the diagonal pattern
// falls under 3 out of 23, and the right quarter is a gradient. For a width of 320, columns from
// 241 on take the gradient, and at x = 300 its red is 300 * 255 / 320 = 239. The seed shifts both
// the strokes and the gradient's green, so each capture differs from the others.
QImage capture(int w, int h, int seed)
{
    // A small screen: a title bar, text-like strokes, a gradient.
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            QRgb c = y < h / 8 ? qRgb(40, 80, 160) : qRgb(245, 245, 245);
            if (y > h / 4 && (x * 7 + y * 3 + seed) % 23 < 3 && (y / 6) % 3 != 0)
                c = qRgb(20, 20, 20);
            if (x > w * 3 / 4)
                c = qRgb(x * 255 / w, (y + seed * 10) % 256, 128);
            // With alpha cleared, every comparison below converts to Format_RGB32 first, so that
            // only the colour channels count.
            image.setPixel(x, y, c & 0x00FFFFFFu);   // alpha 0, as captures store it
        }
    return image;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a caller sees a mismatch against the
    // expected bytes rather than a separate error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Succeeds only when the file opens and every byte is written; a short write counts as
    // failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString markerKeyOf(qint32 file, int number)
{
    // The buffer is zeroed and sized well past any key, and the returned length limits the
    // conversion to what GetMarkerKey filled in.
    char buffer[32000] = {};
    const qint16 length = GetMarkerKey(file, number, buffer, sizeof buffer);
    return QString::fromUtf8(buffer, length);
}

QByteArray attachmentOf(qint32 file, const QString &key, const QString &scratch)
{
    // The same scratch path serves every call, so it is cleared before each extraction and the
    // bytes read back come from this one.
    QFile::remove(scratch);
    if (ExtractAttachment(file, key.toUtf8().constData(), QFile::encodeName(scratch).constData()) != MKF_OK)
        return {};
    return readFile(scratch);
}

} // namespace

// Each test function gets a new dictation file from init, which cleanup closes; initTestCase
// prepares the shared bitmap and initialises the driver singleton once.
class tst_imagexdriver : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void conversions();
    void compactChoices_data();
    void compactChoices();
    void fileWithoutMarkers();
    void failedExtractionLeavesMarker();
    void progressOverTwentyCaptures();
    void markerImageWorkKeepsItsFilesToItself();
    void loadLine();

private:
    // A new dictation file with one marker whose attachment is of type, read from path.
    QString addMarker(qint16 type, const QString &path, const QString &choice, bool withChoice);

    // Holds every file the tests make: the redirected TEMP folder, the bitmap, the dictation
    // files, the work file and the scratch output.
    QTemporaryDir m_dir;
    QString m_bmpPath;
    // The bitmap's exact bytes, against which any attachment that must stay untouched is compared.
    QByteArray m_bmp;
    // Key of the dictation file opened by init; it is also stored in CurrentFileKey, which the
    // driver reads.
    qint32 m_file = 0;
    // Counts the markers added to the current file, giving each a distinct name and a position
    // 1000 further on.
    int m_markers = 0;
};

void tst_imagexdriver::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Converted attachments go to new temporary files that are never
    // deleted: keep them in the test's folder.
    QVERIFY(QDir().mkpath(m_dir.filePath("temp")));
    // TEMP must point here before anything is converted, or the leftover temporary files would
    // fill the real temporary folder.
    qputenv("TEMP", QFile::encodeName(m_dir.filePath("temp")));
    MkfEnable(MKF_ENABLE_VALUE);
    QVERIFY(ImageXDriver::instance().Initialise());
    m_bmpPath = m_dir.filePath("capture.bmp");
    BmpKind kind;
    kind.bits = 32;
    // A 320 by 200 capture written as a 32-bit bitmap; every marker added with m_bmpPath carries
    // these bytes.
    m_bmp = buildBmp(capture(320, 200, 1), kind);
    QVERIFY(writeFile(m_bmpPath, m_bmp));
}

void tst_imagexdriver::init()
{
    // The static counter gives each test function and each data row its own file, so none reopens
    // a file another left behind.
    static int n = 0;
    const QString path = m_dir.filePath(QStringLiteral("dictation%1.mkf").arg(++n));
    m_file = CreateMKFFile(QFile::encodeName(path).constData());
    QVERIFY(m_file != 0);
    m_markers = 0;
    // The driver works from these globals rather than from arguments, so they are set afresh for
    // each test; compactChoices expects converted attachments to carry this text.
    CurrentFileKey = m_file;
    ImageWorkFile = m_dir.filePath("work.bmp");
    ImageAttachmentText = QStringLiteral("screen capture");
}

void tst_imagexdriver::cleanup()
{
    CloseMKFFile(m_file);
    // Reset so that a test cannot act on a key that is already closed.
    CurrentFileKey = 0;
}

// Returns an empty key if any step fails, which the callers check.
QString tst_imagexdriver::addMarker(qint16 type, const QString &path, const QString &choice, bool withChoice)
{
    char key[128] = {};
    const QByteArray name = QStringLiteral("m%1").arg(++m_markers).toUtf8();
    if (AddMarker(m_file, 1000 * m_markers, MKF_MARKER_NONE, "", name.constData(), key, sizeof key) != MKF_OK)
        return {};
    if (AddAttachmentFromFile(m_file, key, type, QFile::encodeName(path).constData(), "original") != MKF_OK)
        return {};
    // The private field is written only when withChoice is set, so that no choice at all differs
    // from an empty choice.
    if (withChoice
        && AddMKFPrivateField(m_file, (QByteArray("markerconvert_") + key).constData(), choice.toUtf8().constData()) != MKF_OK)
        return {};
    return QString::fromUtf8(key);
}

void tst_imagexdriver::conversions()
{
    const QString png = m_dir.filePath("c.png"), jpg = m_dir.filePath("c.jpg"), bmp = m_dir.filePath("c.bmp");

    // Before Initialise there is no image control: nothing is written.
    ImageXDriver fresh;
    // A driver that has not been initialised refuses the conversion and writes no file.
    QCOMPARE(fresh.ConvertToJpg(m_bmpPath, jpg), False);
    QVERIFY(!QFile::exists(jpg));
    QVERIFY(fresh.Initialise() == True);

    QCOMPARE(fresh.ConvertToPng(m_bmpPath, png), True);
    QCOMPARE(fresh.ConvertToJpg(QVariant(m_bmpPath), QVariant(jpg)), True);
    QCOMPARE(fresh.ConvertToBmp(png, bmp), True);
    // PNG and BMP must come back pixel for pixel; JPEG is lossy, so only its size is checked.
    const QImage source = QImage(m_bmpPath).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(QImage(png).convertToFormat(QImage::Format_RGB32), source);
    QCOMPARE(QImage(bmp).convertToFormat(QImage::Format_RGB32), source);
    QCOMPARE(QImage(jpg).size(), source.size());

    // A missing source, a folder that does not exist and a null path all give False; the first
    // also leaves no output.
    QCOMPARE(fresh.ConvertToBmp(m_dir.filePath("missing.png"), bmp + "2"), False);
    QVERIFY(!QFile::exists(bmp + "2"));
    QCOMPARE(fresh.ConvertToPng(m_bmpPath, m_dir.filePath("no folder/c.png")), False);
    QCOMPARE(fresh.ConvertToPng(QVariant(), png), False);
}

void tst_imagexdriver::compactChoices_data()
{
    QTest::addColumn<qint16>("type");
    QTest::addColumn<bool>("withChoice");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<qint16>("typeAfter");   // 3: untouched

    // A bitmap with no choice, an empty one or "PNG" becomes type 5, and "JPG" gives type 4. Any
    // other text, lowercase or with a trailing blank, leaves it at 3, and markers already of type
    // 4 or 5 stay as they are whatever the choice.
    QTest::newRow("bitmap, no choice") << qint16(3) << false << QString() << qint16(5);
    QTest::newRow("bitmap, empty choice") << qint16(3) << true << QString() << qint16(5);
    QTest::newRow("bitmap, PNG") << qint16(3) << true << QStringLiteral("PNG") << qint16(5);
    QTest::newRow("bitmap, JPG") << qint16(3) << true << QStringLiteral("JPG") << qint16(4);
    QTest::newRow("bitmap, BMP") << qint16(3) << true << QStringLiteral("BMP") << qint16(3);
    QTest::newRow("bitmap, png") << qint16(3) << true << QStringLiteral("png") << qint16(3);
    QTest::newRow("bitmap, jpg") << qint16(3) << true << QStringLiteral("jpg") << qint16(3);
    QTest::newRow("bitmap, PNG with a blank") << qint16(3) << true << QStringLiteral("PNG ") << qint16(3);
    QTest::newRow("PNG, JPG") << qint16(5) << true << QStringLiteral("JPG") << qint16(5);
    QTest::newRow("PNG, no choice") << qint16(5) << false << QString() << qint16(5);
    QTest::newRow("JPEG, PNG") << qint16(4) << true << QStringLiteral("PNG") << qint16(4);
    QTest::newRow("JPEG, no choice") << qint16(4) << false << QString() << qint16(4);
}

void tst_imagexdriver::compactChoices()
{
    QFETCH(qint16, type);
    QFETCH(bool, withChoice);
    QFETCH(QString, choice);
    QFETCH(qint16, typeAfter);

    // The marker under test sits between two plain bitmaps, which must be
    // converted whatever happens to it.
    const QString before = addMarker(3, m_bmpPath, {}, false);
    const QString key = addMarker(type, m_bmpPath, choice, withChoice);
    const QString after = addMarker(3, m_bmpPath, {}, false);
    QVERIFY(!key.isEmpty() && !before.isEmpty() && !after.isEmpty());

    // Compaction runs over every marker of the file held in CurrentFileKey.
    ImageXDriver::instance().CompactMarkerImages();

    const QByteArray key8 = key.toUtf8();
    QCOMPARE(GetMarkerDataType(m_file, key8.constData()), typeAfter);
    QCOMPARE(GetMarkerDataType(m_file, before.toUtf8().constData()), qint16(5));
    QCOMPARE(GetMarkerDataType(m_file, after.toUtf8().constData()), qint16(5));
    const QByteArray attachment = attachmentOf(m_file, key, m_dir.filePath("out"));
    // An untouched marker must still carry the original bitmap byte for byte.
    if (typeAfter == type) {
        QCOMPARE(attachment, m_bmp);
        return;
    }
    QImage image;
    // Decoded with the format its new type names: 5 as PNG, otherwise JPEG.
    QVERIFY(image.loadFromData(attachment, typeAfter == 5 ? "PNG" : "JPEG"));
    const QImage source = QImage(m_bmpPath).convertToFormat(QImage::Format_RGB32);
    if (typeAfter == 5)
        QCOMPARE(image.convertToFormat(QImage::Format_RGB32), source);
    else
        QCOMPARE(image.size(), source.size());
    char text[32000] = {};
    const qint16 length = GetAttachmentText(m_file, key8.constData(), text, sizeof text);
    QCOMPARE(QString::fromUtf8(text, length), ImageAttachmentText);
}

void tst_imagexdriver::fileWithoutMarkers()
{
    int calls = 0;
    // The callback is given the marker number and the count; with no markers it is never called.
    ImageXDriver::instance().CompactMarkerImages([&](qint16, qint16) { ++calls; });
    QCOMPARE(calls, 0);
    QCOMPARE(GetNumMarkers(m_file), qint16(0));

    // No file open at all: nothing happens either.
    CurrentFileKey = 0;
    ImageXDriver::instance().CompactMarkerImages([&](qint16, qint16) { ++calls; });
    QCOMPARE(calls, 0);
}

void tst_imagexdriver::failedExtractionLeavesMarker()
{
    const QString first = addMarker(3, m_bmpPath, {}, false);
    const QString second = addMarker(3, m_bmpPath, {}, false);
    ImageXDriver &driver = ImageXDriver::instance();

    // Without a working file nothing is extracted and nothing converted.
    ImageWorkFile.clear();
    // With no work file set, the conversion fails and the marker keeps type 3.
    QCOMPARE(driver.MkfConvertAttachmentToPng(first), False);
    QCOMPARE(GetMarkerDataType(m_file, first.toUtf8().constData()), qint16(3));

    // A working file that cannot be written: the extraction fails.
    ImageWorkFile = m_dir.filePath("no such folder/work.bmp");
    QCOMPARE(driver.MkfConvertAttachmentToJpg(first), False);
    QCOMPARE(GetMarkerDataType(m_file, first.toUtf8().constData()), qint16(3));

    // The working file still holds the first marker's bitmap when the
    // extraction for a marker without attachment fails: that stale image must
    // not become this marker's attachment.
    ImageWorkFile = m_dir.filePath("work.bmp");
    // This conversion succeeds and leaves work.bmp holding the first marker's bitmap, which sets
    // up the stale-file case that follows.
    QCOMPARE(driver.MkfConvertAttachmentToPng(first), True);
    QVERIFY(QFile::exists(ImageWorkFile));
    char plain[128] = {};
    QCOMPARE(AddMarker(m_file, 500, MKF_MARKER_TEXT, "a note", "note", plain, sizeof plain), MKF_OK);
    QCOMPARE(driver.MkfConvertAttachmentToPng(QStringLiteral("note")), False);
    QCOMPARE(GetMarkerDataType(m_file, "note"), qint16(MKF_MARKER_TEXT));
    // A size of -1 shows that the text marker gained no attachment.
    QCOMPARE(GetAttachmentSize(m_file, "note"), qint64(-1));

    // An attachment that is no image: the conversion fails, the bitmap stays.
    QVERIFY(writeFile(m_dir.filePath("junk.bin"), "not an image at all"));
    const QString junk = addMarker(3, m_dir.filePath("junk.bin"), {}, false);
    // The junk bytes cannot be decoded, so the marker keeps both its type and its original bytes.
    QCOMPARE(driver.MkfConvertAttachmentToPng(junk), False);
    QCOMPARE(GetMarkerDataType(m_file, junk.toUtf8().constData()), qint16(3));
    QCOMPARE(attachmentOf(m_file, junk, m_dir.filePath("out")), QByteArray("not an image at all"));

    // Compaction goes on past the failing marker.
    driver.CompactMarkerImages();
    // The second marker is converted even though the junk marker fails during the same pass.
    QCOMPARE(GetMarkerDataType(m_file, second.toUtf8().constData()), qint16(5));
    QCOMPARE(GetMarkerDataType(m_file, junk.toUtf8().constData()), qint16(3));
}

void tst_imagexdriver::progressOverTwentyCaptures()
{
    BmpKind kind;
    kind.bits = 32;
    for (int i = 0; i < 20; ++i) {
        const QString path = m_dir.filePath(QStringLiteral("capture%1.bmp").arg(i));
        QVERIFY(writeFile(path, buildBmp(capture(640, 400, i), kind)));
        // Every fifth capture (i = 4, 9, 14, 19) asks for JPG; the rest have no choice and so
        // become PNG.
        QVERIFY(!addMarker(3, path, i % 5 == 4 ? QStringLiteral("JPG") : QString(), i % 5 == 4).isEmpty());
    }
    QList<QPair<qint16, qint16>> heard;
    // Progress is reported once per marker, numbered from 1, with the total of 20 each time.
    ImageXDriver::instance().CompactMarkerImages([&](qint16 number, qint16 count) { heard.append({ number, count }); });
    QCOMPARE(heard.size(), 20);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(heard[i], qMakePair(qint16(i + 1), qint16(20)));
    for (int i = 1; i <= 20; ++i) {
        const QString key = markerKeyOf(m_file, i);
        // Marker numbers are 1-based, so capture i = 9 is marker 10, and 10 % 5 == 0 expects type
        // 4.
        QCOMPARE(GetMarkerDataType(m_file, key.toUtf8().constData()), qint16(i % 5 == 0 ? 4 : 5));
    }
    // The file keeps the converted markers once saved, and is much smaller.
    QCOMPARE(SaveAndCompactMKFFile(m_file), MKF_OK);
}

// The re-encoding's temporary files go to the work's own folder and leave
// with it; the process's TEMP is neither changed nor written to.
void tst_imagexdriver::markerImageWorkKeepsItsFilesToItself()
{
    const QString key = addMarker(3, m_bmpPath, {}, false);
    QVERIFY(!key.isEmpty());
    const QByteArray temp = qgetenv("TEMP");
    const QDir tempFolder(QString::fromLocal8Bit(temp));
    const QStringList before = tempFolder.entryList(QDir::Files | QDir::Hidden);
    {
        // For the life of work, CurrentFileKey is m_file and the work file lies outside TEMP; the
        // block ends that life before the checks that follow it.
        const MarkerImageWork work(m_file);
        QVERIFY(work.isValid());
        QCOMPARE(CurrentFileKey, m_file);
        QVERIFY(QFileInfo(ImageWorkFile).path() != tempFolder.path());
        ImageXDriver::instance().CompactMarkerImages();
        QCOMPARE(qgetenv("TEMP"), temp);
    }
    QCOMPARE(GetMarkerDataType(m_file, key.toUtf8().constData()), qint16(5));
    QCOMPARE(qgetenv("TEMP"), temp);
    // Comparing the folder's listings before and after shows that nothing new was left in TEMP.
    QCOMPARE(tempFolder.entryList(QDir::Files | QDir::Hidden), before);
    QCOMPARE(CurrentFileKey, 0);
    // Once work is gone, both globals are back to their empty state.
    QVERIFY(ImageWorkFile.isEmpty());
}

void tst_imagexdriver::loadLine()
{
    using platform::Registry;
    using platform::RegistryRoot;
    using platform::RegistryValue;
    // The detailed-log value is set before the driver is built, since the load line is checked
    // only from that construction.
    QVERIFY(Registry::write(RegistryRoot::CurrentUser, QString::fromLatin1(kDetailedLogKeyPath),
                            QString::fromLatin1(kDetailedLogValueName), RegistryValue::integer(1)));
    SetLogFolder(m_dir.path());
    // The old log is removed, so any " - Load " line found comes from this driver.
    QFile::remove(GetLogFileName());
    {
        ImageXDriver driver;
        QCOMPARE(driver.objectName(), QStringLiteral("Form1"));
    }
    const QString log = QString::fromLocal8Bit(readFile(GetLogFileName()));
    // On failure the whole log is printed, to show what was written instead.
    QVERIFY2(log.contains(QLatin1String(" - Load ")), qPrintable(log));
}

QTEST_GUILESS_MAIN(tst_imagexdriver)
#include "tst_imagexdriver.moc"
