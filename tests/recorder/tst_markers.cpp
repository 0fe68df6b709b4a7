// The marker functions as the hand control performs them: each function id,
// pressed on an assignable button of the simulated hand control, asks the
// marker source for the right thing and stores what it gives in the real
// dictation file at the position of the press, of the right kind, readable
// again after the file is closed and reopened. The source here is a stand-in
// for the desktop (the desktop library has its own tests against a real X
// server and a portal); it answers at once or when the test says.
#include "dictation/markersource.h"
#include "recorder/recorder.h"
#include "recorder/recorderhost.h"
#include "recorder/recordersettings.h"

#include "device/dpmdriver.h"
#include "devicecontrol/simulateddevice.h"
#include "functions/catalogue.h"
#include "host/settings.h"
#include "mkfformat/mkfformat.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace recorder;

// Declaring both types as metatypes lets QTest::addColumn and QFETCH carry them as columns of the
// data-driven tests below.
Q_DECLARE_METATYPE(recorder::MarkerRequest)
Q_DECLARE_METATYPE(recorder::MarkerContent::Kind)

namespace {

// EventIds of F1 on the hand control.
constexpr qint32 kF1Press = 24;
constexpr qint32 kF1Release = 25;

// Logs every request and answers it in one of two ways. By default it answers at once with a copy
// of `answer`, inside fetch. When `holdAnswers` is set it parks the callback, so a test decides
// when the contents arrive and can move the position or close the file in between.
class StandInSource : public MarkerSource {
public:
    // One entry per fetch call. `region` is what the host passed for it, checked against the
    // CaptureRegion setting in regionComesFromTheSetting.
    struct Asked {
        MarkerRequest what;
        QRect region;
    };

    // The request is logged before the hold check, so `asked` counts held requests too. Tests rely
    // on that to see a press reach the source before any answer.
    void fetch(MarkerRequest what, const QRect &region, std::function<void(MarkerFetch)> done) override
    {
        asked.push_back({ what, region });
        if (holdAnswers) {
            // Parked callbacks stay in press order: the first held press is waiting[0], the next
            // waiting[1], and so on. Nothing removes them.
            waiting.push_back(std::move(done));
            return;
        }
        // done takes MarkerFetch by value, so later changes to `answer` do not reach a call
        // already made.
        done(answer);
    }

    std::vector<Asked> asked;
    // Tests fill in content, cancelled or error before pressing. A press without that gets
    // whatever a default MarkerFetch holds.
    MarkerFetch answer;
    bool holdAnswers = false;
    std::vector<std::function<void(MarkerFetch)>> waiting;
};

// The engine stores a capture's bytes as they come; their being a real BMP
// is the desktop library's concern.
QByteArray bmpBytes() { return QByteArrayLiteral("BM\x3e\0\0\0 a capture"); }

} // namespace

// init builds a fresh recorder, host and driver for every test function. cleanup tears them down,
// so no file, setting of F1 or marker carries over.
class TestMarkers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void eachFunctionStoresItsContent_data();
    void eachFunctionStoresItsContent();
    void nothingToStoreMakesNoMarker_data();
    void nothingToStoreMakesNoMarker();
    void lateAnswerGoesWhereThePressWas();
    void activeOrFullByHowLongItIsHeld_data();
    void activeOrFullByHowLongItIsHeld();
    void activeOrFullWaitsForItsOwnRelease();
    void blankMarkerAsksForItsText();
    void menuButtonsAskForTheirMenu();
    void regionComesFromTheSetting();

private:
    // Writes the function name under SpeechmikeF1 and option1 as 1 or 0 under SpeechmikeF11.
    // blankMarkerAsksForItsText changes the option between two presses and gets different results,
    // so the host reads these at press time.
    void assign(const QString &function, bool option1 = false);
    // A hold of hold_ms separates press from release. The default 30 ms is well under a second,
    // which the active-or-full function takes as the active window.
    void pressF1(int hold_ms = 30);
    void openFileWithAudio(qint64 ms);

    // One directory for the whole run. init gives each test function its own dictation folder
    // inside it, named after the function.
    QTemporaryDir m_dir;
    std::unique_ptr<Recorder> m_recorder;
    // The host is built on *m_recorder, so it is created after the recorder and reset before it.
    std::unique_ptr<RecorderHost> m_host;
    std::unique_ptr<DPMDriver> m_driver;
    // Kept in the fixture rather than per test. init overwrites it in place, so the pointer given
    // to setMarkerSource stays at the same address.
    StandInSource m_source;
};

void TestMarkers::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Selected once, before init creates any driver, so every DPMDriver talks to the simulated
    // hand control.
    devicecontrol::selectBackend(QString::fromLatin1(devicecontrol::kSimulatedBackendName));
}

void TestMarkers::init()
{
    const QString folder = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()));
    SetRecorderSetting(QStringLiteral("DictationFolder"), folder);
    // Reset for every test because regionComesFromTheSetting changes it.
    SetRecorderSetting(QStringLiteral("CaptureRegion"), QStringLiteral("0,0,800,600"));
    // Clears the F1 option that blankMarkerAsksForItsText turns on.
    SaveSettingValue(QStringLiteral("SpeechmikeF11"), 0);
    devicecontrol::SimulatedDevice::instance().reset();
    // Empties asked and waiting and clears answer and holdAnswers from the previous test.
    m_source = StandInSource();
    m_recorder = std::make_unique<Recorder>();
    m_host = std::make_unique<RecorderHost>(*m_recorder);
    // The source is set before attach, so no press can reach a host without one.
    m_host->setMarkerSource(&m_source);
    m_driver = std::make_unique<DPMDriver>();
    QVERIFY(m_host->attach(*m_driver));
    devicecontrol::SimulatedDevice::instance().connectDevice(QStringLiteral("9400/00"));
    // Gives the connect event time to be handled before the test presses anything.
    QTest::qWait(20);
}

void TestMarkers::cleanup()
{
    // The file is closed while host and driver still exist. The driver is deinitialised before the
    // objects are destroyed.
    m_recorder->closeFile();
    m_driver->DPMDeinitialise();
    m_host.reset();
    m_driver.reset();
    m_recorder.reset();
}

void TestMarkers::assign(const QString &function, bool option1)
{
    SaveSettingValue(QStringLiteral("SpeechmikeF1"), function);
    SaveSettingValue(QStringLiteral("SpeechmikeF11"), option1 ? 1 : 0);
}

void TestMarkers::pressF1(int hold_ms)
{
    devicecontrol::SimulatedDevice &device = devicecontrol::SimulatedDevice::instance();
    device.pressButton(kF1Press);
    QTest::qWait(hold_ms);
    device.pressButton(kF1Release);
    // After the release, waits so the host's handling, and an immediate answer, land before the
    // test checks.
    QTest::qWait(30);
}

// A file of ms of silence, open in the recorder: positions to place markers at.
void TestMarkers::openFileWithAudio(qint64 ms)
{
    // The recorder creates the file, which puts it in this test's dictation folder. It is closed
    // so the audio can be written through the MKF calls directly.
    QVERIFY(m_recorder->newFile());
    const QString path = m_recorder->filePath();
    m_recorder->closeFile();
    const MKFKey key = OpenMKFFile(QFile::encodeName(path).constData());
    // OpenMKFFile gives 0 when it fails.
    QVERIFY(key != 0);
    // Bytes = frames × 2 bytes per sample × channels. For example, 3000 ms at 16000 frames a
    // second on one channel is 48000 frames, or 96000 bytes of zeros.
    const QByteArray silence(int(RecordingFormat().msToFrames(ms) * 2 * RecordingFormat().channels), '\0');
    QCOMPARE(WriteAudio(key, 0, silence.constData(), std::int32_t(silence.size())), MKF_OK);
    QCOMPARE(SaveMKFFile(key), MKF_OK);
    CloseMKFFile(key);
    QVERIFY(m_recorder->openFile(path));
    // Confirms the recorder sees the written audio, so positions up to ms can be set.
    QCOMPARE(m_recorder->status().lengthMs, ms);
}

// Nine rows, one per marker function. storedType is the data type the file reports for the marker.
// Both rich-text rows expect kRichTextAttachment rather than an MKF_MARKER_ constant.
void TestMarkers::eachFunctionStoresItsContent_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<MarkerRequest>("request");
    QTest::addColumn<MarkerContent::Kind>("given");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint16>("storedType");

    using K = MarkerContent::Kind;
    const QByteArray bmp = bmpBytes();
    // Non-ASCII text in both the markup and the plain text, so it shows whether UTF-8 survives
    // storing and reading back.
    const QByteArray html = QByteArrayLiteral("<p><b>Dr.</b> Grün</p>");
    QTest::newRow("clipboard text") << "Insert Marker & Paste Clipboard" << MarkerRequest::Clipboard << K::Text
                                    << QStringLiteral("Patient: Ærø, 12 mg") << QByteArray() << qint16(MKF_MARKER_TEXT);
    QTest::newRow("clipboard rich text") << "Insert Marker & Paste Clipboard" << MarkerRequest::Clipboard << K::RichText
                                         << QStringLiteral("Dr. Grün") << html << kRichTextAttachment;
    QTest::newRow("clipboard image") << "Insert Marker & Paste Image" << MarkerRequest::ClipboardImage << K::Bitmap
                                     << QString() << bmp << qint16(MKF_MARKER_BITMAP);
    QTest::newRow("active window") << "Insert Marker & Capture Active Window" << MarkerRequest::ActiveWindow << K::Bitmap
                                   << QString() << bmp << qint16(MKF_MARKER_BITMAP);
    QTest::newRow("full screen") << "Insert Marker & Capture Full Screen" << MarkerRequest::FullScreen << K::Bitmap
                                 << QString() << bmp << qint16(MKF_MARKER_BITMAP);
    QTest::newRow("defined region") << "Insert Marker & Capture Defined Screen Region" << MarkerRequest::Region
                                    << K::Bitmap << QString() << bmp << qint16(MKF_MARKER_BITMAP);
    QTest::newRow("selection, rich") << "Insert Marker & Paste Rich Text" << MarkerRequest::RichSelection << K::RichText
                                     << QStringLiteral("Dr. Grün") << html << kRichTextAttachment;
    QTest::newRow("selection, plain") << "Insert Marker & Paste Plain Text" << MarkerRequest::PlainSelection << K::Text
                                      << QStringLiteral("two\nlines") << QByteArray() << qint16(MKF_MARKER_TEXT);
    QTest::newRow("attachment") << "Insert Marker & Add Attachment" << MarkerRequest::Attachment << K::File
                                << QStringLiteral("letter.odt") << QByteArrayLiteral("PK\x03\x04 a letter")
                                << qint16(MKF_MARKER_FILE);
}

void TestMarkers::eachFunctionStoresItsContent()
{
    QFETCH(QString, function);
    QFETCH(MarkerRequest, request);
    QFETCH(MarkerContent::Kind, given);
    QFETCH(QString, text);
    QFETCH(QByteArray, data);
    QFETCH(qint16, storedType);

    // A 3000 ms file with the position at 1200. The marker must come back at exactly 1200.
    openFileWithAudio(3000);
    m_recorder->setPositionMs(1200);
    assign(function);

    m_source.answer.content.kind = given;
    // A File answer carries only a path. Its name and bytes come from the file written below, and
    // `text` is the name expected back.
    m_source.answer.content.text = given == MarkerContent::Kind::File ? QString() : text;
    m_source.answer.content.data = given == MarkerContent::Kind::File ? QByteArray() : data;
    if (given == MarkerContent::Kind::File) {
        // The chosen file, attached under its own name.
        const QString path = m_dir.filePath(text);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
        file.close();
        m_source.answer.content.path = path;
    }
    // The spy is made before the press so the single markersChanged from it is counted.
    QSignalSpy changed(m_host.get(), &RecorderHost::markersChanged);
    pressF1();
    QCOMPARE(m_source.asked.size(), size_t(1));
    QCOMPARE(m_source.asked[0].what, request);
    QCOMPARE(changed.count(), 1);

    // What the file holds once it is closed and opened again.
    const QString path = m_recorder->filePath();
    m_recorder->closeFile();
    // Closing and reopening makes the checks read what was saved, not what the recorder holds in
    // memory.
    QVERIFY(m_recorder->openFile(path));
    const MKFKey key = m_recorder->file().GetPrivateKey();
    QCOMPARE(GetNumMarkers(key), std::int16_t(1));
    char markerKey[80] = {};
    // Markers are counted from 1. The key is read into a zeroed 80-byte buffer.
    GetMarkerKey(key, 1, markerKey, sizeof markerKey);
    QCOMPARE(GetMarkerPosition(key, markerKey), 1200);
    QCOMPARE(GetMarkerDataType(key, markerKey), storedType);

    const std::optional<MarkerContent> read = m_recorder->markerContent(QString::fromUtf8(markerKey));
    QVERIFY(read);
    QCOMPARE(read->kind, given);
    QCOMPARE(read->text, text);
    if (given == MarkerContent::Kind::File) {
        // The attachment is written into the folder "out" under its stored name. The returned path
        // must end in that name and hold the same bytes.
        const QString out = m_recorder->extractAttachment(QString::fromUtf8(markerKey), m_dir.filePath(QStringLiteral("out")));
        QCOMPARE(QFileInfo(out).fileName(), text);
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), data);
    } else {
        QCOMPARE(read->data, data);
    }
}

// In the last row, `said` is empty and cancelled is false with no error. The test body then
// answers with a file that does not exist, and checks only the message's prefix.
void TestMarkers::nothingToStoreMakesNoMarker_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("said");
    QTest::newRow("attachment cancelled") << "Insert Marker & Add Attachment" << true << QString()
                                          << "no attachment chosen: no marker";
    QTest::newRow("clipboard empty") << "Insert Marker & Paste Clipboard" << false << "the clipboard is empty"
                                     << "the clipboard is empty: no marker";
    QTest::newRow("portal dialog closed") << "Insert Marker & Capture Active Window" << true << QString()
                                          << "cancelled: no marker";
    QTest::newRow("attachment unreadable") << "Insert Marker & Add Attachment" << false << QString() << "";
}

void TestMarkers::nothingToStoreMakesNoMarker()
{
    QFETCH(QString, function);
    QFETCH(bool, cancelled);
    QFETCH(QString, error);
    QFETCH(QString, said);
    openFileWithAudio(1000);
    assign(function);
    m_source.answer.cancelled = cancelled;
    m_source.answer.error = error;
    // Neither cancelled nor an error: only the unreadable-attachment row gets here.
    if (!cancelled && error.isEmpty()) {
        // A file that vanished between the choice and the insert.
        m_source.answer.content.kind = MarkerContent::Kind::File;
        m_source.answer.content.path = m_dir.filePath(QStringLiteral("gone.pdf"));
    }
    QSignalSpy messages(m_host.get(), &RecorderHost::message);
    pressF1();
    QCOMPARE(m_source.asked.size(), size_t(1));
    // The check is on the open file, not after a reopen: nothing was added even in memory.
    QCOMPARE(GetNumMarkers(m_recorder->file().GetPrivateKey()), std::int16_t(0));
    QVERIFY(!messages.isEmpty());
    if (!said.isEmpty())
        QCOMPARE(messages.last().at(0).toString(), said);
    else
        QVERIFY2(messages.last().at(0).toString().startsWith(QStringLiteral("the marker could not be added")),
                 qPrintable(messages.last().at(0).toString()));
}

void TestMarkers::lateAnswerGoesWhereThePressWas()
{
    openFileWithAudio(4000);
    assign(QStringLiteral("Insert Marker & Capture Full Screen"));
    m_source.holdAnswers = true;
    // 500 is the position at the press. The answer is given after moving to 3000.
    m_recorder->setPositionMs(500);
    pressF1();
    m_recorder->setPositionMs(3000); // the user goes on while the desktop answers
    MarkerFetch capture;
    capture.content.kind = MarkerContent::Kind::Bitmap;
    capture.content.data = bmpBytes();
    QCOMPARE(m_source.waiting.size(), size_t(1));
    // Calls the parked callback by hand, as the desktop answering late.
    m_source.waiting[0](capture);
    const MKFKey key = m_recorder->file().GetPrivateKey();
    QCOMPARE(GetNumMarkers(key), std::int16_t(1));
    char markerKey[80] = {};
    GetMarkerKey(key, 1, markerKey, sizeof markerKey);
    // 500, not 3000: the host keeps the position of the press, not the one current when the
    // contents arrive.
    QCOMPARE(GetMarkerPosition(key, markerKey), 500);

    // An answer that comes after its file was closed goes nowhere.
    pressF1();
    QCOMPARE(m_source.waiting.size(), size_t(2));
    const QString first = m_recorder->filePath();
    // newFile leaves the file the second press was made in.
    QVERIFY(m_recorder->newFile());
    QSignalSpy messages(m_host.get(), &RecorderHost::message);
    m_source.waiting[1](capture);
    QCOMPARE(GetNumMarkers(m_recorder->file().GetPrivateKey()), std::int16_t(0));
    QCOMPARE(messages.last().at(0).toString(),
             QStringLiteral("the file was closed before the marker's contents came: no marker"));
    // The first file still holds exactly one marker, so the late answer went to neither file.
    QVERIFY(m_recorder->openFile(first));
    QCOMPARE(GetNumMarkers(m_recorder->file().GetPrivateKey()), std::int16_t(1));

    // And one that comes after the host is gone is dropped without harm.
    pressF1();
    QCOMPARE(m_source.waiting.size(), size_t(3));
    // The callback is copied out before the host is destroyed, then called with no host behind it.
    // The test only requires that the call returns.
    auto late = m_source.waiting[2];
    m_host->setMarkerSource(nullptr);
    m_host.reset();
    late(capture);
    m_host = std::make_unique<RecorderHost>(*m_recorder);
}

// 300 ms and 1300 ms lie on either side of the one-second limit named in the rows.
void TestMarkers::activeOrFullByHowLongItIsHeld_data()
{
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<MarkerRequest>("request");
    QTest::newRow("shorter than a second") << 300 << MarkerRequest::ActiveWindow;
    QTest::newRow("a second or more") << 1300 << MarkerRequest::FullScreen;
}

void TestMarkers::activeOrFullByHowLongItIsHeld()
{
    QFETCH(int, holdMs);
    QFETCH(MarkerRequest, request);
    openFileWithAudio(2000);
    m_recorder->setPositionMs(700);
    assign(QStringLiteral("Insert Marker & Capture Active or Full Screen"));
    m_source.answer.content.kind = MarkerContent::Kind::Bitmap;
    m_source.answer.content.data = bmpBytes();
    pressF1(holdMs);
    QCOMPARE(m_source.asked.size(), size_t(1));
    QCOMPARE(m_source.asked[0].what, request);
    const MKFKey key = m_recorder->file().GetPrivateKey();
    QCOMPARE(GetNumMarkers(key), std::int16_t(1));
    char markerKey[80] = {};
    GetMarkerKey(key, 1, markerKey, sizeof markerKey);
    QCOMPARE(GetMarkerPosition(key, markerKey), 700);

    // Performed without a button to let go of (a front end's entry): the window.
    m_source.asked.clear();
    // ButtonOptions are empty and there is no release to time, so the short-hold result, the
    // active window, is expected.
    m_host->performFunction(BS_PRINT_ACTIVE_FULL_MODE, ButtonOptions {});
    QCOMPARE(m_source.asked.size(), size_t(1));
    QCOMPARE(m_source.asked[0].what, MarkerRequest::ActiveWindow);
}

void TestMarkers::activeOrFullWaitsForItsOwnRelease()
{
    // Another button pressed and let go while the capture button is held
    // decides nothing; letting go of the capture button does.
    openFileWithAudio(2000);
    assign(QStringLiteral("Insert Marker & Capture Active or Full Screen"));
    m_source.answer.content.kind = MarkerContent::Kind::Bitmap;
    m_source.answer.content.data = bmpBytes();
    devicecontrol::SimulatedDevice &device = devicecontrol::SimulatedDevice::instance();
    device.pressButton(kF1Press);
    QTest::qWait(50);
    device.pressButton(0); // Stop pressed and released meanwhile: not F1's release
    device.pressButton(1);
    QTest::qWait(50);
    // Nothing is requested while F1 is still held. Stop's own release did not decide the capture.
    QVERIFY(m_source.asked.empty());
    device.pressButton(kF1Release);
    QTest::qWait(30);
    QCOMPARE(m_source.asked.size(), size_t(1));
    QCOMPARE(m_source.asked[0].what, MarkerRequest::ActiveWindow);
}

void TestMarkers::blankMarkerAsksForItsText()
{
    openFileWithAudio(1000);
    QSignalSpy edit(m_host.get(), &RecorderHost::editMarkerText);
    // With the option off, the marker is made but no text box is asked for.
    assign(QStringLiteral("Insert Blank Marker"), false);
    pressF1();
    QCOMPARE(edit.count(), 0);
    assign(QStringLiteral("Insert Blank Marker"), true); // "Display text box after creating"
    pressF1();
    QCOMPARE(edit.count(), 1);
    // The signal's first argument is the new marker's key, used to set and read its text.
    const QString key = edit.at(0).at(0).toString();
    QVERIFY(m_recorder->setMarkerText(key, QStringLiteral("call the ward")));
    const std::optional<MarkerContent> read = m_recorder->markerContent(key);
    QVERIFY(read);
    QCOMPARE(read->kind, MarkerContent::Kind::Text);
    QCOMPARE(read->text, QStringLiteral("call the ward"));
    // A blank marker never consults the source.
    QVERIFY(m_source.asked.empty());
}

// No file is opened: the menu functions ask for their menu without one.
void TestMarkers::menuButtonsAskForTheirMenu()
{
    QSignalSpy menus(m_host.get(), &RecorderHost::menuRequested);
    assign(QStringLiteral("Display File Menu"));
    pressF1();
    assign(QStringLiteral("Display Marker Menu"));
    pressF1();
    QCOMPARE(menus.count(), 2);
    QCOMPARE(menus.at(0).at(0).value<Menu>(), Menu::File);
    QCOMPARE(menus.at(1).at(0).value<Menu>(), Menu::Markers);
}

void TestMarkers::regionComesFromTheSetting()
{
    openFileWithAudio(1000);
    assign(QStringLiteral("Insert Marker & Capture Defined Screen Region"));
    // An error answer means no marker needs storing. Only the request and its region are checked.
    m_source.answer.error = QStringLiteral("not today");
    // An empty return means the value was accepted, here with spaces after the commas.
    QCOMPARE(SetRecorderSetting(QStringLiteral("CaptureRegion"), QStringLiteral("10, 20, 300, 200")), QString());
    pressF1();
    // A zero width and a missing fourth number are both refused with a message. These come after
    // the press, so they cannot affect the region already asked for.
    QCOMPARE(SetRecorderSetting(QStringLiteral("CaptureRegion"), QStringLiteral("10,20,0,200")).isEmpty(), false);
    QCOMPARE(SetRecorderSetting(QStringLiteral("CaptureRegion"), QStringLiteral("10,20,300")).isEmpty(), false);
    QCOMPARE(m_source.asked.size(), size_t(1));
    QCOMPARE(m_source.asked[0].region, QRect(10, 20, 300, 200));
}

// A QCoreApplication-based main with no GUI.
QTEST_GUILESS_MAIN(TestMarkers)
#include "tst_markers.moc"
