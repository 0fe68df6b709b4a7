// The end-to-end hand-control scenario, written once and run against any
// backend: the simulated device here, a real-device backend fed with report
// bytes in its own tests. A feeder turns each script step into what that
// backend needs (a call on the simulated device, a HID report); the scenario
// checks that the host hears exactly the calls expected, in order.
#pragma once

#include "device/devicehost.h"
#include "device/dpmdriver.h"
#include "devicecontrol/devicecontrol.h"
#include "devicecontrol/simulatedscript.h"
#include "functions/catalogue.h"
#include "host/settings.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTest>

// Records every host callback as one line of text, so that a failing
// comparison shows the whole sequence.
class RecordingHost : public DeviceHost {
public:
    QStringList calls;

    void NotifyDeviceConnected(const QString &model_name) override
    {
        calls << QStringLiteral("connected %1").arg(model_name);
    }
    void PerformDeviceButton(qint16 function_id, ButtonOptions options) override
    {
        calls << perform(function_id, options);
    }
    void UpdateDeviceStatus() override { calls << QStringLiteral("status"); }

    // The line PerformDeviceButton records.
    static QString perform(qint16 id, ButtonOptions o = {})
    {
        return QStringLiteral("perform %1 (%2, %3, %4)")
            .arg(id)
            .arg(o.Option1.value())
            .arg(o.Option2.value())
            .arg(o.UrgentTime);
    }
    static QString perform(qint16 id, bool option1, bool option2, qint16 urgent)
    {
        return perform(id, ButtonOptions { Boolean(option1), Boolean(option2), urgent });
    }

    // The ids performed, in order.
    QList<qint16> ids() const
    {
        QList<qint16> result;
        for (const QString &c : calls) {
            if (c.startsWith(QLatin1String("perform ")))
                result << qint16(c.section(QLatin1Char(' '), 1, 1).toInt());
        }
        return result;
    }
};

// Carries script steps to a backend's device.
class ScenarioFeeder {
public:
    virtual ~ScenarioFeeder() = default;
    // Connect, Disconnect or Press; the scenario uses no other step.
    virtual void apply(const devicecontrol::ScriptStep &step) = 0;
    // Returns once the events of the last step have reached the driver. The
    // default lets pending events run, enough for a backend that queues them.
    virtual void settle() { QCoreApplication::processEvents(); }
};

// The scenario: a general model, presses through the transport buttons and
// assignable buttons (with options and a changed setting between presses),
// unplugging, and plugging in a fixed-code model. The models are parameters
// so a backend can use the ones it can imitate; general_model must not be
// in the fixed-code group and fixed_model must be.
inline const char *kDeviceScenarioScript = R"(# the hand control is plugged in
connect %1
press 4
press 2
press 0
press 4
press 1
press 8
press 28
press 16
press 8
disconnect
connect %2
press 4
press 0
press 2
)";

// Runs the scenario with controls made by factory; settings are those of the
// calling test's private home. Fails the calling test on the first mismatch.
inline void runDeviceScenario(const devicecontrol::ControlFactory &factory, ScenarioFeeder &feeder,
                              const QString &general_model = QStringLiteral("9400/00"),
                              const QString &fixed_model = QStringLiteral("9400/52"))
{
    const devicecontrol::ParsedScript script = devicecontrol::parseScript(
        QString::fromLatin1(kDeviceScenarioScript).arg(general_model, fixed_model));
    QVERIFY2(script.ok(), qPrintable(script.error));

    SaveSettingValue(QStringLiteral("Record_Button1"), 1);
    SaveSettingValue(QStringLiteral("Record_ButtonSendUrgentTime"), 3);
    SaveSettingValue(QStringLiteral("PLAY_Button2"), 2);
    SaveSettingValue(QStringLiteral("REDO Button"), QStringLiteral("Undo Audio"));
    SaveSettingValue(QStringLiteral("REDO Button1"), 1);

    const devicecontrol::ScopedControlFactory useFactory(factory);

    RecordingHost host;
    DPMDriver driver(&host);
    QCOMPARE(driver.DPMInitialise(), True);

    for (const devicecontrol::ScriptStep &step : script.steps) {
        feeder.apply(step);
        feeder.settle();
        // Options are read at every press: this one counts from the second
        // REDO press on.
        if (step.kind == devicecontrol::ScriptStep::Press && step.number == 16)
            SaveSettingValue(QStringLiteral("REDO Button2"), 1);
    }
    QCoreApplication::processEvents();

    const QStringList expected {
        QStringLiteral("connected %1").arg(general_model),
        RecordingHost::perform(BS_RECORD_READY, true, false, 3), QStringLiteral("status"), // Record: ready
        RecordingHost::perform(BS_FORCE_RECORD, false, true, 1), QStringLiteral("status"), // Play: recording
        RecordingHost::perform(BS_RECORD_READY), QStringLiteral("status"),                 // Stop: ready again
        RecordingHost::perform(BS_STOP, true, false, 3), QStringLiteral("status"),        // Record: stopped
        // EventId 1 does nothing.
        RecordingHost::perform(BS_UNDO, true, false, 1), QStringLiteral("status"),                   // REDO as assigned
        RecordingHost::perform(BS_ADD_ATTACHMENT_MODE, false, false, 1), QStringLiteral("status"),  // F3 default
        RecordingHost::perform(BS_UNDO, false, false, 1), QStringLiteral("status"),                  // UNDO default
        RecordingHost::perform(BS_UNDO, true, true, 1), QStringLiteral("status"),                    // option 2 now set
        QStringLiteral("status"), // unplugged
        QStringLiteral("connected %1").arg(fixed_model),
        RecordingHost::perform(BS_FORCE_RECORD, true, false, 3), QStringLiteral("status"), // fixed code
        RecordingHost::perform(BS_FORCE_STOP), QStringLiteral("status"),
        RecordingHost::perform(BS_FORCE_PLAY, false, true, 1), QStringLiteral("status"),
    };
    QCOMPARE(host.calls, expected);
    QCOMPARE(driver.GetDeviceName(), fixed_model);
    QCOMPARE(driver.GetCurrentState(), 3);
    QVERIFY(driver.deviceId() != 0);
    driver.DPMDeinitialise();
    QCOMPARE(driver.isInitialised(), False);
}
