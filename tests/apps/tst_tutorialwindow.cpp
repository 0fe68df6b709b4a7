// The tutorial window for real, on an X server (Xvfb): it opens on its
// opening page, a press of the simulated device travels through the device
// control and the driver as a posted message and selects the button, clicks
// on the check boxes and the urgent arrows store the button's settings, and
// the combo box assigns functions. A screenshot of the window is saved beside
// this test's executable as tutorial-window.png. On real devices (a fake
// sysfs tree and socket-pair nodes) the status line says what is connected
// and what is awaited.
#include "customstore.h"
#include "devicecontrol/hidbackend.h"
#include "devicecontrol/simulateddevice.h"
#include "hidfakes.h"
#include "host/settings.h"
#include "platform/registry.h"
#include "tutorial/handcontrolpicture.h"
#include "platform/sound.h"
#include "tutorial/simulatedpanel.h"
#include "tutorial/tutorialpages.h"
#include "tutorial/tutorialsound.h"
#include "tutorial/tutorialwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

template <typename T>
T *control(QWidget &window, const char *name)
{
    T *found = window.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

// A click in the check box's indicator, where a user clicks.
void clickCheckBox(QCheckBox *box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }

} // namespace

class TestTutorialWindow : public QObject {
    Q_OBJECT

private:
    // Opens the window on the simulated device, as `dictkit tutorial
    // --simulate` does, and waits until the device is plugged in.
    void openWindow()
    {
        devicecontrol::useDevices(devicecontrol::DeviceSource::Simulated);
        m_window = std::make_unique<TutorialWindow>();
        m_window->startDevice();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QLabel *status = control<QLabel>(*m_window, "deviceStatus");
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("9400/00 connected (simulated)"), 10000);
    }

    std::unique_ptr<TutorialWindow> m_window;

private Q_SLOTS:
    void init()
    {
        QFile::remove(platform::Registry::databasePath());
        devicecontrol::SimulatedDevice::instance().reset();
        LoadCustomFunctions();
    }

    void cleanup()
    {
        m_window.reset();
        devicecontrol::registerBackend(devicecontrol::hidBackend());
        devicecontrol::useDevices(devicecontrol::DeviceSource::Real);
    }

    // On real devices the status line follows what is plugged in: what is
    // awaited while nothing is, the microphone first with a foot switch, and
    // a device that cannot be opened.
    void statusLineOnRealDevices()
    {
        std::signal(SIGPIPE, SIG_IGN);
        hidtest::FakeSystem sys;
        devicecontrol::registerBackend({ QString::fromLatin1(devicecontrol::kHidBackendName), [] { return false; },
                                         [&sys] { return devicecontrol::createHidControl(sys.environment()); } });
        devicecontrol::useDevices(devicecontrol::DeviceSource::Real);
        m_window = std::make_unique<TutorialWindow>();
        QVERIFY(m_window->startDevice());
        m_window->show();
        QVERIFY(!m_window->simulatedPanel());
        QLabel *status = control<QLabel>(*m_window, "deviceStatus");
        const QString waiting = QStringLiteral("Waiting for a hand control: plug one in, or start the tutorial with --simulate");
        QCOMPARE(status->text(), waiting);

        sys.tree.addNode(QStringLiteral("hidraw1"), 0x091a, QByteArray());
        sys.poke();
        QTRY_COMPARE(status->text(), QStringLiteral("ACC2330 connected"));
        sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
        sys.nodes.prepare(sys.tree.devnode("hidraw0"), { hidtest::featuresAnswer(false), hidtest::codeAnswer(0x87, 3700) });
        sys.poke();
        QTRY_COMPARE(status->text(), QStringLiteral("SMP3700 and ACC2330 connected"));

        sys.tree.removeNode(QStringLiteral("hidraw0"));
        sys.tree.removeNode(QStringLiteral("hidraw1"));
        sys.poke();
        QTRY_COMPARE(status->text(), waiting);

        sys.tree.addNode(QStringLiteral("hidraw2"), 0x0c1c);
        sys.nodes.refuse(sys.tree.devnode("hidraw2"), EACCES);
        sys.poke();
        QTRY_VERIFY2(status->text().contains(QLatin1String("cannot be opened")), qPrintable(status->text()));
        QVERIFY(status->toolTip().contains(QLatin1String("70-dictkit.rules")));
    }

    void opensOnTheOpeningPage()
    {
        openWindow();
        const auto &window = m_window;
        QCOMPARE(control<QLabel>(*window, "TITLE")->text(), QStringLiteral("Hand Control Tutorial"));
        QVERIFY(control<QLabel>(*window, "description")->text().startsWith(QStringLiteral("This brief tutorial")));
        QVERIFY(!control<QComboBox>(*window, "ButtonList")->isVisible());
        QVERIFY(!control<QCheckBox>(*window, "option1")->isVisible());
        QVERIFY(window->simulatedPanel() && window->simulatedPanel()->isVisible());
        QVERIFY(window->currentButton().isEmpty());
        // While the window is open, the driver posts presses to it.
        QVERIFY(window->driver().tutorialWindow() != 0);
    }

    void aDevicePressSelectsTheButtonAndShowsItsPage()
    {
        openWindow();
        const auto &window = m_window;
        SaveSettingValue(QStringLiteral("REDO ButtonSendUrgentTime"), 4);
        devicecontrol::SimulatedDevice::instance().pressButton(8); // the end-of-letter button
        QTRY_COMPARE(window->currentButton(), QStringLiteral("REDO Button"));
        QCOMPARE(control<QLabel>(*window, "TITLE")->text(), QStringLiteral("Send File"));
        QComboBox *functions = control<QComboBox>(*window, "ButtonList");
        QVERIFY(functions->isVisible() && functions->isEnabled());
        QCOMPARE(functions->currentText(), QStringLiteral("Send File"));
        QCheckBox *option1 = control<QCheckBox>(*window, "option1");
        QVERIFY(option1->isVisible());
        QCOMPARE(option1->text(), QStringLiteral("Send current file then automatically create a new file"));
        QVERIFY(control<QCheckBox>(*window, "option2")->isVisible());
        QCOMPARE(control<QLineEdit>(*window, "txtUrgent")->text(), QStringLiteral("4"));
        QVERIFY(window->picture()->buttonFor(QStringLiteral("REDO Button"))->isChecked());
        // Posted, not performed: the transport state did not move.
        QCOMPARE(window->driver().GetCurrentState(), 0);

        const QString shot = QCoreApplication::applicationDirPath() + QStringLiteral("/tutorial-window.png");
        QVERIFY(window->grab().save(shot));
        qInfo("screenshot: %s", qPrintable(shot));
    }

    void checkBoxesAndUrgentArrowsStoreTheButtonsSettings()
    {
        openWindow();
        const auto &window = m_window;
        window->simulatedPanel()->press(QStringLiteral("REDO Button"));
        QTRY_COMPARE(window->currentButton(), QStringLiteral("REDO Button"));
        QCheckBox *option1 = control<QCheckBox>(*window, "option1");
        QCheckBox *option2 = control<QCheckBox>(*window, "option2");
        QScrollBar *scroll = control<QScrollBar>(*window, "Scroll");

        clickCheckBox(option1);
        QCOMPARE(GetSettingValue(QStringLiteral("REDO Button1"), QStringLiteral("absent")), QStringLiteral("1"));
        clickCheckBox(option1);
        QCOMPARE(GetSettingValue(QStringLiteral("REDO Button1"), QStringLiteral("absent")), QStringLiteral("0"));

        QVERIFY(!scroll->isEnabled()); // the seconds only matter while hold-to-send is on
        clickCheckBox(option2);
        QCOMPARE(GetSettingValue(QStringLiteral("REDO Button2"), QStringLiteral("absent")), QStringLiteral("1"));
        QVERIFY(scroll->isVisible() && scroll->isEnabled());
        QTest::mouseClick(scroll, Qt::LeftButton, {}, QPoint(scroll->width() / 2, 3)); // the up arrow
        QCOMPARE(GetSettingValue(QStringLiteral("REDO ButtonSendUrgentTime"), QStringLiteral("absent")), QStringLiteral("2"));
        QCOMPARE(control<QLineEdit>(*window, "txtUrgent")->text(), QStringLiteral("2"));
        QCOMPARE(scroll->value(), 0);

        // The next press of the device reads what the window stored.
        const QString shot = QCoreApplication::applicationDirPath() + QStringLiteral("/tutorial-window-options.png");
        QVERIFY(window->grab().save(shot));
    }

    // The spoken explanations made at build time: every page's sound is
    // there and speaks, and a ticked box plays the page of the button
    // pressed from the folder the program finds.
    void spokenExplanationsAreMadeAndPlayed()
    {
#ifndef DICTKIT_SOUNDS_MADE
        QSKIP("espeak-ng was not found when this build was configured: no spoken explanations were made");
#else
        const QString folder = QStringLiteral(DICTKIT_SOUND_DIR);
        for (int id = int(TutorialPageId::Opening); id <= int(TutorialPageId::LastEdit); ++id) {
            const QString file = GetTutorialPage(TutorialPageId(id)).soundFile;
            QFile wav(folder + QLatin1Char('/') + file);
            QVERIFY2(wav.open(QIODevice::ReadOnly), qPrintable(wav.fileName()));
            const QByteArray head = wav.read(12);
            QVERIFY2(head.startsWith("RIFF") && head.endsWith("WAVE"), qPrintable(file));
            // Spoken: a page's title alone takes longer than half a second.
            if (file != QLatin1String("Blank.wav"))
                QVERIFY2(wav.size() > 22050, qPrintable(file));
        }
        QList<QString> played;
        platform::setSoundPlayer([&played](const QString &path) { played << path; });
        const auto restore = qScopeGuard([] {
            platform::setSoundPlayer({});
            TutorialSoundFolder.clear();
            TutorialSoundEnabled = False;
        });
        TutorialSoundFolder = folder;
        openWindow();
        QCheckBox *sound = control<QCheckBox>(*m_window, "sound");
        QVERIFY(sound->isEnabled());
        clickCheckBox(sound);
        QVERIFY(bool(TutorialSoundEnabled));
        QTest::mouseClick(m_window->picture()->buttonFor(QStringLiteral("UNDO Button")), Qt::LeftButton);
        QCOMPARE(played.value(played.size() - 1), folder + QStringLiteral("/Undo_Audio.wav"));
#endif
    }

    // Where the sound files are missing the box cannot be ticked, and says why.
    void spokenExplanationsMissingGreyTheBox_data()
    {
        QTest::addColumn<bool>("emptyFolder");
        QTest::addColumn<QString>("reason");
        QTest::newRow("none made") << false << "espeak-ng";
        QTest::newRow("a folder without them") << true << "of the spoken explanations (Instructions.wav";
    }

    void spokenExplanationsMissingGreyTheBox()
    {
        QFETCH(bool, emptyFolder);
        QFETCH(QString, reason);
        QTemporaryDir empty;
        TutorialSoundFolder = emptyFolder ? empty.path() : QString();
        TutorialSoundEnabled = True; // as --sound asks
        const auto restore = qScopeGuard([] {
            TutorialSoundFolder.clear();
            TutorialSoundEnabled = False;
        });
        openWindow();
        QCheckBox *sound = control<QCheckBox>(*m_window, "sound");
        QVERIFY(!sound->isEnabled());
        QVERIFY(!sound->isChecked());
        QVERIFY(!bool(TutorialSoundEnabled));
        QVERIFY2(sound->toolTip().contains(reason), qPrintable(sound->toolTip()));
    }

    // The urgent-seconds box and its arrows sit in the blanks of the
    // caption: no letter of "Hold for" or "sec." lies under them.
    void urgentSecondsLeaveTheCaptionReadable()
    {
        openWindow();
        QTest::mouseClick(m_window->picture()->buttonFor(QStringLiteral("REDO Button")), Qt::LeftButton);
        QCheckBox *option2 = control<QCheckBox>(*m_window, "option2");
        QLineEdit *seconds = control<QLineEdit>(*m_window, "txtUrgent");
        QScrollBar *arrows = control<QScrollBar>(*m_window, "Scroll");
        QVERIFY(option2->isVisible() && seconds->isVisible() && arrows->isVisible());
        QVERIFY(option2->text().contains(QStringLiteral("sec.")));
        QCoreApplication::processEvents(); // the page drawn, as the user sees it
        const QRect covered = seconds->geometry().united(arrows->geometry());
        QVERIFY2(seconds->width() >= seconds->fontMetrics().horizontalAdvance(QStringLiteral("9")), qPrintable(QString::number(seconds->width())));
        seconds->hide();
        arrows->hide();
        const QImage caption = option2->grab().toImage();
        seconds->show();
        arrows->show();
        for (int x = std::max(covered.left(), 0); x <= std::min(covered.right(), caption.width() - 1); ++x)
            for (int y = 0; y < caption.height(); ++y)
                QVERIFY2(qGray(caption.pixel(x, y)) > 160, qPrintable(QStringLiteral("ink at %1,%2 under the box").arg(x).arg(y)));
    }

    // A selected button or pedal keeps its whole label inside its border:
    // nothing of the text reaches the edge of its face.
    void selectedLabelsFitTheirButtons()
    {
        openWindow();
        for (const char *name : { "foot:rewind", "foot:play", "foot:record", "foot:overview", "button:InsertButtonFunction",
                                  "button:REDO Button", "button:SpeechmikeF1", "button:JogButtonPress", "button:FFButton" }) {
            QPushButton *button = control<QPushButton>(*m_window, name);
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY(button->isChecked());
            const QImage face = button->grab().toImage();
            const int w = face.width();
            for (int y = face.height() / 3; y < face.height() * 2 / 3; ++y)
                for (int x : { 2, 3, w - 4, w - 3 })
                    QVERIFY2(qRed(face.pixel(x, y)) > 80,
                             qPrintable(QStringLiteral("%1: text at the edge, %2,%3").arg(QString::fromLatin1(name)).arg(x).arg(y)));
        }
    }

    // Every page about a function that cannot be changed (a transport
    // button or a pedal) shows it the same way: the Function row, greyed.
    void fixedFunctionsShowTheFunctionRowGreyed_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("function");
        QTest::newRow("Play button") << "button:PLAY_Button" << "Play Audio";
        QTest::newRow("Rewind button") << "button:RWButton" << "RewindAudio";
        QTest::newRow("Record button") << "button:Record_Button" << "Record Audio";
        QTest::newRow("Stop button") << "button:STOP_Button" << "Stop Audio";
        QTest::newRow("rewind pedal") << "foot:rewind" << "RewindAudio";
        QTest::newRow("play pedal") << "foot:play" << "Play Audio";
        QTest::newRow("record pedal") << "foot:record" << "Record Audio";
    }

    void fixedFunctionsShowTheFunctionRowGreyed()
    {
        QFETCH(QString, button);
        QFETCH(QString, function);
        openWindow();
        QTest::mouseClick(control<QPushButton>(*m_window, qPrintable(button)), Qt::LeftButton);
        QComboBox *functions = control<QComboBox>(*m_window, "ButtonList");
        QVERIFY(functions->isVisible());
        QVERIFY(!functions->isEnabled());
        QCOMPARE(functions->currentText(), function);
        QVERIFY2(functions->toolTip().contains(QStringLiteral("its function is fixed")), qPrintable(functions->toolTip()));
    }

    void choosingAFunctionAssignsIt()
    {
        openWindow();
        const auto &window = m_window;
        QTest::mouseClick(window->picture()->buttonFor(QStringLiteral("SpeechmikeF2")), Qt::LeftButton);
        QCOMPARE(window->currentButton(), QStringLiteral("SpeechmikeF2"));
        QCOMPARE(control<QLabel>(*window, "TITLE")->text(), QStringLiteral("Redo Audio"));
        QComboBox *functions = control<QComboBox>(*window, "ButtonList");
        functions->setFocus();
        QTest::keyClick(functions, Qt::Key_Down); // the next function: "Stop Audio"
        QCOMPARE(GetSettingValue(QStringLiteral("SpeechmikeF2"), QStringLiteral("absent")), QStringLiteral("Stop Audio"));
        QCOMPARE(control<QLabel>(*window, "TITLE")->text(), QStringLiteral("Stop Audio"));
        QCOMPARE(functions->currentText(), QStringLiteral("Stop Audio"));
    }

    void transportButtonsKeepTheirFunction()
    {
        openWindow();
        const auto &window = m_window;
        devicecontrol::SimulatedDevice::instance().pressButton(4); // record
        QTRY_COMPARE(window->currentButton(), QStringLiteral("Record_Button"));
        QCOMPARE(control<QLabel>(*window, "TITLE")->text(), QStringLiteral("Record Audio"));
        QVERIFY(!control<QComboBox>(*window, "ButtonList")->isEnabled());
        QVERIFY(control<QCheckBox>(*window, "option1")->isVisible());
        QCOMPARE(control<QCheckBox>(*window, "option2")->text(), QStringLiteral("Toggle button record mode"));
    }

    void customFunctionShowsItsPage()
    {
        QCOMPARE(AddCustomFunction(MakeCustomFunction(QStringLiteral("SendKeys 116 2")), QStringLiteral("Refresh")),
                 CustomStoreChange::Done);
        SaveSettingValue(QStringLiteral("SpeechmikeF1"), QStringLiteral("SendKeysCtrl + F5"));
        openWindow();
        const auto &window = m_window;
        devicecontrol::SimulatedDevice::instance().pressButton(24);
        QTRY_COMPARE(window->currentButton(), QStringLiteral("SpeechmikeF1"));
        QCOMPARE(control<QLabel>(*window, "TITLE")->text(), QStringLiteral("Send Key Sequence"));
        const QString description = control<QLabel>(*window, "description")->text();
        QVERIFY2(description.contains(QStringLiteral("This function is set to Ctrl + F5")) && description.endsWith(QStringLiteral("Refresh")),
                 qPrintable(description));
        QCOMPARE(control<QComboBox>(*window, "ButtonList")->currentText(), QStringLiteral("SendKeysCtrl + F5"));
    }

    void footSwitchHasItsOwnPages()
    {
        openWindow();
        const auto &window = m_window;
        QTest::mouseClick(window->picture()->buttonFor(QStringLiteral("overview")), Qt::LeftButton);
        QCOMPARE(control<QLabel>(*window, "TITLE")->text(), QStringLiteral("Triple Action Foot Switch"));
        QTest::mouseClick(window->picture()->buttonFor(QStringLiteral("play")), Qt::LeftButton);
        QCOMPARE(control<QLabel>(*window, "TITLE")->text(), QStringLiteral("Play"));
        QCheckBox *option1 = control<QCheckBox>(*window, "option1");
        QCOMPARE(option1->text(), QStringLiteral("Toggle Play Button"));
        clickCheckBox(option1);
        QCOMPARE(GetSettingValue(QStringLiteral("PLAY_Button1"), QStringLiteral("absent")), QStringLiteral("1"));
    }

    void closingEndsTheTutorialForTheDriver()
    {
        openWindow();
        const auto &window = m_window;
        window->close();
        QCOMPARE(window->driver().tutorialWindow(), platform::WindowHandle(0));
        QVERIFY(!window->driver().isInitialised());
    }

    // The program itself: `dictkit tutorial` opens its window on the display
    // and ends cleanly on SIGTERM.
    void theProgramOpensAndEndsCleanly()
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(DICTKIT_EXE), { QStringLiteral("tutorial") });
        QVERIFY(p.waitForStarted());
        QVERIFY(!p.waitForFinished(3000)); // still up: the window is open
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }
};

QTEST_MAIN(TestTutorialWindow)
#include "tst_tutorialwindow.moc"
