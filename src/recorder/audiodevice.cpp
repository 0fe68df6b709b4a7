// SDL2 capture and playback for the recorder, in SDL's queue mode: SDL's
// threads append captured samples to a queue we dequeue from, and play
// from a queue we append to. No callback of ours runs on SDL's threads.
#include "recorder/audiodevice.h"

#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>

#include <SDL.h>

namespace recorder {

namespace {

// Device buffers, in milliseconds at most. A capture buffer is what SDL
// hands over at once, so it bounds the delay from a Record press to the
// first sample. A playback buffer is also what the sound server holds
// ahead: it bounds how soon a stop is heard, and below a few tens of ms a
// busy machine plays with gaps.
constexpr int kCaptureBufferMs = 16;
constexpr int kPlaybackBufferMs = 100;

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

QString sdlError()
{
    return QString::fromUtf8(SDL_GetError());
}

bool checkFormat(const AudioFormat &format, QString *error)
{
    // SDL takes at most 8 channels; a rate of a few Hz would make buffers
    // of no frames at all.
    if (format.sampleRate >= 1000 && format.sampleRate <= 384000 && format.channels >= 1 && format.channels <= 8)
        return true;
    setError(error, QStringLiteral("unsupported audio format: %1 Hz, %2 channels").arg(format.sampleRate).arg(format.channels));
    return false;
}

SDL_AudioSpec specFor(const AudioFormat &format, int bufferMs)
{
    // The largest power of two of frames that lasts no longer than
    // bufferMs (older SDL backends insist on powers of two).
    int frames = 64;
    while (qint64(frames) * 2 * 1000 <= qint64(format.sampleRate) * bufferMs)
        frames *= 2;
    SDL_AudioSpec spec {};
    spec.freq = format.sampleRate;
    spec.format = AUDIO_S16LSB;
    spec.channels = Uint8(format.channels);
    spec.samples = Uint16(frames);
    spec.callback = nullptr; // queue mode: SDL never calls us
    return spec;
}

SDL_AudioDeviceID openDevice(const QString &name, bool capture, const SDL_AudioSpec &wanted)
{
    const QByteArray utf8 = name.toUtf8();
    // No changes allowed: SDL converts between our format and the device's,
    // so the queues always hold exactly the format asked for.
    return SDL_OpenAudioDevice(name.isEmpty() ? nullptr : utf8.constData(), capture ? 1 : 0, &wanted, nullptr, 0);
}

QString defaultDeviceName(bool capture)
{
    char *name = nullptr;
    SDL_AudioSpec spec {};
    if (SDL_GetDefaultAudioInfo(&name, &spec, capture ? 1 : 0) != 0 || !name)
        return QString();
    const QString result = QString::fromUtf8(name);
    SDL_free(name);
    return result;
}

// SDL numbers inputs that share a name ("Headset (2)"). A microphone
// plugged in again while the recorder runs comes back numbered when SDL
// still remembers it, so a name that is not listed stands for the listed
// input that differs from it only by such a number.
QString withoutNumber(QString name)
{
    static const QRegularExpression number(QStringLiteral(" \\(\\d+\\)$"));
    return name.remove(number);
}

// Where name is in names, numbered or not; -1 when it is not.
qsizetype indexOfInput(const QStringList &names, const QString &name)
{
    if (name.isEmpty())
        return -1;
    const qsizetype exact = names.indexOf(name);
    if (exact >= 0)
        return exact;
    const QString base = withoutNumber(name);
    const auto found = std::find_if(names.cbegin(), names.cend(), [&](const QString &listed) { return withoutNumber(listed) == base; });
    return found != names.cend() ? found - names.cbegin() : -1;
}

// SDL tells of an open device that went away twice: its status turns to
// stopped, and an SDL_AUDIODEVICEREMOVED event carries its id. Removal
// events are collected here for every input, since taking an event off
// SDL's queue takes it away from everyone else. Nothing else in this
// process reads SDL's events (the windows are Qt's), so the queue is ours;
// the added events are drained too so that it never fills up.
std::mutex g_removalsMutex;
std::set<SDL_AudioDeviceID> g_removedInputs;

void collectRemovals()
{
    std::lock_guard lock(g_removalsMutex);
    SDL_Event events[16];
    int count = 0;
    bool removed = false;
    while ((count = SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_AUDIODEVICEADDED, SDL_AUDIODEVICEREMOVED)) > 0) {
        for (int i = 0; i < count; ++i) {
            const SDL_AudioDeviceEvent &event = events[i].adevice;
            removed = removed || event.type == SDL_AUDIODEVICEREMOVED;
            // A device that was never opened is removed with the id 0.
            if (event.type == SDL_AUDIODEVICEREMOVED && event.iscapture && event.which != 0)
                g_removedInputs.insert(event.which);
        }
    }
    // SDL forgets a removed device when its list is next counted. Until
    // then the device, plugged in again, is listed under a number ("(2)"),
    // and SDL no longer finds it by the name its server gives as the
    // default. Count now, so that it comes back under its own name.
    if (removed) {
        SDL_GetNumAudioDevices(1);
        SDL_GetNumAudioDevices(0);
    }
}

bool wasRemoved(SDL_AudioDeviceID device)
{
    collectRemovals();
    std::lock_guard lock(g_removalsMutex);
    return g_removedInputs.count(device) != 0;
}

// SDL hands a closed device's id to the next device it opens, so a closed
// input's removal is forgotten once nothing more can arrive for it.
void forgetRemoval(SDL_AudioDeviceID device)
{
    collectRemovals();
    std::lock_guard lock(g_removalsMutex);
    g_removedInputs.erase(device);
}

// Our share of SDL's audio, given back at exit. SDL counts the starts of a
// subsystem, so the tutorial's sound player holds a share of its own and
// neither stops the audio under the other.
struct AudioShare {
    ~AudioShare() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
};

} // namespace

bool startAudio(QString *error)
{
    // SDL's subsystem start is not thread-safe itself.
    static std::mutex mutex;
    static bool started = false;
    std::lock_guard lock(mutex);
    if (started)
        return true;
    // Qt owns the process's signals; SDL must not turn SIGINT and SIGTERM
    // into events that nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        setError(error, QStringLiteral("no audio: %1").arg(sdlError()));
        return false;
    }
    static AudioShare share;
    started = true;
    return true;
}

QString audioDriverName()
{
    const char *name = SDL_WasInit(SDL_INIT_AUDIO) ? SDL_GetCurrentAudioDriver() : nullptr;
    return name ? QString::fromUtf8(name) : QString();
}

QStringList inputNames()
{
    if (!startAudio())
        return {};
    QStringList names;
    const int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i) {
        if (const char *name = SDL_GetAudioDeviceName(i, 1))
            names.append(QString::fromUtf8(name));
    }
    // SDL names its default as the server does, unnumbered.
    const qsizetype current = indexOfInput(names, defaultDeviceName(true));
    if (current > 0)
        names.move(current, 0);
    return names;
}

// --- AudioInput --------------------------------------------------------

AudioInput::~AudioInput()
{
    close();
}

bool AudioInput::open(const QString &name, const AudioFormat &format, QString *error)
{
    close();
    if (!checkFormat(format, error) || !startAudio(error))
        return false;
    const SDL_AudioSpec wanted = specFor(format, kCaptureBufferMs);
    // Opened without a name, a PulseAudio or PipeWire input follows the
    // server's default: when the microphone goes away the server moves the
    // recording to another input and SDL never hears of it. Opened by its
    // name, the microphone itself is watched and its loss reported. Where
    // the driver cannot name its default, or the default is no input SDL
    // lists (a monitor of an output), the unnamed default is what is left.
    QString device = name.isEmpty() ? defaultDeviceName(true) : name;
    const QStringList names = inputNames();
    const qsizetype listed = indexOfInput(names, device);
    if (listed >= 0)
        device = names.at(listed);
    SDL_AudioDeviceID id = openDevice(device, true, wanted);
    if (id == 0 && name.isEmpty() && !device.isEmpty()) {
        device.clear();
        id = openDevice(device, true, wanted);
    }
    if (id == 0) {
        setError(error, QStringLiteral("cannot open the input \"%1\": %2")
                            .arg(name.isEmpty() ? QStringLiteral("default") : name, sdlError()));
        return false;
    }
    m_device = id;
    m_bufferFrames = wanted.samples;
    m_name = device;
    m_format = format;
    m_running = false;
    m_ended = false;
    m_peak = 0;
    return true;
}

void AudioInput::close()
{
    if (m_device == 0)
        return;
    SDL_CloseAudioDevice(m_device);
    forgetRemoval(m_device);
    m_device = 0;
    m_bufferFrames = 0;
    m_name.clear();
    m_running = false;
    m_ended = false;
    m_peak = 0;
}

void AudioInput::setRunning(bool running)
{
    if (m_device == 0)
        return;
    m_running = running && !m_ended;
    SDL_PauseAudioDevice(m_device, m_running ? 0 : 1);
    if (!m_running)
        m_peak = 0;
}

qint64 AudioInput::read(QByteArray &out)
{
    if (m_device == 0 || m_ended)
        return 0;
    const qsizetype start = out.size();
    // The queue only ever holds whole frames: SDL appends device buffers.
    const qint64 available = m_format.floorToFrame(SDL_GetQueuedAudioSize(m_device));
    if (available > 0) {
        out.resize(start + available);
        const Uint32 got = SDL_DequeueAudio(m_device, out.data() + start, Uint32(available));
        out.resize(start + m_format.floorToFrame(got));
    }

    // Lost is checked after the dequeue: when the device was still there
    // then, everything dequeued was captured before the loss.
    if (isLost()) {
        m_ended = true;
        m_running = false;
        SDL_PauseAudioDevice(m_device, 1);
        if (SDL_GetAudioDeviceStatus(m_device) == SDL_AUDIO_STOPPED) {
            // After the loss SDL goes on queueing silence at the device's
            // pace, so the zero frames at the end of this read are not the
            // microphone's.
            qsizetype end = out.size();
            while (end > start && out.at(end - 1) == 0)
                --end;
            const int frame = m_format.bytesPerFrame();
            out.resize(start + (end - start + frame - 1) / frame * frame);
        }
    }

    const qint64 appended = out.size() - start;
    if (appended > 0) {
        int loudest = 0;
        const char *samples = out.constData() + start;
        for (qint64 i = 0; i + 1 < appended; i += 2)
            loudest = std::max(loudest, std::abs(int(qFromLittleEndian<qint16>(samples + i))));
        m_peak = float(loudest) / 32768.0f;
    }
    return appended;
}

void AudioInput::discard()
{
    if (m_device == 0)
        return;
    SDL_ClearQueuedAudio(m_device);
    m_peak = 0;
}

bool AudioInput::isLost() const
{
    if (m_device == 0)
        return false;
    // SDL reports an open device it lost as stopped; a device that is only
    // paused is reported paused.
    return m_ended || SDL_GetAudioDeviceStatus(m_device) == SDL_AUDIO_STOPPED || wasRemoved(m_device);
}

// --- AudioOutput -------------------------------------------------------

AudioOutput::~AudioOutput()
{
    close();
}

bool AudioOutput::open(const AudioFormat &format, QString *error)
{
    close();
    if (!checkFormat(format, error) || !startAudio(error))
        return false;
    // Unnamed on purpose: when the loudspeaker goes away (a headset pulled
    // out) the sound server moves playback to the new default output.
    const SDL_AudioDeviceID id = openDevice(QString(), false, specFor(format, kPlaybackBufferMs));
    if (id == 0) {
        setError(error, QStringLiteral("cannot open the audio output: %1").arg(sdlError()));
        return false;
    }
    m_device = id;
    m_format = format;
    m_running = false;
    return true;
}

void AudioOutput::close()
{
    if (m_device == 0)
        return;
    SDL_CloseAudioDevice(m_device);
    m_device = 0;
    m_running = false;
}

void AudioOutput::write(const char *data, qint64 size)
{
    if (m_device == 0)
        return;
    // SDL takes at most 4 GiB at once; the pieces stay whole frames.
    const qint64 piece = m_format.floorToFrame(qint64(1) << 30);
    for (qint64 left = m_format.floorToFrame(size); left > 0;) {
        const qint64 now = std::min(left, piece);
        if (SDL_QueueAudio(m_device, data, Uint32(now)) != 0)
            return;
        data += now;
        left -= now;
    }
}

qint64 AudioOutput::queued() const
{
    return m_device != 0 ? qint64(SDL_GetQueuedAudioSize(m_device)) : 0;
}

void AudioOutput::clear()
{
    if (m_device != 0)
        SDL_ClearQueuedAudio(m_device);
}

void AudioOutput::setRunning(bool running)
{
    if (m_device == 0)
        return;
    m_running = running;
    SDL_PauseAudioDevice(m_device, running ? 0 : 1);
}

} // namespace recorder
