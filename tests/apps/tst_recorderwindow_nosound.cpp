// The recorder window on a machine without a sound server: SDL falls back to
// ALSA, which lists no input here. Record is greyed, with the reason in its
// tooltip and in the window's message, instead of red and waiting to fail.
#include "device/dpmdriver.h"
#include "devicecontrol/devicecontrol.h"
#include "recorder/audiodevice.h"
#include "recorder/recorder.h"
#include "recorder/recorderhost.h"
#include "recorderwindow/recorderwindow.h"

#include <QAction>
#include <QLabel>
#include <QTest>

using namespace recorder;

class TestRecorderWindowNoSound : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordIsNotOffered()
    {
        QString error;
        startAudio(&error);
        if (!inputNames().isEmpty())
            QSKIP("this machine has an audio input without a sound server");
        devicecontrol::useDevices(devicecontrol::DeviceSource::Simulated);
        Recorder recorder;
        RecorderHost host(recorder);
        RecorderWindow window(recorder, host);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QAction *record = window.action(QStringLiteral("record"));
        QVERIFY(record);
        QVERIFY(!record->isEnabled());
        QVERIFY2(record->toolTip().contains(QStringLiteral("No microphone")), qPrintable(record->toolTip()));
        auto *message = window.findChild<QLabel *>(QStringLiteral("message"));
        QVERIFY(message);
        QVERIFY2(message->text().contains(QStringLiteral("No microphone")), qPrintable(message->text()));
        // Record by its key does nothing either.
        window.activateWindow();
        QTest::keyClick(&window, Qt::Key_R);
        QCOMPARE(recorder.state(), Transport::Stopped);
        QVERIFY(!recorder.isOpen());
    }
};

QTEST_MAIN(TestRecorderWindowNoSound)
#include "tst_recorderwindow_nosound.moc"
