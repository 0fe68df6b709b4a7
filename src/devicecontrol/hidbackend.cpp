// The hidraw backend's control: attaching nodes as they come and go, the
// model exchange, reading reports into events, the LEDs. Finding the nodes
// is hidscan.cpp, writing to them hidwriter.cpp. Each attached node has a state object shared with the
// device objects handed out, so a device object outlives an unplug and then
// throws. Every signal is posted to the control, never emitted in place: that
// keeps connection, button and disconnection events in the order they were
// read, whichever path (open, hot-plug, notifier, model exchange) read them.
// Nothing here waits for a device on the UI thread: reads are non-blocking,
// the model exchange is driven by the node's notifier and a timer, and
// writes go through a thread of the device's own.
#include "devicecontrol/hidbackend.h"

#include "devicecontrol/hidlog.h"
#include "devicecontrol/hidwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <type_traits>
#include <vector>

namespace devicecontrol {

namespace {

// The hand controls' udev rule where this copy of dictkit keeps it: an
// installation's share/dictkit/udev beside its bin/, or the build tree's. A
// user who meets the message has no source tree to take it from.
QString rulesFile()
{
    const QString name = QStringLiteral("70-dictkit.rules");
    const QDir program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
    for (const char *share : { "../share/dictkit/udev/", "../../share/dictkit/udev/" }) {
        const QString path = QDir::cleanPath(program.filePath(QString::fromLatin1(share) + name));
        if (QFileInfo(path).isFile())
            return path;
    }
    return name + QStringLiteral(" (in share/dictkit/udev of dictkit's installation)");
}

QString hex(QByteArrayView bytes) { return QString::fromLatin1(bytes.toByteArray().toHex(' ')); }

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

class HidControl;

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
                                      "sudo install -m 644 %4 /etc/udev/rules.d/ && "
                                      "sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=hidraw, "
                                      "then replug the device")
                           .arg(node.devnode, errnoText(error), what.left(1).toUpper() + what.mid(1), rulesFile()));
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

Backend hidBackend()
{
    return Backend { QLatin1String(kHidBackendName), hidDevicePresent, [] { return createHidControl(); } };
}

} // namespace devicecontrol
