// DPMDriver: the hand-control driver. It opens a device control, keeps track
// of the connected model, turns button events into function ids for the host
// (posting them to the tutorial window instead while the tutorial is open),
// and offers LEDs, the device's drive, file information and conversion with
// a small progress window.
//
// Without a display (a program on QCoreApplication) the window is not made;
// conversion still works and its progress is reported by progressChanged().
// The window comes from the desktop part (platform/desktop.h), which a
// widget application has loaded already.
#pragma once

#include "device/devicehost.h"
#include "devicecontrol/devicecontrol.h"
#include "platform/desktop.h"
#include "platform/registry.h"
#include "platform/types.h"
#include "platform/windowhandles.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// The window message a tutorial window receives for each button press, with
// the button's tutorial code in lParam and 0 in wParam.
inline constexpr quint32 TutorialButtonMessage = 0x700;

class DPMDriver : public QObject {
    Q_OBJECT
public:
    // host receives the callbacks; it must outlive the driver. nullptr: the
    // receivers that do nothing.
    explicit DPMDriver(DeviceHost *host = nullptr, QObject *parent = nullptr);
    ~DPMDriver() override;

    void setHost(DeviceHost *host);

    // ---- life cycle and identification
    // Makes a new control, opens it, lets pending messages run once (a device
    // already plugged in is reported then) and reads its state. True when the
    // state is 1. False on any failure, never throws.
    Boolean DPMInitialise();
    // Closes the control if it is open. Never throws.
    void DPMDeinitialise();
    qint32 GetDPMDeviceType() const;
    QString GetDPMDeviceName(qint32 device_type) const;
    QString GetTypeCaption(qint32 DMP_Device = 0) const;
    QString GetDeviceName() const { return m_deviceName; }
    qint32 GetCurrentState() const { return m_currentState; }
    // A window handle (platform/windowhandles.h), 0 to end the tutorial.
    void SetDPMTutorialHandle(platform::WindowHandle window_handle);
    Boolean IsTutorialActive() const { return Boolean(m_tutorialWindow != 0); }
    Boolean IsFixedCodeModel() const;

    // ---- buttons (the host may call the first two itself)
    void ProcessRecordButton();
    void ProcessStopButton();
    void ProcessPlayButton();
    void ProcessRewindButton(Boolean pressed);
    void ProcessForwardButton(Boolean pressed);
    void ProcessFunctionButton(const QString &button_name, const QString &default_function_name);
    void SendDPMButton(qint32 function_id, ButtonOptions options);

    // ---- LEDs, drive, files
    void DPMDisplayLed(qint32 led_state);
    // Throws whatever the control throws (devicecontrol::DeviceControlError).
    QString GetDPMDriveLetter();
    // Sets fileInfo and gives True, or gives False and leaves it alone.
    Boolean GetDPMFileInfo(const QString &Filename, std::shared_ptr<devicecontrol::FileInfo> &fileInfo);
    // Converts a recorder file to a 16-bit PCM WAV file while the progress
    // window is shown; True when the control did it. Never throws, never
    // leaves the window visible.
    Boolean ConvertFile(const QString &sourcefilename, const QString &dest_filename);

    // ---- state the host and tests may look at
    qint32 deviceId() const { return m_deviceId; }
    Boolean isInitialised() const { return m_initialised; }
    platform::WindowHandle tutorialWindow() const { return m_tutorialWindow; }
    qint32 lastEventId() const { return m_lastEventId; }
    std::shared_ptr<devicecontrol::DeviceControl> control() const { return m_control; }
    // The window ("DPM", with Label1 and ProgressBar1); nullptr without a display.
    QWidget *window() const { return m_window ? m_window->widget() : nullptr; }
    // The progress value of the last conversion, 0..100, kept with or without
    // a window.
    int progressValue() const { return m_progress; }

Q_SIGNALS:
    // Each progress event of a conversion, clamped to 0..100.
    void progressChanged(int percent);

public:
    // ---- event handlers of the control
    void dpControl_DPMEventButton(qint32 deviceID, qint32 EventId);
    void dpControl_DPMEventDeviceConnected(qint32 deviceID);
    void dpControl_DPMEventDeviceDisconnected(qint32 deviceID);
    void dpControl_DPMEventProgress(const QString &bstrFileName, qint32 PercentComplete, qint32 PercentSingle);

private:
    DeviceHost &host() const;
    std::shared_ptr<devicecontrol::Device> currentDevice();
    void setProgress(int percent);

    std::shared_ptr<devicecontrol::DeviceControl> m_control; // dpControl
    qint32 m_deviceId = 0;
    QString m_deviceName;
    qint32 m_currentState = 0;
    Boolean m_initialised = False;
    platform::WindowHandle m_tutorialWindow = 0;
    qint32 m_lastEventId = 0;

    DeviceHost *m_host = nullptr;
    std::unique_ptr<platform::ProgressWindow> m_window; // made by the desktop part
    int m_progress = 0;
    // The settings one press reads, read together (see dpControl_DPMEventButton).
    std::optional<platform::RegistrySnapshot> m_pressRead;
};
