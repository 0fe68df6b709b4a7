// The recorder's microphone and loudspeaker: one capture device chosen by
// name and the default playback device, both through SDL2 (which reaches
// PipeWire, PulseAudio and ALSA), both in the recorder's AudioFormat.
//
// Pull and push on the caller's thread: SDL's own threads fill a capture
// queue and drain a playback queue, and nothing here ever calls back into
// the recorder from them. Call everything from one thread (the UI thread).
//
// A microphone that goes away while it is open is lost for good: it gives
// nothing more, and it is never replaced by another input behind the
// recorder's back. Under SDL_AUDIODRIVER=disk the input reads raw samples
// from the file SDL_DISKAUDIOFILEIN names and the output writes them to
// SDL_DISKAUDIOFILE, which is how tests speak into the recorder and hear it.
#pragma once

#include "recorder/audioformat.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace recorder {

// Starts SDL's audio for the whole process, once; later calls return at
// once. Safe from any thread, and shares SDL's audio with the tutorial's
// sound player (SDL counts the starts). False, and the reason in *error,
// when no audio driver can start; the next call tries again, so sound that
// appears later (a headset plugged in) is found. What ALSA and SDL would
// print on the terminal goes to the detailed log instead.
//
// SDL picks its driver at its start. Where it had to fall back to one
// without a sound server (ALSA: no PulseAudio or PipeWire answered), or a
// device of ours lost its server, SDL's audio starts afresh at the next
// open() or inputNames() once none of our devices still runs, so that a
// server started later is used without a restart of the program. A driver
// named in SDL_AUDIODRIVER is kept as it is.
bool startAudio(QString *error = nullptr);

// True when SDL's audio runs without a sound server though none was
// chosen: no PulseAudio or PipeWire answered. Messages of open() then
// begin "no sound server answered (PulseAudio or PipeWire)".
bool soundServerMissing();

// SDL's name of the audio driver in use ("pulseaudio", "pipewire", "alsa",
// "disk", ...); empty before startAudio succeeded.
QString audioDriverName();

// Devices close on a thread of their own, so that close() never waits for
// SDL's thread or the sound server (under the disk driver they close at
// once). Opening, listing and starting SDL's audio afresh wait for the
// closes under way first. How many are under way:
int audioClosesInFlight();
// For tests: holds the closing thread (true) until let go (false), to show
// that nothing but what must waits for a close.
void holdAudioClosesForTesting(bool held);

// The capture devices by the names open() takes, the system's default input
// first when the driver can tell which one it is. Empty when audio cannot
// start or there is no input at all.
QStringList inputNames();

class AudioInput {
public:
    AudioInput() = default;
    ~AudioInput();
    AudioInput(const AudioInput &) = delete;
    AudioInput &operator=(const AudioInput &) = delete;

    // Opens the input called name (one of inputNames(); empty for the
    // system's default input), delivering format whatever the device's own
    // format is. The device starts paused. Closes whatever was open first.
    // SDL numbers inputs of the same name ("Headset (2)"), and a microphone
    // plugged in again while the program runs may come back numbered: a
    // name that is not listed opens the listed input that differs from it
    // only by that number. False, with the reason in *error, when the input
    // does not exist or cannot be opened.
    bool open(const QString &name, const AudioFormat &format, QString *error = nullptr);
    void close();
    bool isOpen() const { return m_device != 0; }

    // The input's name as inputNames() gives it; for the default input the
    // name of the device it turned out to be, or empty where the driver
    // cannot name its default.
    QString name() const { return m_name; }
    AudioFormat format() const { return m_format; }
    // SDL's id of the open device (0 when closed): the `which` of the
    // SDL_AUDIODEVICEREMOVED event that tells it is gone.
    quint32 deviceId() const { return m_device; }
    // The frames SDL captures and hands over at once: a power of two that
    // lasts at most 16 ms (256 at 16 kHz). 0 when closed.
    int bufferFrames() const { return m_bufferFrames; }

    // Starts or pauses capturing; the device stays open. What the device is
    // capturing at the moment of a pause (at most one device buffer, a few
    // milliseconds) is dropped, and after a start the first samples arrive
    // within about two buffers (device buffers hold at most 16 ms). A sound
    // server keeps what a paused input heard and hands it over at the
    // start: with fromNs (the steady clock's nanoseconds, the press of
    // Record), what was captured before that moment is dropped.
    void setRunning(bool running, qint64 fromNs = -1);
    bool isRunning() const { return m_running; }

    // Appends to out every whole frame captured and not yet read, and
    // returns how many bytes it appended. Once the input is lost it returns
    // what was captured before the loss, then 0 for good.
    qint64 read(QByteArray &out);
    // As read(), and first waits for what the input captured up to the
    // moment momentNs (the steady clock's nanoseconds, usually the
    // release of Record): sound reaches the queue some tens of ms after it
    // was captured. A little after the moment comes along. Gives up when
    // the input delivers nothing for 150 ms or is lost, and after 500 ms
    // at most. Call it on a running input.
    qint64 readUntil(qint64 momentNs, QByteArray &out);
    // Drops what was captured and not read.
    void discard();

    // The device went away (unplugged, its server gone): it gives nothing
    // more and stays lost until closed. Never true for a closed input. An
    // input a sound server opened without a name (it could not name its
    // default) counts as lost when any input goes away: the server would
    // move the recording to another input without a word.
    bool isLost() const;

    // The loudest sample of the last read that returned samples, 0..1; 0
    // after open, discard and a pause.
    float peak() const { return m_peak; }

private:
    quint32 m_device = 0;
    quint64 m_generation = 0; // of SDL's audio when opened
    int m_bufferFrames = 0;
    QString m_name;
    AudioFormat m_format;
    bool m_running = false;
    bool m_ended = false; // lost, and what came before it has been read
    float m_peak = 0;
    quint64 m_inputsRemovedAtOpen = 0;
    bool m_followsDefault = false; // opened without a name on a sound server
    void noteDelivery();

    qint64 m_delivered = 0; // frames read since the input last started
    qint64 m_pausedAtNs = -1;   // when the input was paused after running
    qint64 m_dropBeforeNs = -1; // at the next read, what was captured before this goes
    qint64 m_mostDropped = 0;   // frames
    qint64 m_originNs = 0;  // when the first of them was captured, at latest
    qint64 m_windowNs = 0;  // the same guess from this window's reads
    qint64 m_previousWindowNs = 0;
    qint64 m_windowStartNs = 0;
};

class AudioOutput {
public:
    AudioOutput() = default;
    ~AudioOutput();
    AudioOutput(const AudioOutput &) = delete;
    AudioOutput &operator=(const AudioOutput &) = delete;

    // Opens the system's default output for format; SDL converts to what
    // the device takes. The output starts paused. False, with the reason in
    // *error, when there is no output.
    bool open(const AudioFormat &format, QString *error = nullptr);
    void close();
    bool isOpen() const { return m_device != 0; }
    AudioFormat format() const { return m_format; }

    // Queues whole frames behind what is queued (a trailing part of a frame
    // is ignored). Returns at once; SDL's thread plays the queue.
    void write(const char *data, qint64 size);
    // Bytes queued and not yet played.
    qint64 queued() const;
    // Drops everything queued (stop, wind, seek).
    void clear();

    // Plays or pauses the queue; a paused output plays silence.
    void setRunning(bool running);
    bool isRunning() const { return m_running; }

    // The device went away (unplugged, its server gone): it plays nothing
    // more, and what is queued stays queued. Never true for a closed output.
    bool isLost() const;

private:
    quint32 m_device = 0;
    quint64 m_generation = 0;
    AudioFormat m_format;
    bool m_running = false;
};

} // namespace recorder
