// Stand-ins for what the hidraw backend reads from the system: a fake sysfs
// tree of hidraw nodes, device nodes that are one end of a SOCK_SEQPACKET
// socket pair (one read, one report, as with hidraw), a hot-plug source the
// test pokes, and a log sink that keeps the lines.
#pragma once

#include "devicecontrol/hidbackend.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace hidtest {

// The descriptor of a hand microphone's vendor interface: one collection of
// usage page 0xFFA0, usage 1, with 9-byte input and output reports.
inline QByteArray microphoneDescriptor()
{
    return QByteArray::fromHex("06a0ff0901a101"
                               "0902150026ff00750895098102"
                               "090395099102"
                               "c0");
}

// A keyboard interface: usage page 1, usage 6.
inline QByteArray keyboardDescriptor() { return QByteArray::fromHex("05010906a101050719e029e71500250175019508" "8102c0"); }

// A 9-byte hand microphone report.
inline QByteArray micReport(quint8 command, std::initializer_list<quint8> rest = {})
{
    QByteArray r(9, '\0');
    r[0] = char(command);
    int i = 1;
    for (quint8 b : rest) {
        if (i < r.size())
            r[i] = char(b);
        ++i;
    }
    return r;
}

inline QByteArray buttonReport(quint16 mask)
{
    return micReport(0x80, { 0, 0, 0, 0, 0, 0, quint8(mask & 0xFF), quint8(mask >> 8) });
}

// Answers of the device-code exchange.
inline QByteArray featuresAnswer(bool asks_codes) { return micReport(0x83, { 0, 0, 0, 0, 0, 0, 0, quint8(asks_codes ? 0x80 : 0) }); }
inline QByteArray codeAnswer(quint8 command, int code)
{
    return micReport(command, { 0, 0, 0, 0, 0, 0, quint8(code >> 8), quint8(code) });
}

class FakeTree {
public:
    FakeTree() { QDir(m_dir.path()).mkpath(QStringLiteral("sys/class/hidraw")); }

    QString sysfsRoot() const { return m_dir.path() + QStringLiteral("/sys"); }
    QString devRoot() const { return m_dir.path() + QStringLiteral("/dev"); }
    QString devnode(const QString &name) const { return devRoot() + u'/' + name; }

    // Adds class/hidraw/<name> with its uevent files and report descriptor.
    void addNode(const QString &name, quint16 product, const QByteArray &descriptor = microphoneDescriptor(),
                 quint16 vendor = 0x0911)
    {
        const QString entry = sysfsRoot() + QStringLiteral("/class/hidraw/") + name;
        QDir().mkpath(entry + QStringLiteral("/device"));
        write(entry + QStringLiteral("/uevent"),
              QStringLiteral("MAJOR=245\nMINOR=0\nDEVNAME=%1\n").arg(name).toLatin1());
        write(entry + QStringLiteral("/device/uevent"),
              QStringLiteral("DRIVER=hid-generic\nHID_ID=0003:%1:%2\nHID_NAME=Test device\n")
                  .arg(vendor, 8, 16, QLatin1Char('0'))
                  .arg(product, 8, 16, QLatin1Char('0'))
                  .toUpper()
                  .toLatin1());
        write(entry + QStringLiteral("/device/report_descriptor"), descriptor);
    }

    void removeNode(const QString &name)
    {
        QDir(sysfsRoot() + QStringLiteral("/class/hidraw/") + name).removeRecursively();
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

private:
    QTemporaryDir m_dir;
};

// The device's end of a socket pair: what the backend writes arrives here,
// what the test writes here the backend reads as reports.
class FakeDevice {
public:
    explicit FakeDevice(int fd) : m_fd(fd) { }
    ~FakeDevice() { unplug(); }

    // Never blocks: a socket pair holds only a few reports (net.unix.max_dgram_qlen,
    // 10 by default) until the backend reads them, so tests send small bursts.
    void send(const QByteArray &report) const
    {
        QCOMPARE(::send(m_fd, report.constData(), size_t(report.size()), MSG_NOSIGNAL | MSG_DONTWAIT), ssize_t(report.size()));
    }
    // Every report the backend has written so far.
    QList<QByteArray> received()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0)
                break;
            m_received.append(QByteArray(buffer, n));
        }
        return m_received;
    }
    // The last report the backend has written, empty while there is none.
    QByteArray lastReceived()
    {
        const QList<QByteArray> all = received();
        return all.isEmpty() ? QByteArray() : all.last();
    }
    // The command bytes of what was received (byte 1: byte 0 is the report number).
    QList<int> commands()
    {
        QList<int> c;
        for (const QByteArray &r : received())
            c.append(r.size() > 1 ? quint8(r[1]) : -1);
        return c;
    }
    // True when the backend has closed its end.
    bool closedByBackend()
    {
        received(); // what the backend wrote is read first
        char b;
        return ::recv(m_fd, &b, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
    }
    // Closes the device's end. What the backend wrote is read first: a unix
    // socket closed with unread data resets its peer, which would drop the
    // reports still waiting for the backend.
    void unplug()
    {
        if (m_fd >= 0) {
            received();
            ::close(m_fd);
        }
        m_fd = -1;
    }

private:
    int m_fd;
    QList<QByteArray> m_received;
};

// Opens device nodes as socket pairs. prepare() makes the pair before the
// backend opens the node, so that answers can wait in it already; a node not
// prepared opens as a device that says nothing.
class FakeNodes {
public:
    FakeDevice *prepare(const QString &devnode, const QList<QByteArray> &reports = {})
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
            qFatal("socketpair failed");
        m_pending[devnode] = fds[0];
        auto device = std::make_shared<FakeDevice>(fds[1]);
        m_devices[devnode].append(device);
        for (const QByteArray &r : reports)
            device->send(r);
        return device.get();
    }
    // The device most recently prepared or opened for devnode.
    FakeDevice *device(const QString &devnode) const
    {
        return m_devices.contains(devnode) ? m_devices[devnode].last().get() : nullptr;
    }
    void refuse(const QString &devnode, int error) { m_refused[devnode] = error; }
    void allow(const QString &devnode) { m_refused.remove(devnode); }
    // The node may be read but not written, as a node whose permissions give
    // the user reading only.
    void refuseWriting(const QString &devnode) { m_readOnly.insert(devnode); }
    QStringList opened() const { return m_opened; }
    // The access mode (O_RDONLY, O_RDWR) of the last open of devnode, -1 when never opened.
    int accessMode(const QString &devnode) const { return m_access.value(devnode, -1); }

    int open(const QString &devnode, int flags)
    {
        m_opened.append(devnode);
        m_access[devnode] = flags & O_ACCMODE;
        if (m_refused.contains(devnode)) {
            errno = m_refused[devnode];
            return -1;
        }
        if ((flags & O_ACCMODE) != O_RDONLY && m_readOnly.contains(devnode)) {
            errno = EACCES;
            return -1;
        }
        if (!m_pending.contains(devnode))
            prepare(devnode);
        const int fd = m_pending.take(devnode);
        if ((flags & O_ACCMODE) == O_RDONLY)
            ::shutdown(fd, SHUT_WR); // writing fails, as on a node opened for reading
        return fd;
    }

    ~FakeNodes()
    {
        for (int fd : std::as_const(m_pending))
            ::close(fd);
    }

private:
    QMap<QString, int> m_pending;
    QMap<QString, QList<std::shared_ptr<FakeDevice>>> m_devices;
    QMap<QString, int> m_refused;
    QSet<QString> m_readOnly;
    QMap<QString, int> m_access;
    QStringList m_opened;
};

// A hot-plug source the test pokes after changing the tree.
class PokedHotplug : public devicecontrol::HidHotplugSource {
public:
    struct Pipe {
        int fds[2] = { -1, -1 };
        Pipe() { QVERIFY(::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0); }
        ~Pipe()
        {
            ::close(fds[0]);
            ::close(fds[1]);
        }
        void poke() const { QCOMPARE(::write(fds[1], "x", 1), ssize_t(1)); }
    };
    explicit PokedHotplug(std::shared_ptr<Pipe> pipe) : m_pipe(std::move(pipe)) { }
    int fd() const override { return m_pipe->fds[0]; }
    void drain() override
    {
        char buffer[64];
        while (::read(m_pipe->fds[0], buffer, sizeof buffer) > 0) { }
    }

private:
    std::shared_ptr<Pipe> m_pipe;
};

// Stands between the backend's writes and the device nodes: held, every
// write waits (as a hidraw write to a stalled device does in the kernel)
// until released, at most ten seconds.
class WriteGate {
public:
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_changed.notify_all();
    }
    // Writes waiting at the gate now.
    int waiting() const { return m_waiting; }

    ssize_t write(int fd, const char *data, size_t size)
    {
        {
            std::unique_lock lock(m_mutex);
            ++m_waiting;
            m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return !m_held; });
            --m_waiting;
        }
        return ::write(fd, data, size);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    std::atomic<int> m_waiting = 0;
};

// Keeps the backend's log lines while it lives.
class LogCapture {
public:
    LogCapture()
    {
        m_previous = devicecontrol::setHidLogSink([this](const QString &line) { m_lines.append(line); });
    }
    ~LogCapture() { devicecontrol::setHidLogSink(m_previous); }
    QStringList lines() const { return m_lines; }
    QStringList matching(const QString &part) const { return m_lines.filter(part); }
    void clear() { m_lines.clear(); }

private:
    QStringList m_lines;
    devicecontrol::HidLogSink m_previous;
};

// Everything a control needs to run against the fakes.
struct FakeSystem {
    FakeTree tree;
    FakeNodes nodes;
    std::shared_ptr<PokedHotplug::Pipe> hotplug = std::make_shared<PokedHotplug::Pipe>();
    std::shared_ptr<WriteGate> gate = std::make_shared<WriteGate>();

    devicecontrol::HidEnvironment environment(int answer_timeout_ms = 100)
    {
        devicecontrol::HidEnvironment env;
        env.sysfsRoot = tree.sysfsRoot();
        env.devRoot = tree.devRoot();
        env.openNode = [this](const QString &devnode, int flags) { return nodes.open(devnode, flags); };
        auto pipe = hotplug;
        env.hotplug = [pipe] { return std::make_unique<PokedHotplug>(pipe); };
        env.writeNode = [gate = gate](int fd, const char *data, size_t size) { return gate->write(fd, data, size); };
        env.answerTimeoutMs = answer_timeout_ms;
        return env;
    }
    void poke() const { hotplug->poke(); }
};

} // namespace hidtest
