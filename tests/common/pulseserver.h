// A private, headless sound server for tests and benchmarks that need a
// real one: PulseAudio, or PipeWire with its PulseAudio server
// (pipewire-pulse) and its session manager (WirePlumber) on a D-Bus
// session bus of its own. Started by the caller with its own runtime, state
// and configuration folders (nothing of the machine's or the user's), only
// the modules named, and its socket in a temporary folder. PULSE_SERVER
// points this process (SDL, pactl) at it; a client finds no other server
// and never starts one of its own. Killed with the caller, even when the
// caller dies. DICTKIT_SOUND_SERVER=pipewire picks PipeWire for a run.
//
// A voice: module-pipe-source reads a FIFO at the pace it is written, so
// a sample written at a moment is what the input captures at that moment,
// which is how a test speaks into the recorder with a clock it knows.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include <algorithm>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

// A voice for module-pipe-source (format=s16le rate=16000 channels=1).
// PulseAudio takes what is written into the FIFO as soon as it arrives
// while someone records from it; PipeWire takes a graph cycle's worth
// (about 21 ms) at each cycle, and a cycle that finds less plays silence
// in its place. Neither takes anything while nobody records. A thread
// speaks in real time, 2 ms at a time, leadMs ahead (PipeWire's cycles
// must find enough); what nobody took is taken back out of the FIFO, as
// sound nobody heard is gone. Sample k says which it is: its value is
// 1 + k % 32000, never 0, so any stretch of a recording shows which part
// of the voice it holds. indexAt() says which sample the server was
// taking at a moment: the one spoken then (start + k / 16 kHz on the
// steady clock), less what the server left in the FIFO, which is how a
// microphone's samples reach a server too.
class TimedVoice {
public:
    static constexpr int kRate = 16000;
    static constexpr int kPeriod = 32000;

    // While nobody listens, a voice leaves at most staleMs of samples from
    // before the moment in the FIFO (besides its lead): what a recording
    // that starts takes there was spoken before it started. While the FIFO
    // is read (it was in the last 100 ms), up to 250 ms wait: a server that
    // a busy machine lets read late loses nothing. toneHz, when given, is
    // a steady tone instead, at half the full scale: a sine source where
    // the server has none of its own.
    explicit TimedVoice(int staleMs = 30, int leadMs = 0, int toneHz = 0)
        : m_stale(staleMs * kRate / 1000), m_lead(leadMs * kRate / 1000), m_toneHz(toneHz) { }
    ~TimedVoice() { stop(); }

    // Opens the FIFO (made by the server's module) and starts speaking.
    bool start(const QString &fifo)
    {
        stop();
        // Never blocked by a server that stopped reading.
        m_fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        m_running = true;
        ::clock_gettime(CLOCK_MONOTONIC, &m_due);
        // The steady clock is CLOCK_MONOTONIC.
        m_start = std::chrono::steady_clock::time_point(std::chrono::seconds(m_due.tv_sec) + std::chrono::nanoseconds(m_due.tv_nsec));
        {
            std::lock_guard lock(m_mutex);
            m_behind.clear();
        }
        m_thread = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    static qint16 valueOf(qint64 k) { return qint16(1 + k % kPeriod); }

    // The most a rate converter smears the voice where its values step
    // back to 1, and where a recording begins: 8 ms.
    static constexpr qint64 kSmear = kRate / 125;

    // The sample index that a value stands for: the first at or after
    // from (values repeat every 2 s).
    static qint64 indexOf(qint16 value, qint64 from)
    {
        const qint64 base = qint64(value) - 1;
        return from + ((base - from) % kPeriod + kPeriod) % kPeriod;
    }

    // Stretches of a recording that follow each other in the voice: the
    // voice's indices [first, last] and where in the recording the stretch
    // begins. from is an index before the recording's first sample and
    // less than 2 s after it; each later stretch is placed within a
    // second of where the one before it ended. A server that converts the
    // voice's rate (PipeWire's graph runs at 48 kHz) smears the sharp step
    // where the values start again at 1 over a few ms; a stretch so smeared
    // whose neighbours' indices follow on across it exactly, so that no
    // sample is missing or added, is part of one run.
    struct Run {
        qint64 first;
        qint64 last;
        qint64 at;
    };
    static std::vector<Run> runs(const std::vector<qint16> &samples, qint64 from)
    {
        std::vector<Run> found;
        size_t i = 0;
        while (i < samples.size()) {
            size_t j = i + 1;
            // The value v is spoken at index v - 1 (within the period): the
            // next one is valueOf(v).
            while (j < samples.size() && samples[j] == valueOf(samples[j - 1]))
                ++j;
            if (samples[i] > 0 && j - i >= 8) {
                const qint64 first = indexOf(samples[i], found.empty() ? from : found.back().last + 1 - kRate);
                const qint64 length = qint64(j - i);
                if (!found.empty()) {
                    Run &before = found.back();
                    const qint64 smeared = qint64(i) - (before.at + before.last - before.first + 1);
                    if (smeared <= kSmear && first - before.last - 1 == smeared) {
                        before.last = first + length - 1;
                        i = j;
                        continue;
                    }
                }
                found.push_back({ first, first + length - 1, qint64(i) });
            }
            i = j;
        }
        return found;
    }

    // The sample the server was taking at a moment on the steady clock.
    qint64 indexAt(std::chrono::steady_clock::time_point when) const
    {
        const qint64 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when - m_start).count();
        qint64 behind = 0;
        {
            std::lock_guard lock(m_mutex);
            const auto after = std::upper_bound(m_behind.begin(), m_behind.end(), ns,
                                                [](qint64 at, const std::pair<qint64, qint64> &step) { return at < step.first; });
            if (after != m_behind.begin())
                behind = std::prev(after)->second;
        }
        return ns * kRate / 1000000000 - behind;
    }

private:
    void run()
    {
        constexpr int kPiece = kRate / 500; // 2 ms
        constexpr qint64 kListened = kRate / 4;
        std::vector<qint16> piece;
        std::vector<char> untaken(size_t(kRate) * 2);
        qint64 written = 0;
        qint64 taken = 0; // by the server
        qint64 lastRead = -1000; // in steps
        // On time even on a busy machine, where allowed (as root), as a
        // microphone's samples are: PipeWire takes them at its own pace.
        sched_param realtime {};
        realtime.sched_priority = 10;
        ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &realtime);
        timespec due = m_due;
        for (qint64 step = 0; m_running; ++step) {
            if (step > 0) {
                due.tv_nsec += 2000000;
                if (due.tv_nsec >= 1000000000) {
                    due.tv_nsec -= 1000000000;
                    ++due.tv_sec;
                }
                ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            }
            int bytes = 0;
            if (::ioctl(m_fd, FIONREAD, &bytes) == 0) {
                qint64 unread = bytes / 2;
                if (written - unread > taken)
                    lastRead = step;
                const qint64 most = m_lead + (step - lastRead < 50 ? kListened : m_stale);
                if (unread > most) {
                    const ssize_t dropped = ::read(m_fd, untaken.data(), size_t(std::min<qint64>(unread - m_lead, kRate) * 2));
                    unread -= std::max<ssize_t>(0, dropped) / 2;
                }
                taken = written - unread;
                // What the server left beyond the lead is what it takes
                // late, after its moment.
                const qint64 behind = std::max<qint64>(0, unread - m_lead);
                std::lock_guard lock(m_mutex);
                if (m_behind.empty() || m_behind.back().second != behind)
                    m_behind.emplace_back(step * 2000000, behind);
                if (m_behind.size() > 100000)
                    m_behind.erase(m_behind.begin(), m_behind.begin() + 50000);
            }
            // Each piece once its last sample has been spoken, and the lead.
            const qint64 until = step * kPiece + m_lead;
            piece.resize(size_t(std::max<qint64>(0, until - written)));
            for (size_t i = 0; i < piece.size(); ++i)
                piece[i] = m_toneHz > 0 ? toneAt(written + qint64(i)) : valueOf(written + qint64(i));
            const ssize_t wrote = piece.empty() ? 0 : ::write(m_fd, piece.data(), piece.size() * 2);
            written += std::max<ssize_t>(0, wrote) / 2;
        }
    }

    qint16 toneAt(qint64 k) const
    {
        // The phase within the period, so that it stays exact in long runs.
        return qint16(std::lround(16384 * std::sin(2 * M_PI * double(k * m_toneHz % kRate) / kRate)));
    }

    const qint64 m_stale;
    const qint64 m_lead;
    const int m_toneHz;
    int m_fd = -1;
    std::atomic<bool> m_running { false };
    timespec m_due {};
    std::chrono::steady_clock::time_point m_start;
    std::thread m_thread;
    // How far behind the moment the server's next sample was, from when
    // (ns since the start): the steps where it changed.
    mutable std::mutex m_mutex;
    std::vector<std::pair<qint64, qint64>> m_behind;
};

class PulseServer {
public:
    enum class Kind { PulseAudio, PipeWire };

    // The server of this run: DICTKIT_SOUND_SERVER names it ("pulseaudio",
    // the default, or "pipewire").
    static Kind chosen() { return qgetenv("DICTKIT_SOUND_SERVER") == "pipewire" ? Kind::PipeWire : Kind::PulseAudio; }

    explicit PulseServer(Kind kind = chosen()) : m_kind(kind) { }
    ~PulseServer()
    {
        stop();
        end(m_bus);
    }
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    Kind kind() const { return m_kind; }
    QString name() const { return m_kind == Kind::PipeWire ? QStringLiteral("PipeWire") : QStringLiteral("PulseAudio"); }

    // Why the server cannot run here (not installed, or a run asks for one
    // there is none of); empty when it can.
    static QString missing(Kind kind = chosen())
    {
        const QByteArray asked = qgetenv("DICTKIT_SOUND_SERVER");
        if (!asked.isEmpty() && asked != "pulseaudio" && asked != "pipewire")
            return QStringLiteral("DICTKIT_SOUND_SERVER names no server known here: %1").arg(QString::fromLocal8Bit(asked));
        const bool pipeWire = kind == Kind::PipeWire;
        const QStringList tools = pipeWire
            ? QStringList { QStringLiteral("pipewire"), QStringLiteral("pipewire-pulse"), QStringLiteral("wireplumber"),
                  QStringLiteral("dbus-daemon"), QStringLiteral("pactl") }
            : QStringList { QStringLiteral("pulseaudio"), QStringLiteral("pactl") };
        for (const QString &tool : tools)
            if (QStandardPaths::findExecutable(tool).isEmpty())
                return QStringLiteral("%1 (%2) is not installed").arg(pipeWire ? QStringLiteral("PipeWire") : QStringLiteral("PulseAudio"), tool);
        return QString();
    }

    // How far ahead of the moment a voice must speak into a FIFO source so
    // that the server always finds a cycle's worth (TimedVoice).
    int voiceLeadMs() const { return m_kind == Kind::PipeWire ? 100 : 0; }

    // The folder of the server's files; the socket is socket() in it.
    QString folder() const { return m_dir.path(); }
    QString socket() const { return m_dir.filePath(QStringLiteral("native")); }

    // Points this process's clients at the server (whether it runs or
    // not) and forbids them to start one of their own.
    void useFromThisProcess()
    {
        QFile config(m_dir.filePath(QStringLiteral("client.conf")));
        if (config.open(QIODevice::WriteOnly))
            config.write("autospawn = no\n");
        config.close();
        qputenv("PULSE_CLIENTCONFIG", QFile::encodeName(config.fileName()));
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket()));
        // PipeWire's own socket is there too, as in a user's session.
        if (m_kind == Kind::PipeWire)
            qputenv("PIPEWIRE_RUNTIME_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("runtime"))));
    }

    // Starts the server with the modules given (each "name arg=value ...",
    // as PulseAudio names them), then the socket; true once it answers. On
    // failure, error() says why.
    bool start(const QStringList &modules)
    {
        stop();
        QFile::remove(socket());
        for (const char *name : { "runtime", "state", "config", "home" })
            QDir().mkpath(m_dir.filePath(QString::fromLatin1(name)));
        m_error.clear();
        if (m_kind == Kind::PulseAudio)
            return startPulseAudio(modules);
        // On a busy machine PipeWire's PulseAudio server or WirePlumber now
        // and then ends at once, status 0 and not a word, as the daemon
        // just started drops its first connections: started again.
        for (int attempt = 1;; ++attempt) {
            m_quitAtOnce = false;
            if (startPipeWire(modules))
                return true;
            if (!m_quitAtOnce || attempt == 3)
                return false;
            m_error.clear();
            wait(500);
        }
    }

    QString error() const { return m_error; }

    bool isRunning() const
    {
        return m_process.state() == QProcess::Running && (m_kind == Kind::PulseAudio || m_pulse.state() == QProcess::Running);
    }

    // The process that serves PulseAudio's protocol.
    qint64 processId() const { return (m_kind == Kind::PipeWire ? m_pulse : m_process).processId(); }

    // What inputs list a module-sine-source of the frequency as. PipeWire
    // 0.3.65 splits the module's arguments at spaces, even within quotes.
    QString sineDescription(int frequency) const
    {
        return (m_kind == Kind::PipeWire ? QStringLiteral("Sine-source-at-%1-Hz") : QStringLiteral("Sine source at %1 Hz")).arg(frequency);
    }

    // Loads a module into the running server; its index, or empty. PipeWire
    // has no module-sine-source: a FIFO source of the same name stands in,
    // with a thread playing the tone into it.
    QString loadModule(const QString &module)
    {
        QStringList words = module.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        std::unique_ptr<TimedVoice> tone;
        QString fifo;
        if (m_kind == Kind::PipeWire && words.value(0) == QLatin1String("module-sine-source")) {
            QString source = QStringLiteral("sine_input");
            int frequency = 440;
            for (const QString &word : words) {
                if (word.startsWith(QLatin1String("source_name=")))
                    source = word.section(QLatin1Char('='), 1);
                else if (word.startsWith(QLatin1String("frequency=")))
                    frequency = word.section(QLatin1Char('='), 1).toInt();
            }
            fifo = m_dir.filePath(source + QStringLiteral(".tone"));
            QFile::remove(fifo);
            words = QStringList { QStringLiteral("module-pipe-source"), QStringLiteral("source_name=") + source,
                QStringLiteral("file=") + fifo, QStringLiteral("format=s16le"), QStringLiteral("rate=16000"), QStringLiteral("channels=1"),
                QStringLiteral("source_properties=device.description=") + sineDescription(frequency) };
            tone = std::make_unique<TimedVoice>(30, voiceLeadMs(), frequency);
        }
        const QString index = pactlHere(QStringList { QStringLiteral("load-module") } + words);
        if (index.isEmpty() || !tone)
            return index;
        if (!tone->start(fifo)) {
            pactlHere({ QStringLiteral("unload-module"), index });
            return QString();
        }
        m_tones[index] = std::move(tone);
        return index;
    }

    void unloadModule(const QString &index)
    {
        pactlHere({ QStringLiteral("unload-module"), index });
        m_tones.erase(index);
    }

    // Ends the server at once, the way a crash does: PipeWire's whole
    // stack (its PulseAudio server, the daemon, the session manager) goes
    // at once; the session bus, which is not the server's, stays.
    void kill()
    {
        for (QProcess *process : { &m_pulse, &m_process, &m_manager })
            if (process->state() != QProcess::NotRunning)
                process->kill();
        for (QProcess *process : { &m_pulse, &m_process, &m_manager })
            process->waitForFinished(5000);
        m_tones.clear();
    }

    void stop()
    {
        for (QProcess *process : { &m_pulse, &m_manager, &m_process })
            end(*process);
        m_tones.clear();
    }

    // Runs pactl against the server; its output, trimmed; empty on failure.
    static QString pactl(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStandardPaths::findExecutable(QStringLiteral("pactl")), arguments);
        if (!process.waitForFinished(10000) || process.exitCode() != 0)
            return QString();
        return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    }

    // Waits with the caller's events running.
    static void wait(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(std::min<qint64>(5, std::max<qint64>(0, deadline.remainingTime())));
        }
    }

private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        for (const char *name : { "PULSE_SERVER", "PULSE_CLIENTCONFIG", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_CONFIG_DIR",
                 "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY" })
            environment.remove(QString::fromLatin1(name));
        return environment;
    }

    static void launch(QProcess &process, const QProcessEnvironment &environment, const QString &program, const QStringList &arguments)
    {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process.start(QStandardPaths::findExecutable(program), arguments);
    }

    static void end(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Waits for a file the process makes once it serves; false if it ended.
    static bool waitFor(const QProcess &process, const QString &file, int ms)
    {
        QDeadlineTimer deadline(ms);
        while (process.state() != QProcess::NotRunning && !QFileInfo::exists(file) && !deadline.hasExpired())
            wait(20);
        return process.state() == QProcess::Running && QFileInfo::exists(file);
    }

    bool fail(const QString &what, QProcess &process)
    {
        const QString said = QString::fromLocal8Bit(process.readAll()).right(600);
        const QString how = process.state() == QProcess::Running ? QStringLiteral("still running, no socket")
            : process.exitStatus() == QProcess::CrashExit          ? QStringLiteral("killed")
                                                                   : QStringLiteral("exit status %1").arg(process.exitCode());
        m_error = QStringLiteral("%1 did not start (%2): %3").arg(what, how, said.isEmpty() ? process.errorString() : said);
        m_quitAtOnce = process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        stop();
        return false;
    }

    bool startPulseAudio(const QStringList &modules)
    {
        // No default.pa (-n): no hardware, no session bus, only what is
        // named; the socket last, so that it exists once the rest does.
        // As root PulseAudio warns but runs; no realtime, no rtkit.
        QStringList arguments { QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
            QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"), QStringLiteral("--realtime=no"),
            QStringLiteral("--high-priority=no"), QStringLiteral("--log-target=stderr") };
        for (const QString &module : modules)
            arguments << QStringLiteral("-L") << module;
        arguments << QStringLiteral("-L") << QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket());
        launch(m_process, environment(), QStringLiteral("pulseaudio"), arguments);
        return waitFor(m_process, socket(), 15000) || fail(QStringLiteral("PulseAudio"), m_process);
    }

    // The daemon, then its session manager and its PulseAudio server, as a
    // user's session starts them, each with a configuration of ours (the
    // stock ones without portals, Bluetooth or the X11
    // bell); the modules through the PulseAudio protocol; ready once the
    // session manager has picked the defaults.
    bool startPipeWire(const QStringList &modules)
    {
        QProcessEnvironment environment = this->environment();
        const QString bus = m_dir.filePath(QStringLiteral("bus"));
        if (m_bus.state() == QProcess::NotRunning) {
            QFile::remove(bus);
            launch(m_bus, environment, QStringLiteral("dbus-daemon"),
                { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"), QStringLiteral("--address=unix:path=") + bus });
            if (!waitFor(m_bus, bus, 15000))
                return fail(QStringLiteral("The D-Bus session bus"), m_bus);
        }
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + bus);
        if (!writeConfigurations())
            return false;
        const QString daemonSocket = m_dir.filePath(QStringLiteral("runtime/pipewire-0"));
        QFile::remove(daemonSocket);
        launch(m_process, environment, QStringLiteral("pipewire"), {});
        if (!waitFor(m_process, daemonSocket, 15000))
            return fail(QStringLiteral("PipeWire"), m_process);
        launch(m_manager, environment, QStringLiteral("wireplumber"), {});
        launch(m_pulse, environment, QStringLiteral("pipewire-pulse"), {});
        if (!waitFor(m_pulse, socket(), 15000))
            return fail(QStringLiteral("PipeWire's PulseAudio server"), m_pulse);
        for (const QString &module : modules)
            if (loadModule(module).isEmpty()) {
                m_error = QStringLiteral("PipeWire's PulseAudio server did not load %1").arg(module);
                stop();
                return false;
            }
        // Until the session manager runs, the defaults are placeholders.
        QDeadlineTimer deadline(15000);
        const auto placeholder = [this] {
            const QString sink = pactlHere({ QStringLiteral("get-default-sink") });
            return sink.isEmpty() || sink.startsWith(QLatin1Char('@'));
        };
        while (placeholder() && !deadline.hasExpired()) {
            if (m_manager.state() != QProcess::Running)
                return fail(QStringLiteral("WirePlumber"), m_manager);
            wait(20);
        }
        if (deadline.hasExpired())
            return fail(QStringLiteral("WirePlumber"), m_manager);
        return true;
    }

    bool writeConfigurations()
    {
        const QString folder = m_dir.filePath(QStringLiteral("config/pipewire"));
        QDir().mkpath(folder);
        QDir().mkpath(m_dir.filePath(QStringLiteral("config/wireplumber")));
        const QByteArray libraries = "context.spa-libs = {\n"
                                     "    audio.convert.* = audioconvert/libspa-audioconvert\n"
                                     "    api.alsa.* = alsa/libspa-alsa\n"
                                     "    api.v4l2.* = v4l2/libspa-v4l2\n"
                                     "    support.* = support/libspa-support\n"
                                     "}\n";
        // Realtime threads, as a user's session gives them (through rtkit,
        // or directly where allowed): without them a busy machine makes
        // the graph miss its cycles, which a user's PipeWire does not.
        const QByteArray realtime = "    { name = libpipewire-module-rt args = { nice.level = -11 } flags = [ ifexists nofail ] }\n";
        const QByteArray daemon = "context.properties = {\n"
                                  "    link.max-buffers = 16\n"
                                  "    core.daemon = true\n"
                                  "    core.name = pipewire-0\n"
                                  "    default.clock.min-quantum = 16\n"
                                  "    vm.overrides = { default.clock.min-quantum = 1024 }\n"
                                  "}\n"
            + libraries
            + "context.modules = [\n"
            + realtime
            + "    { name = libpipewire-module-protocol-native }\n"
              "    { name = libpipewire-module-profiler }\n"
              "    { name = libpipewire-module-metadata }\n"
              "    { name = libpipewire-module-spa-device-factory }\n"
              "    { name = libpipewire-module-spa-node-factory }\n"
              "    { name = libpipewire-module-client-node }\n"
              "    { name = libpipewire-module-client-device }\n"
              "    { name = libpipewire-module-access }\n"
              "    { name = libpipewire-module-adapter }\n"
              "    { name = libpipewire-module-link-factory }\n"
              "    { name = libpipewire-module-session-manager }\n"
              "]\n"
              // No sound card: the dummy driver keeps the time.
              "context.objects = [\n"
              "    { factory = spa-node-factory args = { factory.name = support.node.driver node.name = Dummy-Driver"
              " node.group = pipewire.dummy priority.driver = 20000 } }\n"
              "    { factory = spa-node-factory args = { factory.name = support.node.driver node.name = Freewheel-Driver"
              " priority.driver = 19000 node.group = pipewire.freewheel node.freewheel = true } }\n"
              "]\n";
        const QByteArray pulse = libraries
            + "context.modules = [\n"
            + realtime
            + "    { name = libpipewire-module-protocol-native }\n"
              "    { name = libpipewire-module-client-node }\n"
              "    { name = libpipewire-module-adapter }\n"
              "    { name = libpipewire-module-metadata }\n"
              "    { name = libpipewire-module-protocol-pulse args = { } }\n"
              "]\n"
              "pulse.cmd = [ { cmd = \"load-module\" args = \"module-always-sink\" flags = [ ] } ]\n"
              "pulse.properties = {\n"
              "    server.address = [ \"unix:"
            + QFile::encodeName(socket())
            + "\" ]\n"
              "    vm.overrides = { pulse.min.quantum = 1024/48000 }\n"
              "}\n";
        const QByteArray manager = "context.properties = { log.level = 2 wireplumber.script-engine = lua-scripting }\n" + libraries
            + "context.modules = [\n"
              "    { name = libpipewire-module-protocol-native }\n"
              "    { name = libpipewire-module-client-node }\n"
              "    { name = libpipewire-module-client-device }\n"
              "    { name = libpipewire-module-adapter }\n"
              "    { name = libpipewire-module-metadata }\n"
              "    { name = libpipewire-module-session-manager }\n"
              "]\n"
              "wireplumber.components = [\n"
              "    { name = libwireplumber-module-lua-scripting, type = module }\n"
              "    { name = main.lua, type = config/lua }\n"
              "    { name = policy.lua, type = config/lua }\n"
              "]\n";
        const std::pair<QString, QByteArray> files[] = {
            { folder + QStringLiteral("/pipewire.conf"), daemon },
            { folder + QStringLiteral("/pipewire-pulse.conf"), pulse },
            { m_dir.filePath(QStringLiteral("config/wireplumber/wireplumber.conf")), manager },
        };
        for (const auto &[path, text] : files) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
                m_error = QStringLiteral("cannot write %1").arg(path);
                return false;
            }
        }
        return true;
    }

    // pactl against this server, whatever this process points at.
    QString pactlHere(const QStringList &arguments) const
    {
        return pactl(QStringList { QStringLiteral("--server=unix:") + socket() } + arguments);
    }

    const Kind m_kind;
    QTemporaryDir m_dir;
    QProcess m_process; // PulseAudio, or PipeWire's daemon
    QProcess m_pulse;   // PipeWire's PulseAudio server
    QProcess m_manager; // WirePlumber
    QProcess m_bus;     // PipeWire's session bus
    std::map<QString, std::unique_ptr<TimedVoice>> m_tones; // by module index
    QString m_error;
    bool m_quitAtOnce = false; // the last start failed as a part quit at once
};
