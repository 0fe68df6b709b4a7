// The device control: the one contract between the hand-control driver and
// whatever talks to the hardware. A control is opened, reports devices and
// their buttons as Qt signals on the UI thread, hands out device objects (LEDs,
// storage folder, model name) and converts recorder files. Backends (the
// simulated device, real USB devices) each live in their own file behind this
// header and are chosen by the process-wide factory at the bottom.
//
// Failure: every operation that can fail throws DeviceControlError and has no
// other effect. Nothing here returns an error code. Signals never throw.
// Threading: controls live on the UI thread; backends deliver every signal
// there (queued from socket notifiers or timers), never from another thread.
// This library uses Qt Core only and knows nothing of the layers above it.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>

namespace devicecontrol {

// Raised by every failing operation of a control, device or information
// object. message() says what failed, for the log.
class DeviceControlError : public std::runtime_error {
public:
    explicit DeviceControlError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) { }
    QString message() const { return m_message; }

private:
    QString m_message;
};

// What a device says about itself.
class DeviceInfo {
public:
    virtual ~DeviceInfo() = default;
    // The model string ("9400/00", "DPM9610", ...). Throws DeviceControlError
    // when the device cannot be asked (gone, not answering).
    virtual QString GetModelName() const = 0;
};

// One connected device. A device object stays valid after the device is
// unplugged, but its operations then throw DeviceControlError.
class Device {
public:
    virtual ~Device() = default;
    // Sets LED led (0 or 1) to mode 0 (off), 1 (on) or 2 (blinking). Throws
    // DeviceControlError for another LED or mode, or when the device is gone.
    // A backend may write to the device in the background, so that a device
    // that stalls holds up nobody; a write that fails there is logged.
    virtual void SetLed(qint32 led, qint32 mode) = 0;
    // The folder where the device's storage is mounted (absolute, no trailing
    // "/"); empty for a device without storage (a hand microphone). Throws
    // DeviceControlError when the device is gone.
    virtual QString GetDriveLetter() = 0;
    // The device's information object. Throws DeviceControlError when the
    // device is gone.
    virtual std::shared_ptr<DeviceInfo> GetDeviceInfo() = 0;
};

// What the control knows of a recorder file. Fields a backend cannot tell
// stay 0.
struct FileInfo {
    QString fileName;       // absolute path of the file asked about
    qint64 fileSize = 0;    // bytes
    qint32 sampleRate = 0;  // samples per second per channel
    qint32 channels = 0;
    qint32 bitsPerSample = 0;
    qint32 sampleFormat = 0; // one of the SampleFormat values, 0 when unknown
    qint64 durationMs = 0;
};

// Sample formats ConvertDeviceFile can write (its format argument).
enum SampleFormat : qint32 {
    SamplePcm16 = 1, // 16-bit signed little-endian PCM (what the driver asks for)
    SamplePcm8 = 2,  // 8-bit unsigned PCM
    SamplePcm24 = 3, // 24-bit signed little-endian PCM
    SampleFloat32 = 4, // 32-bit IEEE float
};

class DeviceControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DeviceControl() override = default;

    // Starts watching for devices; devices already present are reported with
    // DPMEventDeviceConnected soon after (queued, not from inside this call).
    // mode is always 0 for now. Throws DeviceControlError when the backend
    // cannot start. Opening an open control does nothing.
    virtual void OpenControl(qint32 mode) = 0;
    // Stops watching; no more signals. Throws DeviceControlError on failure
    // (the control then stays open). Closing a closed control does nothing.
    virtual void CloseControl() = 0;
    // Converts the recorder file source into dest, written with the sample
    // format given (a SampleFormat value); flags is reserved, pass 0.
    // DPMEventProgress is emitted from inside this call as the work goes on,
    // ending with 100. Returns when done. Throws DeviceControlError when the
    // source cannot be read or converted or dest cannot be written; dest is
    // then left as it was. Relative names are taken in the device's folder.
    virtual void ConvertDeviceFile(const QString &source, const QString &dest, qint32 format, qint32 flags) = 0;
    // The information of a recorder file (a relative name is taken in the
    // device's folder). Throws DeviceControlError when the file cannot be read
    // or is not a recorder file.
    virtual std::shared_ptr<FileInfo> GetFileInfo(const QString &file_name) = 0;
    // The device with the id that DPMEventDeviceConnected reported. Throws
    // DeviceControlError when no such device is connected.
    virtual std::shared_ptr<Device> GetDevice(qint32 device_id) = 0;
    // 1 when the control is open and ready; 0 when closed; other values are
    // backend states that mean "not ready". Throws DeviceControlError when the
    // state cannot be read.
    virtual qint32 ReadControlState() = 0;

Q_SIGNALS:
    // A button went down or up: EventId names the button and the direction,
    // numbered as the devices number them (the driver's table gives meaning).
    void DPMEventButton(qint32 deviceID, qint32 EventId);
    void DPMEventDeviceConnected(qint32 deviceID);
    void DPMEventDeviceDisconnected(qint32 deviceID);
    // Conversion progress of ConvertDeviceFile: PercentComplete of the whole
    // job, PercentSingle of the current file (the same for one file).
    void DPMEventProgress(const QString &bstrFileName, qint32 PercentComplete, qint32 PercentSingle);
};

// ---- The process-wide factory ----------------------------------------------

using ControlFactory = std::function<std::shared_ptr<DeviceControl>()>;

struct Backend {
    QString name; // "simulated", "hidraw", ...
    // Set by a backend of real devices: whether one is plugged in now. Empty
    // for the simulated device, which is never chosen automatically.
    std::function<bool()> devicePresent;
    ControlFactory create;
};

// Adds a backend, or replaces the one with the same name. The built-in
// backends (one line each in controlfactory.cpp, each backend in its own
// file) are registered before the first call of any function below.
void registerBackend(Backend backend);

// Names of the registered backends, in registration order.
QStringList backendNames();

// Chooses the backend that createControl uses: a registered name, or an empty
// text for the automatic choice. The environment variable
// DICTKIT_DEVICE_BACKEND, when set, is read by the automatic choice.
void selectBackend(const QString &name);
QString selectedBackend();

// Where the devices of this run come from. Every command that uses a device
// says so once, before the driver opens its control (DPMInitialise), with
// what the user asked for:
//   Real: the real devices, watched for the whole run: one plugged in later
//     is used at once, and none plugged in yet is no error (the automatic
//     choice; DICTKIT_DEVICE_BACKEND may still force a backend);
//   Simulated: the simulated device, which stands in only where the user
//     asks for it (--simulate, the demo).
enum class DeviceSource { Real, Simulated };
void useDevices(DeviceSource source);

// Replaces the factory altogether (tests); an empty factory restores the
// backend choice. Returns the factory it replaced.
ControlFactory setControlFactory(ControlFactory factory);

// Installs a factory for the lifetime of the guard and puts the one it
// replaced back when it goes, also when a test leaves early: a factory that
// captures a device on the stack must never outlive it.
class ScopedControlFactory {
public:
    explicit ScopedControlFactory(ControlFactory factory) : m_previous(setControlFactory(std::move(factory))) { }
    ~ScopedControlFactory() { setControlFactory(std::move(m_previous)); }
    ScopedControlFactory(const ScopedControlFactory &) = delete;
    ScopedControlFactory &operator=(const ScopedControlFactory &) = delete;

private:
    ControlFactory m_previous;
};

// ---- What the real devices' backend has to say ---------------------------

// Where the backend of real devices writes its log lines. The default sink
// writes them as warnings of the logging category "dictkit.hid"; a program
// sets a sink that writes to its own log. Returns the sink it replaced
// (empty: the default).
using HidLogSink = std::function<void(const QString &line)>;
HidLogSink setHidLogSink(HidLogSink sink);
// Where lines go that the user should see at once besides the log: a device
// that is plugged in but cannot be opened, with the fix. Empty (the default):
// the log only. Returns the sink it replaced.
HidLogSink setHidNoticeSink(HidLogSink sink);

// A new, unopened control. The automatic choice: DICTKIT_DEVICE_BACKEND if
// set, else the first registered backend of real devices (one with a
// devicePresent probe), whether or not a device is plugged in now, since its
// control watches for devices as long as it is open. Throws
// DeviceControlError when the chosen backend is unknown or fails to make a
// control, or when no backend of real devices is built in.
std::shared_ptr<DeviceControl> createControl();

} // namespace devicecontrol
