// The driver's conversion window on real widgets (offscreen): made with the
// caption, label and bar the host expects, shown only while a file converts,
// hidden after success and after every kind of failure, and its bar following
// the control's progress events.
#include "device/dpmdriver.h"
#include "devicecontrol/simulateddevice.h"
#include "wavsamples.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

using devicecontrol::SimulatedDevice;

// One process-wide simulated device serves every test. init resets it, points it at the temporary
// drive, plugs in a 9450/00 and then makes a fresh driver. cleanup destroys that driver before the
// next init.
class TestDPMConversion : public QObject {
    Q_OBJECT

    SimulatedDevice &device = SimulatedDevice::instance();
    // Lives as long as the test object, so files one test writes are still there in later tests
    // unless removed.
    QTemporaryDir drive;
    std::unique_ptr<DPMDriver> driver;

    // Looked up by object name at each call; null if the window has no such bar.
    QProgressBar *bar() const { return driver->window()->findChild<QProgressBar *>(QStringLiteral("ProgressBar1")); }

private Q_SLOTS:
    // Chosen once, before any driver exists.
    void initTestCase() { devicecontrol::useDevices(devicecontrol::DeviceSource::Simulated); }
    void init()
    {
        device.reset();
        device.setDriveFolder(drive.path());
        device.connectDevice(QStringLiteral("9450/00"));
        driver = std::make_unique<DPMDriver>();
        QCOMPARE(driver->DPMInitialise(), True);
    }
    void cleanup() { driver.reset(); }

    void windowIsMadeHidden()
    {
        QWidget *w = driver->window();
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("DPM"));
        QVERIFY(!w->isVisible());
        auto *label = w->findChild<QLabel *>(QStringLiteral("Label1"));
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("Converting Audio"));
        QVERIFY(bar());
        QCOMPARE(bar()->minimum(), 0);
        QCOMPARE(bar()->maximum(), 100);
    }

    void shownWhileConvertingAndHiddenAfter()
    {
        // Long enough for several progress steps.
        QVERIFY(writeToneWav(drive.filePath(QStringLiteral("in.wav")), 200000));
        QList<int> values;
        QList<bool> visible;
        // Checks the bar already shows the percent when the signal comes, and notes whether the
        // window is up at that moment. The connection goes with the driver at cleanup.
        connect(driver.get(), &DPMDriver::progressChanged, this, [&](int percent) {
            values << bar()->value();
            visible << driver->window()->isVisible();
            QCOMPARE(bar()->value(), percent);
        });
        QCOMPARE(driver->ConvertFile(QStringLiteral("in.wav"), drive.filePath(QStringLiteral("out.wav"))), True);
        QVERIFY(!driver->window()->isVisible());
        QVERIFY(values.size() > 3);
        QCOMPARE(values.first(), 0);
        QCOMPARE(values.last(), 100);
        // Progress never steps back during one conversion.
        QVERIFY(std::is_sorted(values.begin(), values.end()));
        QVERIFY(!visible.contains(false));
        // The bar keeps its last value until the next conversion.
        QCOMPARE(bar()->value(), 100);
        QCOMPARE(driver->progressValue(), 100);
        QVERIFY(QFile::exists(drive.filePath(QStringLiteral("out.wav"))));
    }

    void hiddenAfterFailure_data()
    {
        QTest::addColumn<QByteArray>("source"); // written to in.wav; empty: no file
        QTest::addColumn<bool>("controlRefuses");
        QTest::newRow("missing file") << QByteArray() << false;
        QTest::newRow("not a WAV file") << QByteArray("just some text, long enough to look like a header") << false;
        // A valid WAV is written, and the device is made to fail the next ConvertDeviceFile.
        QTest::newRow("control refuses") << QByteArray() << true;
    }
    void hiddenAfterFailure()
    {
        QFETCH(QByteArray, source);
        QFETCH(bool, controlRefuses);
        // The drive is shared, and an earlier test leaves in.wav and out.wav behind; without this,
        // the missing-file row would find a file.
        QFile::remove(drive.filePath(QStringLiteral("in.wav")));
        QFile::remove(drive.filePath(QStringLiteral("out.wav")));
        if (!source.isEmpty()) {
            QFile f(drive.filePath(QStringLiteral("in.wav")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(source);
        }
        if (controlRefuses) {
            QVERIFY(writeToneWav(drive.filePath(QStringLiteral("in.wav")), 1000));
            device.failNextOperation(SimulatedDevice::Operation::ConvertDeviceFile);
        }
        bool wasShown = false;
        // Even a failed conversion must emit progress while the window is up; the console test
        // shows a missing file still gives one 0.
        connect(driver.get(), &DPMDriver::progressChanged, this, [&] { wasShown = driver->window()->isVisible(); });
        // Set off zero, so the reset to 0 after the failure can be seen.
        bar()->setValue(40);
        QCOMPARE(driver->ConvertFile(QStringLiteral("in.wav"), QStringLiteral("out.wav")), False);
        QVERIFY(wasShown);
        QVERIFY(!driver->window()->isVisible());
        QCOMPARE(bar()->value(), 0);
        QVERIFY(!QFile::exists(drive.filePath(QStringLiteral("out.wav"))));
    }

    void hiddenWithoutAControl()
    {
        // Never initialised, so it has no control, yet it has a window because a QApplication
        // runs.
        DPMDriver uninitialised;
        QCOMPARE(uninitialised.ConvertFile(QStringLiteral("a.wav"), QStringLiteral("b.wav")), False);
        QVERIFY(!uninitialised.window()->isVisible());
    }

    void barFollowsProgressEvents_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("single");
        QTest::addColumn<int>("shown");
        QTest::newRow("half") << 50 << 7 << 50;
        QTest::newRow("single ignored") << 30 << 100 << 30;
        // The bar is clamped to 0..100: 150 shows 100, -5 shows 0, and the single value never
        // counts.
        QTest::newRow("full") << 100 << 0 << 100;
        QTest::newRow("over") << 150 << 0 << 100;
        QTest::newRow("under") << -5 << 0 << 0;
    }
    void barFollowsProgressEvents()
    {
        QFETCH(int, percent);
        QFETCH(int, single);
        QFETCH(int, shown);
        // Emitted straight from the control, without any conversion, to see that bar and
        // progressValue follow the event alone.
        Q_EMIT driver->control()->DPMEventProgress(QStringLiteral("in.wav"), percent, single);
        QCOMPARE(bar()->value(), shown);
        QCOMPARE(driver->progressValue(), shown);
    }
};

// QApplication, so the driver builds its widgets here.
QTEST_MAIN(TestDPMConversion)
#include "tst_dpmconversion.moc"
