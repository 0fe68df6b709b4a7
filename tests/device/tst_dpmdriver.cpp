// DPMDriver against the simulated device: model identification, the life
// cycle of the control, connection handling, the dispatch of every EventId
// with and without the tutorial, the transport state machine, the options and
// assignments read from the settings at each press, LEDs, drive and file
// information.
#include "device/dpmdriver.h"
#include "devicecontrol/simulateddevice.h"
#include "devicescenario.h"
#include "functions/clsCustomFunction.h"
#include "functions/clsRunProgram.h"
#include "functions/customfunctions.h"
#include "host/log.h"
#include "host/settings.h"
#include "platform/registry.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <thread>

using devicecontrol::DeviceControlError;
using devicecontrol::SimulatedDevice;
using Op = SimulatedDevice::Operation;

namespace {

// A tutorial window: keeps the lParam of every posted message 0x700.
class TutorialWindow : public QObject {
public:
    // lParam of each TutorialButtonMessage in arrival order; the tutorial tests compare the whole
    // list with the expected codes, so a missing or extra post shows up.
    QList<qintptr> codes;
    // Filled alongside codes, one entry per recorded message; dispatchWithTutorial expects every
    // posted button to carry a wParam of 0.
    QList<quintptr> wParams;

protected:
    // Every posted-message event is consumed here by returning true, whatever its message id, but
    // only TutorialButtonMessage is recorded.
    bool event(QEvent *e) override
    {
        // Posted messages arrive as a custom event type, so they are recognised by comparing with
        // eventType() before the cast below.
        if (e->type() == platform::PostedMessageEvent::eventType()) {
            auto *m = static_cast<platform::PostedMessageEvent *>(e);
            if (m->message() == TutorialButtonMessage) {
                codes << m->lParam();
                wParams << m->wParam();
            }
            return true;
        }
        // Any other event keeps QObject's default handling.
        return QObject::event(e);
    }
};

// One processEvents pass delivers the queued device signals and posted messages. Tests call it
// after a simulated press so the driver's handler has run before anything is checked.
void pump() { QCoreApplication::processEvents(); }

// Builds a custom function of the run-program kind. The assignment tests store "RunProgram
// Notepad" as a button's function and expect id -1 only when a function built here with display
// text "Notepad" was added first.
std::shared_ptr<clsCustomFunction> runProgram(const QString &display_text)
{
    auto program = std::make_shared<clsRunProgram>();
    program->display_text = display_text;
    // A program path that exists on POSIX systems and exits doing nothing.
    program->program_path = QStringLiteral("/bin/true");
    auto container = std::make_shared<clsCustomFunction>();
    // The container returned here is what CustomFunctions().Add takes.
    container->create(CUSTOM_FUNCTION_RUN_PROGRAM, program);
    return container;
}

// Writes 1 or 0 under the current user's detailed-log value. detailedLogLine turns it on between
// two presses on an open driver and expects lines only for the later presses, so the flag counts
// without a new DPMInitialise.
void setDetailedLog(bool on)
{
    platform::Registry::write(platform::RegistryRoot::CurrentUser, QString::fromLatin1(kDetailedLogKeyPath),
                              QString::fromLatin1(kDetailedLogValueName), platform::RegistryValue::integer(on ? 1 : 0));
}

QString readLog()
{
    // Returns an empty string when the log file cannot be opened, for example before anything has
    // been logged after init removed it. contains() checks then fail as a comparison instead of
    // breaking.
    QFile f(GetLogFileName());
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

// Transport operations by name, for the tables.
void operate(DPMDriver &d, const QString &op)
{
    // Calls the driver's transport methods directly, with no device event and no pump. True and
    // False tell the rewind and forward handlers whether the button went down or up. An unknown
    // name marks the running test failed.
    if (op == QLatin1String("record")) d.ProcessRecordButton();
    else if (op == QLatin1String("play")) d.ProcessPlayButton();
    else if (op == QLatin1String("stop")) d.ProcessStopButton();
    else if (op == QLatin1String("rw")) d.ProcessRewindButton(True);
    else if (op == QLatin1String("rw up")) d.ProcessRewindButton(False);
    else if (op == QLatin1String("ff")) d.ProcessForwardButton(True);
    else if (op == QLatin1String("ff up")) d.ProcessForwardButton(False);
    else QFAIL(qPrintable(QStringLiteral("unknown operation ") + op));
}

} // namespace

// Every test starts from the fresh registry, log, custom function list, simulated device and
// driver that init sets up.
class TestDPMDriver : public QObject {
    Q_OBJECT

    SimulatedDevice &device = SimulatedDevice::instance();
    // Records what the driver asks of the host as strings in calls; ids() gives the button ids
    // performed, in order.
    RecordingHost host;
    // Recreated in init and destroyed in cleanup, so each test begins with a driver that has never
    // been initialised.
    std::unique_ptr<DPMDriver> driver;

    // A driver opened on the simulated device with model plugged in.
    void open(const QString &model = QStringLiteral("9400/00"))
    {
        // An empty model opens the driver with no device plugged in, which the no-device and
        // connection tests use.
        if (!model.isEmpty())
            device.connectDevice(model);
        // QCOMPARE in a helper returns from open on a mismatch and marks the test failed.
        QCOMPARE(driver->DPMInitialise(), True);
        // DPMInitialise may already have reported a device plugged in before it
        // (initialiseReportsADevicePluggedInBefore sees "connected 9450/00"). Clearing here leaves
        // calls holding only what the test's own actions cause.
        host.calls.clear();
    }
    // Simulates a button event on the device and then pumps, so the driver has dispatched it
    // before the caller checks anything.
    void press(qint32 event_id)
    {
        device.pressButton(event_id);
        pump();
    }

    // Each row starts from the state the setup events leave on a "9400/00".
    static void dispatchTable()
    {
        // Presses in setup run first. The setup "playing" ({2}) leaves a 9400/00 in state 3, as
        // row "2 play" shows: from stopped, event 2 performs BS_FORCE_PLAY and ends in state 3.
        QTest::addColumn<QList<int>>("setup");
        QTest::addColumn<int>("eventId");
        QTest::addColumn<QList<qint16>>("ids"); // without tutorial
        QTest::addColumn<int>("state");         // without tutorial
        QTest::addColumn<int>("tutorialCode");  // 0: nothing posted
        const QList<int> none;
        const QList<int> playing { 2 };
        using Ids = QList<qint16>;
        // From state 3, event 0 performs BS_STOP and goes to state 0. With the tutorial open, it
        // posts code 2 instead.
        QTest::newRow("0 stop") << playing << 0 << Ids { BS_STOP } << 0 << 2;
        // Event 1 performs nothing and keeps state 3; its tutorial column is 0, so nothing is
        // posted.
        QTest::newRow("1") << playing << 1 << Ids {} << 3 << 0;
        QTest::newRow("2 play") << none << 2 << Ids { BS_FORCE_PLAY } << 3 << 4;
        QTest::newRow("3") << none << 3 << Ids {} << 0 << 0;
        QTest::newRow("4 record") << none << 4 << Ids { BS_RECORD_READY } << 1 << 6;
        QTest::newRow("5") << none << 5 << Ids {} << 0 << 0;
        QTest::newRow("6 insert") << none << 6 << Ids { BS_INSERT } << 0 << 8;
        // Stop rows 7, 9, 17, 25, 27 and 29 all start from playing, perform BS_STOP and end in
        // state 0, but post no tutorial code.
        QTest::newRow("7 stop") << playing << 7 << Ids { BS_STOP } << 0 << 0;
        QTest::newRow("8 redo") << none << 8 << Ids { BS_SEND_FILE } << 0 << 10;
        QTest::newRow("9 stop") << playing << 9 << Ids { BS_STOP } << 0 << 0;
        // Event 10 from playing performs BS_RW and moves to state 5, the state that row "11 rewind
        // up" then uses as its setup.
        QTest::newRow("10 rewind") << playing << 10 << Ids { BS_RW } << 5 << 12;
        // Setup {10} leaves the driver rewinding in state 5. Event 11 then performs BS_STOP and
        // returns to state 0.
        QTest::newRow("11 rewind up") << QList<int> { 10 } << 11 << Ids { BS_STOP } << 0 << 0;
        QTest::newRow("12 forward") << playing << 12 << Ids { BS_FF } << 6 << 14;
        // Setup {12} leaves it forwarding in state 6. Event 13 performs BS_PLAY and returns to
        // state 3.
        QTest::newRow("13 forward up") << QList<int> { 12 } << 13 << Ids { BS_PLAY } << 3 << 0;
        QTest::newRow("14") << none << 14 << Ids {} << 0 << 0;
        QTest::newRow("15") << none << 15 << Ids {} << 0 << 0;
        // Events 16 and 24 both perform BS_UNDO by default, but post different tutorial codes, 36
        // and 44.
        QTest::newRow("16 undo") << none << 16 << Ids { BS_UNDO } << 0 << 36;
        QTest::newRow("17 stop") << playing << 17 << Ids { BS_STOP } << 0 << 0;
        QTest::newRow("18 jog up") << none << 18 << Ids { BS_BEGIN_FILE } << 0 << 34;
        QTest::newRow("19") << none << 19 << Ids {} << 0 << 0;
        QTest::newRow("20 jog down") << none << 20 << Ids { BS_END_FILE } << 0 << 32;
        QTest::newRow("21") << none << 21 << Ids {} << 0 << 0;
        QTest::newRow("22 jog press") << none << 22 << Ids { BS_NEW_FILE } << 0 << 30;
        QTest::newRow("23") << none << 23 << Ids {} << 0 << 0;
        QTest::newRow("24 F1") << none << 24 << Ids { BS_UNDO } << 0 << 44;
        QTest::newRow("25 stop") << playing << 25 << Ids { BS_STOP } << 0 << 0;
        QTest::newRow("26 F2") << none << 26 << Ids { BS_REDO } << 0 << 46;
        QTest::newRow("27 stop") << playing << 27 << Ids { BS_STOP } << 0 << 0;
        QTest::newRow("28 F3") << none << 28 << Ids { BS_ADD_ATTACHMENT_MODE } << 0 << 48;
        QTest::newRow("29 stop") << playing << 29 << Ids { BS_STOP } << 0 << 0;
        // Ids outside the table (30, 99, -1) perform nothing, keep state 3 and post nothing.
        QTest::newRow("30") << playing << 30 << Ids {} << 3 << 0;
        QTest::newRow("99") << playing << 99 << Ids {} << 3 << 0;
        QTest::newRow("-1") << playing << -1 << Ids {} << 3 << 0;
    }

private Q_SLOTS:
    // Removing the registry database file empties every setting read by the driver. Removing the
    // log lets readLog see only this test's lines.
    void init()
    {
        QFile::remove(platform::Registry::databasePath());
        QFile::remove(GetLogFileName());
        // Custom functions added by one test would otherwise resolve assignments in the next.
        CustomFunctions().Clear();
        device.reset();
        // The simulated source is selected after the reset and before the driver is built, so the
        // driver's controls come from the simulator.
        devicecontrol::useDevices(devicecontrol::DeviceSource::Simulated);
        host.calls.clear();
        driver = std::make_unique<DPMDriver>(&host);
    }
    // Destroys the driver after each test, so no control of one test survives into the next.
    void cleanup() { driver.reset(); }

    // ---- models

    void modelStringsGiveCodesNamesAndCaptions_data()
    {
        // Model strings must match exactly. The rows "lower case", "trailing blank" and "prefix
        // only" all give type 0 and empty name and caption. DPM9620 has type 7 but neither name
        // nor caption.
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("fixedCode");
        // The /52 models, DPM9600 and DPM9610 are the fixed-code rows; the /00 models are not.
        QTest::newRow("9400/52") << "9400/52" << 1 << "9400/52" << "9400" << true;
        QTest::newRow("9400/00") << "9400/00" << 2 << "9400/00" << "9400i" << false;
        QTest::newRow("9450/52") << "9450/52" << 3 << "9450/52" << "9450" << true;
        QTest::newRow("9450/00") << "9450/00" << 4 << "9450/00" << "9450i" << false;
        QTest::newRow("DPM9600") << "DPM9600" << 5 << "DPM9600" << "" << true;
        QTest::newRow("DPM9610") << "DPM9610" << 6 << "DPM9610" << "" << true;
        QTest::newRow("DPM9620 has no name") << "DPM9620" << 7 << "" << "" << false;
        QTest::newRow("lower case") << "dpm9600" << 0 << "" << "" << false;
        QTest::newRow("trailing blank") << "9400/52 " << 0 << "" << "" << false;
        QTest::newRow("prefix only") << "9400" << 0 << "" << "" << false;
        QTest::newRow("unknown") << "SpeechMike III" << 0 << "" << "" << false;
    }
    void modelStringsGiveCodesNamesAndCaptions()
    {
        QFETCH(QString, model);
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(bool, fixedCode);
        open(model);
        // Empty because open clears the calls made while initialising.
        QCOMPARE(host.calls, QStringList());
        // The raw model string comes back even for models that give type 0.
        QCOMPARE(driver->GetDeviceName(), model);
        QCOMPARE(driver->GetDPMDeviceType(), type);
        QCOMPARE(driver->GetDPMDeviceName(type), name);
        QCOMPARE(driver->GetTypeCaption(), caption);
        // Asking for the caption of code 0 gives the current device's caption, the same as the
        // call without a code.
        QCOMPARE(driver->GetTypeCaption(0), caption);
        QCOMPARE(driver->IsFixedCodeModel(), Boolean(fixedCode));
    }

    void codesOutsideTheTableAreEmpty()
    {
        // Before any device, every code here gives empty name and caption: 0 and 7 as well as
        // those outside 1..7.
        for (qint32 code : { 0, 7, 8, -1, 1000 }) {
            QCOMPARE(driver->GetDPMDeviceName(code), QString());
            QCOMPARE(driver->GetTypeCaption(code), QString());
        }
        // A caption asked for by code does not depend on the device.
        open(QStringLiteral("9400/00"));
        // An explicit code 3 gives "9450" while the open device is a 9400/00, whose own caption
        // stays "9400i".
        QCOMPARE(driver->GetTypeCaption(3), QStringLiteral("9450"));
        QCOMPARE(driver->GetTypeCaption(), QStringLiteral("9400i"));
    }

    void noDeviceYetIsTypeZero()
    {
        // Initialised with nothing plugged in.
        open(QString());
        QCOMPARE(driver->GetDPMDeviceType(), 0);
        QCOMPARE(driver->GetDeviceName(), QString());
        QCOMPARE(driver->GetTypeCaption(), QString());
        // A deviceId of 0 stands for no device, here and after a disconnection.
        QCOMPARE(driver->deviceId(), 0);
    }

    // ---- life cycle

    void initialiseReportsADevicePluggedInBefore()
    {
        // The device is plugged in before the driver is initialised.
        device.connectDevice(QStringLiteral("9450/00"));
        QCOMPARE(driver->DPMInitialise(), True);
        // Handled while DPMInitialise processed pending messages.
        QCOMPARE(host.calls, QStringList { QStringLiteral("connected 9450/00") });
        QCOMPARE(driver->deviceId(), device.deviceId());
        QCOMPARE(driver->isInitialised(), True);
        // The simulator counts controls still open; one initialise opens exactly one.
        QCOMPARE(device.openControlCount(), 1);
        driver->DPMDeinitialise();
        QCOMPARE(driver->isInitialised(), False);
        // Deinitialise closes the control it opened.
        QCOMPARE(device.openControlCount(), 0);
        QVERIFY(driver->control()); // the control stays set
    }

    void initialiseWithAControlNotReady()
    {
        // With the control state set to 0, DPMInitialise returns False but keeps the opened
        // control and counts as initialised. The following DPMDeinitialise is still needed to
        // close it.
        device.setControlState(0);
        QCOMPARE(driver->DPMInitialise(), False);
        QCOMPARE(driver->isInitialised(), True);
        QCOMPARE(device.openControlCount(), 1);
        driver->DPMDeinitialise();
        QCOMPARE(device.openControlCount(), 0);
    }

    void initialiseFailures_data()
    {
        // Each row makes one of the two initialise steps fail once. Either way, the driver ends up
        // not initialised and logs the simulator's error text after "DPMInitialise failed:".
        QTest::addColumn<Op>("failing");
        QTest::newRow("open") << Op::OpenControl;
        QTest::newRow("read state") << Op::ReadControlState;
    }
    void initialiseFailures()
    {
        QFETCH(Op, failing);
        device.failNextOperation(failing, QStringLiteral("refused"));
        QCOMPARE(driver->DPMInitialise(), False);
        QCOMPARE(driver->isInitialised(), False);
        QVERIFY(readLog().contains(QLatin1String("DPMInitialise failed: refused")));
    }

    void initialiseWithoutABackend()
    {
        // An unknown backend name means no control can be made, so control() stays null.
        devicecontrol::selectBackend(QStringLiteral("no such backend"));
        QCOMPARE(driver->DPMInitialise(), False);
        QCOMPARE(driver->isInitialised(), False);
        QVERIFY(!driver->control());
    }

    void initialiseAgainMakesAFreshControlAndResetsTheState()
    {
        open();
        // Record from stopped moves a 9400/00 to state 1.
        press(4);
        QCOMPARE(driver->GetCurrentState(), 1);
        const auto first = driver->control();
        // Initialising again without deinitialising builds a new control and sets the transport
        // state back to 0.
        QCOMPARE(driver->DPMInitialise(), True);
        QVERIFY(driver->control() != first);
        QCOMPARE(driver->GetCurrentState(), 0);
        // Events of the old control, still open, no longer reach the driver.
        host.calls.clear();
        // The signal is emitted by hand on the replaced control; the driver must no longer be
        // connected to it.
        Q_EMIT first->DPMEventButton(1, 4);
        QCOMPARE(host.calls, QStringList());
    }

    void deinitialise()
    {
        // A deinitialise with no control does nothing.
        driver->DPMDeinitialise(); // before any DPMInitialise: nothing
        QCOMPARE(driver->isInitialised(), False);
        open();
        // When closing fails, the driver stays initialised with the control open. The second
        // DPMDeinitialise therefore tries again and succeeds.
        device.failNextOperation(Op::CloseControl);
        driver->DPMDeinitialise();
        QCOMPARE(driver->isInitialised(), True);
        QCOMPARE(device.openControlCount(), 1);
        driver->DPMDeinitialise();
        QCOMPARE(driver->isInitialised(), False);
        QCOMPARE(device.openControlCount(), 0);
    }

    // ---- connection

    void connectionAndDisconnection()
    {
        // Opened with no device; the connection below is only handled once pump runs.
        open(QString());
        device.connectDevice(QStringLiteral("9400/52"));
        pump();
        const qint32 id = device.deviceId();
        QCOMPARE(driver->deviceId(), id);
        QCOMPARE(host.calls, QStringList { QStringLiteral("connected 9400/52") });
        device.disconnectDevice();
        pump();
        // A disconnection ends with a status call and clears deviceId.
        QCOMPARE(host.calls.last(), QStringLiteral("status"));
        QCOMPARE(driver->deviceId(), 0);
        // Name and type of the last device are kept until the next connection replaces them.
        QCOMPARE(driver->GetDeviceName(), QStringLiteral("9400/52"));
        QCOMPARE(driver->GetDPMDeviceType(), 1);
        // A new connection gets a different id and its own type, 7 for DPM9620.
        device.connectDevice(QStringLiteral("DPM9620"));
        pump();
        QVERIFY(driver->deviceId() != id);
        QCOMPARE(driver->GetDPMDeviceType(), 7);
    }

    void unreadableModelIsAnUnknownDevice_data()
    {
        // Each row fails one of the three steps used to read the model of a newly connected
        // device.
        QTest::addColumn<Op>("failing");
        QTest::newRow("GetDevice") << Op::GetDevice;
        QTest::newRow("GetDeviceInfo") << Op::GetDeviceInfo;
        QTest::newRow("GetModelName") << Op::GetModelName;
    }
    void unreadableModelIsAnUnknownDevice()
    {
        // A fixed-code model first, so a stale name would change what Record does.
        QFETCH(Op, failing);
        open(QStringLiteral("9400/52"));
        // Only the next operation fails, so the following connection cannot read its model.
        device.failNextOperation(failing, QStringLiteral("no answer"));
        device.connectDevice(QStringLiteral("9450/52"));
        pump();
        QCOMPARE(driver->deviceId(), device.deviceId());
        QCOMPARE(driver->GetDeviceName(), QString());
        QCOMPARE(driver->IsFixedCodeModel(), False);
        // The stale 9400/52 is dropped: a status call comes first, then "connected " with an empty
        // name, and the device is no longer fixed-code.
        QCOMPARE(host.calls, (QStringList { QStringLiteral("status"), QStringLiteral("connected ") }));
        QVERIFY(readLog().contains(QStringLiteral("cannot read the model of device %1: no answer").arg(device.deviceId())));
        host.calls.clear();
        // Record on a fixed-code model goes out as id 30 (see the transitions table). Getting
        // BS_RECORD_READY here shows the general path, so the name really was cleared.
        press(4);
        QCOMPARE(host.ids(), QList<qint16> { BS_RECORD_READY });
    }

    // ---- dispatch

    void dispatchWithoutTutorial()
    {
        // Shares dispatchTable with dispatchWithTutorial, so each event is checked both performed
        // and in tutorial mode.
        QFETCH(QList<int>, setup);
        QFETCH(int, eventId);
        QFETCH(QList<qint16>, ids);
        QFETCH(int, state);
        open();
        for (int e : setup)
            press(e);
        host.calls.clear();
        press(eventId);
        QCOMPARE(host.ids(), ids);
        // Each id is followed by a status update, and nothing else happens.
        QCOMPARE(host.calls.size(), ids.size() * 2);
        QCOMPARE(driver->GetCurrentState(), state);
        // lastEventId is updated even for ids that perform nothing, such as 99 and -1.
        QCOMPARE(driver->lastEventId(), eventId);
    }
    void dispatchWithoutTutorial_data() { dispatchTable(); }

    void dispatchWithTutorial()
    {
        QFETCH(QList<int>, setup);
        QFETCH(int, eventId);
        QFETCH(int, tutorialCode);
        open();
        for (int e : setup)
            press(e);
        const qint32 stateBefore = driver->GetCurrentState();
        // The window lives on the stack until the end of the test, so the posted message has a
        // live receiver.
        TutorialWindow window;
        driver->SetDPMTutorialHandle(platform::windowHandle(&window));
        QCOMPARE(driver->IsTutorialActive(), True);
        host.calls.clear();
        press(eventId);
        // The tutorial message is posted, not sent, so a second pump is needed to deliver it.
        pump(); // the posted message
        // While the tutorial is active, no event reaches the host and the state does not change.
        QCOMPARE(host.calls, QStringList());
        // Rows with tutorialCode 0 expect nothing posted at all.
        QCOMPARE(window.codes, tutorialCode ? QList<qintptr> { tutorialCode } : QList<qintptr> {});
        if (tutorialCode)
            QCOMPARE(window.wParams, QList<quintptr> { 0 });
        QCOMPARE(driver->GetCurrentState(), stateBefore);
        QCOMPARE(driver->lastEventId(), eventId);

        // Closing the tutorial switches back to performing.
        driver->SetDPMTutorialHandle(0);
        QCOMPARE(driver->IsTutorialActive(), False);
        // After closing, Record is performed through the host again and nothing more is posted to
        // the window.
        press(4);
        QCOMPARE(window.codes.size(), tutorialCode ? 1 : 0);
        QVERIFY(!host.calls.isEmpty());
    }
    void dispatchWithTutorial_data() { dispatchTable(); }

    // Fixed-code models send a stray Stop or Play after fast forward is
    // released; the tutorial ignores exactly those.
    void tutorialAfterForwardRelease_data()
    {
        // On fixed-code models, a 0 or 2 right after 13 posts nothing, but 4 after 13 posts 6.
        // After 12 (forward down) the stop is not stray and posts 2. After 11 (rewind up) on
        // DPM9610 it also posts 2. General models and DPM9620 post the usual code.
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("eventId");
        QTest::addColumn<QList<qintptr>>("codes"); // posted by both events
        using Codes = QList<qintptr>;
        QTest::newRow("fixed, 13 then 0") << "9400/52" << 13 << 0 << Codes {};
        QTest::newRow("fixed, 13 then 2") << "9400/52" << 13 << 2 << Codes {};
        QTest::newRow("fixed, 13 then 4") << "9400/52" << 13 << 4 << Codes { 6 };
        QTest::newRow("fixed, 12 then 0") << "9400/52" << 12 << 0 << Codes { 14, 2 };
        QTest::newRow("fixed, 11 then 0") << "DPM9610" << 11 << 0 << Codes { 2 };
        QTest::newRow("fixed, 13 then 2 on 9450/52") << "9450/52" << 13 << 2 << Codes {};
        QTest::newRow("general, 13 then 0") << "9400/00" << 13 << 0 << Codes { 2 };
        QTest::newRow("general, 13 then 2") << "9450/00" << 13 << 2 << Codes { 4 };
        QTest::newRow("DPM9620, 13 then 0") << "DPM9620" << 13 << 0 << Codes { 2 };
    }
    void tutorialAfterForwardRelease()
    {
        QFETCH(QString, model);
        QFETCH(int, before);
        QFETCH(int, eventId);
        QFETCH(QList<qintptr>, codes);
        open(model);
        TutorialWindow window;
        driver->SetDPMTutorialHandle(platform::windowHandle(&window));
        // Both events are pressed with the tutorial already active, so codes holds whatever either
        // one posted.
        press(before);
        press(eventId);
        pump();
        QCOMPARE(window.codes, codes);
        QCOMPARE(host.calls, QStringList());
    }

    void tutorialWindowGoneLosesTheMessage()
    {
        open();
        // The handle is taken and the window deleted before the press, so the message has no
        // receiver.
        auto *window = new TutorialWindow;
        driver->SetDPMTutorialHandle(platform::windowHandle(window));
        delete window;
        // The host still gets nothing, and the press is still recorded as the last event.
        press(4); // nothing to post to, nothing performed
        QCOMPARE(host.calls, QStringList());
        QCOMPARE(driver->lastEventId(), 4);
    }

    // ---- transport

    void transitions_data()
    {
        // Setup runs on the chosen model through operate. Each row then expects exactly one id for
        // the operation and the resulting state.
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("state");
        const QString general = QStringLiteral("9400/00");
        const QString fixed = QStringLiteral("DPM9610");
        const QStringList stopped;
        const QStringList ready { "record" };
        const QStringList recording { "record", "play" };
        const QStringList playing { "play" };
        const QStringList rewinding { "rw" };
        const QStringList forwarding { "ff" };
        // On the fixed-code DPM9610, record always goes out as id 30 and ends in state 2, whatever
        // the state before.
        QTest::newRow("record, fixed, stopped") << fixed << stopped << "record" << 30 << 2;
        QTest::newRow("record, fixed, playing") << fixed << playing << "record" << 30 << 2;
        QTest::newRow("record, fixed, recording") << fixed << QStringList { "record" } << "record" << 30 << 2;
        // On 9400/00, record from stopped gives id 3 and state 1. A second record from state 1
        // gives id 10 and state 0. From recording it gives id 0 and keeps state 2. From playing,
        // rewinding or forwarding it gives id 0 and leaves the state as it was.
        QTest::newRow("record, stopped") << general << stopped << "record" << 3 << 1;
        QTest::newRow("record, ready") << general << ready << "record" << 10 << 0;
        QTest::newRow("record, recording") << general << recording << "record" << 0 << 2;
        QTest::newRow("record, playing") << general << playing << "record" << 0 << 3;
        QTest::newRow("record, rewinding") << general << rewinding << "record" << 0 << 5;
        QTest::newRow("record, forwarding") << general << forwarding << "record" << 0 << 6;
        QTest::newRow("play, stopped") << general << stopped << "play" << 26 << 3;
        // Play from ready gives id 30 and state 2, the same id and state a fixed-code record
        // produces.
        QTest::newRow("play, ready") << general << ready << "play" << 30 << 2;
        QTest::newRow("play, recording") << general << recording << "play" << 0 << 2;
        QTest::newRow("play, playing") << general << playing << "play" << 0 << 3;
        QTest::newRow("play, rewinding") << general << rewinding << "play" << 0 << 5;
        QTest::newRow("play, fixed has no fixed case") << fixed << stopped << "play" << 26 << 3;
        QTest::newRow("play, fixed, recording") << fixed << QStringList { "record" } << "play" << 0 << 2;
        // On DPM9610, stop gives id 1 and state 0 whether stopped or playing.
        QTest::newRow("stop, fixed, stopped") << fixed << stopped << "stop" << 1 << 0;
        QTest::newRow("stop, fixed, playing") << fixed << playing << "stop" << 1 << 0;
        // Stop while recording gives id 3 and returns to ready (1). While playing, it gives id 10
        // and state 0. In states 0, 1 and 6 it gives id 0 and keeps the state.
        QTest::newRow("stop, recording") << general << recording << "stop" << 3 << 1;
        QTest::newRow("stop, playing") << general << playing << "stop" << 10 << 0;
        QTest::newRow("stop, stopped") << general << stopped << "stop" << 0 << 0;
        QTest::newRow("stop, ready") << general << ready << "stop" << 0 << 1;
        QTest::newRow("stop, forwarding") << general << forwarding << "stop" << 0 << 6;
        // Rewind down gives id 6 and state 5 from playing or recording. Rewind up gives id 10 and
        // state 0 even from recording, with no rewind before it.
        QTest::newRow("rewind, playing") << general << playing << "rw" << 6 << 5;
        QTest::newRow("rewind, recording") << general << recording << "rw" << 6 << 5;
        QTest::newRow("rewind up") << general << rewinding << "rw up" << 10 << 0;
        QTest::newRow("rewind up, recording") << general << recording << "rw up" << 10 << 0;
        QTest::newRow("forward, playing") << general << playing << "ff" << 7 << 6;
        // Forward up gives id 4 and state 3, even from stopped.
        QTest::newRow("forward up") << general << forwarding << "ff up" << 4 << 3;
        QTest::newRow("forward up, stopped") << general << stopped << "ff up" << 4 << 3;
        QTest::newRow("forward, fixed") << fixed << playing << "ff" << 7 << 6;
    }
    void transitions()
    {
        QFETCH(QString, model);
        QFETCH(QStringList, setup);
        QFETCH(QString, operation);
        QFETCH(int, id);
        QFETCH(int, state);
        open(model);
        // Operations call the driver directly, so no pump is needed between them.
        for (const QString &op : setup)
            operate(*driver, op);
        host.calls.clear();
        operate(*driver, operation);
        QCOMPARE(host.ids(), QList<qint16> { qint16(id) });
        QCOMPARE(driver->GetCurrentState(), state);
    }

    void transportSequences()
    {
        // Three records on a 9400/00 give ids 3, 10, 3: ready, back to stopped, ready again,
        // ending in state 1.
        open(QStringLiteral("9400/00"));
        for (int i = 0; i < 3; ++i)
            press(4);
        QCOMPARE(host.ids(), (QList<qint16> { 3, 10, 3 }));
        QCOMPARE(driver->GetCurrentState(), 1);

        host.calls.clear();
        // A fresh initialise on a 9450/00; its "connected" call is cleared before the presses.
        device.connectDevice(QStringLiteral("9450/00"));
        QCOMPARE(driver->DPMInitialise(), True);
        host.calls.clear();
        // Record (3, state 1), play from ready (30, state 2), stop while recording (3, state 1),
        // record from ready (10, state 0).
        for (int e : { 4, 2, 0, 4 })
            press(e);
        QCOMPARE(host.ids(), (QList<qint16> { 3, 30, 3, 10 }));
        QCOMPARE(driver->GetCurrentState(), 0);
    }

    // The state is stored before the host is called, so a host that takes
    // events while it performs one already sees the new state.
    void stateIsStoredBeforeTheHostIsCalled()
    {
        // Notes the driver's state each time the host is asked to perform, before recording the
        // call itself.
        struct PeekingHost : RecordingHost {
            DPMDriver *driver = nullptr;
            QList<qint32> states;
            void PerformDeviceButton(qint16 id, ButtonOptions o) override
            {
                states << driver->GetCurrentState();
                RecordingHost::PerformDeviceButton(id, o);
            }
        } peeking;
        peeking.driver = driver.get();
        // Set before open, so the whole test runs against this host.
        driver->setHost(&peeking);
        open();
        press(4);
        press(2);
        // Record stores 1 and play from ready stores 2 before the host hears of either.
        QCOMPARE(peeking.states, (QList<qint32> { 1, 2 }));
        // peeking is a local, so the member host is put back before the driver outlives it in
        // cleanup.
        driver->setHost(&host);
    }

    // ---- options

    void optionsOfTransportButtons_data()
    {
        // A button's options are read from its name plus "1", "2" and "SendUrgentTime". Stop and
        // forward read none and send default ButtonOptions.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("button"); // empty: all False, 0
        QTest::newRow("record") << "record" << "Record_Button";
        QTest::newRow("play") << "play" << "PLAY_Button";
        QTest::newRow("rewind") << "rw" << "RWButton";
        QTest::newRow("rewind up") << "rw up" << "RWButton";
        QTest::newRow("stop") << "stop" << "";
        QTest::newRow("forward") << "ff" << "";
        QTest::newRow("forward up") << "ff up" << "";
    }
    void optionsOfTransportButtons()
    {
        QFETCH(QString, operation);
        QFETCH(QString, button);
        for (const char *b : { "Record_Button", "PLAY_Button", "RWButton" }) {
            // Every transport button gets option 1 on, option 2 off and urgent time 4. Only the
            // operated button is then changed.
            SaveSettingValue(QString::fromLatin1(b) + QLatin1Char('1'), 1);
            SaveSettingValue(QString::fromLatin1(b) + QLatin1Char('2'), 0);
            SaveSettingValue(QString::fromLatin1(b) + QStringLiteral("SendUrgentTime"), 4);
        }
        // For stop and forward the name is empty, so this writes key "2", which no button reads.
        SaveSettingValue(button + QLatin1Char('2'), 2); // only the button's own options count
        open();
        operate(*driver, operation);
        // Option 2 stored as 2 reads as True, like any nonzero value in optionValues.
        const ButtonOptions expected = button.isEmpty() ? ButtonOptions {} : ButtonOptions { True, True, 4 };
        // Compares from the third space-separated field on. The expectation is built with id 0
        // while the operations send different ids, so only the remaining fields are compared.
        QCOMPARE(host.calls.value(0).section(QLatin1Char(' '), 2), RecordingHost::perform(0, expected).section(QLatin1Char(' '), 2));
    }

    void optionValues_data()
    {
        QTest::addColumn<QVariant>("option1"); // invalid: not stored
        QTest::addColumn<QVariant>("urgent");
        QTest::addColumn<bool>("expected1");
        QTest::addColumn<int>("expectedUrgent");
        // Absent settings give option off and urgent time 1. Any nonzero number, including -1 and
        // 2, is on. Blanks around a number are ignored. Urgent text that is not a number gives 1
        // and a negative one gives 0. For the "0.0" row, a stored urgent time of 12 is expected as
        // 9.
        QTest::newRow("absent") << QVariant() << QVariant() << false << 1;
        QTest::newRow("0") << QVariant(0) << QVariant(0) << false << 0;
        QTest::newRow("1") << QVariant(1) << QVariant(9) << true << 9;
        QTest::newRow("2, greyed") << QVariant(2) << QVariant(5) << true << 5;
        QTest::newRow("-1") << QVariant(-1) << QVariant() << true << 1;
        QTest::newRow("blanks") << QVariant(QStringLiteral(" 1 ")) << QVariant(QStringLiteral(" 3 ")) << true << 3;
        QTest::newRow("0.0") << QVariant(QStringLiteral("0.0")) << QVariant(12) << false << 9;
        QTest::newRow("urgent not a number") << QVariant(1) << QVariant(QStringLiteral("soon")) << true << 1;
        QTest::newRow("negative urgent") << QVariant(1) << QVariant(-4) << true << 0;
    }
    void optionValues()
    {
        QFETCH(QVariant, option1);
        QFETCH(QVariant, urgent);
        QFETCH(bool, expected1);
        QFETCH(int, expectedUrgent);
        if (option1.isValid())
            SaveSettingValue(QStringLiteral("SpeechmikeF2") + QLatin1Char('1'), option1);
        if (urgent.isValid())
            SaveSettingValue(QStringLiteral("SpeechmikeF2SendUrgentTime"), urgent);
        open();
        // Event 26 is F2, which performs BS_REDO when nothing is assigned to it.
        press(26);
        // Option 2 is never stored here, so it is always expected off.
        QCOMPARE(host.calls.value(0), RecordingHost::perform(BS_REDO, expected1, false, qint16(expectedUrgent)));
    }

    // Nothing is cached: each press reads the settings again.
    void settingsAreReadAtEachPress()
    {
        // The first two presses run with empty settings: Record goes to ready and F1 performs its
        // default BS_UNDO.
        open();
        press(4);
        press(24);
        // Settings change on the open driver, with no new DPMInitialise.
        SaveSettingValue(QStringLiteral("Record_Button1"), 1);
        SaveSettingValue(QStringLiteral("Record_ButtonSendUrgentTime"), 7);
        SaveSettingValue(QStringLiteral("SpeechmikeF1"), QStringLiteral("Send File"));
        SaveSettingValue(QStringLiteral("SpeechmikeF12"), 1);
        // The second Record, from the ready state left by the first, goes out as BS_STOP with the
        // new option 1 and urgent time 7. F1 now sends a file with its option 2 on.
        press(4);
        press(24);
        QCOMPARE(host.calls, (QStringList {
                                 RecordingHost::perform(BS_RECORD_READY, false, false, 1), QStringLiteral("status"),
                                 RecordingHost::perform(BS_UNDO, false, false, 1), QStringLiteral("status"),
                                 RecordingHost::perform(BS_STOP, true, false, 7), QStringLiteral("status"),
                                 RecordingHost::perform(BS_SEND_FILE, false, true, 1), QStringLiteral("status"),
                             }));
    }

    // Another process's write between two presses counts at the next one, and
    // one made while the host performs a press is not held off by that press.
    void pressesSeeOtherWritersAndHoldNothing()
    {
        // A connection of its own, as another process has.
        const auto writeElsewhere = [](const QString &key, const QVariant &value) {
            // Runs on its own thread, joined before returning, and is true only if the value reads
            // back as written.
            bool stored = false;
            std::thread([&] {
                SaveSettingValue(key, value);
                stored = GetSettingValue(key, QString()) == value.toString();
            }).join();
            return stored;
        };
        struct WritingHost : RecordingHost {
            // Runs inside the host call, before the call is recorded.
            std::function<void()> during;
            void PerformDeviceButton(qint16 id, ButtonOptions o) override
            {
                if (during)
                    during();
                RecordingHost::PerformDeviceButton(id, o);
            }
        } writing;
        driver->setHost(&writing);
        open();
        writing.calls.clear();
        press(24);
        // Written between two presses, and seen by the next one: F1 changes from BS_UNDO to
        // BS_SEND_FILE.
        QVERIFY(writeElsewhere(QStringLiteral("SpeechmikeF1"), QStringLiteral("Send File")));
        bool storedDuringPress = false;
        // Written while the host performs the second press. That press already read option 1 as
        // off; the third reads it as on.
        writing.during = [&] { storedDuringPress = writeElsewhere(QStringLiteral("SpeechmikeF11"), 1); };
        press(24);
        writing.during = nullptr;
        // True means the write from the other thread completed and read back while the press was
        // still running.
        QVERIFY(storedDuringPress);
        press(24);
        QCOMPARE(writing.calls, (QStringList {
                                    RecordingHost::perform(BS_UNDO, false, false, 1), QStringLiteral("status"),
                                    RecordingHost::perform(BS_SEND_FILE, false, false, 1), QStringLiteral("status"),
                                    RecordingHost::perform(BS_SEND_FILE, true, false, 1), QStringLiteral("status"),
                                }));
        // writing is a local, so the member host is restored before cleanup.
        driver->setHost(&host);
    }

    // A damaged option (not a number, or outside the 16-bit range) acts as
    // off and never changes the function that goes out.
    void optionThatIsNotANumber_data()
    {
        QTest::addColumn<QString>("option1");
        QTest::addColumn<QString>("option2");
        QTest::addColumn<QString>("expected");
        QTest::newRow("option 1") << "yes" << "1" << RecordingHost::perform(BS_SEND_FILE, false, true, 6);
        QTest::newRow("option 2") << "1" << "on" << RecordingHost::perform(BS_SEND_FILE, true, false, 6);
        QTest::newRow("option 2 empty text") << "1" << " " << RecordingHost::perform(BS_SEND_FILE, true, false, 6);
        QTest::newRow("option 1 out of range") << "40000" << "1" << RecordingHost::perform(BS_SEND_FILE, false, true, 6);
        QTest::newRow("both numbers") << "1" << "1" << RecordingHost::perform(BS_SEND_FILE, true, true, 6);
    }
    // Transport buttons keep working with a damaged option: it reads as False.
    void transportOptionThatIsNotANumber()
    {
        // Option 1 holds text that is not a number and reads as off. Option 2 is 1, so Record
        // still goes out with options False, True.
        SaveSettingValue(QStringLiteral("Record_Button1"), QStringLiteral("yes"));
        SaveSettingValue(QStringLiteral("Record_Button2"), 1);
        open();
        press(4);
        QCOMPARE(host.calls.value(0), RecordingHost::perform(BS_RECORD_READY, false, true, 1));
    }

    // ---- assignments

    void assignments_data()
    {
        // The settings key for each event is in the buttons hash. Stored names must match exactly:
        // "Undo audio" resolves to id 0. "Open File" on the insert button gives BS_OPEN. A custom
        // function name gives -1 only when that function is loaded, otherwise 0.
        QTest::addColumn<int>("eventId");
        QTest::addColumn<QString>("stored"); // empty: nothing stored
        QTest::addColumn<bool>("loadCustom");
        QTest::addColumn<int>("id");
        QTest::newRow("REDO default") << 8 << "" << false << int(BS_SEND_FILE);
        QTest::newRow("REDO Undo Audio") << 8 << "Undo Audio" << false << int(BS_UNDO);
        QTest::newRow("REDO unknown name") << 8 << "Undo audio" << false << 0;
        QTest::newRow("F3 default") << 28 << "" << false << int(BS_ADD_ATTACHMENT_MODE);
        QTest::newRow("jog up default") << 18 << "" << false << int(BS_BEGIN_FILE);
        QTest::newRow("insert, fixed id name") << 6 << "Open File" << false << int(BS_OPEN);
        QTest::newRow("custom function") << 16 << "RunProgram Notepad" << true << -1;
        QTest::newRow("custom function, not loaded") << 16 << "RunProgram Notepad" << false << 0;
        QTest::newRow("custom function on F1") << 24 << "RunProgram Notepad" << true << -1;
    }
    void assignments()
    {
        QFETCH(int, eventId);
        QFETCH(QString, stored);
        QFETCH(bool, loadCustom);
        QFETCH(int, id);
        // 8 is read from "REDO Button" and 16 from "UNDO Button".
        const QHash<int, QString> buttons { { 6, "InsertButtonFunction" }, { 8, "REDO Button" }, { 16, "UNDO Button" },
                                            { 18, "JogButtonUp" }, { 24, "SpeechmikeF1" }, { 28, "SpeechmikeF3" } };
        if (!stored.isEmpty())
            SaveSettingValue(buttons.value(eventId), stored);
        // Added before open, so the function exists when the press looks up the name.
        if (loadCustom)
            CustomFunctions().Add(runProgram(QStringLiteral("Notepad")));
        open();
        const qint32 stateBefore = driver->GetCurrentState();
        press(eventId);
        QCOMPARE(host.ids(), QList<qint16> { qint16(id) });
        // Assigned functions leave the transport state as it was.
        QCOMPARE(driver->GetCurrentState(), stateBefore);
    }

    void detailedLogLine()
    {
        // UNDO (16) runs the custom function; REDO (8) keeps its default, BS_SEND_FILE.
        CustomFunctions().Add(runProgram(QStringLiteral("Notepad")));
        SaveSettingValue(QStringLiteral("UNDO Button"), QStringLiteral("RunProgram Notepad"));
        open();
        // Pressed with the detailed log off, so no SendDPMButton line may appear yet.
        press(8);
        QVERIFY(!readLog().contains(QLatin1String("SendDPMButton")));
        setDetailedLog(true);
        press(8);
        press(16);
        const QString log = readLog();
        // Each line carries the id performed: 11 for the REDO press and -1 for the custom function
        // on UNDO.
        QVERIFY2(log.contains(QLatin1String(" - SendDPMButton  start 11\r\n")), qPrintable(log));
        QVERIFY2(log.contains(QLatin1String(" - SendDPMButton  start -1\r\n")), qPrintable(log));
        // Exactly two lines: one per press after the flag was set, none for the first press.
        QCOMPARE(log.count(QLatin1String("SendDPMButton")), 2);
    }

    // ---- LEDs, drive, file information

    void ledPatterns_data()
    {
        // States 1 to 4 each set one LED and mode. State 0 sets two, LED 1 and then LED 0, both to
        // mode 0. States 5 and -1 set none. Calls accumulate, so "2 then 4" holds both pairs.
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<QList<int>>("calls"); // LED, mode, LED, mode, ...
        QTest::newRow("0") << QList<int> { 0 } << QList<int> { 1, 0, 0, 0 };
        QTest::newRow("1") << QList<int> { 1 } << QList<int> { 1, 2 };
        QTest::newRow("2") << QList<int> { 2 } << QList<int> { 1, 1 };
        QTest::newRow("3") << QList<int> { 3 } << QList<int> { 0, 2 };
        QTest::newRow("4") << QList<int> { 4 } << QList<int> { 0, 1 };
        QTest::newRow("5") << QList<int> { 5 } << QList<int> {};
        QTest::newRow("-1") << QList<int> { -1 } << QList<int> {};
        QTest::newRow("2 then 4") << QList<int> { 2, 4 } << QList<int> { 1, 1, 0, 1 };
    }
    void ledPatterns()
    {
        QFETCH(QList<int>, states);
        QFETCH(QList<int>, calls);
        open();
        // DPMDisplayLed is called directly with a state, not with the driver's own transport
        // state.
        for (int s : states)
            driver->DPMDisplayLed(s);
        QList<int> made;
        // Flattens the simulator's record into LED, mode pairs for one comparison.
        for (const SimulatedDevice::LedCall &c : device.ledCalls())
            made << c.led << c.mode;
        QCOMPARE(made, calls);
    }

    void ledFailuresAreSilent()
    {
        open();
        // A failure reading the device leaves no LED call and no exception escapes the test.
        device.failNextOperation(Op::GetDevice);
        driver->DPMDisplayLed(0);
        QCOMPARE(device.ledCalls().size(), 0);
        device.disconnectDevice();
        pump();
        // After a disconnection, LED requests do nothing.
        driver->DPMDisplayLed(1);
        QCOMPARE(device.ledCalls().size(), 0);
        // A driver never initialised has no control, and DPMDisplayLed must still return quietly.
        DPMDriver never(&host); // no control at all
        never.DPMDisplayLed(0);
    }

    void driveLetter()
    {
        // The temporary folder and everything in it go when the test returns.
        QTemporaryDir drive;
        // The storage subfolder does not exist yet; after the call below it must be a directory.
        device.setDriveFolder(drive.path() + QStringLiteral("/storage"));
        open(QString());
        // A connection still pending is handled before the drive is asked for.
        device.connectDevice(QStringLiteral("9400/00"));
        // The pending connection is handled inside this call, which is why the connected call
        // appears with no pump.
        QCOMPARE(driver->GetDPMDriveLetter(), drive.path() + QStringLiteral("/storage"));
        QVERIFY(QFileInfo(drive.path() + QStringLiteral("/storage")).isDir());
        // Exactly one connected call, so the connection was not reported twice.
        QCOMPARE(host.calls, QStringList { QStringLiteral("connected 9400/00") });
    }

    void driveLetterPassesFailuresOn()
    {
        open();
        // The simulator's error text reaches the caller unchanged in the DeviceControlError.
        device.failNextOperation(Op::GetDriveLetter, QStringLiteral("not mounted"));
        try {
            driver->GetDPMDriveLetter();
            // Reached only if no exception was thrown.
            QFAIL("no error");
        } catch (const DeviceControlError &e) {
            QCOMPARE(e.message(), QStringLiteral("not mounted"));
        }
        device.disconnectDevice();
        // Unlike DPMDisplayLed, a missing device or control here throws instead of returning
        // quietly.
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, driver->GetDPMDriveLetter());
        DPMDriver never(&host);
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, never.GetDPMDriveLetter());
    }

    void fileInformation()
    {
        QTemporaryDir drive;
        device.setDriveFolder(drive.path());
        // Written in the root of the drive folder, so the driver can ask for it by bare name.
        QFile wav(drive.filePath(QStringLiteral("DICT0001.wav")));
        QVERIFY(wav.open(QIODevice::WriteOnly));
        // 8 kHz mono 16-bit, 800 frames: 100 ms.
        QByteArray header("RIFF\x00\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00"
                          "data\x40\x06\x00\x00", 44);
        wav.write(header);
        // 1600 zero bytes of samples: at two bytes per mono 16-bit frame, these are the 800
        // frames. 800 frames at 8000 per second is the 100 ms expected in durationMs.
        wav.write(QByteArray(1600, '\0'));
        wav.close();
        // The file exists before the driver opens.
        open();

        std::shared_ptr<devicecontrol::FileInfo> info;
        // A bare name is looked up on the drive; on success, info is filled.
        QCOMPARE(driver->GetDPMFileInfo(QStringLiteral("DICT0001.wav"), info), True);
        QVERIFY(info);
        QCOMPARE(info->sampleRate, 8000);
        QCOMPARE(info->channels, 1);
        QCOMPARE(info->sampleFormat, qint32(devicecontrol::SamplePcm16));
        QCOMPARE(info->durationMs, 100);

        // A second owner of the result, so the failures below can be checked to leave info
        // pointing at the same object.
        const auto kept = info;
        // A missing file returns False and leaves info as it was.
        QCOMPARE(driver->GetDPMFileInfo(drive.filePath(QStringLiteral("missing.wav")), info), False);
        QCOMPARE(info, kept);
        // A failing read on the device also returns False without touching info.
        device.failNextOperation(Op::GetFileInfo);
        QCOMPARE(driver->GetDPMFileInfo(QStringLiteral("DICT0001.wav"), info), False);
        QCOMPARE(info, kept);
        DPMDriver never(&host);
        // With no control, the call returns False rather than throwing, unlike GetDPMDriveLetter.
        QCOMPARE(never.GetDPMFileInfo(QStringLiteral("DICT0001.wav"), info), False);
    }
};

// Runs under a QCoreApplication with no GUI; pump and posted tutorial messages rely on its event
// loop.
QTEST_GUILESS_MAIN(TestDPMDriver)
#include "tst_dpmdriver.moc"
