// The simulated device behind the device-control interface: events reach open
// controls only, queued on the UI thread; device objects die with their
// connection; injected failures hit exactly the operation named; LED calls are
// recorded; scripts parse strictly and run in order; and the factory chooses
// backends as documented.
#include "devicecontrol/devicecontrol.h"
#include "devicecontrol/hidbackend.h"
#include "devicecontrol/simulateddevice.h"
#include "devicecontrol/simulatedscript.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace devicecontrol;
using Op = SimulatedDevice::Operation;

class TestSimulatedDevice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each step is checked twice, before and after QCoreApplication::processEvents(), which shows
    // that device events are queued rather than emitted from inside the device's own calls.
    void eventsAreQueuedToOpenControlsOnly()
    {
        SimulatedDevice device;
        std::shared_ptr<DeviceControl> control = device.createControl();
        QSignalSpy connected(control.get(), &DeviceControl::DPMEventDeviceConnected);
        QSignalSpy buttons(control.get(), &DeviceControl::DPMEventButton);
        QSignalSpy disconnected(control.get(), &DeviceControl::DPMEventDeviceDisconnected);

        // The device is plugged in and a button pressed while the control is still closed, so one
        // event loop pass must deliver nothing and the control state stays 0.
        device.connectDevice(QStringLiteral("9400/00"));
        device.pressButton(4); // nobody listens yet
        QCoreApplication::processEvents();
        QCOMPARE(connected.size(), 0);
        QCOMPARE(control->ReadControlState(), 0);

        // Opening a control while a device is already connected queues one connected event for it,
        // but none is emitted from inside OpenControl itself.
        control->OpenControl(0);
        QCOMPARE(connected.size(), 0); // not from inside OpenControl
        QCoreApplication::processEvents();
        QCOMPARE(connected.size(), 1);
        // The connected event's single argument is the device id, which every later event for this
        // device must repeat.
        const qint32 id = connected.at(0).at(0).toInt();
        QCOMPARE(id, device.deviceId());
        QCOMPARE(control->ReadControlState(), 1);

        // Two presses queue two button events, delivered in press order as (device id, button
        // number).
        device.pressButton(10);
        device.pressButton(11);
        QCOMPARE(buttons.size(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons.at(0), (QList<QVariant> { id, 10 }));
        QCOMPARE(buttons.at(1), (QList<QVariant> { id, 11 }));

        // Events queued before CloseControl are not delivered after it.
        device.pressButton(12);
        // Button 12 is still queued when the control closes, and the count stays at 2, so closing
        // drops events already pending for that control.
        control->CloseControl();
        QCoreApplication::processEvents();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(control->ReadControlState(), 0);
        QCOMPARE(device.openControlCount(), 0);

        // After reopening, disconnecting gives exactly one disconnected event with the old id, and
        // a press with nothing plugged in adds no button event.
        control->OpenControl(0);
        QCoreApplication::processEvents();
        device.disconnectDevice();
        device.pressButton(4); // nothing plugged in
        QCoreApplication::processEvents();
        QCOMPARE(disconnected.size(), 1);
        QCOMPARE(disconnected.at(0).at(0).toInt(), id);
        QCOMPARE(buttons.size(), 2);
    }

    void destroyedControlGetsNothing()
    {
        SimulatedDevice device;
        device.connectDevice(QStringLiteral("DPM9610"));
        auto control = device.createControl();
        control->OpenControl(0);
        // Dropping the last shared_ptr to an open control counts as closing it, and the connected
        // event queued by OpenControl must not reach the destroyed object.
        control.reset(); // queued connection event dropped with it
        QCoreApplication::processEvents();
        QCOMPARE(device.openControlCount(), 0);
    }

    void devicesAndTheirObjects()
    {
        SimulatedDevice device;
        auto control = device.createControl();
        // GetDevice throws on a closed control, on id 0 when nothing is connected, and on any id
        // other than the current device's.
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, control->GetDevice(1)); // not open
        control->OpenControl(0);
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, control->GetDevice(0));
        device.connectDevice(QStringLiteral("9450/52"));
        const qint32 first = device.deviceId();
        auto d = control->GetDevice(first);
        auto info = d->GetDeviceInfo();
        QCOMPARE(info->GetModelName(), QStringLiteral("9450/52"));
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, control->GetDevice(first + 1));

        // Unplugging ends the old objects, even when a device comes back.
        device.connectDevice(QStringLiteral("9400/00"));
        QVERIFY(device.deviceId() != first);
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, info->GetModelName());
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, d->SetLed(0, 1));
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, d->GetDriveLetter());
        QCOMPARE(control->GetDevice(device.deviceId())->GetDeviceInfo()->GetModelName(), QStringLiteral("9400/00"));
    }

    void ledCallsAreRecorded()
    {
        SimulatedDevice device;
        auto control = device.createControl();
        control->OpenControl(0);
        device.connectDevice(QStringLiteral("9400/00"));
        auto d = control->GetDevice(device.deviceId());
        // Only accepted SetLed(led, mode) calls are kept, in call order; led 2 and mode 3 are
        // rejected and leave no record, and ledMode reports the last mode set for each LED.
        d->SetLed(1, 2);
        d->SetLed(0, 1);
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, d->SetLed(2, 0));
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, d->SetLed(0, 3));
        QCOMPARE(device.ledCalls(), (QList<SimulatedDevice::LedCall> { { 1, 2 }, { 0, 1 } }));
        QCOMPARE(device.ledMode(0), 1);
        QCOMPARE(device.ledMode(1), 2);
        device.clearLedCalls();
        QVERIFY(device.ledCalls().isEmpty());
    }

    void failuresHitTheOperationNamed()
    {
        SimulatedDevice device;
        auto control = device.createControl();
        // The armed failure is tied to ReadControlState, so the OpenControl call in between goes
        // through and leaves it armed for the next read.
        device.failNextOperation(Op::ReadControlState, QStringLiteral("busy"));
        control->OpenControl(0); // another operation: not consumed
        try {
            control->ReadControlState();
            QFAIL("no error");
        } catch (const DeviceControlError &e) {
            // The thrown error carries the message given when the failure was armed.
            QCOMPARE(e.message(), QStringLiteral("busy"));
        }
        QCOMPARE(control->ReadControlState(), 1); // only the next one

        // With no operation named, the failure hits whatever call comes next, here CloseControl,
        // which then leaves the control open and counted.
        device.failNextOperation();
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, control->CloseControl());
        QCOMPARE(device.openControlCount(), 1); // a failed close leaves it open
        control->CloseControl();
        QCOMPARE(device.openControlCount(), 0);

        // A failed OpenControl does not count the control as open.
        device.failNextOperation(Op::OpenControl);
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, control->OpenControl(0));
        QCOMPARE(device.openControlCount(), 0);
    }

    void driveFolderOfItsOwn()
    {
        SimulatedDevice device;
        QTemporaryDir dir;
        // The folder is given with "a/.." and a trailing slash; GetDriveLetter returns it with
        // both removed, and the folder exists once a device is connected.
        device.setDriveFolder(dir.filePath(QStringLiteral("a/../drive/")));
        auto control = device.createControl();
        control->OpenControl(0);
        device.connectDevice(QStringLiteral("9400/00"));
        const QString drive = control->GetDevice(device.deviceId())->GetDriveLetter();
        QCOMPARE(drive, dir.filePath(QStringLiteral("drive")));
        QVERIFY(QFileInfo(drive).isDir());

        SimulatedDevice defaults;
        // With no folder set, the drive folder is an absolute path ending in
        // "dictkit-simulated-device".
        QVERIFY(defaults.driveFolder().endsWith(QLatin1String("/dictkit-simulated-device")));
        QVERIFY(QDir::isAbsolutePath(defaults.driveFolder()));
    }

    // ---- scripts

    void scriptsParse()
    {
        const ParsedScript s = parseScript(QStringLiteral(
            "# comment\n\n  connect  Speech Mike 3 \npress -1\ndisconnect\nstate 0\nfail\nfail GetModelName\nwait 5\r\n"));
        QVERIFY2(s.ok(), qPrintable(s.error));
        QCOMPARE(s.steps.size(), 7);
        QCOMPARE(s.steps[0].kind, ScriptStep::Connect);
        QCOMPARE(s.steps[0].model, QStringLiteral("Speech Mike 3"));
        QCOMPARE(s.steps[0].line, 3);
        QCOMPARE(s.steps[1].number, -1);
        QCOMPARE(s.steps[4].operation, Op::Any);
        QCOMPARE(s.steps[5].operation, Op::GetModelName);
        QCOMPARE(s.steps[6].kind, ScriptStep::Wait);
        QCOMPARE(s.steps[6].number, 5);
    }

    void badScripts_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("error");
        // Errors name the line and quote the offending text; press accepts negative numbers while
        // wait does not, and disconnect takes no argument.
        QTest::newRow("unknown step") << "connect 9400/00\njump 3" << "line 2: unknown step \"jump 3\"";
        QTest::newRow("connect without model") << "connect" << "line 1: connect needs a model string";
        QTest::newRow("press without number") << "press" << "line 1: press needs a whole number, not \"\"";
        QTest::newRow("press a word") << "press four" << "line 1: press needs a whole number, not \"four\"";
        QTest::newRow("negative wait") << "wait -5" << "line 1: wait needs a whole number, not \"-5\"";
        QTest::newRow("unknown operation") << "fail Explode" << "line 1: no operation named \"Explode\"";
        QTest::newRow("disconnect with argument") << "disconnect now" << "line 1: unknown step \"disconnect now\"";
    }
    void badScripts()
    {
        QFETCH(QString, script);
        QFETCH(QString, error);
        const ParsedScript s = parseScript(script);
        QCOMPARE(s.error, error);
        // A script with any bad line yields no steps at all, not the steps before the error.
        QVERIFY(s.steps.isEmpty());
        QVERIFY(!parseScriptFile(QStringLiteral("/nonexistent/script")).ok());
    }

    void scriptsRunInOrder()
    {
        SimulatedDevice device;
        auto control = device.createControl();
        control->OpenControl(0);
        QStringList seen;
        // The handler asks for the model name while handling the connected event, so the device
        // object must already be reachable when that event arrives.
        connect(control.get(), &DeviceControl::DPMEventDeviceConnected, this, [&](qint32) {
            seen << QStringLiteral("connected ") + control->GetDevice(device.deviceId())->GetDeviceInfo()->GetModelName();
        });
        connect(control.get(), &DeviceControl::DPMEventButton, this, [&](qint32, qint32 e) { seen << QString::number(e); });
        connect(control.get(), &DeviceControl::DPMEventDeviceDisconnected, this, [&](qint32) { seen << QStringLiteral("gone"); });
        const ParsedScript s = parseScript(QStringLiteral("connect DPM9600\npress 4\npress 5\nstate 7\nfail ReadControlState\n"
                                                          "disconnect\nconnect 9400/52\npress 0"));
        QVERIFY(s.ok());
        // seen is compared right after runScript with no processEvents, so runScript lets the
        // queued events through before it returns.
        runScript(device, s.steps);
        QCOMPARE(seen, (QStringList { "connected DPM9600", "4", "5", "gone", "connected 9400/52", "0" }));
        // The script's "state 7" and "fail ReadControlState" outlive the later disconnect and
        // connect: the first read throws, and the next one returns 7.
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, control->ReadControlState());
        QCOMPARE(control->ReadControlState(), 7);
    }

    // ---- the factory

    // The real devices unless the simulated device is asked for, whether or
    // not a real one is plugged in now: the control watches for them as long
    // as it is open.
    void factoryChoosesRealDevicesUnlessAskedForTheSimulatedOne()
    {
        SimulatedDevice standIn;
        int made = 0;
        bool present = false;
        // Stands in for the real devices' backend, which comes first.
        registerBackend({ QString::fromLatin1(kHidBackendName), [&present] { return present; }, [&] {
                             ++made;
                             return standIn.createControl();
                         } });
        // Its destructor runs even when a QCOMPARE returns early, putting back the real backend,
        // the Real source and a reset shared simulated device for later tests.
        struct Restore {
            ~Restore()
            {
                registerBackend(hidBackend());
                useDevices(DeviceSource::Real);
                SimulatedDevice::instance().reset();
            }
        } restore;

        useDevices(DeviceSource::Real);
        createControl(); // nothing plugged in: the real devices all the same
        QCOMPARE(made, 1);
        present = true;
        createControl();
        QCOMPARE(made, 2);

        useDevices(DeviceSource::Simulated);
        QCOMPARE(selectedBackend(), QStringLiteral("simulated"));
        // The simulated source uses the shared SimulatedDevice::instance(), so connecting on that
        // instance is what the new control reports once opened.
        const std::shared_ptr<DeviceControl> control = createControl();
        QCOMPARE(made, 2);
        SimulatedDevice::instance().reset();
        SimulatedDevice::instance().connectDevice(QStringLiteral("9400/00"));
        QSignalSpy connected(control.get(), &DeviceControl::DPMEventDeviceConnected);
        control->OpenControl(0);
        QVERIFY(connected.wait(1000));
        QVERIFY(createControl() != control); // a new control for every call
        control->CloseControl();

        // The environment forces a backend where the user asked for nothing.
        useDevices(DeviceSource::Real);
        qputenv("DICTKIT_DEVICE_BACKEND", "simulated");
        createControl();
        QCOMPARE(made, 2);
        qunsetenv("DICTKIT_DEVICE_BACKEND");
        createControl();
        QCOMPARE(made, 3);
    }

    void factoryChoice()
    {
        SimulatedDevice other;
        int made = 0;
        registerBackend({ QStringLiteral("test-real"), [] { return true; }, [&] {
                             ++made;
                             return other.createControl();
                         } });
        // A backend registered later is listed after the built-in "simulated" one.
        QVERIFY(backendNames().indexOf(QStringLiteral("test-real")) > backendNames().indexOf(QStringLiteral("simulated")));

        selectBackend(QStringLiteral("test-real"));
        createControl();
        QCOMPARE(made, 1);
        // An unknown selected name makes createControl throw, and selectBackend(QString()) clears
        // the selection.
        selectBackend(QStringLiteral("missing"));
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, createControl());
        selectBackend(QString());

        qputenv("DICTKIT_DEVICE_BACKEND", "test-real");
        createControl();
        QCOMPARE(made, 2);
        qunsetenv("DICTKIT_DEVICE_BACKEND");

        // A replaced factory wins over every choice, until it is removed.
        int overridden = 0;
        // setControlFactory returns the factory it replaces, empty here because none was set, and
        // the new factory is used even while "missing" is selected.
        const ControlFactory previous = setControlFactory([&] {
            ++overridden;
            return other.createControl();
        });
        QVERIFY(!previous);
        selectBackend(QStringLiteral("missing"));
        createControl();
        QCOMPARE(overridden, 1);
        setControlFactory({});
        // Clearing the factory brings back the backend selection, so the still-selected "missing"
        // throws again.
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, createControl());
        selectBackend(QString());

        // Registering "test-real" again replaces the earlier entry; a backend whose factory
        // returns a null control makes createControl throw instead of handing out nothing.
        registerBackend({ QStringLiteral("test-real"), {}, [] { return std::shared_ptr<DeviceControl>(); } });
        selectBackend(QStringLiteral("test-real"));
        QVERIFY_THROWS_EXCEPTION(DeviceControlError, createControl()); // made nothing
        selectBackend(QString());
    }
};

QTEST_GUILESS_MAIN(TestSimulatedDevice)
#include "tst_simulateddevice.moc"
