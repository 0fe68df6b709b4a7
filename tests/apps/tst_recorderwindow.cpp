// The recorder window for real, on an X server (Xvfb), driven the two ways a
// user drives it: presses of the simulated hand control (through the device
// control, the driver and the host, as a real device's) and the window's
// own keys and clicks (QTest). Audio goes through SDL2's disk driver: the
// microphone reads a square wave from a file, so the picture of the audio
// has a known height. Screenshots are saved beside this test's executable
// (recorder-window*.png).
#include "devicecontrol/devicecontrol.h"
#include "devicecontrol/simulateddevice.h"
#include "dictation/mkfdriver.h"
#include "host/settings.h"
#include "mkfformat/mkfformat.h"
#include "platform/messagebox.h"
#include "platform/registry.h"
#include "workflow/handoff.h"
#include "recorder/audiodevice.h"
#include "recorder/dictationfiles.h"
#include "recorder/recordersettings.h"
#include "recorderwindow/dictationlist.h"
#include "recorderwindow/levelmeter.h"
#include "recorderwindow/markerlist.h"
#include "recorderwindow/recorderwindow.h"
#include "recorderwindow/settingsdialog.h"
#include "recorderwindow/waveformview.h"
#include "tutorial/tutorialsound.h"
#include "tutorial/tutorialwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>

#include <functional>
#include <memory>

using namespace recorder;

namespace {

// The microphone's input: a square wave of amplitude 16000, whose picture
// is 16000 / 128 = 125 high wherever it was recorded.
constexpr int kAmplitude = 16000;
constexpr int kPeak = kAmplitude >> 7;

QByteArray squareWave(qint64 frames)
{
    QByteArray bytes(frames * 2, Qt::Uninitialized);
    auto *samples = reinterpret_cast<qint16 *>(bytes.data());
    for (qint64 i = 0; i < frames; ++i)
        samples[i] = qint16((i / 20) % 2 ? kAmplitude : -kAmplitude);
    return bytes;
}

template <typename T>
T *control(QWidget &window, const char *name)
{
    T *found = window.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

// A double click as a mouse makes it: a click, then the second press.
void doubleClick(QAbstractItemView *view, const QPoint &at)
{
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

QString text(QWidget &window, const char *name) { return control<QLabel>(window, name)->text(); }

// Runs what a modal dialog should do once it is up: the test goes on inside
// the dialog's own event loop.
void whenDialogOpens(std::function<void(QWidget *)> act)
{
    auto attempt = std::make_shared<std::function<void()>>();
    *attempt = [act, attempt] {
        if (QWidget *dialog = QApplication::activeModalWidget()) {
            act(dialog);
            return;
        }
        QTimer::singleShot(20, *attempt);
    };
    QTimer::singleShot(20, *attempt);
}

// Every question the window asks, answered with the next answer given.
class Answers {
public:
    Answers()
    {
        platform::setMessageAnswerer([this](const platform::MessageQuestion &q) {
            questions << q.text;
            return answers.isEmpty() ? q.defaultAnswer : answers.takeFirst();
        });
    }
    ~Answers() { platform::setMessageAnswerer({}); }
    QStringList questions;
    QList<platform::MessageAnswer> answers;
};

// Stands in for the desktop's handler of files: what it was asked to open.
class OpenedFiles : public QObject {
    Q_OBJECT
public:
    QStringList names;
public Q_SLOTS:
    void open(const QUrl &url) { names << QFileInfo(url.toLocalFile()).fileName(); }
};

} // namespace

class TestRecorderWindow : public QObject {
    Q_OBJECT

private:
    void openWindow()
    {
        m_recorder = std::make_unique<Recorder>();
        m_host = std::make_unique<RecorderHost>(*m_recorder);
        m_window = std::make_unique<RecorderWindow>(*m_recorder, *m_host);
        m_driver = std::make_unique<DPMDriver>();
        QVERIFY(m_host->attach(*m_driver));
        m_window->showSimulatedPanel();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Keys reach the active window only (no window manager here to make it so).
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QTRY_COMPARE(text(*m_window, "deviceStatus"), QStringLiteral("9400/00 connected (simulated)"));
    }

    void closeWindow()
    {
        if (!m_window)
            return;
        Answers yes;
        yes.answers = { platform::MessageAnswer::Yes };
        m_window->close();
        m_window.reset();
        m_driver->DPMDeinitialise();
        m_host.reset();
        m_driver.reset();
        m_recorder.reset();
    }

    void press(qint32 event_id, int wait_ms = 30)
    {
        devicecontrol::SimulatedDevice::instance().pressButton(event_id);
        QTest::qWait(wait_ms);
    }

    void key(const QKeySequence &sequence)
    {
        // Without a window manager nothing gives the window back its focus
        // once a dialog has closed; a user's click would.
        if (!m_window->isActiveWindow()) {
            m_window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        }
        const QKeyCombination combination = sequence[0];
        QTest::keyClick(m_window.get(), combination.key(), combination.keyboardModifiers());
    }

    // A file with about a second of the square wave in it, stopped.
    void recordASecond()
    {
        key(QKeySequence::New);
        QVERIFY(m_recorder->isOpen());
        press(4, 1000);
        press(5);
        QTRY_COMPARE(m_recorder->state(), Transport::Stopped);
        QVERIFY(m_recorder->status().lengthMs >= 500);
    }

    void screenshot(const QString &name)
    {
        const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/%1.png").arg(name);
        QVERIFY(m_window->grab().save(path));
        qInfo("screenshot: %s", qPrintable(path));
    }

    QTemporaryDir m_dir;
    std::unique_ptr<Recorder> m_recorder;
    std::unique_ptr<RecorderHost> m_host;
    std::unique_ptr<DPMDriver> m_driver;
    std::unique_ptr<RecorderWindow> m_window;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString input = m_dir.filePath(QStringLiteral("microphone.raw"));
        QFile in(input);
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write(squareWave(16000 * 120));
        in.close();
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILEIN", QFile::encodeName(input));
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(m_dir.filePath(QStringLiteral("speaker.raw"))));
        QString error;
        QVERIFY2(startAudio(&error), qPrintable(error));
        devicecontrol::useDevices(devicecontrol::DeviceSource::Simulated);
    }

    void init()
    {
        QFile::remove(platform::Registry::databasePath());
        ClearSessionSettings();
        const QString folder = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()));
        QDir(folder).removeRecursively();
        QDir().mkpath(folder + QStringLiteral("/dictations"));
        QDir().mkpath(folder + QStringLiteral("/outbox")); // a share's folder: sending never makes it
        SetRecorderSetting(QStringLiteral("DictationFolder"), folder + QStringLiteral("/dictations"));
        SetRecorderSetting(QStringLiteral("OutboxFolder"), folder + QStringLiteral("/outbox"));
        SetRecorderSetting(QStringLiteral("AutoRewindSeconds"), QStringLiteral("0"));
        SetRecorderSetting(QStringLiteral("AudibleWinding"), QStringLiteral("0"));
        devicecontrol::SimulatedDevice::instance().reset();
    }

    void cleanup() { closeWindow(); }

    // A hand-control session shows in the window as it goes: the state, the
    // position and length, the level while recording, the picture of what
    // was recorded, the file in the list.
    void devicePressesShowInTheWindow()
    {
        openWindow();
        QCOMPARE(text(*m_window, "fileName"), QStringLiteral("No file open"));
        key(QKeySequence::New);
        const QString path = m_recorder->filePath();
        QVERIFY(path.startsWith(DictationFolder()));
        QCOMPARE(text(*m_window, "fileName"), QFileInfo(path).completeBaseName());

        press(4, 50);
        QTRY_COMPARE(text(*m_window, "state"), QStringLiteral("Recording"));
        QTRY_VERIFY(control<LevelMeter>(*m_window, "levelMeter")->level() > 0.4f);
        QTRY_VERIFY(m_window->waveform()->peaks().size() > 50); // drawn while it records
        QTest::qWait(700);
        press(5);
        QTRY_COMPARE(text(*m_window, "state"), QStringLiteral("Stopped"));
        QCOMPARE(control<LevelMeter>(*m_window, "levelMeter")->level(), 0.0f);

        // Drawn as it was recorded: one peak per 10 ms, each as high as the wave.
        QTRY_VERIFY(!m_window->waveform()->isLoading());
        const qint64 length = m_recorder->status().lengthMs;
        const QByteArray peaks = m_window->waveform()->peaks();
        QVERIFY2(std::abs(peaks.size() - length / 10) <= 1, qPrintable(QStringLiteral("%1 peaks for %2 ms").arg(peaks.size()).arg(length)));
        for (qsizetype i = 0; i + 1 < peaks.size(); ++i)
            QCOMPARE(int(quint8(peaks[i])), kPeak);
        QCOMPARE(text(*m_window, "position"),
                 QStringLiteral("%1 / %1").arg(QStringLiteral("00:%1.%2").arg(length / 1000 % 60, 2, 10, QLatin1Char('0')).arg(length / 100 % 10)));

        QTreeWidgetItem *row = nullptr;
        QTRY_VERIFY((row = m_window->fileList()->itemFor(path)));
        QCOMPARE(row->text(DictationList::StateColumn), QStringLiteral("draft"));
        QVERIFY(row->font(DictationList::NameColumn).bold());

        press(6); // Insert button: the mode
        QCOMPARE(control<QToolButton>(*m_window, "mode")->text(), QStringLiteral("INS"));
        screenshot(QStringLiteral("recorder-window"));
    }

    // Every function has a key, and no two share one (Qt would then perform
    // neither).
    void everyFunctionHasItsOwnKey()
    {
        openWindow();
        QHash<QString, QString> seen;
        for (QMenu *menu : m_window->menuBar()->findChildren<QMenu *>()) {
            for (QAction *a : menu->actions()) {
                if (a->isSeparator() || a->menu() || a->objectName() == QLatin1String("keys")
                    || a->objectName() == QLatin1String("about"))
                    continue;
                QVERIFY2(!a->shortcuts().isEmpty(), qPrintable(a->text() + QStringLiteral(" has no key")));
                for (const QKeySequence &k : a->shortcuts()) {
                    const QString name = k.toString();
                    QVERIFY2(!seen.contains(name) || seen.value(name) == a->objectName(),
                             qPrintable(QStringLiteral("%1 is the key of %2 and %3").arg(name, seen.value(name), a->objectName())));
                    seen.insert(name, a->objectName());
                }
            }
        }
        QVERIFY(seen.size() > 30);
    }

    void keysPerformFunctions_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("expected");
        // After recordASecond: stopped at the end, in Overwrite.
        QTest::newRow("Ins cycles the mode") << QKeySequence(Qt::Key_Insert) << "mode" << "INS";
        QTest::newRow("Ins twice: Append") << QKeySequence(Qt::Key_Insert, Qt::Key_Insert) << "mode" << "APP";
        QTest::newRow("Home: beginning") << QKeySequence(Qt::Key_Home) << "positionMs" << "0";
        QTest::newRow("Home then End: the end") << QKeySequence(Qt::Key_Home, Qt::Key_End) << "positionMs" << "length";
        QTest::newRow("Home then L: last record edit") << QKeySequence(Qt::Key_Home, Qt::Key_L) << "positionMs" << "0";
        QTest::newRow("Ctrl+Z: undo the recording") << QKeySequence(Qt::CTRL | Qt::Key_Z) << "lengthMs" << "0";
        QTest::newRow("Ctrl+Z, Ctrl+Y: redo") << QKeySequence(Qt::CTRL | Qt::Key_Z, Qt::CTRL | Qt::Key_Y) << "lengthMs" << "length";
        QTest::newRow("R records") << QKeySequence(Qt::Key_R) << "state" << "Recording";
        QTest::newRow("R, Space: record ready") << QKeySequence(Qt::Key_R, Qt::Key_Space) << "state" << "Record ready";
        QTest::newRow("R, R: stopped") << QKeySequence(Qt::Key_R, Qt::Key_R) << "state" << "Stopped";
        QTest::newRow("Home, P plays") << QKeySequence(Qt::Key_Home, Qt::Key_P) << "state" << "Playing";
        QTest::newRow("B rewinds") << QKeySequence(Qt::Key_B) << "state" << "Rewinding";
        QTest::newRow("B, B stops winding") << QKeySequence(Qt::Key_B, Qt::Key_B) << "state" << "Stopped";
        QTest::newRow("K: a marker") << QKeySequence(Qt::Key_K) << "markers" << "1";
        QTest::newRow("Ctrl+W closes") << QKeySequence(Qt::CTRL | Qt::Key_W) << "fileName" << "No file open";
        QTest::newRow("] plays faster") << QKeySequence(Qt::Key_BracketRight) << "playback" << "speed 110 %  vol 100 %";
        QTest::newRow("[, [ slower") << QKeySequence(Qt::Key_BracketLeft, Qt::Key_BracketLeft) << "playback"
                                     << "speed 80 %  vol 100 %";
        QTest::newRow("] is remembered") << QKeySequence(Qt::Key_BracketRight) << "speedSetting" << "110";
        QTest::newRow("Home, P, ] plays on, faster") << QKeySequence(Qt::Key_Home, Qt::Key_P, Qt::Key_BracketRight) << "state"
                                                     << "Playing";
        QTest::newRow("9 quieter") << QKeySequence(Qt::Key_9) << "playback" << "speed 100 %  vol 90 %";
        QTest::newRow("9, 9, 0 quieter") << QKeySequence(Qt::Key_9, Qt::Key_9, Qt::Key_0) << "volumeSetting" << "90";
        QTest::newRow("+ zooms in") << QKeySequence(Qt::Key_Plus) << "zoom" << "2";
        QTest::newRow("+, +, - zooms") << QKeySequence(Qt::Key_Plus, Qt::Key_Plus, Qt::Key_Minus) << "zoom" << "2";
    }

    void keysPerformFunctions()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, control);
        QFETCH(QString, expected);
        openWindow();
        recordASecond();
        const qint64 length = m_recorder->status().lengthMs;
        for (int i = 0; i < keys.count(); ++i) {
            QTest::keyClick(m_window.get(), keys[i].key(), keys[i].keyboardModifiers());
            QTest::qWait(20);
        }
        if (expected == QLatin1String("length"))
            expected = QString::number(length);
        QString actual;
        if (control == QLatin1String("positionMs"))
            actual = QString::number(m_recorder->status().positionMs);
        else if (control == QLatin1String("lengthMs"))
            actual = QString::number(m_recorder->status().lengthMs);
        else if (control == QLatin1String("markers"))
            actual = QString::number(m_window->markerList()->count());
        else if (control == QLatin1String("mode"))
            actual = ::control<QToolButton>(*m_window, "mode")->text();
        else if (control == QLatin1String("zoom"))
            actual = QString::number(::control<WaveformView>(*m_window, "waveform")->zoom());
        else if (control == QLatin1String("speedSetting"))
            actual = RecorderSetting(QStringLiteral("PlaybackSpeed"));
        else if (control == QLatin1String("volumeSetting"))
            actual = RecorderSetting(QStringLiteral("PlaybackVolume"));
        else
            actual = text(*m_window, qPrintable(control));
        QCOMPARE(actual, expected);
        m_recorder->stop();
    }

    // Zoomed in (Ctrl and the wheel), the picture shows a part of the file
    // that follows the position, and a click goes to the time under the
    // mouse in that part.
    void waveformZoomFollowsThePosition()
    {
        openWindow();
        recordASecond();
        auto *wave = ::control<WaveformView>(*m_window, "waveform");
        const qint64 length = m_recorder->status().lengthMs;
        const auto wheel = [wave](int delta) {
            const QPointF at(10, 10);
            QWheelEvent event(at, wave->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::ControlModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(wave, &event);
        };
        wheel(120);
        wheel(120);
        QCOMPARE(wave->zoom(), 4);
        QVERIFY2(std::abs(wave->viewMs() - length / 4) <= 20, qPrintable(QString::number(wave->viewMs())));
        // Stopped at the end of the recording: the part shown holds the end.
        QVERIFY(wave->viewStartMs() + wave->viewMs() >= length - 20);
        key(QKeySequence(Qt::Key_Home));
        QTRY_COMPARE(wave->viewStartMs(), qint64(0));
        QTest::mouseClick(wave, Qt::LeftButton, {}, QPoint(wave->width() - 2, wave->height() / 2));
        QTRY_VERIFY2(std::abs(m_recorder->status().positionMs - length / 4) <= 30,
                     qPrintable(QString::number(m_recorder->status().positionMs)));
        for (int i = 0; i < 8; ++i)
            wheel(-120);
        QCOMPARE(wave->zoom(), 1);
        QCOMPARE(wave->viewStartMs(), qint64(0));
    }

    // Clicks: on the transport buttons, and on the picture to move there.
    void clicksOnTheButtonsAndThePicture()
    {
        openWindow();
        recordASecond();
        auto *transport = control<QToolBar>(*m_window, "transport");
        QTest::mouseClick(transport->widgetForAction(m_window->action(QStringLiteral("record"))), Qt::LeftButton);
        QCOMPARE(m_recorder->state(), Transport::Recording);
        QTest::qWait(300);
        QTest::mouseClick(transport->widgetForAction(m_window->action(QStringLiteral("stop"))), Qt::LeftButton);
        QCOMPARE(m_recorder->state(), Transport::RecordReady);
        QTest::mouseClick(transport->widgetForAction(m_window->action(QStringLiteral("stop"))), Qt::LeftButton);
        QCOMPARE(m_recorder->state(), Transport::Stopped);

        WaveformView *wave = m_window->waveform();
        const qint64 length = m_recorder->status().lengthMs;
        for (const double at : { 0.25, 0.5, 0.0 }) {
            const int x = int(at * (wave->width() - 1));
            QTest::mouseClick(wave, Qt::LeftButton, {}, QPoint(x, wave->height() / 2));
            const qint64 wanted = qint64(at * double(length));
            QVERIFY2(std::abs(m_recorder->status().positionMs - wanted) <= length / wave->width() + 2,
                     qPrintable(QStringLiteral("clicked at %1 of %2 ms, the position is %3").arg(at).arg(length).arg(m_recorder->status().positionMs)));
            QCOMPARE(wave->positionMs(), m_recorder->status().positionMs);
        }
    }

    // Markers: made by the device's function button and the key, listed in
    // order with their time, drawn on the picture, reached by a double
    // click, edited and deleted (after a question).
    void markersAreListedReachedEditedAndDeleted()
    {
        openWindow();
        recordASecond();
        SaveSettingValue(QStringLiteral("SpeechmikeF3"), QStringLiteral("Insert Blank Marker"));
        m_recorder->setPositionMs(200);
        press(28); // F3
        press(29);
        m_recorder->setPositionMs(600);
        key(QKeySequence(Qt::Key_K));
        MarkerList *list = m_window->markerList();
        QCOMPARE(list->count(), 2);
        QVERIFY(list->item(0)->text().startsWith(QStringLiteral("00:00.2")));
        QVERIFY(list->item(1)->text().startsWith(QStringLiteral("00:00.6")));
        QCOMPARE(m_window->waveform()->markers().size(), 2);
        QCOMPARE(m_window->waveform()->markers().at(1).ms, 600);

        const QRect first = list->visualItemRect(list->item(0));
        doubleClick(list, first.center());
        QCOMPARE(m_recorder->status().positionMs, 200);
        QCOMPARE(list->currentKey(), list->item(0)->data(MarkerList::KeyRole).toString());

        const QString markerKey = list->currentKey();
        whenDialogOpens([](QWidget *dialog) {
            auto *input = qobject_cast<QInputDialog *>(dialog);
            QVERIFY(input);
            input->setTextValue(QStringLiteral("see the chart\nand the table"));
            input->accept();
        });
        key(QKeySequence(Qt::Key_F2));
        QByteArray buffer(200, '\0');
        GetMarkerText(m_recorder->file().GetPrivateKey(), markerKey.toUtf8().constData(), buffer.data(), 200);
        QCOMPARE(QString::fromUtf8(buffer.constData()), QStringLiteral("see the chart\nand the table"));
        QCOMPARE(list->item(0)->text(), QStringLiteral("00:00.2  Marker: see the chart"));

        Answers answers;
        answers.answers = { platform::MessageAnswer::No, platform::MessageAnswer::Yes };
        key(QKeySequence::Delete);
        QCOMPARE(answers.questions.size(), 1);
        QCOMPARE(list->count(), 2); // kept: the user said no
        key(QKeySequence::Delete);
        QCOMPARE(list->count(), 1);
        QCOMPARE(GetNumMarkers(m_recorder->file().GetPrivateKey()), 1);
        // Deleted in the file on disk too, not only in the open copy.
        const QString path = m_recorder->filePath();
        m_recorder->closeFile();
        const std::int32_t reread = OpenMKFFile(QFile::encodeName(path).constData());
        QCOMPARE(GetNumMarkers(reread), 1);
        CloseMKFFile(reread);
    }

    // The Markers menu's keys make markers of every kind from the desktop
    // (the clipboard, the selection, a capture, a chosen file) at the
    // position, and the list names their kind.
    void markerKindsFromTheKeys_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("clipboard"); // "text", "image"
        QTest::addColumn<QString>("chosen");    // what the attachment dialog gives
        QTest::addColumn<QString>("listed");    // the row's text after the time; empty: no marker
        QTest::newRow("clipboard text") << QKeySequence(Qt::CTRL | Qt::Key_1) << "text" << "" << "Text: see page two";
        QTest::newRow("clipboard image") << QKeySequence(Qt::CTRL | Qt::Key_2) << "image" << "" << "Picture";
        QTest::newRow("no image on the clipboard") << QKeySequence(Qt::CTRL | Qt::Key_2) << "text" << "" << "";
        QTest::newRow("active window") << QKeySequence(Qt::CTRL | Qt::Key_5) << "" << "" << "Picture";
        QTest::newRow("full screen") << QKeySequence(Qt::CTRL | Qt::Key_6) << "" << "" << "Picture";
        QTest::newRow("region") << QKeySequence(Qt::CTRL | Qt::Key_8) << "" << "" << "Picture";
        QTest::newRow("attachment") << QKeySequence(Qt::CTRL | Qt::Key_9) << "" << "notes.txt" << "Attachment: notes.txt";
        QTest::newRow("attachment cancelled") << QKeySequence(Qt::CTRL | Qt::Key_9) << "" << "-" << "";
    }

    void markerKindsFromTheKeys()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, clipboard);
        QFETCH(QString, chosen);
        QFETCH(QString, listed);
        openWindow();
        recordASecond();
        m_recorder->setPositionMs(400);
        if (clipboard == QLatin1String("text")) {
            QGuiApplication::clipboard()->setText(QStringLiteral("see page two"));
        } else if (clipboard == QLatin1String("image")) {
            QImage image(40, 30, QImage::Format_RGB32);
            image.fill(QColor(0, 200, 0));
            QGuiApplication::clipboard()->setImage(image);
        }
        const QString attachment = m_dir.filePath(QStringLiteral("notes.txt"));
        QFile notes(attachment);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("call the client\n");
        notes.close();
        m_window->setAttachmentChooser([&] { return chosen == QLatin1String("-") ? QString() : attachment; });

        key(keys);
        QTest::qWait(300); // a capture or a chooser answers later
        MarkerList *list = m_window->markerList();
        if (listed.isEmpty()) {
            QCOMPARE(list->count(), 0);
            return;
        }
        QTRY_COMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QStringLiteral("00:00.4  ") + listed);
        if (listed == QLatin1String("Picture")) {
            // Its thumbnail is the picture, not the tile of a marker without one.
            const QImage thumb = list->item(0)->icon().pixmap(list->iconSize()).toImage();
            QVERIFY(!thumb.isNull());
            if (clipboard == QLatin1String("image"))
                QCOMPARE(thumb.pixelColor(thumb.width() / 2, thumb.height() / 2), QColor(0, 200, 0));
        }
    }

    // A marker holding a picture shows it as its thumbnail.
    void pictureMarkersHaveThumbnails()
    {
        openWindow();
        recordASecond();
        QImage picture(320, 200, QImage::Format_RGB32);
        picture.fill(QColor(255, 0, 0));
        QPainter(&picture).fillRect(0, 100, 320, 100, QColor(0, 0, 255));
        const QString png = m_dir.filePath(QStringLiteral("picture.png"));
        QVERIFY(picture.save(png));
        const std::int32_t file = m_recorder->file().GetPrivateKey();
        char markerKey[80] = {};
        QCOMPARE(AddMarker(file, 300, MKF_MARKER_NONE, "", nullptr, markerKey, sizeof markerKey), MKF_OK);
        QCOMPARE(AddAttachmentFromFile(file, markerKey, MKF_MARKER_PNG, QFile::encodeName(png).constData(), "capture"), MKF_OK);
        QCOMPARE(SaveMKFFile(file), MKF_OK);
        Q_EMIT m_host->markersChanged();

        MarkerList *list = m_window->markerList();
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QStringLiteral("00:00.3  Picture"));
        const QImage thumb = list->item(0)->icon().pixmap(list->iconSize()).toImage();
        QVERIFY(!thumb.isNull());
        // Scaled to 64 wide, kept in proportion: red above, blue below.
        QCOMPARE(thumb.pixelColor(32, 10).red(), 255);
        QCOMPARE(thumb.pixelColor(32, thumb.height() * 3 / 4 - 2).blue(), 255);
        screenshot(QStringLiteral("recorder-window-markers"));
    }

    // The list shows the state of every dictation of the folder; a double
    // click opens one.
    void fileListShowsStatesAndOpens_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("priority");
        QTest::addColumn<int>("percentage");
        QTest::addColumn<QString>("state");
        QTest::newRow("draft") << int(StatusDraft) << int(PriorityNormal) << 0 << "draft";
        QTest::newRow("sent") << int(StatusSent) << int(PriorityNormal) << 0 << "sent";
        QTest::newRow("urgent") << int(StatusSent) << int(PriorityUrgent) << 0 << "urgent";
        QTest::newRow("complete") << int(StatusCompleted) << int(PriorityNormal) << 100 << "complete";
        QTest::newRow("typed to the end") << int(StatusSent) << int(PriorityNormal) << 100 << "complete";
    }

    void fileListShowsStatesAndOpens()
    {
        QFETCH(int, status);
        QFETCH(int, priority);
        QFETCH(int, percentage);
        QFETCH(QString, state);
        const QString path = DictationFolder() + QStringLiteral("/listed.mkf");
        const std::int32_t key = CreateMKFFile(QFile::encodeName(path).constData());
        QVERIFY(key != 0);
        SetStatus(key, status);
        SetPriority(key, std::int16_t(priority));
        SetPercentageComplete(key, percentage);
        SetTranscriptionTime(key, 65000);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);

        openWindow();
        QTreeWidgetItem *row = m_window->fileList()->itemFor(path);
        QVERIFY(row);
        QCOMPARE(row->text(DictationList::StateColumn), state);
        QCOMPARE(row->text(DictationList::LengthColumn), QStringLiteral("01:05"));

        // A file that appears in the folder is listed without asking.
        QVERIFY(QFile::copy(path, DictationFolder() + QStringLiteral("/second.mkf")));
        QTRY_VERIFY(m_window->fileList()->itemFor(DictationFolder() + QStringLiteral("/second.mkf")));

        if (state != QLatin1String("draft"))
            return; // opening the others asks the recorder's questions, tested with the engine
        QTreeWidget *list = m_window->fileList();
        doubleClick(list, list->visualItemRect(m_window->fileList()->itemFor(path)).center());
        QCOMPARE(m_recorder->filePath(), path);
        QVERIFY(m_window->fileList()->itemFor(path)->font(0).bold());

        // Ctrl+Del acts on the open file, whichever row was clicked last,
        // and asks naming it.
        const QString second = DictationFolder() + QStringLiteral("/second.mkf");
        list->setCurrentItem(m_window->fileList()->itemFor(second));
        {
            Answers no;
            this->key(QKeySequence(Qt::CTRL | Qt::Key_Delete));
            QCOMPARE(no.questions.size(), 1);
            QVERIFY2(no.questions[0].contains(QStringLiteral("listed.mkf")), qPrintable(no.questions[0]));
        }
        QVERIFY(QFileInfo::exists(path));
        // The highlighted row follows the open file, however it was opened.
        m_window->setFileChooser([second] { return second; });
        this->key(QKeySequence::Open);
        QCOMPARE(m_recorder->filePath(), second);
        QTRY_COMPARE(m_window->fileList()->currentPath(), second);
    }

    // Undo and redo read again only the audio they change, never the whole
    // recording, and the picture stays right; the moving position repaints
    // without drawing the picture again.
    void undoAndRedoRedrawOnlyWhatChanged()
    {
        openWindow();
        recordASecond();
        WaveformView *wave = m_window->waveform();
        QTRY_VERIFY(!wave->isLoading());
        const qint64 first = m_recorder->status().lengthMs;
        m_recorder->setPositionMs(300);
        m_recorder->setMode(RecordMode::Insert);
        press(4, 600);
        press(5);
        QTRY_COMPARE(m_recorder->state(), Transport::Stopped);
        const qint64 inserted = m_recorder->status().lengthMs;
        QVERIFY(inserted > first + 200);
        const auto pictureIsRight = [&](qint64 lengthMs) {
            QVERIFY(!wave->isLoading()); // nothing read from the start again
            const QByteArray peaks = wave->peaks();
            QVERIFY2(std::abs(peaks.size() - lengthMs / 10) <= 2,
                     qPrintable(QStringLiteral("%1 peaks for %2 ms").arg(peaks.size()).arg(lengthMs)));
            for (qsizetype i = 0; i + 1 < peaks.size(); ++i)
                QCOMPARE(int(quint8(peaks[i])), kPeak);
        };
        pictureIsRight(inserted);
        key(QKeySequence::Undo);
        QCOMPARE(m_recorder->status().lengthMs, first);
        pictureIsRight(first);
        key(QKeySequence::Redo);
        QCOMPARE(m_recorder->status().lengthMs, inserted);
        pictureIsRight(inserted);

        QTest::qWait(300);
        const int draws = wave->pictureDraws();
        m_recorder->setPositionMs(0);
        key(QKeySequence(Qt::Key_P));
        QTRY_VERIFY(m_recorder->status().positionMs > 500);
        QCOMPARE(wave->pictureDraws(), draws);
        key(QKeySequence(Qt::Key_Space));
    }

    // The list reads again only what changed: recording into one file (a
    // save and its journal twice a second) leaves the other rows alone.
    void listRereadsOnlyWhatChanged()
    {
        const QString other = DictationFolder() + QStringLiteral("/other.mkf");
        const std::int32_t key = CreateMKFFile(QFile::encodeName(other).constData());
        QVERIFY(key != 0);
        SetTranscriptionTime(key, 5000);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
        openWindow();
        QTreeWidgetItem *row = m_window->fileList()->itemFor(other);
        QVERIFY(row);
        constexpr int kMark = Qt::UserRole + 50;
        row->setData(0, kMark, QStringLiteral("untouched"));
        recordASecond();
        QTRY_VERIFY(m_window->fileList()->itemFor(m_recorder->filePath()));
        QTest::qWait(300); // the last refresh after the stop
        QCOMPARE(m_window->fileList()->itemFor(other)->data(0, kMark).toString(), QStringLiteral("untouched"));
        QCOMPARE(m_window->fileList()->itemFor(other)->text(DictationList::LengthColumn), QStringLiteral("00:05"));
        // Changed by another program, it is read again.
        const std::int32_t again = OpenMKFFile(QFile::encodeName(other).constData());
        QVERIFY(again != 0);
        SetTranscriptionTime(again, 7000);
        QCOMPARE(SaveMKFFile(again), MKF_OK);
        CloseMKFFile(again);
        QTRY_COMPARE(m_window->fileList()->itemFor(other)->text(DictationList::LengthColumn), QStringLiteral("00:07"));
    }

    // What the recorder says stays whole until the next message: a long
    // folder is not cut, nor gone after a few seconds.
    void messagesStayWhole()
    {
        const QString deep = m_dir.filePath(QStringLiteral("messagesStayWhole/") + QString(12, QLatin1Char('x'))
                                            + QStringLiteral("/a folder with a long name for the outbox/and deeper still"));
        QVERIFY(QDir().mkpath(deep));
        SetRecorderSetting(QStringLiteral("OutboxFolder"), deep);
        openWindow();
        m_window->resize(600, 500);
        recordASecond();
        key(QKeySequence(Qt::CTRL | Qt::Key_Return));
        QVERIFY(!m_recorder->isOpen());
        auto *message = control<QLabel>(*m_window, "message");
        QVERIFY2(message->text().contains(deep), qPrintable(message->text()));
        QVERIFY(message->isVisible());
        QVERIFY(message->wordWrap());
        QVERIFY(message->width() <= m_window->width());
        QCOMPARE(message->toolTip(), message->text());
    }

    // A signal to end (SIGTERM at logout) while recording: the recording is
    // stopped and saved, the window closes, and nothing is asked.
    void closingForASignalAsksNothing()
    {
        openWindow();
        key(QKeySequence::New);
        const QString path = m_recorder->filePath();
        press(4, 600);
        QCOMPARE(m_recorder->state(), Transport::Recording);
        Answers answers;
        m_window->closeWithoutQuestions();
        QVERIFY2(answers.questions.isEmpty(), qPrintable(answers.questions.join(QLatin1Char('\n'))));
        QVERIFY(!m_window->isVisible());
        QVERIFY(!m_recorder->isOpen());
        const MKFKey key = OpenMKFFile(QFile::encodeName(path).constData());
        QVERIFY(key != 0);
        QVERIFY(GetAudioSize(key) > 16000 * 2 / 4);
        CloseMKFFile(key);
    }

    // The settings dialog shows the values in force, stores what is
    // changed on OK, and asks before dropping changes.
    void settingsDialog_data()
    {
        QTest::addColumn<QString>("leave");
        QTest::addColumn<bool>("stored");
        QTest::newRow("OK stores") << "ok" << true;
        QTest::newRow("Cancel, discard: nothing stored") << "cancel-yes" << false;
        QTest::newRow("Cancel, keep editing, then OK") << "cancel-no-ok" << true;
    }

    void settingsDialog()
    {
        QFETCH(QString, leave);
        QFETCH(bool, stored);
        openWindow();
        const QString outbox = m_dir.filePath(QStringLiteral("another-outbox"));
        Answers answers;
        answers.answers = { leave == QLatin1String("cancel-yes") ? platform::MessageAnswer::Yes : platform::MessageAnswer::No };
        bool checked = false;
        whenDialogOpens([&](QWidget *dialog) {
            auto *settings = qobject_cast<RecorderSettingsDialog *>(dialog);
            QVERIFY(settings);
            QCOMPARE(control<QLineEdit>(*settings, "DictationFolder")->text(), DictationFolder());
            QCOMPARE(control<QSpinBox>(*settings, "SeekSpeed")->value(), 6);
            QCOMPARE(control<QDoubleSpinBox>(*settings, "AutoRewindSeconds")->value(), 0.0);
            QCOMPARE(control<QSpinBox>(*settings, "PlaybackSpeed")->value(), 100);
            QVERIFY(!control<QCheckBox>(*settings, "AudibleWinding")->isChecked());
            QVERIFY(settings->changedKeys().isEmpty());

            control<QSpinBox>(*settings, "SeekSpeed")->setValue(12);
            control<QSpinBox>(*settings, "PlaybackSpeed")->setValue(80);
            QTest::mouseClick(control<QCheckBox>(*settings, "AudibleWinding"), Qt::LeftButton, {}, QPoint(8, 8));
            control<QLineEdit>(*settings, "OutboxFolder")->setText(outbox);
            QCOMPARE(settings->changedKeys().size(), 4);
            if (leave == QLatin1String("ok")) {
                settings->accept();
            } else {
                QTest::keyClick(settings, Qt::Key_Escape);
                if (leave == QLatin1String("cancel-no-ok")) {
                    QVERIFY(settings->isVisible()); // still there, changes and all
                    QCOMPARE(settings->changedKeys().size(), 4);
                    settings->accept();
                }
            }
            checked = true;
        });
        key(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        QVERIFY(checked);
        QCOMPARE(answers.questions.size(), leave == QLatin1String("ok") ? 0 : 1);
        QCOMPARE(SeekSpeed(), stored ? 12.0 : 6.0);
        QCOMPARE(PlaybackSpeed(), stored ? 0.8 : 1.0);
        QCOMPARE(AudibleWinding(), stored);
        QCOMPARE(OutboxFolder(), stored ? outbox : m_dir.filePath(QStringLiteral("settingsDialog/outbox")));
        // Settings not touched are not written: they keep following their defaults.
        QCOMPARE(GetSettingValue(QStringLiteral("AuthorName"), QStringLiteral("absent")), QStringLiteral("absent"));
    }

    // Help > Tutorial: while it is open the device's buttons show their
    // pages and leave the recorder alone; closed, they record again.
    void tutorialTakesTheButtonsWhileOpen()
    {
        openWindow();
        key(QKeySequence::New);
        key(QKeySequence(Qt::Key_F1));
        TutorialWindow *tutorial = m_window->tutorial();
        QVERIFY(tutorial);
        QVERIFY(QTest::qWaitForWindowExposed(tutorial));
        // The spoken explanations are looked for where `dictkit tutorial` looks.
        QCOMPARE(TutorialSoundFolder, InstalledTutorialSoundFolder());
        // It fits a screen 1000 pixels high, its frame included.
        QVERIFY2(tutorial->frameGeometry().height() <= 1000, qPrintable(QString::number(tutorial->frameGeometry().height())));
        press(4, 300);
        QTRY_COMPARE(tutorial->currentButton(), QStringLiteral("Record_Button"));
        QCOMPARE(m_recorder->state(), Transport::Stopped);
        press(5);
        tutorial->close();
        QTRY_VERIFY(!m_window->tutorial());
        press(4, 300);
        QCOMPARE(m_recorder->state(), Transport::Recording);
        press(5);
        QTRY_COMPARE(m_recorder->state(), Transport::Stopped);
    }

    // Closing asks while a recording runs; closed, the window comes back
    // where it was with the file it had open, at its position.
    void closesToAStateItReopens()
    {
        openWindow();
        recordASecond();
        m_window->resize(900, 560);
        m_window->move(40, 30);
        QTest::qWait(100);
        const QRect geometry = m_window->geometry();
        const QString path = m_recorder->filePath();
        m_recorder->setPositionMs(400);
        key(QKeySequence(Qt::Key_R));
        QCOMPARE(m_recorder->state(), Transport::Recording);
        QTest::qWait(300);
        {
            Answers no;
            no.answers = { platform::MessageAnswer::No };
            QVERIFY(!m_window->close());
            QCOMPARE(no.questions.size(), 1);
            QVERIFY(m_window->isVisible());
            QCOMPARE(m_recorder->state(), Transport::Recording); // nothing was stopped
        }
        {
            Answers yes;
            yes.answers = { platform::MessageAnswer::Yes };
            QVERIFY(m_window->close());
        }
        QVERIFY(!m_recorder->isOpen());
        const qint64 position = [&] {
            const std::int32_t key = FastOpenMKFFile(QFile::encodeName(path).constData());
            const qint64 ms = GetRecorderPosition(key);
            CloseMKFFile(key);
            return ms;
        }();
        QVERIFY(position > 400); // where the recording stopped
        closeWindow();

        QCOMPARE(RecorderWindow::fileToReopen(), path);
        openWindow();
        m_recorder->openFile(RecorderWindow::fileToReopen());
        QCOMPARE(m_window->size(), geometry.size());
        QCOMPARE(m_recorder->status().positionMs, position);

        // A file sent is not opened again: it is the typist's now.
        key(QKeySequence(Qt::CTRL | Qt::Key_Return));
        QVERIFY(!m_recorder->isOpen() || m_recorder->filePath() != path);
        closeWindow();
        QCOMPARE(RecorderWindow::fileToReopen(), QString());
    }

    // The typist's side in the window: the outbox's sent files listed, one
    // opened by a double click, played to its marker (the text on the
    // clipboard, the marker selected), completed with a note and sent back.
    void typistRoundTrip()
    {
        const QString outbox = OutboxFolder();
        QDir().mkpath(outbox);
        const QString path = outbox + QStringLiteral("/letter.mkf");
        {
            const std::int32_t key = CreateMKFFile(QFile::encodeName(path).constData());
            QVERIFY(key != 0);
            const QByteArray audio = squareWave(16000);
            QCOMPARE(WriteAudio(key, 0, audio.constData(), std::int32_t(audio.size())), MKF_OK);
            QCOMPARE(AddMarker(key, 300, MKF_MARKER_TEXT, "Dear Ms Smith"), MKF_OK);
            SetStatus(key, StatusSent);
            QCOMPARE(SaveMKFFile(key), MKF_OK);
            CloseMKFFile(key);
        }
        SetRecorderSetting(QStringLiteral("TypistName"), QStringLiteral("Ann Typist"));
        SetRecorderSetting(QStringLiteral("ReturnFolder"), m_dir.filePath(QStringLiteral("typistRoundTrip/returned")));
        QDir().mkpath(ReturnFolder());
        QGuiApplication::clipboard()->clear();
        const QString draft = DictationFolder() + QStringLiteral("/draft.mkf");
        CloseMKFFile(CreateMKFFile(QFile::encodeName(draft).constData()));
        openWindow();
        QVERIFY(m_window->fileList()->itemFor(draft));
        key(QKeySequence(Qt::CTRL | Qt::Key_T));
        QVERIFY(m_recorder->isTypist());
        QVERIFY(m_window->action(QStringLiteral("typist"))->isChecked());
        // The author's drafts are gone from the list as the role changes, not
        // after a rescan.
        QVERIFY(!m_window->fileList()->itemFor(draft));
        QVERIFY(!m_window->action(QStringLiteral("record"))->isEnabled());
        // A typist plays: no recording mode, no microphone's meter.
        QVERIFY(!control<QToolButton>(*m_window, "mode")->isVisible());
        QVERIFY(!control<LevelMeter>(*m_window, "levelMeter")->isVisible());
        QTreeWidgetItem *row = m_window->fileList()->itemFor(path);
        QVERIFY(row);
        QCOMPARE(row->text(DictationList::StateColumn), QStringLiteral("sent"));

        doubleClick(m_window->fileList(), m_window->fileList()->visualItemRect(row).center());
        // Opened by claiming it: renamed to a name that carries this station.
        QCOMPARE(workflow::ParseClaimName(QFileInfo(m_recorder->filePath()).fileName()).freeName, QStringLiteral("letter.mkf"));
        QCOMPARE(m_window->markerList()->count(), 1);
        key(QKeySequence(Qt::Key_P));
        QCOMPARE(m_recorder->state(), Transport::Playing);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), QStringLiteral("Dear Ms Smith"), 10000);
        QCOMPARE(m_window->markerList()->currentRow(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->state(), Transport::Stopped, 10000);
        key(QKeySequence(Qt::Key_R)); // a typist does not record
        QCOMPARE(m_recorder->state(), Transport::Stopped);

        whenDialogOpens([](QWidget *dialog) {
            auto *input = qobject_cast<QInputDialog *>(dialog);
            QVERIFY(input);
            input->setTextValue(QStringLiteral("Typed, 1 page"));
            input->accept();
        });
        key(QKeySequence(Qt::CTRL | Qt::Key_D));
        QCOMPARE(m_recorder->file().MKF_GetPercentageComplete(), 100);
        key(QKeySequence(Qt::CTRL | Qt::Key_B));
        QVERIFY2(!m_recorder->isOpen(), qPrintable(text(*m_window, "message")));
        QVERIFY(!QFileInfo::exists(path));
        QTRY_VERIFY(!m_window->fileList()->itemFor(path)); // gone from the outbox's list
        const QString back = ReturnFolder() + QStringLiteral("/letter.mkf");
        cMKFDriver returned;
        QVERIFY(returned.MKF_OpenFile(back));
        const QList<HistoryEntry> history = TypistHistory(returned);
        QCOMPARE(history.size(), 1);
        QCOMPARE(history[0].name, QStringLiteral("Ann Typist"));
        QCOMPARE(history[0].text, QStringLiteral("Typed, 1 page"));
    }

    // A typist's window offers nothing that changes the audio and says why:
    // the actions are disabled with the reason as their tooltip (menus,
    // toolbar, keys), and a hand-control button that would change it is
    // refused with the reason in the status bar.
    void typistCannotChangeTheAudio()
    {
        openWindow();
        recordASecond();
        press(4, 400); // a second take, to have something to undo
        press(5);
        QTRY_COMPARE(m_recorder->state(), Transport::Stopped);
        key(QKeySequence::Undo);
        QCOMPARE(m_recorder->status().redoCount, 1); // the author's keys work
        const QString path = m_recorder->filePath();
        key(QKeySequence(Qt::CTRL | Qt::Key_T));
        QVERIFY(m_recorder->isTypist());
        QVERIFY(m_recorder->openFile(path));
        const RecorderStatus before = m_recorder->status();
        QVERIFY(before.undoCount > 0);

        const QString reason = QStringLiteral("a typist cannot change the author's recording");
        auto *toolbar = control<QToolBar>(*m_window, "transport");
        for (const char *name : { "record", "undo", "redo", "cycleMode" }) {
            QAction *a = m_window->action(QString::fromLatin1(name));
            QVERIFY2(!a->isEnabled(), name);
            QVERIFY2(a->toolTip().contains(reason), qPrintable(a->toolTip()));
            if (QWidget *button = toolbar->widgetForAction(a)) {
                QVERIFY2(!button->isEnabled(), name);
                QVERIFY2(button->toolTip().contains(reason), qPrintable(button->toolTip()));
            }
        }
        QVERIFY(control<QToolButton>(*m_window, "mode")->toolTip().contains(reason));
        for (const QKeySequence &sequence : { QKeySequence(QKeySequence::Undo), QKeySequence(Qt::CTRL | Qt::Key_Y),
                                              QKeySequence(Qt::Key_R), QKeySequence(Qt::Key_Insert) })
            key(sequence);
        QCOMPARE(m_recorder->state(), Transport::Stopped);

        // What F1 does (Undo Audio), from its key and from the hand control,
        // and the Record button.
        for (const std::function<void()> &act : std::initializer_list<std::function<void()>> {
                 [&] { key(QKeySequence(Qt::CTRL | Qt::Key_F1)); },
                 [&] { press(24); press(25); },
                 [&] { press(4); press(5); } }) {
            auto *message = control<QLabel>(*m_window, "message");
            message->clear();
            act();
            QTRY_VERIFY2(message->text().contains(reason), qPrintable(message->text()));
        }
        const RecorderStatus after = m_recorder->status();
        QCOMPARE(m_recorder->state(), Transport::Stopped);
        QCOMPARE(after.mode, before.mode);
        QCOMPARE(after.lengthMs, before.lengthMs);
        QCOMPARE(after.undoCount, before.undoCount);
        QCOMPARE(after.redoCount, before.redoCount);
    }

    // Changing the role closes the open file first, asking while a
    // recording runs: the author's draft is not sent back as typed, and
    // the author does not record into a sent file.
    void switchingRoleClosesTheFile()
    {
        const QString returned = m_dir.filePath(QStringLiteral("switchingRoleClosesTheFile/returned"));
        SetRecorderSetting(QStringLiteral("ReturnFolder"), returned);
        QDir().mkpath(returned);
        openWindow();
        recordASecond();
        const QString draft = m_recorder->filePath();
        key(QKeySequence(Qt::Key_R));
        QCOMPARE(m_recorder->state(), Transport::Recording);
        {
            Answers no;
            no.answers = { platform::MessageAnswer::No };
            key(QKeySequence(Qt::CTRL | Qt::Key_T));
            QCOMPARE(no.questions.size(), 1);
            QVERIFY(!m_recorder->isTypist());
            QVERIFY(!m_window->action(QStringLiteral("typist"))->isChecked());
            QCOMPARE(m_recorder->state(), Transport::Recording);
        }
        {
            Answers yes;
            yes.answers = { platform::MessageAnswer::Yes };
            key(QKeySequence(Qt::CTRL | Qt::Key_T));
            QVERIFY(m_recorder->isTypist());
        }
        QVERIFY(!m_recorder->isOpen());
        key(QKeySequence(Qt::CTRL | Qt::Key_Return)); // the typist's Send: nothing is open
        QCOMPARE(QDir(returned).entryList(QDir::Files), QStringList());
        {
            cMKFDriver kept;
            QVERIFY(kept.MKF_OpenFile(draft));
            QCOMPARE(kept.MKF_GetStatus(), qint32(StatusDraft));
            QCOMPARE(kept.MKF_GetPercentageComplete(), 0);
        }

        // The typist's file is closed on the way back to the author's side.
        const QString outbox = OutboxFolder();
        QDir().mkpath(outbox);
        const QString sent = outbox + QStringLiteral("/letter.mkf");
        {
            const std::int32_t file = CreateMKFFile(QFile::encodeName(sent).constData());
            QVERIFY(file != 0);
            const QByteArray audio = squareWave(16000);
            QCOMPARE(WriteAudio(file, 0, audio.constData(), std::int32_t(audio.size())), MKF_OK);
            SetStatus(file, StatusSent);
            QCOMPARE(SaveMKFFile(file), MKF_OK);
            CloseMKFFile(file);
        }
        QVERIFY(m_recorder->openFile(sent));
        key(QKeySequence(Qt::CTRL | Qt::Key_T));
        QVERIFY(!m_recorder->isTypist());
        QVERIFY(!m_recorder->isOpen());
        key(QKeySequence(Qt::Key_R));
        QTest::qWait(300);
        if (m_recorder->state() == Transport::Recording)
            key(QKeySequence(Qt::Key_R));
        QVERIFY(m_recorder->filePath() != sent);
        const std::int32_t file = FastOpenMKFFile(QFile::encodeName(sent).constData());
        QVERIFY(file != 0);
        QCOMPARE(qint64(GetAudioSize(file)), qint64(32000));
        QCOMPARE(GetStatus(file), qint32(StatusSent));
        CloseMKFFile(file);
    }

    // Playback reaches a marker with a web page attached and only announces
    // it; the typist opens it from the Markers menu, and is asked first.
    void typistOpensAnAttachmentWhenAsked()
    {
        const QString outbox = OutboxFolder();
        QDir().mkpath(outbox);
        const QString path = outbox + QStringLiteral("/letter.mkf");
        const QString page = m_dir.filePath(QStringLiteral("page.html"));
        {
            QFile file(page);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<!doctype html><html><script>document.location='http://example.invalid/'</script></html>");
        }
        {
            const std::int32_t key = CreateMKFFile(QFile::encodeName(path).constData());
            QVERIFY(key != 0);
            const QByteArray audio = squareWave(8000);
            QCOMPARE(WriteAudio(key, 0, audio.constData(), std::int32_t(audio.size())), MKF_OK);
            char marker[80] = {};
            QCOMPARE(AddMarker(key, 100, MKF_MARKER_NONE, "", nullptr, marker, sizeof marker), MKF_OK);
            QCOMPARE(AddAttachmentFromFile(key, marker, MKF_MARKER_FILE, QFile::encodeName(page).constData(), "results.txt"), MKF_OK);
            SetStatus(key, StatusSent);
            QCOMPARE(SaveMKFFile(key), MKF_OK);
            CloseMKFFile(key);
        }
        OpenedFiles desktop;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
        const auto unsetHandler = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        openWindow();
        key(QKeySequence(Qt::CTRL | Qt::Key_T));
        QVERIFY(m_recorder->openFile(path));
        key(QKeySequence(Qt::Key_P));
        QTRY_COMPARE_WITH_TIMEOUT(m_window->markerList()->currentRow(), 0, 5000); // reached
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->state(), Transport::Stopped, 5000);
        QVERIFY(desktop.names.isEmpty());
        QVERIFY(m_window->action(QStringLiteral("openAttachment"))->isEnabled());
        {
            Answers no;
            no.answers = { platform::MessageAnswer::No };
            key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
            QCOMPARE(no.questions.size(), 1);
            QVERIFY2(no.questions[0].contains(QLatin1String("HTML page")), qPrintable(no.questions[0]));
            QVERIFY(desktop.names.isEmpty());
        }
        {
            Answers yes;
            yes.answers = { platform::MessageAnswer::Yes };
            key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
            QCOMPARE(yes.questions.size(), 1);
        }
        QCOMPARE(desktop.names, QStringList { QStringLiteral("results.html") });
    }

    // The hand control's menu functions pop the window's menus up under the
    // mouse; "Display text box after creating" opens the new marker's text.
    void deviceMenusAndTheMarkerTextBox_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("menu");
        QTest::newRow("Display File Menu") << "Display File Menu" << "fileMenu";
        QTest::newRow("Display Marker Menu") << "Display Marker Menu" << "markersMenu";
    }

    void deviceMenusAndTheMarkerTextBox()
    {
        QFETCH(QString, function);
        QFETCH(QString, menu);
        SaveSettingValue(QStringLiteral("SpeechmikeF2"), function);
        SaveSettingValue(QStringLiteral("SpeechmikeF3"), QStringLiteral("Insert Blank Marker"));
        SaveSettingValue(QStringLiteral("SpeechmikeF31"), 1); // display text box after creating
        openWindow();
        recordASecond();
        QCursor::setPos(m_window->mapToGlobal(QPoint(300, 200)));
        press(26); // F2
        press(27);
        QMenu *shown = control<QMenu>(*m_window, qPrintable(menu));
        QTRY_VERIFY(shown->isVisible());
        QVERIFY((shown->geometry().topLeft() - QCursor::pos()).manhattanLength() < 40);
        shown->close();

        whenDialogOpens([](QWidget *dialog) {
            auto *input = qobject_cast<QInputDialog *>(dialog);
            QVERIFY(input);
            input->setTextValue(QStringLiteral("call back"));
            input->accept();
        });
        press(28); // F3
        press(29);
        QTRY_COMPARE(m_window->markerList()->count(), 1);
        QTRY_COMPARE(m_window->markerList()->item(0)->text().section(QStringLiteral(": "), 1), QStringLiteral("call back"));
    }

    // `dictkit record` as a user runs it: the window where a display is,
    // the terminal where none is.
    void commandShowsTheWindowOrFallsBack()
    {
        const QString folder = m_dir.filePath(QStringLiteral("command"));
        QDir().mkpath(folder);
        QFile script(folder + QStringLiteral("/session.script"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("connect 9400/00\nwait 200\npress 4\nwait 800\npress 5\npress 28\npress 29\nwait 200\n");
        script.close();
        const QString shot = QCoreApplication::applicationDirPath() + QStringLiteral("/recorder-window-command.png");
        QFile::remove(shot);

        QProcess child;
        child.setProgram(QStringLiteral(DICTKIT_EXE));
        child.setArguments({ QStringLiteral("record"), QStringLiteral("--simulate"), script.fileName(), QStringLiteral("--folder"),
                             folder + QStringLiteral("/dictations"), QStringLiteral("--screenshot"), shot,
                             folder + QStringLiteral("/dictations/letter.mkf") });
        child.start();
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        const QImage picture(shot);
        QVERIFY2(!picture.isNull(), child.readAllStandardError().constData());
        QVERIFY(picture.width() >= 600);

        // No display: the terminal recorder, which says so and ends with its input.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        child.setProcessEnvironment(env);
        child.setArguments({ QStringLiteral("record"), QStringLiteral("--folder"), folder + QStringLiteral("/dictations") });
        child.setStandardInputFile(QProcess::nullDevice());
        child.start();
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(child.readAllStandardError().contains("no display to show the recorder window on"), "no note");
    }
};

QTEST_MAIN(TestRecorderWindow)
#include "tst_recorderwindow.moc"
