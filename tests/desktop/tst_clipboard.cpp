// The clipboard and the selection as the marker functions read them, on a
// real X server: what another program (this test run again as the owner)
// offers crosses the X selection protocol, large images included, and comes
// out as the marker content the function's page describes.
#include "desktop/clipboardreader.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using recorder::MarkerContent;
using recorder::MarkerFetch;

// Registered so that a data column of this type can be fetched with QFETCH.
Q_DECLARE_METATYPE(MarkerContent::Kind)

namespace {

// Different in every pixel and poor in repeats, so that its PNG is large
// enough for the incremental transfer X uses for big selections.
QImage noise()
{
    // The seed is fixed, so the owner process and the test build the same image. That is what lets
    // the Bitmap row compare what it reads with a fresh noise().
    QImage image(640, 480, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // A linear congruential step that wraps modulo 2^32 through quint32 arithmetic. From
            // the seed 12345 the first step gives 87628868.
            state = state * 1664525u + 1013904223u;
            // Only the top 24 bits become the pixel's RGB, and alpha is forced to opaque. The
            // first pixel is therefore 0xff05391c (87628868 >> 8 = 0x05391c).
            image.setPixel(x, y, 0xff000000u | (state >> 8));
        }
    return image;
}

// kPlain is kHtml with its tags removed. The rich-text rows expect kPlain as the text and kHtml
// inside the data.
const QString kHtml = QStringLiteral("<b>Blood pressure</b> 120/80 <i>stable</i>");
const QString kPlain = QStringLiteral("Blood pressure 120/80 stable");

// The owner's side: offers what `what` names until it is ended.
int own(const QString &what, const QString &argument)
{
    // Any `what` that starts with "selection" is offered on the X selection; everything else goes
    // on the clipboard.
    const QClipboard::Mode mode = what.startsWith(QLatin1String("selection")) ? QClipboard::Selection : QClipboard::Clipboard;
    auto *data = new QMimeData;
    // Both "text" and "selection-text" end in "text". "htmlonly" does not end in "html", so only
    // the branch below that compares it exactly applies to it.
    if (what.endsWith(QLatin1String("text")))
        data->setText(kPlain);
    // Formatted offers carry a plain-text alternative, as copying from most programs does.
    if (what.endsWith(QLatin1String("html"))) {
        data->setHtml(kHtml);
        data->setText(kPlain);
    }
    if (what == QLatin1String("htmlonly"))
        data->setHtml(kHtml);
    if (what == QLatin1String("image"))
        data->setImageData(noise());
    if (what == QLatin1String("file"))
        data->setUrls({ QUrl::fromLocalFile(argument) });
    // The clipboard takes ownership of `data`, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data, mode);
    // Printed only after setMimeData. offer() waits for this line before it waits for the change.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    // The owner keeps answering requests for the data until the test kills it in cleanup().
    return QCoreApplication::exec();
}

} // namespace

class TestClipboard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void readsWhatAnotherProgramOffers_data();
    void readsWhatAnotherProgramOffers();

private:
    void offer(const QString &what, const QString &argument = QString());

    QProcess m_owner;
    QTemporaryDir m_dir;
};

void TestClipboard::offer(const QString &what, const QString &argument)
{
    // An empty `what` is the "nothing offered" row: after the previous cleanup() both the
    // clipboard and the selection are already empty.
    if (what.isEmpty())
        return;
    m_owner.setProgram(QCoreApplication::applicationFilePath());
    m_owner.setArguments({ QStringLiteral("--own"), what, argument });
    m_owner.setProcessChannelMode(QProcess::SeparateChannels);
    const QClipboard::Mode mode = what.startsWith(QLatin1String("selection")) ? QClipboard::Selection : QClipboard::Clipboard;
    // The spy is created before the owner starts, so a change notice that arrives quickly is not
    // missed.
    QSignalSpy changed(QGuiApplication::clipboard(), &QClipboard::changed);
    m_owner.start();
    QVERIFY(m_owner.waitForReadyRead(10000));
    QCOMPARE(m_owner.readLine().trimmed(), QByteArray("ready"));
    // The new owner is known once the server's notice of it is handled, as
    // it is long before anyone presses a button after copying.
    QTRY_VERIFY(changed.contains(QVariantList { QVariant::fromValue(mode) }));
    // The change notice alone does not mean the new owner's formats are known yet. This retries
    // until they are.
    QTRY_VERIFY(!QGuiApplication::clipboard()->mimeData(mode)->formats().isEmpty());
}

void TestClipboard::cleanup()
{
    // Killing the owner makes the server drop every selection the owner held.
    m_owner.kill();
    m_owner.waitForFinished();
    // The owner's selections go with it.
    for (const QClipboard::Mode mode : { QClipboard::Clipboard, QClipboard::Selection })
        QTRY_VERIFY(QGuiApplication::clipboard()->mimeData(mode)->formats().isEmpty());
    QTest::qWait(100); // the server's notices of it, before the next owner's
}

void TestClipboard::readsWhatAnotherProgramOffers_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("function");
    QTest::addColumn<MarkerContent::Kind>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("html");
    QTest::addColumn<QString>("error");

    using K = MarkerContent::Kind;
    QTest::newRow("clipboard: text") << "text" << "clipboard" << K::Text << kPlain << false << "";
    QTest::newRow("clipboard: formatted text") << "html" << "clipboard" << K::RichText << kPlain << true << "";
    QTest::newRow("clipboard: HTML alone") << "htmlonly" << "clipboard" << K::RichText << kPlain << true << "";
    QTest::newRow("clipboard: image") << "image" << "clipboard" << K::Bitmap << "" << false << "";
    QTest::newRow("clipboard: a copied file") << "file" << "clipboard" << K::File << "" << false << "";
    QTest::newRow("clipboard: empty") << "" << "clipboard" << K::Blank << "" << false << "the clipboard is empty";
    QTest::newRow("image: image") << "image" << "image" << K::Bitmap << "" << false << "";
    QTest::newRow("image: only text") << "text" << "image" << K::Blank << "" << false << "the clipboard holds no image";
    QTest::newRow("selection plain: formatted") << "selection-html" << "plain" << K::Text << kPlain << false << "";
    QTest::newRow("selection rich: formatted") << "selection-html" << "rich" << K::RichText << kPlain << true << "";
    QTest::newRow("selection rich: plain only") << "selection-text" << "rich" << K::Text << kPlain << false << "";
    QTest::newRow("selection: none, clipboard full") << "text" << "plain" << K::Blank << "" << false << "no text is selected";
}

void TestClipboard::readsWhatAnotherProgramOffers()
{
    QFETCH(QString, offered);
    QFETCH(QString, function);
    QFETCH(MarkerContent::Kind, kind);
    QFETCH(QString, text);
    QFETCH(bool, html);
    QFETCH(QString, error);

    // The file exists, even though it is empty, so its URL names a real local file. It is passed
    // to every owner, but only "file" uses it.
    const QString file = m_dir.filePath(QStringLiteral("scan.pdf"));
    QFile(file).open(QIODevice::WriteOnly);
    offer(offered, file);

    // `function` picks the reader: "clipboard", "image", or the selection as plain ("plain") or
    // rich ("rich").
    const MarkerFetch got = function == QLatin1String("clipboard") ? desktop::clipboardContent()
        : function == QLatin1String("image")                       ? desktop::clipboardImage()
                                                                   : desktop::selectedText(function == QLatin1String("rich"));
    QCOMPARE(got.error, error);
    // When an error is expected, only the error string is checked.
    if (!error.isEmpty())
        return;
    QCOMPARE(got.content.kind, kind);
    if (kind == MarkerContent::Kind::Bitmap) {
        // Images come out as BMP data, which starts with "BM".
        QVERIFY(got.content.data.startsWith("BM"));
        // Converted to RGB32 so the comparison ignores the format the BMP decoder picks.
        QCOMPARE(QImage::fromData(got.content.data, "BMP").convertToFormat(QImage::Format_RGB32), noise());
        return;
    }
    if (kind == MarkerContent::Kind::File) {
        QCOMPARE(got.content.path, file);
        return;
    }
    QCOMPARE(got.content.text, text);
    if (html)
        QVERIFY2(QString::fromUtf8(got.content.data).contains(kHtml), got.content.data.constData());
    else
        QVERIFY(got.content.data.isEmpty());
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // The same binary is the owner when it is started with --own. argv[3] is the file path that
    // offer() passes along.
    if (argc >= 3 && qstrcmp(argv[1], "--own") == 0)
        return own(QString::fromLocal8Bit(argv[2]), argc >= 4 ? QString::fromLocal8Bit(argv[3]) : QString());
    TestClipboard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clipboard.moc"
