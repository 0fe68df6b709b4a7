// The recorder window of `dictkit record`: the dictation folder's files, the
// open file's position, length and mode, the input level, a picture of the
// audio with the position and the markers, the marker list, the File and
// Markers menus, the settings, and the tutorial under Help. The hand
// control drives the recorder through the host as on the terminal; every
// function also has a menu entry and a key, for users without a device.
//
// It follows the desktop's conventions: it comes back at the size and place
// it was left, with the file that was open; closing it keeps the file as a
// draft at its position; and it asks before anything is lost (a running
// recording, a file or a marker deleted).
//
// Controls and actions carry object names ("fileList", "waveform",
// "markerList", "position", "mode", "state", "levelMeter", "deviceStatus",
// "keySenderStatus"; actions "record", "play", "newFile", ...) for tests.
#pragma once

#include "recorder/recorder.h"
#include "recorder/recorderhost.h"
#include "tutorial/tutorialwindow.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace desktop {
class DesktopMarkerSource;
class RecorderDesktop;
}

class DictationList;
class MarkerDelivery;
class LevelMeter;
class MarkerList;
class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QToolButton;
class SimulatedPanel;
class WaveformView;

class RecorderWindow : public QMainWindow {
    Q_OBJECT
public:
    RecorderWindow(recorder::Recorder &recorder, recorder::RecorderHost &host, QWidget *parent = nullptr);
    ~RecorderWindow() override;

    // The file that was open when the window was last closed, if it is
    // still there and still a draft; empty otherwise.
    static QString fileToReopen();

    // Shows the simulated hand control's panel, for `--simulate`.
    void showSimulatedPanel();

    // The action with this object name; nullptr when there is none.
    QAction *action(const QString &name) const;
    QMenu *fileMenu() const { return m_fileMenu; }
    QMenu *markersMenu() const { return m_markersMenu; }
    TutorialWindow *tutorial() const { return m_tutorial; }
    WaveformView *waveform() const { return m_waveform; }
    MarkerList *markerList() const { return m_markers; }
    DictationList *fileList() const { return m_files; }

    // What Open asks with: by default a file dialog in the dictation folder.
    // Returns the path chosen, empty when the user cancelled.
    void setFileChooser(std::function<QString()> chooser) { m_chooseFile = std::move(chooser); }
    // What Insert Marker & Add Attachment asks with: by default a file
    // dialog. Returns the path chosen, empty when the user cancelled.
    void setAttachmentChooser(std::function<QString()> chooser) { m_chooseAttachment = std::move(chooser); }

    // The typist's way of working: the file list shows the outbox's sent
    // files, what would change the audio is disabled, a marker reached in
    // playback puts its contents on the clipboard or announces its
    // attachment, and Send completes the file and sends it back. Off, the
    // author's. The open file is closed first (asking while recording).
    void setTypist(bool typist);

    // Pops a menu up under the mouse, as Display File Menu and Display
    // Marker Menu on the hand control do.
    void popUpMenu(recorder::Menu menu);

    // Opens the tutorial window, or raises it. While it is open the device's
    // buttons select its pages instead of driving the recorder.
    void showTutorial();
    // Edits the text of a marker of the open file in a dialog.
    void editMarkerText(const QString &key);
    // Closes the window as a signal to end asks it to: a running recording
    // is stopped and saved, nothing is asked.
    void closeWithoutQuestions();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    QAction *addAction(QMenu *menu, const QString &name, const QString &text, const QKeySequence &key,
                       std::function<void()> slot);
    void buildMenus();
    void buildWidgets();
    void restoreLayout();
    void saveLayout();

    void record();
    void stopTransport();
    void play();
    void wind(bool forward);
    void performFunction(qint16 function_id, const QString &button_name = QString());
    void performButtonKey(int number);

    void openChosenFile();
    void openPath(const QString &path);
    void deleteChosenFile();
    void completeFile();
    // Opens the attachment of the marker with this key, the typist's way.
    void openAttachment(const QString &key);
    void showSettings();
    void showKeys();
    void deleteMarker(const QString &key);
    void goToMarker(const QString &key);
    void markerMenu(const QPoint &pos);
    bool saveFile();

    // False when the user would rather keep recording than do what.
    bool stopRecordingFor(const QString &what);
    // What moves while the recorder runs (the clock, the level, the picture's
    // position), on every tick; the rest only when what it shows changed.
    void updateStatus();
    // What follows the state, the file, the role and the edits: the folder
    // and its files, the picture of the audio, the markers.
    void updateLists(const recorder::RecorderStatus &status);
    // What the actions offer (and the mode and state shown) in the
    // recorder's state, mode and role.
    void updateActions(const recorder::RecorderStatus &status);
    // Everything again, after something the recorder does not signal (the
    // settings, the role, a microphone found).
    void refreshStatus();
    void fileChanged();
    void reloadMarkers();
    void showDeviceStatus();
    void showMessage(const QString &text);
    // Looks for a microphone: without one Record is not offered.
    void checkInputs();

    recorder::Recorder &m_recorder;
    recorder::RecorderHost &m_host;

    DictationList *m_files = nullptr;
    QLabel *m_folderLabel = nullptr;
    QLabel *m_fileName = nullptr;
    QLabel *m_position = nullptr;
    QLabel *m_playback = nullptr; // playback speed and volume
    QToolButton *m_mode = nullptr;
    QLabel *m_state = nullptr;
    LevelMeter *m_level = nullptr;
    QLabel *m_levelLabel = nullptr;
    QLabel *m_message = nullptr; // what the recorder said last, whole
    WaveformView *m_waveform = nullptr;
    MarkerList *m_markers = nullptr;
    QLabel *m_deviceStatus = nullptr;
    QLabel *m_keyStatus = nullptr;
    QSplitter *m_split = nullptr;
    QSplitter *m_rightSplit = nullptr;
    QMenu *m_fileMenu = nullptr;
    QMenu *m_markersMenu = nullptr;
    SimulatedPanel *m_simulatedPanel = nullptr;
    QPointer<TutorialWindow> m_tutorial;
    MarkerDelivery *m_delivery = nullptr; // the typist's, while one works here
    std::function<QString()> m_chooseFile;
    std::function<QString()> m_chooseAttachment;
    // What the marker functions take their contents from: the clipboard,
    // the selection, captures, a file chosen in a dialog.
    std::unique_ptr<desktop::DesktopMarkerSource> m_markerSource;
    // Media keys, global keys and notices of the hand-off.
    std::unique_ptr<desktop::RecorderDesktop> m_desktop;

    // What the window showed last, to tell what changed.
    struct Shown {
        QString file;
        recorder::Transport state = recorder::Transport::Stopped;
        recorder::RecordMode mode = recorder::RecordMode::Overwrite;
        bool typist = false;
        int undoCount = -1;
        int redoCount = -1;
        bool operator==(const Shown &) const = default;
    };
    std::optional<Shown> m_shownActions; // empty: nothing shown yet, or all of it to be shown again
    QString m_shownPosition;
    qint64 m_shownListSeconds = -1;
    QString m_shownPlayback;
    QString m_shownFile;
    int m_shownEdits = -1;
    recorder::Transport m_shownState = recorder::Transport::Stopped;
    QString m_shownFolder;
    bool m_simulated = false;
    bool m_noQuestions = false; // closing for a signal: nothing is asked
    QString m_inputProblem;     // why there is nothing to record from; empty: there is
};
