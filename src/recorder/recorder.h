// The recorder: the transport between the open dictation, the microphone
// and the speaker (record, play, wind, the recording modes, undo and redo,
// markers on the audio). Every function a button can perform is one
// operation here, doing what the function's tutorial page says; the host
// (recorderhost.h) turns button presses into these calls, and the terminal
// and window front ends call them directly. What it works with lies beside
// it: the open file and its save and close rules (opendictation.h), whose
// recorder it is (recorderrole.h), and the hand-off's steps of sending and
// returning (workflow/recordersteps.h).
//
// Everything runs on the thread that owns the recorder (the UI thread): a
// timer moves audio from the microphone into the file and from the file to
// the speaker, winds, and saves at least once a second while recording.
#pragma once

#include "recorder/audiodevice.h"
#include "recorder/dictationaudio.h"
#include "recorder/markercue.h"
#include "dictation/markersource.h"
#include "recorder/opendictation.h"
#include "recorder/recorderrole.h"
#include "recorder/recordersettings.h"
#include "recorder/speedchanger.h"

#include "dictation/mkfdriver.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace recorder {

// The transport states, numbered as the hand-control driver numbers them.
enum class Transport {
    Stopped = 0,
    RecordReady = 1, // a recording paused by Stop; Record or Play goes on recording
    Recording = 2,
    Playing = 3,
    Rewinding = 5,
    FastForwarding = 6,
};

// "Stopped", "Record ready", "Recording", "Playing", "Rewinding", "Fast forward".
QString transportName(Transport state);
// A position or length as the recorder shows it: "mm:ss.t".
QString clockText(qint64 ms);

struct RecorderStatus {
    QString file; // path of the open file; empty without one
    RecordMode mode = RecordMode::Overwrite;
    Transport state = Transport::Stopped;
    qint64 positionMs = 0;
    qint64 lengthMs = 0;
    float level = 0; // input peak of the last block recorded, 0..1
    QString input;   // the input recorded from; empty: the default
    int undoCount = 0;
    int redoCount = 0;
    double speed = 1.0;
    int volume = 100; // percent
};

class Recorder : public QObject {
    Q_OBJECT
public:
    explicit Recorder(QObject *parent = nullptr);
    ~Recorder() override;

    // ---- files
    bool isOpen() const { return m_open.isOpen(); }
    QString filePath() const { return m_open.path(); }
    cMKFDriver &file() { return m_open.file(); }
    // Creates a file (at path, or named from the pattern in the dictation
    // folder when path is empty) after closing the current one as a draft.
    bool newFile(const QString &path = QString());
    // Closes the current file as a draft and opens path, with the locked-
    // and completed-file questions; goes to the position it was left at.
    bool openFile(const QString &path);
    // The dictation folder's next file after the current one (the first
    // when none is open), skipping files that are sent or complete.
    bool openNextFile();
    // Saves and closes; the file stays a draft and remembers the position.
    void closeFile();
    // Sends the file for transcription (see dictationfiles.h), then closes
    // it, or makes a new file when createNew. outbox and asWav, when given,
    // replace the settings for this one send (the settings stay as they are).
    bool sendFile(bool urgent, bool createNew, const QString &outbox = QString(), std::optional<bool> asWav = std::nullopt);
    // At a station's start: finishes or takes back the hand-off's steps a
    // crash of this machine's recorders left half-done (workflow/handoff.h).
    void recoverHandOff();

    // ---- transport
    // What each function does in each state is decided here, once: the
    // window, the terminal, the hand control and the desktop's keys only
    // turn their presses into these calls. A recording is ended only by
    // Record and Stop (and by what cannot go on beside it: undo, redo,
    // closing, sending); Play, the winding and the position functions
    // pressed while recording are refused and say so.
    //
    // Records at the position in the current mode (record ready records
    // on). With no file open, makes one when createIfNone, else says that
    // no file is open.
    bool startRecording(bool createIfNone);
    // Ends a recording (everything captured is kept): to Stopped, or to
    // RecordReady when paused is set.
    void stopRecording(bool paused = false);
    // Plays from the position; in record ready, records on instead.
    bool play();
    // Stop: a recording pauses in record ready; record ready, playback
    // (stepping back by the auto-rewind seconds) and winding stop.
    void stop();
    // Winds back or on; record ready ends first. Rewinding goes back to the
    // last record edit first when Rewind's "Rewind position to last edit"
    // is set and the edit lies behind the position.
    void startWinding(bool forward);
    // Ends winding: plays on after rewinding with Rewind's "Play after
    // releasing rewind", after fast forward when it interrupted playback.
    void endWinding();

    // Live controls of playback, remembered in the settings (PlaybackSpeed,
    // PlaybackVolume) and heard at once while playing: the speed from 50 to
    // 200 % (pitch kept), the volume from 0 to 100 %. Steps of 10 %, said as
    // a message.
    void setPlaybackSpeed(double speed);
    void changePlaybackSpeed(int steps);
    void setPlaybackVolume(int percent);
    void changePlaybackVolume(int steps);

    RecordMode mode() const { return m_mode; }
    void setMode(RecordMode mode);
    // Overwrite -> Insert -> Append -> Overwrite.
    void cycleMode();
    // Why the audio of the open file may not be changed (recorded into,
    // undone, redone, its recording mode switched); empty when it may.
    // Every edit of the audio asks this first and says the reason when
    // refused, whichever front end or button asked for it.
    QString audioLockedReason() const;

    bool undo();
    bool redo();
    void toBeginning();
    void toEnd();
    void toLastEdit();
    // Where the last record edit in force begins; -1 when there is none.
    qint64 lastEditMs() const;
    // Moves the position (playback goes on from there); record ready ends
    // first. False while recording or with no file open.
    bool setPositionMs(qint64 ms);
    // A marker without contents at the position; its key, empty on failure.
    QString insertBlankMarker();
    // A marker holding content at positionMs (the position when negative);
    // its key, empty on failure (said as a message).
    QString insertMarker(const MarkerContent &content, qint64 positionMs = -1);
    // The marker's own text (what "Display text box after creating" edits).
    bool setMarkerText(const QString &key, const QString &text);
    // What a marker of the open file holds, attachment bytes included
    // (a File's bytes are left out: extractAttachment writes them).
    std::optional<MarkerContent> markerContent(const QString &key);
    // Writes a marker's attachment into folder under its own name (made
    // safe); the path written, empty on failure.
    QString extractAttachment(const QString &key, const QString &folder);
    // The next input of the system's list becomes the one recorded from.
    QString nextInput();

    // ---- the typist's side
    // As a typist the recorder plays and winds but never changes the audio
    // (audioLockedReason), keeps the typist's own position in the file (not
    // the author's), opens the outbox's sent files one after the other
    // (urgent first), and Send completes the file if it is not yet and sends
    // it back. Changing the role closes the open file first: a draft is
    // never sent back, nor a sent file recorded into.
    void setTypist(bool typist);
    bool isTypist() const { return m_role.isTypist(); }
    // Marks the open file complete (percentage 100, status completed) with
    // an entry in its typist history: the date, TypistName and note (empty:
    // "Completed"). It stays open.
    bool completeFile(const QString &note = QString());
    // Places the open, completed file in the return folder (never over
    // another file), then closes it and removes it from where it was.
    bool sendBack();

    Transport state() const { return m_state; }
    // Cheap enough for every tick: the settings it shows (the input, the
    // playback speed) are read when they change through the recorder, at
    // every change of state, and on reloadSettings.
    RecorderStatus status() const;
    // Settings changed elsewhere (a settings dialog): shown at once.
    void reloadSettings();
    qint64 positionFrames() const;

    // The save interval while recording and the timer's period; tests and
    // benchmarks may shorten them.
    void setTickInterval(int ms);
    // The microphone as it is open now (closed unless recording or in
    // record ready).
    const AudioInput &input() const { return m_input; }

Q_SIGNALS:
    // Something the status line shows changed (also every tick while running).
    void statusChanged();
    // A transport state or mode change, for the LEDs.
    void transportChanged(recorder::Transport state, recorder::RecordMode mode);
    // One line for the user: what happened, or why something did not.
    void message(const QString &text);
    // Audio just recorded into the file, as it went in (level meters,
    // waveforms, tests).
    void audioRecorded(const QByteArray &pcm);
    // Playback reached the marker with this key: the speaker has played up
    // to it (its cue included). Once per marker per play-through: not again
    // when playback comes back to it after an auto-rewind or a wind, only
    // after the file was played to its end, reopened or gone back to its
    // beginning. Front ends put its contents on the clipboard.
    void markerReached(const QString &key);
    // An undo or redo replaced oldFrames of audio at frame by newFrames: a
    // picture of the audio reads that much again, not the whole recording.
    void audioReplaced(qint64 frame, qint64 oldFrames, qint64 newFrames);

private:
    void tick();
    // Moves what the input captured into the recording; with untilNs (the
    // steady clock), first waits for what it captured up to that moment.
    bool drainInput(qint64 untilNs = -1);
    void outputLost();
    void pumpRecording();
    void pumpPlayback();
    void pumpWinding();
    void setState(Transport state);
    void say(const QString &text);
    bool ensureInput();
    void warmInput();
    bool ensureOutput();
    void stopPlayback(bool autoRewind);
    // Whatever runs stops for good: a recording ends, record ready too.
    void halt();
    void stopWinding();
    // Says why a transport function is refused while recording; true then.
    bool refusedWhileRecording();
    void startPlaybackAt(qint64 frame);
    // Saves the open file; a save that fails ends a recording (the file
    // cannot keep it) and is said once.
    bool saveNow();
    // After a save that lost what was not saved yet (disk full, an I/O
    // error): the file as it was last saved, ready to record into again.
    void reopenAsSaved();
    void rememberPosition();
    // The open file went away with a step of the hand-off (sent, sent back).
    void handedOff();
    bool openPath(const QString &path);
    void updateTimer();
    // Opens nothing; closes what the state no longer needs.
    void updateDevices();
    void announceMarkers(qint64 heardFrame);

    OpenDictation m_open{ [this](const QString &text) { say(text); } };
    RecorderRole m_role;
    AudioInput m_input;
    AudioOutput m_output;
    AudioFormat m_inputFormat;
    QString m_inputWanted;
    AudioFormat m_outputFormat;
    std::unique_ptr<SpeedChanger> m_speed;
    double m_speedValue = 1.0; // playing: the speed the speaker is fed at
    double m_speedSetting = 1.0;  // the setting, as status() shows it
    QString m_inputSetting;       // the input setting, as status() shows it
    int m_volume = PlaybackVolume(); // percent, while playing or winding
    MarkerCues m_cues;

    Transport m_state = Transport::Stopped;
    RecordMode m_mode = RecordMode::Overwrite;
    qint64 m_position = 0;  // frames, when not playing
    qint64 m_feedFrame = 0; // playing: the next frame to hand to the speaker
    qint64 m_fedOut = 0;    // playing: bytes handed to the speaker since playback began
    qint64 m_playStart = 0; // playing: the frame playback began at
    bool m_atEnd = false;   // playing: everything up to the end is queued
    float m_level = 0;

    QTimer m_timer;
    QTimer m_outputLinger; // closes the speaker a moment after it fell silent
    QTimer m_inputLinger;  // closes the microphone a moment after the last take or a file opened
    // Each tick moves audio and shows the position (a repaint in the
    // window): 25 a second keep the speaker 110 ms ahead at least and the
    // clock's tenths current, at a quarter of the cost of 100.
    int m_tickMs = 40;
    QElapsedTimer m_sinceSave;
    QElapsedTimer m_sinceTick;
    qint64 m_nextGrainMs = 0;
    QElapsedTimer m_winding;
    double m_windCarry = 0;
    bool m_windInterruptedPlay = false;
};

} // namespace recorder
