// The end-to-end scenario on the simulated device, fed step by step from its
// script, and the same kind of session replayed from a script file the way
// the dictkit program replays one.
#include "devicecontrol/simulateddevice.h"
#include "devicecontrol/simulatedscript.h"
#include "devicescenario.h"
#include "platform/registry.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using devicecontrol::SimulatedDevice;

namespace {

// Hands each script step to the device it holds, through applyStep. The device is held by
// reference, so it must outlive the feeder; in the test both live in the same scope. settle stays
// the base one.
class SimulatedFeeder : public ScenarioFeeder {
public:
    explicit SimulatedFeeder(SimulatedDevice &device) : m_device(device) { }
    void apply(const devicecontrol::ScriptStep &step) override { devicecontrol::applyStep(m_device, step); }

private:
    SimulatedDevice &m_device;
};

} // namespace

class TestDeviceScenario : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every row and the file replay start without the registry database, so nothing saved by an
    // earlier row or test carries into this one.
    void init() { QFile::remove(platform::Registry::databasePath()); }

    void scenarioOnTheSimulatedDevice_data()
    {
        QTest::addColumn<QString>("general");
        QTest::addColumn<QString>("fixed");
        // In each row the general model is outside the fixed-code group and the fixed model inside
        // it, as runDeviceScenario requires.
        QTest::newRow("9400") << "9400/00" << "9400/52";
        QTest::newRow("9450 and DPM9610") << "9450/00" << "DPM9610";
    }
    void scenarioOnTheSimulatedDevice()
    {
        QFETCH(QString, general);
        QFETCH(QString, fixed);
        SimulatedDevice device; // a device of the test's own, not the process-wide one
        SimulatedFeeder feeder(device);
        // The factory captures this test's device by reference, so every control the driver makes
        // is one of its controls and sees the feeder's steps.
        runDeviceScenario([&device] { return device.createControl(); }, feeder, general, fixed);
    }

    // A script file replayed with its waits while the driver listens.
    void scriptFileWithWaits()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("demo.script"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("# demo\nconnect 9450/00\nwait 20\npress 4\npress 2\nwait 10\npress 0\ndisconnect\n");
        f.close();
        const devicecontrol::ParsedScript script = devicecontrol::parseScriptFile(path);
        QVERIFY2(script.ok(), qPrintable(script.error));

        SimulatedDevice device;
        // Set before DPMInitialise, so that the driver's control comes from this device; it holds
        // only for this scope.
        const devicecontrol::ScopedControlFactory useDevice([&device] { return device.createControl(); });
        RecordingHost host;
        DPMDriver driver(&host);
        QCOMPARE(driver.DPMInitialise(), True);

        devicecontrol::ScriptPlayer player(device, script.steps);
        QSignalSpy finished(&player, &devicecontrol::ScriptPlayer::finished);
        player.start();
        // The player runs the steps and their waits from the event loop, and the spy's wait turns
        // that loop for up to 5 s. The processEvents after it lets the last events reach the host.
        QVERIFY(finished.wait(5000));
        QCoreApplication::processEvents();
        // No setting is saved here, so every press has no options and urgent time 1. Press 4 gives
        // (false, false, 1), where the scenario's saved Record_Button settings give (true, false,
        // 3). The disconnect brings only a status line.
        QCOMPARE(host.calls, (QStringList { QStringLiteral("connected 9450/00"),
                                            RecordingHost::perform(BS_RECORD_READY, false, false, 1), QStringLiteral("status"),
                                            RecordingHost::perform(BS_FORCE_RECORD, false, false, 1), QStringLiteral("status"),
                                            RecordingHost::perform(BS_RECORD_READY), QStringLiteral("status"),
                                            QStringLiteral("status") }));
    }
};

QTEST_GUILESS_MAIN(TestDeviceScenario)
#include "tst_devicescenario.moc"
