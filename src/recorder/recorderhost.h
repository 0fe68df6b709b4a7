// RecorderHost: the recorder as the host of the hand-control driver and as
// `Main`, the host window interface. The driver hands it a function id with
// the button's options for every button action; the host performs it on the
// recorder, as the function's tutorial page describes, and keeps the
// device's LEDs in step with the transport.
//
// The driver's function ids alone cannot say when a button is let go, which
// holding to record, holding to play, winding and "hold to send as urgent"
// all need. So the host also listens to the device control's raw button
// events and pairs each id with the event that produced it: the driver calls
// PerformDeviceButton from inside its handler of an event, and the host's own
// handler of the same event runs right after it.
#pragma once

#include "device/devicehost.h"
#include "device/dpmdriver.h"
#include "host/main.h"
#include "dictation/markersource.h"
#include "recorder/recorder.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>


namespace recorder {

// True for the models of our foot switches: their Play pedal plays while
// held unless "Toggle Play Button" is set, where a hand control's Play
// button toggles unless "Hold down to play" is set.
bool IsFootSwitchModel(const QString &model);

class RecorderHost : public QObject, public Main, public DeviceHost {
    Q_OBJECT
public:
    explicit RecorderHost(Recorder &recorder, QObject *parent = nullptr);
    ~RecorderHost() override;

    // Makes this host the driver's, starts it (DPMInitialise) and listens
    // to its control. False when the control could not be made.
    bool attach(DPMDriver &driver);
    DPMDriver *driver() const { return m_driver; }

    // What Open File does; by default the next draft of the dictation
    // folder. A front end that can ask for a name sets its own.
    void setOpenFileHandler(std::function<void()> handler) { m_openHandler = std::move(handler); }

    // Where the marker functions get what they put into a marker (the
    // clipboard, captures, the selection, a chosen file). Without one they
    // say that they need the desktop. The host does not own it.
    void setMarkerSource(MarkerSource *source) { m_markerSource = source; }
    MarkerSource *markerSource() const { return m_markerSource; }

    // ---- Main
    void Showstatus(QString &caption_text, QString &Message_Text, QString &Pic_File) override;
    void LoadMkfMarkers() override;
    void Close_File() override;
    void UpdateParameters() override;
    Boolean OpenFile(QString &Openname) override;
    Boolean newFile(qint32 *prompt = nullptr, QString *new_filename = nullptr) override;
    Boolean SendFile(const QString &as_dest_path, Boolean send_as_wave_file, Boolean IsTargetFilename,
                     QString *send_multiple_lan_paths = nullptr) override;
    Boolean PerformNewFileButton(const QString &requested_filename = QString()) override;
    Boolean PerformSendFileButton(Boolean display_send_options = False, Boolean urgent = False) override;
    void UpdatePosition() override;

    // ---- DeviceHost
    void NotifyDeviceConnected(const QString &model_name) override;
    void PerformDeviceButton(qint16 function_id, ButtonOptions options) override;
    void UpdateDeviceStatus() override;

    // Performs a function id as a press of button_name (empty: no button),
    // for front ends that offer the functions themselves.
    void performFunction(qint16 function_id, ButtonOptions options, const QString &button_name = QString());
    // A configurable button pressed from the keyboard: its assigned function
    // (the catalogue's default when none) with its stored options, as the
    // device's press would perform it.
    void pressButton(const QString &button_name);

    // The model of the connected hand control; empty without one.
    QString deviceModel() const { return m_model; }

Q_SIGNALS:
    void message(const QString &text);
    void deviceChanged(const QString &model);
    // Showstatus was called: the host's status area should show this.
    void statusShown(const QString &caption, const QString &text);
    // The markers of the open file changed (LoadMkfMarkers).
    void markersChanged();
    // "Display text box after creating": the new marker's text is to be
    // edited (Recorder::setMarkerText stores it).
    void editMarkerText(const QString &key);
    // Display File Menu / Display Marker Menu: the front end shows that
    // menu (a window under the mouse, a terminal its keys).
    void menuRequested(recorder::Menu menu);

private:
    struct Pending {
        qint16 id;
        ButtonOptions options;
    };
    // A button that is being held for what its release will do.
    enum class Hold { None, Record, Play, Rewind, FastForward, SendUrgent };

    void buttonEvent(qint32 device_id, qint32 event_id);
    void deviceGone(qint32 device_id);
    void flushPending();
    void pressed(qint32 event_id, qint32 device_id, const std::optional<Pending> &pending);
    void released(qint32 event_id);
    void recordPressed(ButtonOptions options, qint32 event_id);
    void playPressed(ButtonOptions options, bool foot_switch, qint32 event_id);
    void windPressed(bool forward, qint32 event_id);
    void sendPressed(ButtonOptions options, qint32 event_id);
    void performCustom(const QString &button_name);
    void activeOrFullPressed();
    // Asks the marker source and places what it gives where the press was.
    void fetchMarker(MarkerRequest what, qint64 position_ms = -1);
    void showLeds(Transport state, RecordMode mode);
    bool isFootSwitch(qint32 device_id) const;

    Recorder &m_recorder;
    QPointer<DPMDriver> m_driver;
    QString m_model;
    std::function<void()> m_openHandler;

    std::optional<Pending> m_pending;
    bool m_flushQueued = false;

    Hold m_hold = Hold::None;
    qint32 m_holdEvent = -1; // the press EventId whose release ends the hold
    ButtonOptions m_sendOptions;
    QTimer m_urgentTimer;

    MarkerSource *m_markerSource = nullptr;
    bool m_inButtonPress = false; // a device button's press: its release will come
    // "Active or Full" held on its own, apart from the transport's hold: a
    // capture button pressed while Record is held must not end the recording.
    bool m_activeOrFullHeld = false;
    qint32 m_activeOrFullEvent = -1;
    qint64 m_activeOrFullMs = 0; // where it was pressed
    QTimer m_fullScreenTimer;
};

} // namespace recorder
