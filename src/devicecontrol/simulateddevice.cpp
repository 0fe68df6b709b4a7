// The simulated device and its control. Events reach open controls queued on
// the UI thread, as a real backend's socket notifier would deliver them, so a
// device that is plugged in before OpenControl is reported while the caller
// processes pending messages, never from inside OpenControl itself.
#include "devicecontrol/simulateddevice.h"
#include "devicecontrol/wavfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaEnum>
#include <QStandardPaths>

namespace devicecontrol {

// A control bound to one SimulatedDevice through a QPointer, so every call throws
// DeviceControlError once the device has been destroyed.
class SimulatedControl : public DeviceControl {
public:
    explicit SimulatedControl(SimulatedDevice *device) : m_device(device) { }
    // Unregisters itself so the device stops queuing events to it.
    ~SimulatedControl() override
    {
        if (m_open && m_device)
            m_device->controlClosed(this);
    }

    bool isOpen() const { return m_open; }

    void OpenControl(qint32) override
    {
        SimulatedDevice &d = device();
        // The pending failure is checked before the open state, so a failure queued for
        // OpenControl fires even on a control that is already open.
        d.checkFailure(SimulatedDevice::Operation::OpenControl);
        // Opening twice registers once and queues no second connect event.
        if (m_open)
            return;
        m_open = true;
        d.controlOpened(this);
    }

    void CloseControl() override
    {
        SimulatedDevice &d = device();
        d.checkFailure(SimulatedDevice::Operation::CloseControl);
        if (!m_open)
            return;
        m_open = false;
        d.controlClosed(this);
    }

    void ConvertDeviceFile(const QString &source, const QString &dest, qint32 format, qint32) override
    {
        SimulatedDevice &d = device();
        d.checkFailure(SimulatedDevice::Operation::ConvertDeviceFile);
        // Source and dest are taken relative to the drive folder; an absolute path is used as
        // given.
        const QDir drive(d.driveFolder());
        const QString from = drive.absoluteFilePath(source);
        const QString to = drive.absoluteFilePath(dest);
        // convert runs to the end before it returns, so the reference to from is valid for every
        // progress call; the same percent fills both numeric arguments.
        wav::convert(from, to, format, [this, &from](qint32 percent) {
            Q_EMIT DPMEventProgress(from, percent, percent);
        });
    }

    std::shared_ptr<FileInfo> GetFileInfo(const QString &file_name) override
    {
        SimulatedDevice &d = device();
        d.checkFailure(SimulatedDevice::Operation::GetFileInfo);
        return std::make_shared<FileInfo>(wav::describe(QDir(d.driveFolder()).absoluteFilePath(file_name)));
    }

    std::shared_ptr<Device> GetDevice(qint32 device_id) override;

    qint32 ReadControlState() override
    {
        SimulatedDevice &d = device();
        d.checkFailure(SimulatedDevice::Operation::ReadControlState);
        // A closed control reads 0 whatever state the device was given.
        return m_open ? d.controlState() : 0;
    }

private:
    // Null once the device is destroyed, so each operation then throws.
    SimulatedDevice &device() const
    {
        if (!m_device)
            throw DeviceControlError(QStringLiteral("the simulated device is gone"));
        return *m_device;
    }

    QPointer<SimulatedDevice> m_device;
    bool m_open = false;
};

class SimulatedDeviceInfo : public DeviceInfo {
public:
    SimulatedDeviceInfo(SimulatedDevice *device, qint32 id) : m_device(device), m_id(id) { }
    QString GetModelName() const override
    {
        if (!m_device)
            throw DeviceControlError(QStringLiteral("the simulated device is gone"));
        // Checks the failure and then the id, so an info made before a reconnect throws, since the
        // new plug has a new id.
        m_device->checkFailure(SimulatedDevice::Operation::GetModelName);
        m_device->checkDevice(m_id);
        return m_device->model();
    }

private:
    QPointer<SimulatedDevice> m_device;
    qint32 m_id;
};

class SimulatedDeviceObject : public Device {
public:
    SimulatedDeviceObject(SimulatedDevice *device, qint32 id) : m_device(device), m_id(id) { }

    void SetLed(qint32 led, qint32 mode) override
    {
        SimulatedDevice &d = device(SimulatedDevice::Operation::SetLed);
        d.setLed(m_id, led, mode);
    }

    // Makes the folder on first use; a folder that cannot be made throws rather than returning a
    // path.
    QString GetDriveLetter() override
    {
        SimulatedDevice &d = device(SimulatedDevice::Operation::GetDriveLetter);
        const QString folder = d.driveFolder();
        if (!QDir().mkpath(folder))
            throw DeviceControlError(QStringLiteral("cannot make the drive folder %1").arg(folder));
        return folder;
    }

    std::shared_ptr<DeviceInfo> GetDeviceInfo() override
    {
        SimulatedDevice &d = device(SimulatedDevice::Operation::GetDeviceInfo);
        return std::make_shared<SimulatedDeviceInfo>(&d, m_id);
    }

private:
    // Order of checks: a gone device, then a pending failure for op, then a stale or zero device
    // id.
    SimulatedDevice &device(SimulatedDevice::Operation op) const
    {
        if (!m_device)
            throw DeviceControlError(QStringLiteral("the simulated device is gone"));
        m_device->checkFailure(op);
        m_device->checkDevice(m_id);
        return *m_device;
    }

    QPointer<SimulatedDevice> m_device;
    qint32 m_id;
};

std::shared_ptr<Device> SimulatedControl::GetDevice(qint32 device_id)
{
    SimulatedDevice &d = device();
    // The failure is checked before the open state, so a queued GetDevice failure fires even on a
    // closed control.
    d.checkFailure(SimulatedDevice::Operation::GetDevice);
    if (!m_open)
        throw DeviceControlError(QStringLiteral("the control is not open"));
    d.checkDevice(device_id);
    // The object keeps device_id, so it throws after the device is unplugged or plugged in again.
    return std::make_shared<SimulatedDeviceObject>(&d, device_id);
}

namespace {

// Queues fn on control, run only if the control is still open then.
template <typename Fn>
void deliver(SimulatedControl *control, Fn fn)
{
    // control is the context object, so Qt drops the call if it is deleted first; isOpen() skips
    // controls closed in the meantime.
    QMetaObject::invokeMethod(
        control,
        [control, fn] {
            if (control->isOpen())
                fn(control);
        },
        Qt::QueuedConnection);
}

} // namespace

SimulatedDevice &SimulatedDevice::instance()
{
    // Never destroyed: controls held by static objects may still point at it.
    static SimulatedDevice *device = new SimulatedDevice;
    return *device;
}

SimulatedDevice::SimulatedDevice(QObject *parent) : QObject(parent) { }

SimulatedDevice::~SimulatedDevice() = default;

std::shared_ptr<DeviceControl> SimulatedDevice::createControl()
{
    return std::make_shared<SimulatedControl>(this);
}

void SimulatedDevice::connectDevice(const QString &model)
{
    // The old device's disconnect event is queued before the new one's connect event, so open
    // controls see them in that order.
    if (isConnected())
        disconnectDevice();
    m_model = model;
    // Ids only grow and 0 is never issued, since m_lastDeviceId starts at 0 and reset() leaves it,
    // so a replug always gives a new id.
    m_deviceId = ++m_lastDeviceId;
    // LED modes start at 0 for each plug; the LED call log is kept.
    m_leds = {};
    const qint32 id = m_deviceId;
    for (const QPointer<SimulatedControl> &c : std::as_const(m_openControls)) {
        if (c)
            deliver(c.data(), [id](SimulatedControl *control) { Q_EMIT control->DPMEventDeviceConnected(id); });
    }
}

void SimulatedDevice::disconnectDevice()
{
    if (!isConnected())
        return;
    const qint32 id = m_deviceId;
    // The model string is kept; only the id marks the device as unplugged.
    m_deviceId = 0;
    for (const QPointer<SimulatedControl> &c : std::as_const(m_openControls)) {
        if (c)
            deliver(c.data(), [id](SimulatedControl *control) { Q_EMIT control->DPMEventDeviceDisconnected(id); });
    }
}

void SimulatedDevice::pressButton(qint32 event_id)
{
    if (!isConnected())
        return;
    const qint32 id = m_deviceId;
    for (const QPointer<SimulatedControl> &c : std::as_const(m_openControls)) {
        if (c)
            deliver(c.data(), [id, event_id](SimulatedControl *control) { Q_EMIT control->DPMEventButton(id, event_id); });
    }
}

void SimulatedDevice::setControlState(qint32 state) { m_controlState = state; }

void SimulatedDevice::failNextOperation(Operation op, const QString &message)
{
    m_failure = op;
    m_failureMessage = message;
}

void SimulatedDevice::setDriveFolder(const QString &folder) { m_driveFolder = folder; }

QString SimulatedDevice::driveFolder() const
{
    // An explicit folder is made absolute against the current directory and normalized, so
    // "a/../b" becomes b under the current directory.
    if (!m_driveFolder.isEmpty())
        return QDir::cleanPath(QDir(m_driveFolder).absolutePath());
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/dictkit-simulated-device");
}

int SimulatedDevice::openControlCount() const
{
    int n = 0;
    // Counts only entries whose control still exists.
    for (const QPointer<SimulatedControl> &c : m_openControls)
        n += c ? 1 : 0;
    return n;
}

qint32 SimulatedDevice::ledMode(qint32 led) const
{
    // LEDs other than 0 and 1 read as 0.
    return led == 0 || led == 1 ? m_leds[size_t(led)] : 0;
}

void SimulatedDevice::reset()
{
    // Clears the id without queuing a disconnect event; m_lastDeviceId, the drive folder and the
    // open controls are kept.
    m_deviceId = 0;
    m_model.clear();
    m_controlState = 1;
    m_failure.reset();
    m_failureMessage.clear();
    m_ledCalls.clear();
    m_leds = {};
}

void SimulatedDevice::checkFailure(Operation op)
{
    // Any matches every operation; a failure pending for another operation stays pending.
    if (!m_failure || (*m_failure != Operation::Any && *m_failure != op))
        return;
    m_failure.reset();
    QString message = std::exchange(m_failureMessage, QString());
    // The default message names the operation that was called, not the pending one: with Any
    // pending, GetDevice throws "simulated failure of GetDevice".
    if (message.isEmpty()) {
        message = QStringLiteral("simulated failure of %1")
                      .arg(QLatin1String(QMetaEnum::fromType<Operation>().valueToKey(int(op))));
    }
    throw DeviceControlError(message);
}

void SimulatedDevice::controlOpened(SimulatedControl *control)
{
    m_openControls.append(control);
    // A control opened while a device is plugged in gets a queued connect event, as if the device
    // had just been plugged in.
    if (isConnected()) {
        const qint32 id = m_deviceId;
        deliver(control, [id](SimulatedControl *c) { Q_EMIT c->DPMEventDeviceConnected(id); });
    }
}

void SimulatedDevice::controlClosed(SimulatedControl *control)
{
    // Also sweeps out entries whose control is gone.
    m_openControls.removeIf([control](const QPointer<SimulatedControl> &c) { return !c || c == control; });
}

void SimulatedDevice::setLed(qint32 device_id, qint32 led, qint32 mode)
{
    checkDevice(device_id);
    // Valid LEDs are 0 and 1, and valid modes 0 to 2; a rejected call is not recorded.
    if (led < 0 || led > 1 || mode < 0 || mode > 2)
        throw DeviceControlError(QStringLiteral("no LED %1 with mode %2").arg(led).arg(mode));
    m_leds[size_t(led)] = mode;
    m_ledCalls.append({ led, mode });
}

void SimulatedDevice::checkDevice(qint32 device_id) const
{
    // Id 0 never matches, so calls made while unplugged throw even though m_deviceId is 0 then.
    if (device_id == 0 || device_id != m_deviceId)
        throw DeviceControlError(QStringLiteral("no device with id %1 is connected").arg(device_id));
}

Backend simulatedBackend()
{
    // Each control the factory makes sees the one process-wide device.
    return Backend { QLatin1String(kSimulatedBackendName), {}, [] { return SimulatedDevice::instance().createControl(); } };
}

} // namespace devicecontrol
