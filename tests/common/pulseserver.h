// A private, headless PulseAudio for tests and benchmarks that need a real
// sound server: started by the caller with its own runtime, state and
// configuration folders (nothing of the machine's or the user's), only the
// modules named, and its socket in a temporary folder. PULSE_SERVER points
// this process (SDL, pactl) at it; a client finds no other server and
// never starts one of its own. Killed with the caller, even when the
// caller dies.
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
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include <algorithm>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

class PulseServer {
public:
    PulseServer() = default;
    ~PulseServer() { stop(); }
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    // Why the server cannot run here (not installed); empty when it can.
    static QString missing()
    {
        for (const char *tool : { "pulseaudio", "pactl" })
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QStringLiteral("PulseAudio (%1) is not installed").arg(QString::fromLatin1(tool));
        return QString();
    }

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
    }

    // Starts the server with the modules given (each "name arg=value ..."),
    // then the socket; true once it answers. On failure, error() says why.
    bool start(const QStringList &modules)
    {
        stop();
        QFile::remove(socket());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : { "runtime", "state", "config", "home" })
            QDir().mkpath(m_dir.filePath(QString::fromLatin1(name)));
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        environment.remove(QStringLiteral("PULSE_SERVER"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // No default.pa (-n): no hardware, no session bus, only what is
        // named; the socket last, so that it exists once the rest does.
        // As root PulseAudio warns but runs; no realtime, no rtkit.
        QStringList arguments { QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
            QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"), QStringLiteral("--realtime=no"),
            QStringLiteral("--high-priority=no"), QStringLiteral("--log-target=stderr") };
        for (const QString &module : modules)
            arguments << QStringLiteral("-L") << module;
        arguments << QStringLiteral("-L") << QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket());
        m_process.start(QStandardPaths::findExecutable(QStringLiteral("pulseaudio")), arguments);
        QDeadlineTimer deadline(15000);
        while (m_process.state() != QProcess::NotRunning && !QFileInfo::exists(socket()) && !deadline.hasExpired())
            wait(20);
        if (QFileInfo::exists(socket()) && m_process.state() == QProcess::Running)
            return true;
        m_error = QStringLiteral("PulseAudio did not start: %1").arg(QString::fromLocal8Bit(m_process.readAll()).right(600));
        stop();
        return false;
    }

    QString error() const { return m_error; }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 processId() const { return m_process.processId(); }

    // Ends the server at once, the way a crash does.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            kill();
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
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_error;
};

// A voice for module-pipe-source (format=s16le rate=16000 channels=1),
// which takes what is written into its FIFO as soon as it arrives while
// someone records from it, and nothing while nobody does. A thread speaks
// in real time, 2 ms at a time, each piece once its last sample has "been
// spoken"; what nobody took is taken back out of the FIFO, as sound nobody
// heard is gone. Sample k says which it is: its value is 1 + k % 32000,
// never 0, so any stretch of a recording shows which moment of the voice
// it holds, and the moment is start + k / 16 kHz on the steady clock.
class TimedVoice {
public:
    static constexpr int kRate = 16000;
    static constexpr int kPeriod = 32000;

    // A voice leaves at most staleMs of unheard samples in the FIFO: what
    // a recording that starts finds there was spoken before it started,
    // which a microphone does not give. Little for measuring edges; more
    // where the server must not lose samples to a busy machine.
    explicit TimedVoice(int staleMs = 30) : m_staleBytes(staleMs * kRate / 1000 * 2) { }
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
    // less than 2 s before its last, so that every value names one index.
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
                const qint64 first = indexOf(samples[i], from);
                found.push_back({ first, first + qint64(j - i) - 1, qint64(i) });
            }
            i = j;
        }
        return found;
    }

    // The sample being spoken at a moment on the steady clock.
    qint64 indexAt(std::chrono::steady_clock::time_point when) const
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(when - m_start).count() * kRate / 1000000000;
    }

private:
    void run()
    {
        constexpr int kPiece = kRate / 500; // 2 ms
        std::vector<qint16> piece(kPiece);
        std::vector<char> untaken(65536);
        qint64 next = 0;
        timespec due = m_due;
        while (m_running) {
            due.tv_nsec += 2000000;
            if (due.tv_nsec >= 1000000000) {
                due.tv_nsec -= 1000000000;
                ++due.tv_sec;
            }
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            int unread = 0;
            if (::ioctl(m_fd, FIONREAD, &unread) == 0 && unread > m_staleBytes)
                [[maybe_unused]] const ssize_t dropped = ::read(m_fd, untaken.data(), size_t(unread));
            for (int i = 0; i < kPiece; ++i)
                piece[size_t(i)] = valueOf(next + i);
            next += kPiece;
            [[maybe_unused]] const ssize_t written = ::write(m_fd, piece.data(), piece.size() * 2);
        }
    }

    const int m_staleBytes;
    int m_fd = -1;
    std::atomic<bool> m_running { false };
    timespec m_due {};
    std::chrono::steady_clock::time_point m_start;
    std::thread m_thread;
};
