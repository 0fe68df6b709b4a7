// The hidraw backend. Each attached node has a state object shared with the
// device objects handed out, so a device object outlives an unplug and then
// throws. Every signal is posted to the control, never emitted in place: that
// keeps connection, button and disconnection events in the order they were
// read, whichever path (open, hot-plug, notifier, model exchange) read them.
// Nothing here waits for a device on the UI thread: reads are non-blocking,
// the model exchange is driven by the node's notifier and a timer, and
// writes go through a thread of the device's own.
#include "devicecontrol/hidbackend.h"

#include "platform/ondemandlibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <libudev.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

Q_LOGGING_CATEGORY(lcHid, "dictkit.hid")

namespace devicecontrol {

namespace {

HidLogSink &logSink()
{
    static HidLogSink sink;
    return sink;
}

HidLogSink &noticeSink()
{
    static HidLogSink sink;
    return sink;
}

void hidLog(const QString &line)
{
    const QString text = QStringLiteral("hidraw: ") + line;
    if (const HidLogSink &sink = logSink())
        sink(text);
    else
        qCWarning(lcHid).noquote() << text;
}

// A line the user should see at once as well as in the log.
void hidNotice(const QString &line)
{
    hidLog(line);
    if (const HidLogSink &sink = noticeSink())
        sink(line);
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString hex(QByteArrayView bytes) { return QString::fromLatin1(bytes.toByteArray().toHex(' ')); }

// KEY=value lines of a sysfs uevent file.
QString ueventValue(const QString &path, QByteArrayView key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    for (const QByteArray &line : lines) {
        if (line.size() > key.size() && line.startsWith(key) && line[key.size()] == '=')
            return QString::fromLocal8Bit(line.mid(key.size() + 1)).trimmed();
    }
    return {};
}

// The number of a "hidrawN" name, for node order.
int nodeNumber(const QString &name)
{
    qsizetype i = name.size();
    while (i > 0 && name[i - 1].isDigit())
        --i;
    bool ok = false;
    const int n = name.mid(i).toInt(&ok);
    return ok ? n : -1;
}

// Largest report a hidraw node hands out.
constexpr int kReadBuffer = 4096;
// Reports read per notifier activation, so a chatty device cannot hold the UI.
constexpr int kReadsPerActivation = 64;
// Bad reports logged per device: a device that sends nothing but garbage
// must not fill the log.
constexpr int kComplaintsPerDevice = 20;
// A node that cannot be opened is tried again after 250 ms, then after twice
// as long each time, six times in all (about 16 s); device events try it
// again whenever they come.
constexpr int kFirstRetryMs = 250;
constexpr int kRetryRounds = 6;
// Where udev cannot be watched, the tree is read this often instead.
constexpr int kPollMs = 1000;

int openDefault(const QString &devnode, int flags)
{
    return ::open(QFile::encodeName(devnode).constData(), flags);
}

// libudev, loaded when devices are first watched rather than at every start
// of the program.
struct UdevApi {
    decltype(&::udev_new) create = nullptr;
    decltype(&::udev_unref) unref = nullptr;
    decltype(&udev_monitor_new_from_netlink) monitor_new_from_netlink = nullptr;
    decltype(&udev_monitor_filter_add_match_subsystem_devtype) monitor_filter_add_match_subsystem_devtype = nullptr;
    decltype(&udev_monitor_enable_receiving) monitor_enable_receiving = nullptr;
    decltype(&udev_monitor_get_fd) monitor_get_fd = nullptr;
    decltype(&udev_monitor_receive_device) monitor_receive_device = nullptr;
    decltype(&udev_monitor_unref) monitor_unref = nullptr;
    decltype(&udev_device_unref) device_unref = nullptr;
};

// The library's functions, or nullptr when it cannot be loaded.
const UdevApi *Udev()
{
    return platform::OnDemandFunctions<UdevApi>("libudev.so.1", [](const platform::OnDemandLibrary &library, UdevApi &f) {
        return library.resolve(f.create, "udev_new") && library.resolve(f.unref, "udev_unref")
            && library.resolve(f.monitor_new_from_netlink, "udev_monitor_new_from_netlink")
            && library.resolve(f.monitor_filter_add_match_subsystem_devtype, "udev_monitor_filter_add_match_subsystem_devtype")
            && library.resolve(f.monitor_enable_receiving, "udev_monitor_enable_receiving")
            && library.resolve(f.monitor_get_fd, "udev_monitor_get_fd")
            && library.resolve(f.monitor_receive_device, "udev_monitor_receive_device")
            && library.resolve(f.monitor_unref, "udev_monitor_unref") && library.resolve(f.device_unref, "udev_device_unref");
    });
}

class UdevMonitor : public HidHotplugSource {
public:
    UdevMonitor() : m_api(Udev())
    {
        if (!m_api)
            throw DeviceControlError(QStringLiteral("cannot load libudev.so.1"));
        m_udev = m_api->create();
        if (!m_udev)
            throw DeviceControlError(QStringLiteral("cannot start udev"));
        // Without a udev daemon nothing arrives from "udev"; the kernel's
        // own events then tell us of nodes (devtmpfs has made them already).
        const char *source = QFileInfo::exists(QStringLiteral("/run/udev/control")) ? "udev" : "kernel";
        m_monitor = m_api->monitor_new_from_netlink(m_udev, source);
        if (!m_monitor || m_api->monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0
            || m_api->monitor_enable_receiving(m_monitor) < 0) {
            const int error = errno;
            release();
            throw DeviceControlError(QStringLiteral("cannot watch udev for devices: %1").arg(errnoText(error)));
        }
    }
    ~UdevMonitor() override { release(); }
    int fd() const override { return m_api->monitor_get_fd(m_monitor); }
    void drain() override
    {
        while (udev_device *device = m_api->monitor_receive_device(m_monitor))
            m_api->device_unref(device);
    }

private:
    void release()
    {
        if (m_monitor)
            m_api->monitor_unref(m_monitor);
        if (m_udev)
            m_api->unref(m_udev);
        m_monitor = nullptr;
        m_udev = nullptr;
    }

    const UdevApi *m_api;
    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
};

} // namespace

HidLogSink setHidLogSink(HidLogSink sink)
{
    std::swap(logSink(), sink);
    return sink;
}

HidLogSink setHidNoticeSink(HidLogSink sink)
{
    std::swap(noticeSink(), sink);
    return sink;
}

QList<HidNode> scanHidNodes(const QString &sysfs_root, const QString &dev_root)
{
    const QDir classDir(sysfs_root + QStringLiteral("/class/hidraw"));
    QStringList names = classDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return std::pair(nodeNumber(a), a) < std::pair(nodeNumber(b), b);
    });
    QList<HidNode> nodes;
    for (const QString &name : std::as_const(names)) {
        const QString entry = classDir.filePath(name);
        // HID_ID is bus:vendor:product in hex, "0003:00000911:00000C1C".
        const QStringList id = ueventValue(entry + QStringLiteral("/device/uevent"), "HID_ID").split(u':');
        if (id.size() != 3)
            continue;
        bool vendorOk = false;
        bool productOk = false;
        const uint vendor = id[1].toUInt(&vendorOk, 16);
        const uint product = id[2].toUInt(&productOk, 16);
        if (!vendorOk || !productOk || vendor > 0xFFFF || product > 0xFFFF)
            continue;
        const hid::Product *ours = hid::findProduct(quint16(vendor), quint16(product));
        if (!ours)
            continue;
        if (ours->kind == hid::Kind::HandMicrophone) {
            QFile descriptor(entry + QStringLiteral("/device/report_descriptor"));
            if (!descriptor.open(QIODevice::ReadOnly)
                || !hid::topLevelUsages(descriptor.read(kReadBuffer))
                        .contains(hid::Usage { hid::kMicrophoneUsagePage, hid::kMicrophoneUsage }))
                continue;
        }
        HidNode node;
        node.name = name;
        QString devname = ueventValue(entry + QStringLiteral("/uevent"), "DEVNAME");
        if (devname.isEmpty())
            devname = name;
        node.devnode = dev_root + u'/' + devname;
        const QString real = QFileInfo(entry).canonicalFilePath();
        node.identity = real.isEmpty() ? entry : real;
        node.productId = quint16(product);
        node.product = ours;
        nodes.append(node);
    }
    return nodes;
}

std::unique_ptr<HidHotplugSource> openUdevMonitor() { return std::make_unique<UdevMonitor>(); }

class HidControl;

namespace {

// A failed write of one report: its command byte and the errno.
struct WriteFailure {
    quint8 command = 0;
    int error = 0;
};

// Writes output reports to one device node from a thread of its own. A
// hidraw write goes to the device and waits for it, for seconds when it
// stalls, whatever the node's flags say; so the UI thread only queues
// reports here and never waits. Questions are written in order; an LED
// report replaces one not yet written, since only the latest state matters.
// Failures come back through an eventfd that the control watches on the UI
// thread. The node is closed by whichever side ends last: at close() when the
// thread is not writing, else by the thread once its write returns.
class NodeWriter {
public:
    using WriteFn = std::function<ssize_t(int fd, const char *data, size_t size)>;

    // Takes over fd, unless it throws std::system_error (no thread).
    NodeWriter(int fd, WriteFn write) : m_shared(std::make_shared<Shared>())
    {
        m_shared->fd = fd;
        m_shared->write = write ? std::move(write) : WriteFn(::write);
        m_shared->eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        try {
            std::thread(run, m_shared).detach();
        } catch (...) {
            m_shared->fd = -1; // still the caller's
            throw;
        }
    }
    ~NodeWriter() { close(); }
    NodeWriter(const NodeWriter &) = delete;
    NodeWriter &operator=(const NodeWriter &) = delete;

    // Readable when failures wait in takeFailures(); -1 if none could be made.
    int eventFd() const { return m_shared->eventFd; }

    void ask(const QByteArray &report)
    {
        {
            std::lock_guard lock(m_shared->mutex);
            // A device that takes nothing is not sent a growing pile of questions.
            if (m_shared->closing || m_shared->questions.size() >= kQueuedQuestions)
                return;
            m_shared->questions.push_back(report);
        }
        m_shared->wake.notify_one();
    }

    void setLeds(const QByteArray &report)
    {
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_shared->closing)
                return;
            m_shared->leds = report;
        }
        m_shared->wake.notify_one();
    }

    QList<WriteFailure> takeFailures()
    {
        quint64 count = 0;
        (void)!::read(m_shared->eventFd, &count, sizeof count);
        std::lock_guard lock(m_shared->mutex);
        return std::exchange(m_shared->failures, {});
    }

    // No more writes. Closes the node now unless a write is under way.
    void close()
    {
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_shared->closing)
                return;
            m_shared->closing = true;
            m_shared->questions.clear();
            m_shared->leds.clear();
            if (!m_shared->writing && m_shared->fd >= 0) {
                ::close(m_shared->fd);
                m_shared->fd = -1;
            }
        }
        m_shared->wake.notify_one();
    }

private:
    static constexpr size_t kQueuedQuestions = 4;

    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<QByteArray> questions;
        QByteArray leds; // empty: none waiting
        QList<WriteFailure> failures;
        std::atomic<bool> closing = false;
        bool writing = false;
        int fd = -1;
        int eventFd = -1;
        WriteFn write;

        ~Shared()
        {
            if (fd >= 0)
                ::close(fd);
            if (eventFd >= 0)
                ::close(eventFd);
        }

        // Writes a whole report. Returns 0, or the errno of the failure.
        int writeReport(const QByteArray &report)
        {
            for (;;) {
                const ssize_t n = write(fd, report.constData(), size_t(report.size()));
                if (n == report.size())
                    return 0;
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    // A node that takes nothing now (hidraw never says so;
                    // other nodes may): wait here, off the UI thread.
                    if (closing)
                        return ECANCELED;
                    pollfd p { fd, POLLOUT, 0 };
                    ::poll(&p, 1, 100);
                    continue;
                }
                return n < 0 ? errno : EIO;
            }
        }
    };

    static void run(std::shared_ptr<Shared> shared)
    {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->wake.wait(lock, [&] { return shared->closing || !shared->questions.empty() || !shared->leds.isEmpty(); });
            if (shared->closing)
                break;
            QByteArray report;
            if (!shared->questions.empty()) {
                report = std::move(shared->questions.front());
                shared->questions.pop_front();
            } else {
                report = std::exchange(shared->leds, {});
            }
            shared->writing = true;
            lock.unlock();
            const int error = shared->writeReport(report);
            lock.lock();
            shared->writing = false;
            if (error && !shared->closing) {
                shared->failures.append({ quint8(report.size() > 1 ? report[1] : 0), error });
                const quint64 one = 1;
                (void)!::write(shared->eventFd, &one, sizeof one);
            }
        }
        if (shared->fd >= 0) {
            ::close(shared->fd);
            shared->fd = -1;
        }
    }

    std::shared_ptr<Shared> m_shared;
};

// Disables a notifier or timer and lets the event loop delete it: this may
// run inside its own signal.
template <typename T>
void dropLater(std::unique_ptr<T> &object)
{
    if (!object)
        return;
    if constexpr (std::is_same_v<T, QTimer>)
        object->stop();
    else
        object->setEnabled(false);
    object.release()->deleteLater();
}

} // namespace

// One attached node. Owned by the control while attached; device objects
// keep it alive afterwards, marked gone.
struct HidDeviceState {
    explicit HidDeviceState(const HidNode &n) : node(n), edges(*n.product) { }
    ~HidDeviceState() { closeNode(); }

    hid::Kind kind() const { return node.product->kind; }
    QString label() const { return model.isEmpty() ? node.devnode : node.devnode + QStringLiteral(" (") + model + u')'; }

    void closeNode()
    {
        gone = true;
        query.reset();
        dropLater(notifier);
        dropLater(writerNotifier);
        dropLater(answerTimer);
        if (writer)
            writer->close(); // the node goes with it
        else if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    HidNode node;
    QPointer<HidControl> control;
    qint32 id = 0;
    int fd = -1; // read here; written by the writer, which owns it when there is one
    bool gone = false;
    bool announced = false; // reported connected to the driver
    QList<qint32> early;    // buttons read before it was announced
    QString model; // empty until the device has told its code
    int complaints = 0; // bad reports logged so far
    bool toldNoAnswer = false;
    bool toldLedFailure = false;
    std::unique_ptr<QSocketNotifier> notifier;
    // Hand microphones only: their output reports, and the device-code
    // exchange. The exchange listens until the code is known, also after its
    // deadline has passed, so that a late answer still counts.
    std::unique_ptr<NodeWriter> writer;
    std::unique_ptr<QSocketNotifier> writerNotifier;
    std::optional<hid::ModelQuery> query;
    std::unique_ptr<QTimer> answerTimer; // running: an answer is awaited within the deadline
    hid::ButtonEdges edges;
    hid::LedState leds;
};

class HidControl : public DeviceControl {
public:
    explicit HidControl(HidEnvironment env) : m_env(std::move(env))
    {
        if (!m_env.openNode)
            m_env.openNode = openDefault;
        m_retryTimer.setSingleShot(true);
        QObject::connect(&m_retryTimer, &QTimer::timeout, this, [this] {
            ++m_retryRound;
            rescan();
        });
        QObject::connect(&m_pollTimer, &QTimer::timeout, this, [this] { rescan(); });
    }
    ~HidControl() override { shutDown(); }

    void OpenControl(qint32) override
    {
        if (m_open)
            return;
        m_open = true;
        startHotplug();
        rescan();
    }

    void CloseControl() override
    {
        if (!m_open)
            return;
        shutDown();
    }

    void ConvertDeviceFile(const QString &source, const QString &, qint32, qint32) override
    {
        throw DeviceControlError(QStringLiteral("%1: hand controls keep no recorder files").arg(source));
    }

    std::shared_ptr<FileInfo> GetFileInfo(const QString &file_name) override
    {
        throw DeviceControlError(QStringLiteral("%1: hand controls keep no recorder files").arg(file_name));
    }

    std::shared_ptr<Device> GetDevice(qint32 device_id) override;

    qint32 ReadControlState() override { return m_open ? 1 : 0; }

    // Asks a hand microphone for its code again, unless a question is
    // awaiting its answer already. The answer comes later: the device is
    // then announced again.
    void askModel(const std::shared_ptr<HidDeviceState> &state)
    {
        if (!state->gone && state->writer && !state->answerTimer->isActive())
            startQuery(*state);
    }

private:
    void startQuery(HidDeviceState &state);
    void ask(HidDeviceState &state, quint8 command);
    // The exchange has the code (known) or has waited its time for an answer.
    void queryEnded(const std::shared_ptr<HidDeviceState> &state, bool known);
    void writeFailed(const std::shared_ptr<HidDeviceState> &state);
    // Closes the node and reports the device gone.
    void detach(const std::shared_ptr<HidDeviceState> &state, const QString &why);

    // Runs fn on the UI thread later, unless the control has been closed by then.
    template <typename Fn>
    void post(Fn fn)
    {
        const quint64 session = m_session;
        QMetaObject::invokeMethod(
            this,
            [this, session, fn] {
                if (m_open && m_session == session)
                    fn();
            },
            Qt::QueuedConnection);
    }

    void postButtons(qint32 id, const QList<qint32> &events)
    {
        for (qint32 event : events)
            post([this, id, event] { Q_EMIT DPMEventButton(id, event); });
    }

    void postConnected(qint32 id)
    {
        post([this, id] { Q_EMIT DPMEventDeviceConnected(id); });
        m_current = id;
    }

    // The device the driver should hold: the first hand microphone attached,
    // else the first foot switch; nullptr when none has been announced.
    const HidDeviceState *preferred() const;
    // Reports devices connected, each followed by the buttons it sent
    // before; the preferred device ends as the driver's.
    void announce(const std::vector<std::shared_ptr<HidDeviceState>> &fresh);
    // Makes the preferred device the driver's again when it is not.
    void settle();

    void startHotplug();
    void rescan();
    // Opens the node and makes its device, starting the exchange of a hand
    // microphone; nullptr when it cannot be used now.
    std::shared_ptr<HidDeviceState> attach(const HidNode &node);
    void readReports(const std::shared_ptr<HidDeviceState> &state);
    QList<qint32> handleReport(HidDeviceState &state, QByteArrayView report);
    void shutDown();

    HidEnvironment m_env;
    bool m_open = false;
    quint64 m_session = 0;
    qint32 m_lastId = 0;
    // The device the driver holds after the events posted so far: the last
    // one reported connected, 0 after a disconnection. The driver keeps one
    // device; the control decides which, by the order of what it reports.
    qint32 m_current = 0;
    std::vector<std::shared_ptr<HidDeviceState>> m_devices;
    // Nodes that died while still listed (a read error, gone during the
    // model exchange): left alone until they leave the tree.
    QSet<QString> m_dead;
    // Nodes that could not be opened, with the number of tries so far: tried
    // again at every device event and after a growing delay (udev may not
    // have given the seat access yet), logged only the first time.
    QHash<QString, int> m_refused;
    QTimer m_retryTimer;
    int m_retryRound = 0;
    QTimer m_pollTimer; // reads the tree again where there is no hot-plug source
    std::unique_ptr<HidHotplugSource> m_hotplug;
    std::unique_ptr<QSocketNotifier> m_hotplugNotifier;
};

namespace {

class HidDeviceObject : public Device {
public:
    explicit HidDeviceObject(std::weak_ptr<HidDeviceState> state) : m_state(std::move(state)) { }

    void SetLed(qint32 led, qint32 mode) override
    {
        const std::shared_ptr<HidDeviceState> s = live();
        if (led < 0 || led > 1 || mode < 0 || mode > 2)
            throw DeviceControlError(QStringLiteral("no LED %1 with mode %2").arg(led).arg(mode));
        if (!s->writer)
            return; // a foot switch: no LEDs to set
        s->leds.set(led, mode);
        s->writer->setLeds(s->leds.report());
    }

    QString GetDriveLetter() override
    {
        live();
        return {}; // no storage on a hand control
    }

    std::shared_ptr<DeviceInfo> GetDeviceInfo() override;

    std::shared_ptr<HidDeviceState> live() const { return liveState(m_state); }

    static std::shared_ptr<HidDeviceState> liveState(const std::weak_ptr<HidDeviceState> &weak)
    {
        std::shared_ptr<HidDeviceState> s = weak.lock();
        if (!s || s->gone)
            throw DeviceControlError(QStringLiteral("the device is no longer connected"));
        return s;
    }

private:
    std::weak_ptr<HidDeviceState> m_state;
};

class HidDeviceInfo : public DeviceInfo {
public:
    explicit HidDeviceInfo(std::weak_ptr<HidDeviceState> state) : m_state(std::move(state)) { }

    QString GetModelName() const override
    {
        std::shared_ptr<HidDeviceState> s = HidDeviceObject::liveState(m_state);
        if (s->model.isEmpty()) {
            if (s->control)
                s->control->askModel(s); // it did not answer when it came
            throw DeviceControlError(QStringLiteral("%1 has not told its model yet").arg(s->node.devnode));
        }
        return s->model;
    }

private:
    std::weak_ptr<HidDeviceState> m_state;
};

std::shared_ptr<DeviceInfo> HidDeviceObject::GetDeviceInfo()
{
    return std::make_shared<HidDeviceInfo>(live());
}

} // namespace

std::shared_ptr<Device> HidControl::GetDevice(qint32 device_id)
{
    if (!m_open)
        throw DeviceControlError(QStringLiteral("the control is not open"));
    for (const std::shared_ptr<HidDeviceState> &s : m_devices) {
        if (s->id == device_id)
            return std::make_shared<HidDeviceObject>(s);
    }
    throw DeviceControlError(QStringLiteral("no device with id %1 is connected").arg(device_id));
}

void HidControl::startHotplug()
{
    try {
        m_hotplug = m_env.hotplug ? m_env.hotplug() : openUdevMonitor();
    } catch (const DeviceControlError &e) {
        hidLog(QStringLiteral("cannot watch for devices (%1): looking for them every second").arg(e.message()));
    }
    if (!m_hotplug) {
        // Devices plugged in later are still found, a little later.
        m_pollTimer.start(kPollMs);
        return;
    }
    m_hotplugNotifier = std::make_unique<QSocketNotifier>(m_hotplug->fd(), QSocketNotifier::Read);
    QObject::connect(m_hotplugNotifier.get(), &QSocketNotifier::activated, this, [this] {
        m_hotplug->drain();
        m_retryRound = 0; // something is happening: try refused nodes soon again
        rescan();
    });
}

void HidControl::rescan()
{
    const QList<HidNode> nodes = scanHidNodes(m_env.sysfsRoot, m_env.devRoot);
    QSet<QString> present;
    for (const HidNode &n : nodes)
        present.insert(n.identity);

    const std::vector<std::shared_ptr<HidDeviceState>> attached = m_devices;
    for (const std::shared_ptr<HidDeviceState> &s : attached) {
        if (!present.contains(s->node.identity))
            detach(s, QStringLiteral("unplugged"));
    }
    m_dead.intersect(present);
    m_refused.removeIf([&present](const auto &entry) { return !present.contains(entry.key()); });
    std::vector<std::shared_ptr<HidDeviceState>> fresh;
    for (const HidNode &n : nodes) {
        const bool known = std::any_of(m_devices.begin(), m_devices.end(),
                                       [&n](const auto &s) { return s->node.identity == n.identity; });
        if (known || m_dead.contains(n.identity))
            continue;
        // A hand microphone is announced later, when its exchange ends.
        if (std::shared_ptr<HidDeviceState> state = attach(n); state && !state->query)
            fresh.push_back(std::move(state));
    }
    announce(fresh);
    if (m_refused.isEmpty()) {
        m_retryTimer.stop();
        m_retryRound = 0;
    } else if (!m_retryTimer.isActive() && m_retryRound < kRetryRounds) {
        m_retryTimer.start(kFirstRetryMs << m_retryRound);
    }
}

std::shared_ptr<HidDeviceState> HidControl::attach(const HidNode &node)
{
    // Foot switches are only read: a node the user may read but not write
    // still works.
    const int access = node.product->kind == hid::Kind::FootSwitch ? O_RDONLY : O_RDWR;
    const int fd = m_env.openNode(node.devnode, access | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (!m_refused.contains(node.identity)) {
            // Said as the user sees it: something was plugged in, and what.
            const QString what = node.product->kind == hid::Kind::FootSwitch ? QStringLiteral("a foot switch")
                                                                            : QStringLiteral("a hand control");
            if (error == EACCES || error == EPERM)
                hidNotice(QStringLiteral("%1: cannot open: %2. %3 was found here but this user may not open it. "
                                         "Trying again: udev may not have given this seat access "
                                      "yet. If it stays so, install dictkit's udev rule (README, \"Real devices\"): "
                                      "sudo install -m 644 packaging/udev/70-dictkit.rules /etc/udev/rules.d/ && "
                                      "sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=hidraw, "
                                      "then replug the device")
                           .arg(node.devnode, errnoText(error), what.left(1).toUpper() + what.mid(1)));
            else
                hidNotice(QStringLiteral("%1: cannot open: %2; trying again").arg(node.devnode, errnoText(error)));
        }
        ++m_refused[node.identity];
        return nullptr;
    }
    if (const auto tries = m_refused.constFind(node.identity); tries != m_refused.cend()) {
        hidLog(QStringLiteral("%1: opened at try %2").arg(node.devnode).arg(*tries + 1));
        m_refused.erase(tries);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto state = std::make_shared<HidDeviceState>(node);
    state->fd = fd;
    state->control = this;
    state->id = ++m_lastId;
    const std::weak_ptr<HidDeviceState> weak = state;
    state->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(state->notifier.get(), &QSocketNotifier::activated, this, [this, weak] {
        if (std::shared_ptr<HidDeviceState> s = weak.lock(); s && !s->gone)
            readReports(s);
    });
    m_devices.push_back(state);

    if (node.product->model) {
        state->model = QString::fromLatin1(node.product->model);
        return state;
    }
    // A hand microphone: it is announced once it has told its code, or has
    // had its time to.
    try {
        state->writer = std::make_unique<NodeWriter>(fd, m_env.writeNode);
    } catch (const std::system_error &e) {
        m_devices.pop_back();
        state->closeNode();
        m_dead.insert(node.identity);
        hidLog(QStringLiteral("%1: cannot start writing to it: %2").arg(node.devnode, QString::fromLocal8Bit(e.what())));
        return nullptr;
    }
    if (state->writer->eventFd() >= 0) {
        state->writerNotifier = std::make_unique<QSocketNotifier>(state->writer->eventFd(), QSocketNotifier::Read);
        QObject::connect(state->writerNotifier.get(), &QSocketNotifier::activated, this, [this, weak] {
            if (std::shared_ptr<HidDeviceState> s = weak.lock(); s && !s->gone)
                writeFailed(s);
        });
    }
    state->answerTimer = std::make_unique<QTimer>();
    state->answerTimer->setSingleShot(true);
    QObject::connect(state->answerTimer.get(), &QTimer::timeout, this, [this, weak] {
        std::shared_ptr<HidDeviceState> s = weak.lock();
        if (!s || s->gone || !s->query)
            return;
        if (!s->toldNoAnswer)
            hidLog(QStringLiteral("%1: no answer to command 0x%2 within %3 ms")
                       .arg(s->node.devnode, QString::number(s->query->awaiting(), 16))
                       .arg(m_env.answerTimeoutMs));
        s->toldNoAnswer = true;
        queryEnded(s, false);
    });
    startQuery(*state);
    return state;
}

void HidControl::startQuery(HidDeviceState &state)
{
    state.query.emplace();
    ask(state, state.query->start());
}

void HidControl::ask(HidDeviceState &state, quint8 command)
{
    state.writer->ask(hid::outputReport(command));
    state.answerTimer->start(m_env.answerTimeoutMs);
}

void HidControl::queryEnded(const std::shared_ptr<HidDeviceState> &state, bool known)
{
    state->answerTimer->stop();
    if (known)
        state->query.reset();
    if (!state->announced)
        announce({ state }); // without a model if it has not told it: its buttons work all the same
    else if (known && state->id == m_current)
        postConnected(state->id); // the driver learns the model
}

void HidControl::writeFailed(const std::shared_ptr<HidDeviceState> &state)
{
    for (const WriteFailure &failure : state->writer->takeFailures()) {
        if (failure.command == hid::CommandSetLeds) {
            if (!state->toldLedFailure)
                hidLog(QStringLiteral("%1: cannot set the LEDs: %2").arg(state->label(), errnoText(failure.error)));
            state->toldLedFailure = true;
            continue;
        }
        hidLog(QStringLiteral("%1: cannot ask command 0x%2: %3")
                   .arg(state->label(), QString::number(failure.command, 16), errnoText(failure.error)));
        if (state->query) {
            // The exchange cannot go on: a device that takes no question is
            // one that is going.
            detach(state, QStringLiteral("gone while asked for its model"));
            return;
        }
    }
}

const HidDeviceState *HidControl::preferred() const
{
    const HidDeviceState *best = nullptr;
    for (const std::shared_ptr<HidDeviceState> &s : m_devices) {
        if (!s->announced)
            continue;
        const bool microphone = s->kind() == hid::Kind::HandMicrophone;
        if (!best || (microphone && best->kind() != hid::Kind::HandMicrophone))
            best = s.get(); // m_devices is in order of attachment: the first of a kind stays
    }
    return best;
}

void HidControl::announce(const std::vector<std::shared_ptr<HidDeviceState>> &fresh)
{
    for (const std::shared_ptr<HidDeviceState> &state : fresh)
        state->announced = true;
    // The preferred device last, so that it is the driver's without being
    // announced twice.
    const HidDeviceState *best = preferred();
    std::vector<std::shared_ptr<HidDeviceState>> order = fresh;
    std::stable_partition(order.begin(), order.end(), [best](const auto &state) { return state.get() != best; });
    for (const std::shared_ptr<HidDeviceState> &state : order) {
        postConnected(state->id);
        postButtons(state->id, std::exchange(state->early, {}));
    }
    settle();
}

void HidControl::settle()
{
    const HidDeviceState *best = preferred();
    if (best && best->id != m_current)
        postConnected(best->id);
}

void HidControl::readReports(const std::shared_ptr<HidDeviceState> &state)
{
    char buffer[kReadBuffer];
    for (int i = 0; i < kReadsPerActivation; ++i) {
        const ssize_t n = ::read(state->fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            const QString why = n == 0 ? QStringLiteral("end of data") : errnoText(errno);
            detach(state, state->announced ? QStringLiteral("gone while reading (%1)").arg(why)
                                           : QStringLiteral("gone while asked for its model (%1)").arg(why));
            return;
        }
        const QByteArrayView report(buffer, n);
        if (state->query) {
            const hid::ModelQuery::Step step = state->query->feed(report);
            if (step.kind == hid::ModelQuery::Step::Ask) {
                ask(*state, step.command);
                continue;
            }
            if (step.kind == hid::ModelQuery::Step::Done) {
                state->model = hid::modelNameForCode(step.code);
                queryEnded(state, true);
                continue;
            }
        }
        const QList<qint32> events = handleReport(*state, report);
        if (state->announced)
            postButtons(state->id, events);
        else
            state->early += events; // reported once the device is
    }
}

QList<qint32> HidControl::handleReport(HidDeviceState &state, QByteArrayView report)
{
    const hid::Report r = hid::parseReport(state.kind(), report);
    switch (r.type) {
    case hid::ReportType::Buttons:
        return state.edges.update(r.mask);
    case hid::ReportType::Ignored:
        break;
    case hid::ReportType::Short:
    case hid::ReportType::Answer:
    case hid::ReportType::Unexpected:
        if (++state.complaints > kComplaintsPerDevice)
            break;
        hidLog(QStringLiteral("%1: %2 report ignored: [%3]")
                   .arg(state.label(), r.type == hid::ReportType::Short ? QStringLiteral("short") : QStringLiteral("unexpected"),
                        hex(report.first(std::min<qsizetype>(report.size(), 64)))));
        if (state.complaints == kComplaintsPerDevice)
            hidLog(QStringLiteral("%1: further bad reports are not logged").arg(state.label()));
        break;
    }
    return {};
}

void HidControl::detach(const std::shared_ptr<HidDeviceState> &state, const QString &why)
{
    const auto it = std::find(m_devices.begin(), m_devices.end(), state);
    if (it == m_devices.end())
        return;
    m_devices.erase(it);
    hidLog(QStringLiteral("%1: %2").arg(state->label(), why));
    state->closeNode();
    m_dead.insert(state->node.identity);
    if (!state->announced)
        return; // never reported, so nothing to take back
    const qint32 id = state->id;
    // A button held as the device goes (unplugged, a wireless drop-out) never
    // sends its release: report it, as the Linux input core does, so that the
    // driver does not stay rewinding or winding forward.
    postButtons(id, state->edges.update(0));
    post([this, id] { Q_EMIT DPMEventDeviceDisconnected(id); });
    // The driver has no device after a disconnection, whichever went: the
    // device that remains is announced again.
    m_current = 0;
    settle();
}

void HidControl::shutDown()
{
    for (const std::shared_ptr<HidDeviceState> &s : m_devices)
        s->closeNode();
    m_devices.clear();
    m_dead.clear();
    m_refused.clear();
    m_current = 0;
    m_retryTimer.stop();
    m_retryRound = 0;
    m_pollTimer.stop();
    m_hotplugNotifier.reset();
    m_hotplug.reset();
    m_open = false;
    ++m_session;
}

std::shared_ptr<DeviceControl> createHidControl(HidEnvironment env)
{
    return std::make_shared<HidControl>(std::move(env));
}

bool hidDevicePresent() { return !scanHidNodes().isEmpty(); }

Backend hidBackend()
{
    return Backend { QLatin1String(kHidBackendName), hidDevicePresent, [] { return createHidControl(); } };
}

} // namespace devicecontrol
