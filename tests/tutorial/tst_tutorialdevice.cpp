// The tutorial and the device driver share their settings: a press reaches
// the tutorial window as a posted message while the tutorial is open, the
// user sets the button's options there, and the next press after the
// tutorial carries those options to the host.
#include "tutorialwindow.h"

#include "device/devicehost.h"
#include "device/dpmdriver.h"
#include "devicecontrol/devicecontrol.h"
#include "devicecontrol/simulateddevice.h"
#include "functions/catalogue.h"
#include "host/settings.h"
#include "platform/registry.h"
#include "platform/windowhandles.h"

#include <QTest>

namespace {

struct Performed {
    qint16 id;
    ButtonOptions options;
};

class RecordingHost : public DeviceHost {
public:
    QList<Performed> performed;
    void PerformDeviceButton(qint16 function_id, ButtonOptions options) override
    {
        performed << Performed { function_id, options };
    }
};

// The tutorial window's side of the posted message: the tutorial code of the
// pressed button selects it, with the function assigned to it.
class TutorialMessages : public QObject {
public:
    explicit TutorialMessages(TutorialWindow &window) : m_window(window) { window.window.installEventFilter(this); }

    QList<qintptr> codes;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != platform::PostedMessageEvent::eventType())
            return QObject::eventFilter(watched, event);
        const auto *message = static_cast<platform::PostedMessageEvent *>(event);
        if (message->message() == TutorialButtonMessage) {
            codes << message->lParam();
            if (message->lParam() == kRedoButtonCode)
                m_window.select(QStringLiteral("REDO Button"),
                                GetSettingValue(QStringLiteral("REDO Button"), QStringLiteral("Send File")));
        }
        return true;
    }

private:
    static constexpr qintptr kRedoButtonCode = 10;
    TutorialWindow &m_window;
};

constexpr qint32 kRedoButtonEvent = 8;

} // namespace

class TestTutorialDevice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QFile::remove(platform::Registry::databasePath()); }

    void optionsSetInTheTutorialReachTheNextPress()
    {
        devicecontrol::SimulatedDevice device;
        const devicecontrol::ScopedControlFactory useDevice([&device] { return device.createControl(); });

        RecordingHost host;
        DPMDriver driver(&host);
        QCOMPARE(driver.DPMInitialise(), True);
        device.connectDevice(QStringLiteral("9400/00"));
        QTRY_VERIFY(driver.deviceId() != 0);

        TutorialWindow w;
        TutorialMessages messages(w);
        driver.SetDPMTutorialHandle(platform::windowHandle(&w.window));

        // In the tutorial the press shows the button's page instead of
        // performing its function.
        device.pressButton(kRedoButtonEvent);
        QTRY_COMPARE(messages.codes, QList<qintptr> { 10 });
        QCOMPARE(w.title->text(), QStringLiteral("Send File"));
        QVERIFY(host.performed.isEmpty());

        w.option1->click();
        w.scroll->setValue(-1);
        w.scroll->setValue(-1);
        QCOMPARE(w.txtUrgent->text(), QStringLiteral("3"));

        driver.SetDPMTutorialHandle(0);
        device.pressButton(kRedoButtonEvent);
        QTRY_COMPARE(host.performed.size(), 1);
        QCOMPARE(host.performed[0].id, qint16(BS_SEND_FILE));
        QCOMPARE(host.performed[0].options, (ButtonOptions { True, False, 3 }));

        // A greyed option is stored as 2, which the driver takes as set.
        w.option1->click();
        w.option2->setCheckState(Qt::PartiallyChecked);
        w.tut.Option2_click();
        device.pressButton(kRedoButtonEvent);
        QTRY_COMPARE(host.performed.size(), 2);
        QCOMPARE(host.performed[1].options, (ButtonOptions { False, True, 3 }));

        driver.DPMDeinitialise();
    }
};

QTEST_MAIN(TestTutorialDevice)
#include "tst_tutorialdevice.moc"
