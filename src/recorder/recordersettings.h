// The recorder's own settings: where dictations and the outbox live, how new
// files are named, the audio format and input, and how winding, playback and
// sending behave. They sit beside the button settings in the settings store
// and, like those, are read afresh at every use, so a change made while the
// recorder runs takes effect at the next press.
#pragma once

#include "recorder/audioformat.h"
#include "recorder/transportkeys.h"

#include <QRect>
#include <QString>
#include <QStringList>

namespace recorder {

// One recorder setting: its key in the settings store, its default as text,
// and the line `dictkit record --settings` shows for it.
struct SettingInfo {
    QString key;
    QString defaultValue;
    QString help;
};

// Every recorder setting, in the order they are listed.
const QList<SettingInfo> &RecorderSettings();
const SettingInfo *FindRecorderSetting(const QString &key);

// The value in force: one set for this run, else the stored one, else the
// setting's default.
QString RecorderSetting(const QString &key);
// Gives a setting a value for the rest of this run only, without storing it
// (a command's options, the demo). An empty key list clears them all.
void SetSessionSetting(const QString &key, const QString &value);
void ClearSessionSettings();
// Checks value for the setting and stores it; an error text when it is refused.
QString SetRecorderSetting(const QString &key, const QString &value);

// Typed readers, each falling back to the default on a value that does not
// read as the setting needs.
QString DictationFolder();      // absolute; not created here
QString OutboxFolder();         // absolute; not created here
QString ReturnFolder();         // absolute; where a typist sends completed files
QString FileNamePattern();
QString AuthorName();
QString TypistName();
QString AudioInputName();       // empty: the system's default input
AudioFormat RecordingFormat();  // sample rate 8000..48000, 1 or 2 channels
double SeekSpeed();             // times real time, 2..30
bool AudibleWinding();
double AutoRewindSeconds();     // 0..10
double PlaybackSpeed();         // 0.5..2.0
int PlaybackVolume();           // percent, 0..100
bool SendAsWav();
bool KeepImagesNative();
// The screen region "Capture Defined Screen Region" takes, in pixels of the
// whole desktop: "X,Y,WIDTH,HEIGHT".
QRect CaptureRegion();
bool MarkerCue();               // a cue in the playback where a marker is reached
bool NotificationsWanted();     // desktop notices of dictations arriving and coming back
// Rewind's options, set on the Rewind button and kept for every front end:
// "Play after releasing rewind" and "Rewind position to last edit".
bool RewindThenPlay();
bool RewindToLastEdit();

// The keys that drive the transport while another window has focus.
struct GlobalKeySetting {
    QString setting; // "GlobalKeyPlay", ...
    TransportKey key;
    QString keys;    // Qt's portable text ("F10", "Ctrl+Alt+P"); empty: none
    QString what;    // "Play", for people
};
QList<GlobalKeySetting> GlobalKeySettings();
// Why text cannot be a global key (not one key; a character without Ctrl,
// Alt or Meta, which would be taken from every program); empty when it can
// or when it is empty.
QString CheckGlobalKey(const QString &text);

} // namespace recorder
