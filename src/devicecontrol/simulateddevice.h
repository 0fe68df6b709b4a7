// The simulated device: a hand control that exists only in this process. Tests
// and the dictkit program drive it from code or from a small script (see
// simulatedscript.h): plug in a model, press buttons by EventId, unplug, make
// the next operation fail. It records every LED call, keeps its "storage" in a
// folder of its own, and converts WAV files for ConvertDeviceFile. It is the
// backend used where the user asks for it (useDevices).
#pragma once

#include "devicecontrol/devicecontrol.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <optional>

namespace devicecontrol {

inline constexpr const char *kSimulatedBackendName = "simulated";

class SimulatedControl;

class SimulatedDevice : public QObject {
    Q_OBJECT
public:
    // The operations a test can make fail, one per operation of the interface.
    enum class Operation {
        Any,
        OpenControl,
        CloseControl,
        ConvertDeviceFile,
        GetFileInfo,
        GetDevice,
        ReadControlState,
        SetLed,
        GetDriveLetter,
        GetDeviceInfo,
        GetModelName,
    };
    Q_ENUM(Operation)

    struct LedCall {
        qint32 led;
        qint32 mode;
        friend bool operator==(const LedCall &, const LedCall &) = default;
    };

    // The device behind the "simulated" backend of the factory.
    static SimulatedDevice &instance();

    explicit SimulatedDevice(QObject *parent = nullptr);
    ~SimulatedDevice() override;

    // A new, unopened control that sees this device.
    std::shared_ptr<DeviceControl> createControl();

    // Plugs in a device with this model string and a new device id; one that
    // is plugged in already is unplugged first. Open controls are told, queued.
    void connectDevice(const QString &model);
    // Unplugs the device, if any; open controls are told, queued.
    void disconnectDevice();
    // A button event with this EventId, queued to every open control. Ignored
    // while no device is plugged in (a button cannot be pressed on nothing).
    void pressButton(qint32 event_id);
    // The value ReadControlState gives while a control is open (1 at start).
    void setControlState(qint32 state);
    // Makes the next call of op (or of any operation) throw DeviceControlError
    // with message (a default one when empty). One pending failure at a time:
    // a second call replaces the first.
    void failNextOperation(Operation op = Operation::Any, const QString &message = QString());
    // The storage folder (default: "dictkit-simulated-device" in the user's
    // data folder). Created when the drive is first asked for.
    void setDriveFolder(const QString &folder);
    QString driveFolder() const;

    bool isConnected() const { return m_deviceId != 0; }
    qint32 deviceId() const { return m_deviceId; }
    QString model() const { return m_model; }
    qint32 controlState() const { return m_controlState; }
    int openControlCount() const;

    // Every SetLed call that succeeded, in order, and each LED's last mode.
    QList<LedCall> ledCalls() const { return m_ledCalls; }
    void clearLedCalls() { m_ledCalls.clear(); }
    qint32 ledMode(qint32 led) const;

    // Unplugs without telling anyone and forgets LED calls, pending failures
    // and the control state. Open controls stay open. For test fixtures.
    void reset();


private:
    friend class SimulatedControl;
    friend class SimulatedDeviceObject;
    friend class SimulatedDeviceInfo;

    // Throws the pending failure if it matches op, consuming it.
    void checkFailure(Operation op);
    void controlOpened(SimulatedControl *control);
    void controlClosed(SimulatedControl *control);
    void setLed(qint32 device_id, qint32 led, qint32 mode);
    void checkDevice(qint32 device_id) const;

    QList<QPointer<SimulatedControl>> m_openControls;
    qint32 m_deviceId = 0;
    qint32 m_lastDeviceId = 0;
    QString m_model;
    qint32 m_controlState = 1;
    std::optional<Operation> m_failure;
    QString m_failureMessage;
    QString m_driveFolder;
    QList<LedCall> m_ledCalls;
    std::array<qint32, 2> m_leds {};
};

// The backend entry for the factory: makes controls on instance().
Backend simulatedBackend();

} // namespace devicecontrol
