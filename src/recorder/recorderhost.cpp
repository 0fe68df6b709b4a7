// How each button action becomes a recorder operation. The physical button
// (the EventId) decides for the transport buttons, whose ids follow the
// driver's own record-ready scheme; the assigned function (the id) decides
// for every other button. Releases of the assignable buttons, which the
// driver turns into Stop, only end what their press began: letting go of F1
// must not stop a recording.
#include "recorder/recorderhost.h"

#include "device/dpmdriver.h"
#include "functions/buttonoptions.h"
#include "functions/catalogue.h"
#include "functions/customfunctions.h"
#include "host/log.h"
#include "host/settings.h"
#include "recorder/recordersettings.h"

#include <QFileInfo>

namespace recorder {

namespace {

// EventIds of button presses; the release of each is the press + 1.
enum PressEvent : qint32 {
    StopPress = 0,
    PlayPress = 2,
    RecordPress = 4,
    RewindPress = 10,
    ForwardPress = 12,
};

QString functionName(qint32 id)
{
    for (const FunctionEntry &e : FunctionTable())
        if (e.id == id && e.name)
            return QString::fromUtf8(e.name);
    return FunctionConstantName(id);
}

} // namespace

bool IsFootSwitchModel(const QString &model)
{
    return model.startsWith(QLatin1String("ACC23")) || model == QLatin1String("FOOTPEDAL");
}

RecorderHost::RecorderHost(Recorder &recorder, QObject *parent) : QObject(parent), m_recorder(recorder)
{
    m_urgentTimer.setSingleShot(true);
    connect(&m_urgentTimer, &QTimer::timeout, this, [this] {
        // Held long enough: the file goes out as urgent at once.
        if (m_hold != Hold::SendUrgent)
            return;
        m_hold = Hold::None;
        m_recorder.sendFile(true, bool(m_sendOptions.Option1));
    });
    m_fullScreenTimer.setSingleShot(true);
    connect(&m_fullScreenTimer, &QTimer::timeout, this, [this] {
        // Held for a second: the whole screen, at once, while still held.
        if (!std::exchange(m_activeOrFullHeld, false))
            return;
        m_activeOrFullEvent = -1;
        fetchMarker(MarkerRequest::FullScreen, m_activeOrFullMs);
    });
    connect(&m_recorder, &Recorder::transportChanged, this, &RecorderHost::showLeds);
    connect(&m_recorder, &Recorder::message, this, &RecorderHost::message);
}

RecorderHost::~RecorderHost()
{
    if (m_driver)
        m_driver->setHost(nullptr);
}

bool RecorderHost::attach(DPMDriver &driver)
{
    m_driver = &driver;
    driver.setHost(this);
    driver.DPMInitialise();
    if (!driver.control())
        return false;
    // After the driver's own connection, so that its id is pending when
    // buttonEvent runs for the same event.
    connect(driver.control().get(), &devicecontrol::DeviceControl::DPMEventButton, this, &RecorderHost::buttonEvent);
    connect(driver.control().get(), &devicecontrol::DeviceControl::DPMEventDeviceDisconnected, this,
            &RecorderHost::deviceGone);
    return true;
}

// ---------------------------------------------------------------- Main

void RecorderHost::Showstatus(QString &caption_text, QString &Message_Text, QString &Pic_File)
{
    Q_UNUSED(Pic_File);
    Q_EMIT statusShown(caption_text, Message_Text);
}

void RecorderHost::LoadMkfMarkers() { Q_EMIT markersChanged(); }

void RecorderHost::Close_File() { m_recorder.closeFile(); }

void RecorderHost::UpdateParameters()
{
    // Settings are read at every use; there is nothing to reload.
}

Boolean RecorderHost::OpenFile(QString &Openname)
{
    const bool opened = m_recorder.openFile(Openname);
    if (opened)
        Openname = m_recorder.filePath();
    return Boolean(opened);
}

Boolean RecorderHost::newFile(qint32 *prompt, QString *new_filename)
{
    Q_UNUSED(prompt);
    const bool made = m_recorder.newFile(new_filename ? *new_filename : QString());
    if (made && new_filename)
        *new_filename = m_recorder.filePath();
    return Boolean(made);
}

Boolean RecorderHost::SendFile(const QString &as_dest_path, Boolean send_as_wave_file, Boolean IsTargetFilename,
                               QString *send_multiple_lan_paths)
{
    Q_UNUSED(send_multiple_lan_paths);
    if (!m_recorder.isOpen())
        return False;
    // A destination given by the caller replaces the outbox for this one
    // send (a target file name names the folder it is in); the user's
    // settings are not touched, so nothing is left changed by a crash.
    const QString folder = IsTargetFilename ? QFileInfo(as_dest_path).absolutePath() : as_dest_path;
    const bool sent = m_recorder.sendFile(false, false, folder.isEmpty() ? QString() : QFileInfo(folder).absoluteFilePath(),
                                          bool(send_as_wave_file));
    return Boolean(sent);
}

Boolean RecorderHost::PerformNewFileButton(const QString &requested_filename)
{
    return Boolean(m_recorder.newFile(requested_filename));
}

Boolean RecorderHost::PerformSendFileButton(Boolean display_send_options, Boolean urgent)
{
    Q_UNUSED(display_send_options);
    return Boolean(m_recorder.sendFile(bool(urgent), false));
}

void RecorderHost::UpdatePosition() { Q_EMIT m_recorder.statusChanged(); }

// ---------------------------------------------------------------- the device

void RecorderHost::NotifyDeviceConnected(const QString &model_name)
{
    m_model = model_name;
    Q_EMIT message(QStringLiteral("hand control connected: %1").arg(model_name.isEmpty() ? QStringLiteral("unknown model")
                                                                                          : model_name));
    Q_EMIT deviceChanged(m_model);
    showLeds(m_recorder.state(), m_recorder.mode());
}

void RecorderHost::deviceGone(qint32)
{
    // A button held when the device went is let go: nothing may stay recording
    // or winding for a hand that is no longer there.
    if (m_hold != Hold::None && m_holdEvent >= 0)
        released(m_holdEvent + 1);
    if (m_activeOrFullHeld && m_activeOrFullEvent >= 0)
        released(m_activeOrFullEvent + 1);
    m_model.clear();
    Q_EMIT message(QStringLiteral("hand control disconnected"));
    Q_EMIT deviceChanged(m_model);
}

void RecorderHost::UpdateDeviceStatus() { }

void RecorderHost::PerformDeviceButton(qint16 function_id, ButtonOptions options)
{
    m_pending = Pending { function_id, options };
    if (!m_flushQueued) {
        // Called outside a device event (the host or a test calling the
        // driver's Process... operations): perform it by its id alone.
        m_flushQueued = true;
        QMetaObject::invokeMethod(this, &RecorderHost::flushPending, Qt::QueuedConnection);
    }
}

void RecorderHost::flushPending()
{
    m_flushQueued = false;
    const std::optional<Pending> pending = std::exchange(m_pending, std::nullopt);
    if (!pending)
        return;
    switch (pending->id) {
    case BS_RECORD_READY:
        if (m_recorder.state() == Transport::Recording)
            m_recorder.stopRecording(true);
        else
            m_recorder.startRecording(bool(pending->options.Option1));
        break;
    case BS_FORCE_RECORD: m_recorder.startRecording(bool(pending->options.Option1)); break;
    case BS_FORCE_STOP:
    case BS_STOP: m_recorder.stop(); break;
    case BS_FORCE_PLAY:
    case BS_PLAY: m_recorder.play(); break;
    case BS_RW: m_recorder.startWinding(false); break;
    case BS_FF: m_recorder.startWinding(true); break;
    default: performFunction(pending->id, pending->options); break;
    }
}

bool RecorderHost::isFootSwitch(qint32 device_id) const
{
    if (!m_driver || !m_driver->control())
        return false;
    try {
        return IsFootSwitchModel(m_driver->control()->GetDevice(device_id)->GetDeviceInfo()->GetModelName());
    } catch (const std::exception &) {
        return false;
    }
}

void RecorderHost::buttonEvent(qint32 device_id, qint32 event_id)
{
    const std::optional<Pending> pending = std::exchange(m_pending, std::nullopt);
    if (m_driver && m_driver->IsTutorialActive())
        return; // the tutorial has the buttons
    if (event_id < 0 || event_id > 29)
        return;
    if (event_id % 2 == 0)
        pressed(event_id, device_id, pending);
    else
        released(event_id);
}

void RecorderHost::pressed(qint32 event_id, qint32 device_id, const std::optional<Pending> &pending)
{
    switch (event_id) {
    case RecordPress:
        recordPressed(pending ? pending->options : ReadButtonOptions(QStringLiteral("Record_Button")), event_id);
        return;
    case PlayPress:
        playPressed(pending ? pending->options : ReadButtonOptions(QStringLiteral("PLAY_Button")), isFootSwitch(device_id),
                    event_id);
        return;
    case StopPress:
        m_hold = Hold::None;
        m_recorder.stop();
        return;
    case RewindPress:
        windPressed(false, event_id);
        return;
    case ForwardPress:
        windPressed(true, event_id);
        return;
    default:
        break;
    }
    const ConfigurableButton *button = ConfigurableButtonOfPress(event_id);
    if (!button)
        return;
    const QString name = QString::fromLatin1(button->button_name);
    m_inButtonPress = true;
    if (pending)
        performFunction(pending->id, pending->options, name);
    else
        performFunction(qint16(ResolveButtonFunction(name)), ReadButtonOptions(name), name);
    m_inButtonPress = false;
    if (m_hold != Hold::None && m_holdEvent < 0)
        m_holdEvent = event_id;
    if (m_activeOrFullHeld && m_activeOrFullEvent < 0)
        m_activeOrFullEvent = event_id;
}

void RecorderHost::released(qint32 event_id)
{
    if (m_activeOrFullHeld && event_id == m_activeOrFullEvent + 1) {
        // Let go within the second: the active window.
        m_activeOrFullHeld = false;
        m_activeOrFullEvent = -1;
        m_fullScreenTimer.stop();
        fetchMarker(MarkerRequest::ActiveWindow, m_activeOrFullMs);
        return;
    }
    if (m_hold == Hold::None || event_id != m_holdEvent + 1)
        return;
    const Hold hold = std::exchange(m_hold, Hold::None);
    m_holdEvent = -1;
    switch (hold) {
    case Hold::Record:
        m_recorder.stopRecording();
        break;
    case Hold::Play:
        if (m_recorder.state() == Transport::Playing)
            m_recorder.stop();
        break;
    case Hold::Rewind:
    case Hold::FastForward:
        m_recorder.endWinding();
        break;
    case Hold::SendUrgent:
        // Let go before the urgent time: an ordinary send.
        m_urgentTimer.stop();
        m_recorder.sendFile(false, bool(m_sendOptions.Option1));
        break;
    case Hold::None:
        break;
    }
}

void RecorderHost::recordPressed(ButtonOptions options, qint32 event_id)
{
    const bool toggle = bool(options.Option2);
    if (m_recorder.state() == Transport::Recording) {
        if (toggle) {
            m_hold = Hold::None;
            m_recorder.stopRecording();
        }
        return;
    }
    if (!m_recorder.startRecording(bool(options.Option1)))
        return;
    if (!toggle) {
        m_hold = Hold::Record;
        m_holdEvent = event_id;
    }
}

void RecorderHost::playPressed(ButtonOptions options, bool foot_switch, qint32 event_id)
{
    // One setting, two pages: on a hand control it asks to hold Play down,
    // on a foot switch (held by default) it asks to toggle.
    const bool holdToPlay = foot_switch ? !bool(options.Option1) : bool(options.Option1);
    if (m_recorder.state() == Transport::Playing) {
        if (!holdToPlay)
            m_recorder.stop();
        return;
    }
    if (m_recorder.play() && holdToPlay && m_recorder.state() == Transport::Playing) {
        m_hold = Hold::Play;
        m_holdEvent = event_id;
    }
}

void RecorderHost::windPressed(bool forward, qint32 event_id)
{
    m_recorder.startWinding(forward);
    if (m_recorder.state() == (forward ? Transport::FastForwarding : Transport::Rewinding)) {
        m_hold = forward ? Hold::FastForward : Hold::Rewind;
        m_holdEvent = event_id;
    }
}

void RecorderHost::sendPressed(ButtonOptions options, qint32 event_id)
{
    m_sendOptions = options;
    const bool createNew = bool(options.Option1);
    if (!options.Option2) {
        m_recorder.sendFile(false, createNew);
        return;
    }
    if (options.UrgentTime <= 0) {
        m_recorder.sendFile(true, createNew);
        return;
    }
    if (event_id < 0) {
        // No button to hold (a front end's key): an ordinary send.
        m_recorder.sendFile(false, createNew);
        return;
    }
    m_hold = Hold::SendUrgent;
    m_holdEvent = event_id;
    m_urgentTimer.start(options.UrgentTime * 1000);
    Q_EMIT message(QStringLiteral("hold for %1 s to send as urgent").arg(options.UrgentTime));
}

void RecorderHost::pressButton(const QString &button_name)
{
    performFunction(qint16(ResolveButtonFunction(button_name)), ReadButtonOptions(button_name), button_name);
}

void RecorderHost::performFunction(qint16 function_id, ButtonOptions options, const QString &button_name)
{
    const qint32 event_id = -1; // set by pressed() once the hold is known
    switch (function_id) {
    case BS_IGNORE:
        return;
    case BS_RECORD:
        recordPressed(options, event_id);
        return;
    case BS_PLAY:
        playPressed(options, false, event_id);
        return;
    case BS_INSERT:
        m_recorder.cycleMode();
        return;
    case BS_RW:
    case BS_FF:
        windPressed(function_id == BS_FF, event_id);
        return;
    case BS_UNDO:
        m_recorder.undo();
        return;
    case BS_REDO:
        m_recorder.redo();
        return;
    case BS_STOP:
        m_recorder.stop();
        return;
    case BS_SEND_FILE:
        sendPressed(options, button_name.isEmpty() ? -1 : 0);
        if (m_hold == Hold::SendUrgent)
            m_holdEvent = -1; // pressed() sets the press EventId
        return;
    case BS_NEW_FILE:
        m_recorder.newFile();
        return;
    case BS_INSERT_BLANK_MARKER_MODE: {
        const QString key = m_recorder.insertBlankMarker();
        if (key.isEmpty())
            return;
        LoadMkfMarkers();
        if (options.Option1) // "Display text box after creating"
            Q_EMIT editMarkerText(key);
        return;
    }
    case BS_PASTE_CLIPBOARD_MODE:
        fetchMarker(MarkerRequest::Clipboard);
        return;
    case BS_PASTE_CLIPBOARD_AS_IMAGE:
        fetchMarker(MarkerRequest::ClipboardImage);
        return;
    case BS_PRINT_ACTIVE_WINDOW_MODE:
        fetchMarker(MarkerRequest::ActiveWindow);
        return;
    case BS_PRINT_SCREEN_MODE:
        fetchMarker(MarkerRequest::FullScreen);
        return;
    case BS_PRINT_ACTIVE_FULL_MODE:
        activeOrFullPressed();
        return;
    case BS_COPY_TEXT_MODE_RICH:
        fetchMarker(MarkerRequest::RichSelection);
        return;
    case BS_COPY_TEXT_MODE_PLAIN:
        fetchMarker(MarkerRequest::PlainSelection);
        return;
    case BS_ADD_ATTACHMENT_MODE:
        fetchMarker(MarkerRequest::Attachment);
        return;
    case BS_PRINT_FIXED_REGION_MODE:
        fetchMarker(MarkerRequest::Region);
        return;
    case BS_DISPLAY_FILE_MENU:
        Q_EMIT menuRequested(Menu::File);
        return;
    case BS_DISPLAY_MARKER_MENU:
        Q_EMIT menuRequested(Menu::Markers);
        return;
    case BS_BEGIN_FILE:
        m_recorder.toBeginning();
        return;
    case BS_END_FILE:
        m_recorder.toEnd();
        return;
    case BS_LAST_EDIT:
        m_recorder.toLastEdit();
        return;
    case BS_CLOSE_FILE:
        m_recorder.closeFile();
        return;
    case BS_OPEN:
        if (m_openHandler)
            m_openHandler();
        else
            m_recorder.openNextFile();
        return;
    case BS_TOGGLE_VIZ_MIC:
        m_recorder.nextInput();
        return;
    case BS_CUSTOM_BUTTON:
        performCustom(button_name);
        return;
    default:
        Q_EMIT message(QStringLiteral("\"%1\" needs the recorder window").arg(functionName(function_id)));
        return;
    }
}

void RecorderHost::activeOrFullPressed()
{
    if (!m_inButtonPress) {
        // No release will come (a front end's key, an id on its own): a
        // press that short is the active window's.
        fetchMarker(MarkerRequest::ActiveWindow);
        return;
    }
    m_activeOrFullMs = m_recorder.status().positionMs;
    m_activeOrFullHeld = true;
    m_activeOrFullEvent = -1; // pressed() sets the press EventId
    m_fullScreenTimer.start(1000);
}

void RecorderHost::fetchMarker(MarkerRequest what, qint64 position_ms)
{
    if (!m_recorder.isOpen()) {
        Q_EMIT message(QStringLiteral("no file is open for a marker"));
        return;
    }
    if (!m_markerSource) {
        Q_EMIT message(QStringLiteral("markers with the clipboard, captures, the selection or attachments need a display"));
        return;
    }
    // The marker goes where the button was pressed, however long the
    // desktop takes to answer (a portal waits for the user).
    const qint64 at = position_ms >= 0 ? position_ms : m_recorder.status().positionMs;
    const QString file = m_recorder.filePath();
    const QRect region = what == MarkerRequest::Region ? CaptureRegion() : QRect();
    m_markerSource->fetch(what, region, [self = QPointer<RecorderHost>(this), what, at, file](MarkerFetch got) {
        if (!self)
            return;
        if (got.cancelled) {
            Q_EMIT self->message(what == MarkerRequest::Attachment ? QStringLiteral("no attachment chosen: no marker")
                                                                   : QStringLiteral("cancelled: no marker"));
            return;
        }
        if (!got.error.isEmpty()) {
            Q_EMIT self->message(got.error + QStringLiteral(": no marker"));
            return;
        }
        if (self->m_recorder.filePath() != file) {
            Q_EMIT self->message(QStringLiteral("the file was closed before the marker's contents came: no marker"));
            return;
        }
        if (!self->m_recorder.insertMarker(got.content, at).isEmpty())
            self->LoadMkfMarkers();
    });
}

void RecorderHost::performCustom(const QString &button_name)
{
    if (button_name.isEmpty())
        return;
    const QString name = GetSettingValue(button_name, DefaultButtonFunction(button_name));
    const qint16 index = FindCustomFunction(name);
    if (index == 0) {
        Q_EMIT message(QStringLiteral("no custom function \"%1\"").arg(name));
        return;
    }
    const std::shared_ptr<clsCustomFunction> function = CustomFunctions().Item(index);
    WriteLog(QStringLiteral("Recorder: performing %1").arg(name));
    const QString failure = PerformCustomFunction(*function);
    Q_EMIT message(failure.isEmpty() ? QStringLiteral("performed \"%1\"").arg(name)
                                     : QStringLiteral("\"%1\" did nothing: %2").arg(name, failure));
}

void RecorderHost::showLeds(Transport state, RecordMode mode)
{
    if (!m_driver || m_driver->deviceId() == 0)
        return;
    // Each pattern changes one LED: clear both first.
    m_driver->DPMDisplayLed(0);
    switch (state) {
    case Transport::RecordReady: m_driver->DPMDisplayLed(1); break;
    case Transport::Recording: m_driver->DPMDisplayLed(mode == RecordMode::Insert ? 4 : 2); break;
    case Transport::Playing: m_driver->DPMDisplayLed(3); break;
    default: break;
    }
}

} // namespace recorder
