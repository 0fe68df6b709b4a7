// The driver in a program without widgets (QCoreApplication): no window is
// made, conversion still works, and progress reaches the program through
// progressChanged so it can show it its own way.
#include "device/dpmdriver.h"
#include "devicecontrol/simulateddevice.h"
#include "wavsamples.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using devicecontrol::SimulatedDevice;

class TestDPMConversionConsole : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void convertsAndSignalsProgressWithoutAWindow()
    {
        // The test means something only without a GUI application; under one, a window would be
        // expected.
        QVERIFY(!qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
        QTemporaryDir drive;
        SimulatedDevice &device = SimulatedDevice::instance();
        // The process-wide device, not reset, since this is the only test function.
        devicecontrol::useDevices(devicecontrol::DeviceSource::Simulated);
        device.setDriveFolder(drive.path());
        device.connectDevice(QStringLiteral("DPM9600"));
        DPMDriver driver;
        QCOMPARE(driver.DPMInitialise(), True);
        // Under QCoreApplication the driver makes no window at all.
        QVERIFY(!driver.window());

        QVERIFY(writeToneWav(drive.filePath(QStringLiteral("in.wav")), 100000));
        QList<int> values;
        connect(&driver, &DPMDriver::progressChanged, this, [&](int percent) { values << percent; });
        QCOMPARE(driver.ConvertFile(QStringLiteral("in.wav"), QStringLiteral("out.wav")), True);
        QVERIFY(values.size() > 2);
        QCOMPARE(values.first(), 0);
        QCOMPARE(values.last(), 100);
        QCOMPARE(driver.progressValue(), 100);
        QVERIFY(QFile::exists(drive.filePath(QStringLiteral("out.wav"))));

        values.clear();
        QCOMPARE(driver.ConvertFile(QStringLiteral("missing.wav"), QStringLiteral("out2.wav")), False);
        // A conversion that fails at once signals only the starting 0 and never 100.
        QCOMPARE(values, QList<int> { 0 });
    }
};

QTEST_GUILESS_MAIN(TestDPMConversionConsole)
#include "tst_dpmconversion_console.moc"
