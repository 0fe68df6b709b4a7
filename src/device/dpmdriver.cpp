// DPMDriver: identification of the connected model, dispatch of button events
// through the transport state machine or the user's button assignments, and
// the device services. Settings and the log switch are read afresh at every
// press, so an option changed in the tutorial counts from the next press.
#include "device/dpmdriver.h"

#include "devicecontrol/devicecontrol.h"
#include "functions/catalogue.h"
#include "host/log.h"
#include "host/settings.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <optional>

using devicecontrol::DeviceControl;
using devicecontrol::DeviceControlError;

namespace {

// ---- models

struct ModelEntry {
    const char *model;
    qint32 code;
    const char *name;    // GetDPMDeviceName of the code
    const char *caption; // GetTypeCaption of the code
    bool fixedCode;      // Record and Stop send fixed ids whatever the state
};

// In the order the model string is compared.
constexpr std::array<ModelEntry, 7> kModels { {
    { "9400/52", 1, "9400/52", "9400", true },
    { "9450/52", 3, "9450/52", "9450", true },
    { "9400/00", 2, "9400/00", "9400i", false },
    { "9450/00", 4, "9450/00", "9450i", false },
    { "DPM9600", 5, "DPM9600", "", true },
    { "DPM9610", 6, "DPM9610", "", true },
    { "DPM9620", 7, "", "", false },
} };

const ModelEntry *modelOfName(const QString &model)
{
    for (const ModelEntry &m : kModels) {
        if (model == QLatin1String(m.model))
            return &m;
    }
    return nullptr;
}

const ModelEntry *modelOfCode(qint32 code)
{
    for (const ModelEntry &m : kModels) {
        if (m.code == code)
            return &m;
    }
    return nullptr;
}

// ---- dispatch

enum class Action { None, Stop, Play, Record, RewindDown, RewindUp, ForwardDown, ForwardUp, Function };

struct DispatchRow {
    Action action;
    qint32 tutorialCode = 0; // 0: nothing is posted
};

// Indexed by EventId; ids outside 0..29 do nothing. A Function row's button,
// default function and tutorial code come from the catalogue's table of
// configurable buttons.
const std::array<DispatchRow, 30> kDispatch { {
    /* 0 */ { Action::Stop, 2 },
    /* 1 */ { Action::None },
    /* 2 */ { Action::Play, 4 },
    /* 3 */ { Action::None },
    /* 4 */ { Action::Record, 6 },
    /* 5 */ { Action::None },
    /* 6 */ { Action::Function },
    /* 7 */ { Action::Stop },
    /* 8 */ { Action::Function },
    /* 9 */ { Action::Stop },
    /* 10 */ { Action::RewindDown, 12 },
    /* 11 */ { Action::RewindUp },
    /* 12 */ { Action::ForwardDown, 14 },
    /* 13 */ { Action::ForwardUp },
    /* 14 */ { Action::None },
    /* 15 */ { Action::None },
    /* 16 */ { Action::Function },
    /* 17 */ { Action::Stop },
    /* 18 */ { Action::Function },
    /* 19 */ { Action::None },
    /* 20 */ { Action::Function },
    /* 21 */ { Action::None },
    /* 22 */ { Action::Function },
    /* 23 */ { Action::None },
    /* 24 */ { Action::Function },
    /* 25 */ { Action::Stop },
    /* 26 */ { Action::Function },
    /* 27 */ { Action::Stop },
    /* 28 */ { Action::Function },
    /* 29 */ { Action::Stop },
} };

constexpr qint32 kForwardReleased = 13;

DeviceHost &defaultHost()
{
    static DeviceHost host;
    return host;
}

} // namespace

DPMDriver::DPMDriver(DeviceHost *host, QObject *parent) : QObject(parent), m_host(host)
{
    // Widgets need a QApplication; a command-line program has none and gets
    // its progress from progressChanged() instead of a window.
    if (QCoreApplication::instance() && QCoreApplication::instance()->inherits("QApplication")) {
        if (const platform::DesktopServices *desktop = platform::desktopServices())
            m_window = desktop->createProgressWindow({ QStringLiteral("DPM"), QStringLiteral("DPM"), QStringLiteral("Label1"),
                                                       QStringLiteral("Converting Audio"), QStringLiteral("ProgressBar1") });
    }
}

DPMDriver::~DPMDriver()
{
    if (m_control)
        disconnect(m_control.get(), nullptr, this, nullptr);
}

void DPMDriver::setHost(DeviceHost *host) { m_host = host; }

DeviceHost &DPMDriver::host() const { return m_host ? *m_host : defaultHost(); }

// ---- life cycle and identification

Boolean DPMDriver::DPMInitialise()
{
    // Real devices report misbehaviour (timeouts, bad reports) through the
    // hid backend's sink; this is where the program's log becomes known.
    devicecontrol::setHidLogSink([](const QString &line) { WriteLog(line); });
    try {
        std::shared_ptr<DeviceControl> control = devicecontrol::createControl();
        if (m_control)
            disconnect(m_control.get(), nullptr, this, nullptr);
        m_control = std::move(control);
        DeviceControl *c = m_control.get();
        connect(c, &DeviceControl::DPMEventButton, this, &DPMDriver::dpControl_DPMEventButton);
        connect(c, &DeviceControl::DPMEventDeviceConnected, this, &DPMDriver::dpControl_DPMEventDeviceConnected);
        connect(c, &DeviceControl::DPMEventDeviceDisconnected, this, &DPMDriver::dpControl_DPMEventDeviceDisconnected);
        connect(c, &DeviceControl::DPMEventProgress, this, &DPMDriver::dpControl_DPMEventProgress);

        c->OpenControl(0);
        platform::processPendingMessages();
        const qint32 state = c->ReadControlState();
        m_currentState = 0;
        m_initialised = True;
        return Boolean(state == 1);
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("DPMInitialise failed: ") + QString::fromStdString(e.what()));
        return False;
    }
}

void DPMDriver::DPMDeinitialise()
{
    if (!m_initialised || !m_control)
        return;
    try {
        m_control->CloseControl();
        m_initialised = False;
    } catch (const std::exception &) {
        // Still open as far as we know; a later call may try again.
    }
}

qint32 DPMDriver::GetDPMDeviceType() const
{
    const ModelEntry *m = modelOfName(m_deviceName);
    return m ? m->code : 0;
}

QString DPMDriver::GetDPMDeviceName(qint32 device_type) const
{
    const ModelEntry *m = modelOfCode(device_type);
    return m ? QString::fromLatin1(m->name) : QString();
}

QString DPMDriver::GetTypeCaption(qint32 DMP_Device) const
{
    const ModelEntry *m = modelOfCode(DMP_Device == 0 ? GetDPMDeviceType() : DMP_Device);
    return m ? QString::fromLatin1(m->caption) : QString();
}

void DPMDriver::SetDPMTutorialHandle(platform::WindowHandle window_handle) { m_tutorialWindow = window_handle; }

Boolean DPMDriver::IsFixedCodeModel() const
{
    const ModelEntry *m = modelOfName(m_deviceName);
    return Boolean(m && m->fixedCode);
}

// ---- events

void DPMDriver::dpControl_DPMEventDeviceConnected(qint32 deviceID)
{
    m_deviceId = deviceID;
    try {
        m_deviceName = m_control->GetDevice(deviceID)->GetDeviceInfo()->GetModelName();
    } catch (const std::exception &e) {
        // Keeping the previous model would apply its transport rules to a
        // device we could not identify; an unknown model gets the general
        // rules. The host still hears of the connection: buttons will come.
        m_deviceName.clear();
        WriteLog(QStringLiteral("DPMEventDeviceConnected: cannot read the model of device %1: %2")
                     .arg(deviceID)
                     .arg(QString::fromStdString(e.what())));
    }
    host().NotifyDeviceConnected(m_deviceName);
}

void DPMDriver::dpControl_DPMEventDeviceDisconnected(qint32)
{
    host().UpdateDeviceStatus();
    m_deviceId = 0;
}

void DPMDriver::dpControl_DPMEventButton(qint32, qint32 EventId)
{
    // LastEventId follows every event, whatever happens below.
    struct Remember {
        qint32 &last;
        qint32 id;
        ~Remember() { last = id; }
    } remember { m_lastEventId, EventId };

    if (EventId < 0 || EventId >= qint32(kDispatch.size()))
        return;
    const DispatchRow &row = kDispatch[size_t(EventId)];
    const ConfigurableButton *button = row.action == Action::Function ? ConfigurableButtonOfPress(EventId) : nullptr;
    const qint32 tutorialCode = button ? button->tutorial_code : row.tutorialCode;

    // Everything the press reads from the store (assignment, options, urgent
    // time, the detailed-log switch) comes from one read transaction: fresh
    // at every press, one lock instead of one per value. SendDPMButton ends
    // it before the host runs, which may write settings or wait on the user.
    m_pressRead.emplace();
    struct EndRead {
        std::optional<platform::RegistrySnapshot> &read;
        ~EndRead() { read.reset(); }
    } endRead { m_pressRead };

    if (IsTutorialActive()) {
        // After fast forward is released, fixed-code models send a stray Stop
        // or Play; the tutorial must not jump to that page.
        const bool strayAfterForward = (EventId == 0 || EventId == 2) && IsFixedCodeModel()
            && m_lastEventId == kForwardReleased;
        if (tutorialCode != 0 && !strayAfterForward)
            platform::PostMessage(m_tutorialWindow, TutorialButtonMessage, 0, tutorialCode);
        return;
    }

    switch (row.action) {
    case Action::None: break;
    case Action::Stop: ProcessStopButton(); break;
    case Action::Play: ProcessPlayButton(); break;
    case Action::Record: ProcessRecordButton(); break;
    case Action::RewindDown: ProcessRewindButton(True); break;
    case Action::RewindUp: ProcessRewindButton(False); break;
    case Action::ForwardDown: ProcessForwardButton(True); break;
    case Action::ForwardUp: ProcessForwardButton(False); break;
    case Action::Function:
        if (button)
            ProcessFunctionButton(QString::fromLatin1(button->button_name), QString::fromUtf8(button->default_function));
        break;
    }
}

// ---- transport

void DPMDriver::ProcessRecordButton()
{
    qint32 id = BS_IGNORE;
    if (IsFixedCodeModel()) {
        id = BS_FORCE_RECORD;
        m_currentState = 2;
    } else if (m_currentState == 0) {
        id = BS_RECORD_READY;
        m_currentState = 1;
    } else if (m_currentState == 1) {
        id = BS_STOP;
        m_currentState = 0;
    } else if (m_currentState == 4) {
        id = BS_FORCE_RECORD;
        m_currentState = 2;
    }
    SendDPMButton(id, ReadButtonOptions(QStringLiteral("Record_Button")));
}

void DPMDriver::ProcessPlayButton()
{
    qint32 id = BS_IGNORE;
    if (m_currentState == 0 || m_currentState == 4) {
        id = BS_FORCE_PLAY;
        m_currentState = 3;
    } else if (m_currentState == 1) {
        id = BS_FORCE_RECORD;
        m_currentState = 2;
    }
    SendDPMButton(id, ReadButtonOptions(QStringLiteral("PLAY_Button")));
}

void DPMDriver::ProcessStopButton()
{
    qint32 id = BS_IGNORE;
    if (IsFixedCodeModel()) {
        id = BS_FORCE_STOP;
        m_currentState = 0;
    } else if (m_currentState == 2) {
        id = BS_RECORD_READY;
        m_currentState = 1;
    } else if (m_currentState == 3) {
        id = BS_STOP;
        m_currentState = 0;
    }
    SendDPMButton(id, ButtonOptions {});
}

void DPMDriver::ProcessRewindButton(Boolean pressed)
{
    const qint32 id = pressed ? BS_RW : BS_STOP;
    m_currentState = pressed ? 5 : 0;
    SendDPMButton(id, ReadButtonOptions(QStringLiteral("RWButton")));
}

void DPMDriver::ProcessForwardButton(Boolean pressed)
{
    const qint32 id = pressed ? BS_FF : BS_PLAY;
    m_currentState = pressed ? 6 : 3;
    SendDPMButton(id, ButtonOptions {});
}

void DPMDriver::ProcessFunctionButton(const QString &button_name, const QString &default_function_name)
{
    // A damaged option reads as off (the log says so) and never changes the
    // function that goes out.
    SendDPMButton(ResolveButtonFunction(button_name, default_function_name), ReadButtonOptions(button_name));
}

void DPMDriver::SendDPMButton(qint32 function_id, ButtonOptions options)
{
    WriteDetailedLog(QStringLiteral("SendDPMButton  start ") + QString::number(function_id));
    m_pressRead.reset();
    DeviceHost &h = host();
    h.PerformDeviceButton(qint16(function_id), options);
    h.UpdateDeviceStatus();
}

// ---- LEDs, drive, files

std::shared_ptr<devicecontrol::Device> DPMDriver::currentDevice()
{
    if (!m_control)
        throw DeviceControlError(QStringLiteral("the device control has not been made"));
    return m_control->GetDevice(m_deviceId);
}

void DPMDriver::DPMDisplayLed(qint32 led_state)
{
    struct LedCall {
        qint32 led;
        qint32 mode;
    };
    std::array<LedCall, 2> calls {};
    size_t count = 0;
    switch (led_state) {
    case 0: calls = { { { 1, 0 }, { 0, 0 } } }; count = 2; break;
    case 1: calls[0] = { 1, 2 }; count = 1; break;
    case 2: calls[0] = { 1, 1 }; count = 1; break;
    case 3: calls[0] = { 0, 2 }; count = 1; break;
    case 4: calls[0] = { 0, 1 }; count = 1; break;
    default: return;
    }
    try {
        // A fresh device object for every call, as the device may have changed.
        for (size_t i = 0; i < count; ++i)
            currentDevice()->SetLed(calls[i].led, calls[i].mode);
    } catch (const std::exception &) {
        // Calls already made stay in effect.
    }
}

QString DPMDriver::GetDPMDriveLetter()
{
    platform::processPendingMessages();
    return currentDevice()->GetDriveLetter();
}

Boolean DPMDriver::GetDPMFileInfo(const QString &Filename, std::shared_ptr<devicecontrol::FileInfo> &fileInfo)
{
    if (!m_control)
        return False;
    try {
        std::shared_ptr<devicecontrol::FileInfo> info = m_control->GetFileInfo(Filename);
        fileInfo = std::move(info);
        return True;
    } catch (const std::exception &) {
        return False;
    }
}

Boolean DPMDriver::ConvertFile(const QString &sourcefilename, const QString &dest_filename)
{
    bool converted = false;
    try {
        if (m_window)
            m_window->setVisible(true);
        setProgress(0);
        if (!m_control)
            throw DeviceControlError(QStringLiteral("the device control has not been made"));
        m_control->ConvertDeviceFile(sourcefilename, dest_filename, devicecontrol::SamplePcm16, 0);
        converted = true;
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("ConvertFile %1 failed: %2").arg(sourcefilename, QString::fromStdString(e.what())));
    }
    if (m_window)
        m_window->setVisible(false);
    return Boolean(converted);
}

void DPMDriver::dpControl_DPMEventProgress(const QString &, qint32 PercentComplete, qint32)
{
    // Values outside the bar's range are clamped rather than dropped, so the
    // bar never stays behind a control that overshoots.
    setProgress(std::clamp<qint32>(PercentComplete, 0, 100));
}

void DPMDriver::setProgress(int percent)
{
    m_progress = percent;
    if (m_window)
        m_window->setValue(percent);
    Q_EMIT progressChanged(percent);
}
