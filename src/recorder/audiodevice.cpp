// SDL2 capture and playback for the recorder, in SDL's queue mode: SDL's
// threads append captured samples to a queue we dequeue from, and play
// from a queue we append to. No callback of ours runs on SDL's threads.
#include "recorder/audiodevice.h"

#include "host/log.h"

#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include <SDL.h>
#include <dlfcn.h>
#include <sys/stat.h>

namespace recorder {

namespace {

// Device buffers, in milliseconds at most. A capture buffer is what SDL
// hands over at once, so it bounds the delay from a Record press to the
// first sample. A playback buffer is also what the sound server holds
// ahead: it bounds how soon a stop is heard, and below a few tens of ms a
// busy machine plays with gaps.
constexpr int kCaptureBufferMs = 16;
constexpr int kPlaybackBufferMs = 100;
// After a release, how long the input may deliver nothing before what it
// still owes is given up (a stalled or vanished server), and how long it
// is waited for at most.
constexpr qint64 kTailStallMs = 150;
constexpr qint64 kTailMarginMs = 25;
constexpr qint64 kTailMostMs = 500;

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- the sound libraries' own messages

// ALSA and SDL write their complaints to stderr, on the user's terminal
// (8 lines of "ALSA lib ... cannot find card '0'" where there is no sound
// card). They are kept here, from any thread, and go to the detailed log
// from ours.
std::mutex g_noiseMutex;
QStringList g_noise;

void keepNoise(const QString &line)
{
    std::lock_guard lock(g_noiseMutex);
    if (g_noise.size() < 200)
        g_noise.append(line);
}

void logNoise()
{
    QStringList lines;
    {
        std::lock_guard lock(g_noiseMutex);
        lines.swap(g_noise);
    }
    for (const QString &line : lines)
        WriteDetailedLog(QStringLiteral("Sound library: ") + line);
}

extern "C" __attribute__((format(printf, 5, 6))) void alsaNoise(const char *file, int line, const char *function, int err,
                                                               const char *format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    keepNoise(QStringLiteral("ALSA %1:%2 (%3) %4%5")
                  .arg(QString::fromUtf8(file ? file : "?"))
                  .arg(line)
                  .arg(QString::fromUtf8(function ? function : "?"), QString::fromUtf8(text),
                       err != 0 ? QStringLiteral(": error %1").arg(err) : QString()));
}

void sdlNoise(void *, int, SDL_LogPriority, const char *message)
{
    keepNoise(QStringLiteral("SDL %1").arg(QString::fromUtf8(message)));
}

// ALSA's handler is set in the library SDL will load (one copy per
// process, found by its soname); it stays loaded for the process's life.
void quietSoundLibraries()
{
    using Handler = void (*)(const char *, int, const char *, int, const char *, ...);
    if (void *alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL))
        if (auto setHandler = reinterpret_cast<int (*)(Handler)>(::dlsym(alsa, "snd_lib_error_set_handler")))
            setHandler(alsaNoise);
    SDL_LogSetOutputFunction(sdlNoise, nullptr);
}

// ---- which driver SDL runs on

bool isServerDriver(const char *name)
{
    return name && (qstrcmp(name, "pulseaudio") == 0 || qstrcmp(name, "pipewire") == 0);
}

// The user (or a test) named SDL's driver: it is used as it is.
bool driverChosen()
{
    return !qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER");
}

bool serverMissing()
{
    return SDL_WasInit(SDL_INIT_AUDIO) && !driverChosen() && !isServerDriver(SDL_GetCurrentAudioDriver());
}

// SDL's error, with what is missing said first where no server answered.
QString problem()
{
    const QString sdl = QString::fromUtf8(SDL_GetError());
    if (!serverMissing())
        return sdl;
    const QString missing = QStringLiteral("no sound server answered (PulseAudio or PipeWire)");
    return sdl.isEmpty() ? missing : QStringLiteral("%1; %2").arg(missing, sdl);
}

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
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
// events are collected here for every device, since taking an event off
// SDL's queue takes it away from everyone else. Nothing else in this
// process reads SDL's events (the windows are Qt's), so the queue is ours;
// the added events are drained too so that it never fills up. Inputs and
// outputs share one numbering. An input that is not open is removed with
// the id 0; those are counted, for an input opened without a name.
std::mutex g_removalsMutex;
std::set<SDL_AudioDeviceID> g_removedInputs;
std::set<SDL_AudioDeviceID> g_removedOutputs;
quint64 g_inputsRemoved = 0;

void collectRemovals()
{
    std::lock_guard lock(g_removalsMutex);
    SDL_Event events[16];
    int count = 0;
    bool removed = false;
    while ((count = SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_AUDIODEVICEADDED, SDL_AUDIODEVICEREMOVED)) > 0) {
        for (int i = 0; i < count; ++i) {
            const SDL_AudioDeviceEvent &event = events[i].adevice;
            if (event.type != SDL_AUDIODEVICEREMOVED)
                continue;
            removed = true;
            if (event.which != 0)
                (event.iscapture ? g_removedInputs : g_removedOutputs).insert(event.which);
            if (event.iscapture)
                ++g_inputsRemoved;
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

bool wasRemoved(SDL_AudioDeviceID device, bool capture)
{
    collectRemovals();
    std::lock_guard lock(g_removalsMutex);
    return (capture ? g_removedInputs : g_removedOutputs).count(device) != 0;
}

quint64 inputsRemoved()
{
    collectRemovals();
    std::lock_guard lock(g_removalsMutex);
    return g_inputsRemoved;
}

// SDL hands a closed device's id to the next device it opens, so a closed
// device's removal is forgotten once nothing more can arrive for it.
void forgetRemoval(SDL_AudioDeviceID device)
{
    collectRemovals();
    std::lock_guard lock(g_removalsMutex);
    g_removedInputs.erase(device);
    g_removedOutputs.erase(device);
}

// ---- closing off the caller's thread

// Closing a device waits for SDL's thread of it to end and for the sound
// server to let go of the stream: a few ms for a live input, up to 600 ms
// for a paused output on PulseAudio's null sink. The caller (the UI
// thread) only pauses the device and hands it to a thread of its own that
// closes one device after the other. SDL's table of devices must not change
// under two threads at once: whatever opens, lists or starts SDL's audio
// afresh first waits for the closes under way (restartIfWanted). The disk
// driver closes at once: its file is whole when close returns, which is how
// tests and the demo read what was played.
class DeviceCloser {
public:
    void close(SDL_AudioDeviceID device)
    {
        std::unique_lock lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_queue.push_back(device);
        m_changed.notify_all();
    }

    void waitIdle()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_queue.empty() && !m_busy; });
    }

    int inFlight()
    {
        std::lock_guard lock(m_mutex);
        return int(m_queue.size()) + (m_busy ? 1 : 0);
    }

    void hold(bool held)
    {
        std::lock_guard lock(m_mutex);
        m_held = held;
        m_changed.notify_all();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_queue.empty() && !m_held; });
            const SDL_AudioDeviceID device = m_queue.front();
            m_queue.pop_front();
            m_busy = true;
            lock.unlock();
            SDL_CloseAudioDevice(device);
            lock.lock();
            m_busy = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<SDL_AudioDeviceID> m_queue;
    bool m_busy = false;
    bool m_held = false;
    std::thread m_thread;
};

// Never destroyed: a device may be closed from a destructor at exit. Its
// thread waits with nothing to do when the process ends; SDL's audio is
// given back (AudioShare) only after the closes under way are done.
DeviceCloser &closer()
{
    static DeviceCloser *instance = new DeviceCloser;
    return *instance;
}

void closeDevice(SDL_AudioDeviceID device)
{
    const char *driver = SDL_GetCurrentAudioDriver();
    if (driver && qstrcmp(driver, "disk") == 0) {
        SDL_CloseAudioDevice(device);
        return;
    }
    // Nothing more is played or captured from here on.
    SDL_PauseAudioDevice(device, 1);
    closer().close(device);
}

// ---- SDL's audio, started afresh when it has nothing better to offer

// SDL picks its driver once, at its start: started while no sound server
// ran, it keeps the ALSA fallback for good, and once its server went away
// its list of devices is the dead server's. It starts afresh at the next
// open, when no device of ours still plays or records: SDL closes every
// device as it does (the tutorial's sound too), and ours learn of it by
// the generation. The devices of ours that are open, by id.
std::mutex g_startMutex;
bool g_started = false;
QStringList g_lost; // inputs of ours lost since SDL started; "" for outputs and unnamed inputs
quint64 g_generation = 0;
std::set<SDL_AudioDeviceID> g_openDevices;
QString g_serverSocket; // the socket of SDL's server when SDL started

// The socket SDL's driver reaches its server through, with its device and
// inode: a server started anew since makes a new one. SDL keeps the list
// of devices it read at its start and finds a device by the number the
// server gave it then; PipeWire numbers its devices differently each time
// it starts, so a restarted PipeWire, unless SDL starts afresh, would
// record from another input than the one asked for. Empty where unknown.
QString serverSocket()
{
    const char *driver = SDL_GetCurrentAudioDriver();
    QByteArray path;
    if (qstrcmp(driver, "pulseaudio") == 0) {
        // PULSE_SERVER may list several servers; libpulse tries the first first.
        const QByteArray server = qgetenv("PULSE_SERVER").trimmed().split(' ').value(0);
        if (server.startsWith("unix:"))
            path = server.mid(5);
        else if (server.startsWith('/'))
            path = server;
        else if (server.isEmpty() && qEnvironmentVariableIsSet("PULSE_RUNTIME_PATH"))
            path = qgetenv("PULSE_RUNTIME_PATH") + "/native";
        else if (server.isEmpty())
            path = qgetenv("XDG_RUNTIME_DIR") + "/pulse/native";
    } else if (qstrcmp(driver, "pipewire") == 0) {
        const QByteArray folder = qEnvironmentVariableIsSet("PIPEWIRE_RUNTIME_DIR") ? qgetenv("PIPEWIRE_RUNTIME_DIR") : qgetenv("XDG_RUNTIME_DIR");
        const QByteArray name = qEnvironmentVariableIsSet("PIPEWIRE_REMOTE") ? qgetenv("PIPEWIRE_REMOTE") : QByteArray("pipewire-0");
        path = name.startsWith('/') ? name : folder + '/' + name;
    }
    struct stat status {};
    if (path.isEmpty() || ::stat(path.constData(), &status) != 0)
        return QString();
    return QStringLiteral("%1 %2:%3").arg(QString::fromLocal8Bit(path)).arg(status.st_dev).arg(status.st_ino);
}

bool alive(SDL_AudioDeviceID device, quint64 generation)
{
    return device != 0 && generation == g_generation;
}

// Whether SDL's list of devices may be a dead server's: a device of ours
// was lost that is still listed (an unplugged one is not, once SDL has
// heard of it), or an output or an unnamed input was lost.
bool listMayBeStale()
{
    if (g_lost.isEmpty())
        return false;
    collectRemovals();
    QStringList listed;
    for (int i = 0, count = SDL_GetNumAudioDevices(1); i < count; ++i)
        if (const char *name = SDL_GetAudioDeviceName(i, 1))
            listed.append(QString::fromUtf8(name));
    return std::any_of(g_lost.cbegin(), g_lost.cend(),
                       [&](const QString &name) { return name.isEmpty() || indexOfInput(listed, name) >= 0; });
}

void restartIfWanted()
{
    closer().waitIdle();
    std::lock_guard lock(g_startMutex);
    if (!g_started)
        return;
    if (!(!driverChosen() && !isServerDriver(SDL_GetCurrentAudioDriver())) && !listMayBeStale() && serverSocket() == g_serverSocket) {
        g_lost.clear();
        return;
    }
    for (const SDL_AudioDeviceID device : g_openDevices)
        if (SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_STOPPED)
            return;
    // SDL_AudioInit stops the driver that runs and picks one afresh; SDL's
    // count of starts stays as it is.
    SDL_AudioInit(nullptr);
    g_serverSocket = serverSocket();
    ++g_generation;
    g_openDevices.clear();
    g_lost.clear();
    {
        std::lock_guard removals(g_removalsMutex);
        g_removedInputs.clear();
        g_removedOutputs.clear();
    }
    logNoise();
    WriteDetailedLog(QStringLiteral("Audio: started afresh on %1").arg(QString::fromUtf8(SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "no driver")));
}

void noteOpened(SDL_AudioDeviceID device)
{
    std::lock_guard lock(g_startMutex);
    g_openDevices.insert(device);
}

void noteClosed(SDL_AudioDeviceID device)
{
    std::lock_guard lock(g_startMutex);
    g_openDevices.erase(device);
}

void noteLost(const QString &input)
{
    std::lock_guard lock(g_startMutex);
    if (!g_lost.contains(input))
        g_lost.append(input);
}

// Our share of SDL's audio, given back at exit. SDL counts the starts of a
// subsystem, so the tutorial's sound player holds a share of its own and
// neither stops the audio under the other.
struct AudioShare {
    ~AudioShare()
    {
        closer().waitIdle();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
};

} // namespace

int audioClosesInFlight() { return closer().inFlight(); }

void holdAudioClosesForTesting(bool held) { closer().hold(held); }

bool startAudio(QString *error)
{
    // SDL's subsystem start is not thread-safe itself.
    std::lock_guard lock(g_startMutex);
    if (g_started)
        return true;
    static std::once_flag quiet;
    std::call_once(quiet, quietSoundLibraries);
    // Qt owns the process's signals; SDL must not turn SIGINT and SIGTERM
    // into events that nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const bool started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    logNoise();
    if (!started) {
        setError(error, QStringLiteral("no audio: %1").arg(problem()));
        return false;
    }
    static AudioShare share;
    g_started = true;
    g_serverSocket = serverSocket();
    WriteDetailedLog(QStringLiteral("Audio: started on %1").arg(audioDriverName()));
    return true;
}

bool soundServerMissing()
{
    return startAudio() && serverMissing();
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
    restartIfWanted();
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
    restartIfWanted();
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
    logNoise();
    if (id == 0) {
        setError(error, QStringLiteral("cannot open the input \"%1\": %2")
                            .arg(name.isEmpty() ? QStringLiteral("default") : name, problem()));
        return false;
    }
    noteOpened(id);
    // SDL hands a closed device's id on: a removal of the old one that
    // arrived after its close is not this one's.
    forgetRemoval(id);
    m_device = id;
    m_generation = g_generation;
    // SDL opens a device paused, but the server's stream runs from now on:
    // what it captures before a later start is a backlog like a pause's.
    m_pausedAtNs = steadyNs();
    m_bufferFrames = wanted.samples;
    m_name = device;
    m_format = format;
    m_running = false;
    m_ended = false;
    m_peak = 0;
    m_inputsRemovedAtOpen = inputsRemoved();
    m_followsDefault = device.isEmpty() && isServerDriver(SDL_GetCurrentAudioDriver());
    m_delivered = 0;
    m_originNs = m_windowNs = m_previousWindowNs = std::numeric_limits<qint64>::max();
    return true;
}

void AudioInput::close()
{
    if (m_device == 0)
        return;
    // A device of an earlier generation was closed by SDL's restart.
    if (alive(m_device, m_generation)) {
        closeDevice(m_device);
        noteClosed(m_device);
        forgetRemoval(m_device);
    }
    m_device = 0;
    m_bufferFrames = 0;
    m_name.clear();
    m_running = false;
    m_ended = false;
    m_peak = 0;
}

void AudioInput::setRunning(bool running, qint64 fromNs)
{
    if (!alive(m_device, m_generation))
        return;
    const bool wasRunning = m_running;
    m_running = running && !m_ended;
    SDL_PauseAudioDevice(m_device, m_running ? 0 : 1);
    if (!m_running)
        m_peak = 0;
    m_delivered = 0;
    m_originNs = m_windowNs = m_previousWindowNs = std::numeric_limits<qint64>::max();
    m_windowStartNs = steadyNs();
    // A pause (or an open before the press) leaves a backlog, never more
    // than it lasted; a stream opened since the press holds nothing older.
    if (wasRunning && !m_running)
        m_pausedAtNs = steadyNs();
    m_dropBeforeNs = m_running && m_pausedAtNs >= 0 ? fromNs : -1;
    m_mostDropped = m_dropBeforeNs >= 0 ? std::max<qint64>(0, fromNs - m_pausedAtNs) * m_format.sampleRate / 1000000000 : 0;
}

qint64 AudioInput::read(QByteArray &out)
{
    if (!alive(m_device, m_generation) || m_ended) {
        m_ended = m_device != 0;
        return 0;
    }
    const qsizetype start = out.size();
    // The queue only ever holds whole frames: SDL appends device buffers.
    const qint64 available = m_format.floorToFrame(SDL_GetQueuedAudioSize(m_device));
    if (available > 0) {
        out.resize(start + available);
        const Uint32 got = SDL_DequeueAudio(m_device, out.data() + start, Uint32(available));
        out.resize(start + m_format.floorToFrame(got));
        // The moment the first frame since the start was captured is at
        // latest now less the duration of all delivered: the earliest such
        // moment over the reads is the best guess of it.
        const qint64 frames = m_format.floorToFrame(got) / m_format.bytesPerFrame();
        m_delivered += frames;
        if (got > 0)
            noteDelivery();
        // What the server kept while the input was paused comes at once,
        // with the first read; the guess of its start is then at most a few
        // ms late, so a few ms before the moment may stay.
        if (got > 0 && m_dropBeforeNs >= 0) {
            const qint64 early = std::clamp<qint64>((m_dropBeforeNs - m_originNs) * m_format.sampleRate / 1000000000, 0,
                                                    std::min(frames, m_mostDropped));
            out.remove(start, early * m_format.bytesPerFrame());
            m_dropBeforeNs = -1;
        }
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

// The moment the first frame since the start was captured is at latest
// the moment of a read less the duration of all delivered until then: the
// earliest such moment over the reads of the last second or so is the
// guess. Only recent reads count, so that frames the server dropped (a
// busy machine) or a clock that drifts do not leave an old guess behind.
void AudioInput::noteDelivery()
{
    const qint64 now = steadyNs();
    const qint64 origin = now - m_delivered * 1000000000 / m_format.sampleRate;
    if (now - m_windowStartNs > 500000000) {
        m_previousWindowNs = m_windowNs;
        m_windowNs = std::numeric_limits<qint64>::max();
        m_windowStartNs = now;
    }
    m_windowNs = std::min(m_windowNs, origin);
    m_originNs = std::min(m_previousWindowNs, m_windowNs);
}

qint64 AudioInput::readUntil(qint64 momentNs, QByteArray &out)
{
    const qsizetype start = out.size();
    // The guess of when the delivered frames were captured is late by the
    // least delay seen between capture and read: a few ms through
    // PulseAudio, a graph cycle (10 to 21 ms) more through PipeWire, which
    // hands a cycle's worth over at once. Half a device buffer and at least
    // kTailMarginMs more are waited for, so the moment is surely covered.
    const qint64 marginNs = std::max(qint64(m_bufferFrames) * 500000000 / std::max(1, m_format.sampleRate), kTailMarginMs * 1000000);
    const qint64 begun = steadyNs();
    qint64 lastArrival = begun;
    while (true) {
        if (read(out) > 0)
            lastArrival = steadyNs();
        if (!m_running || m_ended)
            break;
        const qint64 now = steadyNs();
        const bool covered = m_originNs != std::numeric_limits<qint64>::max()
            && m_originNs + m_delivered * 1000000000 / m_format.sampleRate >= momentNs + marginNs;
        if (covered || now - lastArrival > kTailStallMs * 1000000 || now - begun > kTailMostMs * 1000000)
            break;
        SDL_Delay(1);
    }
    return out.size() - start;
}

void AudioInput::discard()
{
    if (!alive(m_device, m_generation))
        return;
    SDL_ClearQueuedAudio(m_device);
    m_peak = 0;
}

bool AudioInput::isLost() const
{
    if (m_device == 0)
        return false;
    if (m_ended || !alive(m_device, m_generation))
        return true;
    // SDL reports an open device it lost as stopped; a device that is only
    // paused is reported paused. An input opened without a name follows
    // the server's default, which the server moves without a word when
    // the input goes away: any input removed counts as this one.
    const bool lost = SDL_GetAudioDeviceStatus(m_device) == SDL_AUDIO_STOPPED || wasRemoved(m_device, true)
        || (m_followsDefault && inputsRemoved() != m_inputsRemovedAtOpen);
    if (lost)
        noteLost(m_followsDefault ? QString() : m_name);
    return lost;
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
    restartIfWanted();
    // Unnamed on purpose: when the loudspeaker goes away (a headset pulled
    // out) the sound server moves playback to the new default output.
    const SDL_AudioDeviceID id = openDevice(QString(), false, specFor(format, kPlaybackBufferMs));
    logNoise();
    if (id == 0) {
        setError(error, QStringLiteral("cannot open the audio output: %1").arg(problem()));
        return false;
    }
    noteOpened(id);
    forgetRemoval(id);
    m_device = id;
    m_generation = g_generation;
    m_format = format;
    m_running = false;
    return true;
}

void AudioOutput::close()
{
    if (m_device == 0)
        return;
    if (alive(m_device, m_generation)) {
        closeDevice(m_device);
        noteClosed(m_device);
        forgetRemoval(m_device);
    }
    m_device = 0;
    m_running = false;
}

bool AudioOutput::isLost() const
{
    if (m_device == 0)
        return false;
    const bool lost = !alive(m_device, m_generation) || SDL_GetAudioDeviceStatus(m_device) == SDL_AUDIO_STOPPED
        || wasRemoved(m_device, false);
    if (lost)
        noteLost(QString());
    return lost;
}

void AudioOutput::write(const char *data, qint64 size)
{
    if (!alive(m_device, m_generation))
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
    return alive(m_device, m_generation) ? qint64(SDL_GetQueuedAudioSize(m_device)) : 0;
}

void AudioOutput::clear()
{
    if (alive(m_device, m_generation))
        SDL_ClearQueuedAudio(m_device);
}

void AudioOutput::setRunning(bool running)
{
    if (!alive(m_device, m_generation))
        return;
    m_running = running;
    SDL_PauseAudioDevice(m_device, running ? 0 : 1);
}

} // namespace recorder
