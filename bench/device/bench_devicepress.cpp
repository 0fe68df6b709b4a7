// The press path of the hand control, end to end: a button event arrives from
// the control, the driver reads the button's assignment, options and urgent
// time from the settings and the detailed-log switch from the registry (all
// afresh, as every press does), and calls the host. Measured with the
// detailed log off and on, for an assignable button and a transport button,
// with the event delivered directly and queued through the event loop as the
// simulated device delivers it. Each press is timed on its own so that the
// median and the 99th percentile can be reported next to the mean.
//
// The same through the hidraw backend: a pedal report written to a device
// node (one end of a socket pair standing for the hidraw node, in a fake
// sysfs tree) until the host is called, while a microphone, just plugged in,
// is still being asked for its model and never answers.
//
// Run with --mark-presses N under strace (bench/device/run does), it makes N
// presses of each kind between two marker calls instead, so that the system
// calls of one press can be counted: write(-1, "dictkit-presses begin ...")
// fails at once and shows in the trace where the presses begin and end.
//
// The registry and the log go to a temporary home, never the user's.
#include "device/dpmdriver.h"
#include "devicecontrol/hidbackend.h"
#include "devicecontrol/simulateddevice.h"
#include "host/log.h"
#include "host/settings.h"
#include "platform/registry.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

class CountingHost : public DeviceHost {
public:
    qint64 performed = 0;
    void PerformDeviceButton(qint16 id, ButtonOptions options) override
    {
        benchmark::DoNotOptimize(id);
        benchmark::DoNotOptimize(options);
        ++performed;
    }
};

void setDetailedLog(bool on)
{
    platform::Registry::write(platform::RegistryRoot::CurrentUser, QString::fromLatin1(kDetailedLogKeyPath),
                              QString::fromLatin1(kDetailedLogValueName), platform::RegistryValue::integer(on ? 1 : 0));
}

enum Delivery { Direct, Queued };

// args: EventId, detailed log on, delivery
void BM_Press(benchmark::State &state)
{
    const qint32 eventId = qint32(state.range(0));
    const bool logOn = state.range(1) != 0;
    const Delivery delivery = Delivery(state.range(2));
    setDetailedLog(logOn);

    devicecontrol::SimulatedDevice device;
    devicecontrol::setControlFactory([&device] { return device.createControl(); });
    device.connectDevice(QStringLiteral("9400/00"));
    CountingHost host;
    DPMDriver driver(&host);
    if (!driver.DPMInitialise()) {
        state.SkipWithError("DPMInitialise failed");
        return;
    }
    const auto control = driver.control();

    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (delivery == Direct) {
            Q_EMIT control->DPMEventButton(device.deviceId(), eventId);
        } else {
            device.pressButton(eventId);
            QCoreApplication::processEvents();
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (host.performed != state.iterations())
        state.SkipWithError("the host was not called once per press");
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["presses_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    devicecontrol::setControlFactory({});
    setDetailedLog(false);
}

// A fake sysfs tree of hidraw nodes whose device nodes are socket pairs.
class FakeHidraw {
public:
    FakeHidraw() { QDir(m_dir.path()).mkpath(QStringLiteral("sys/class/hidraw")); }
    ~FakeHidraw()
    {
        for (int fd : std::as_const(m_deviceEnds))
            ::close(fd);
        for (int fd : std::as_const(m_pending))
            ::close(fd);
    }

    // A hand microphone (vendor interface) or a foot switch node; returns the device's end.
    int add(const QString &name, quint16 product)
    {
        const QString entry = m_dir.path() + QStringLiteral("/sys/class/hidraw/") + name;
        QDir().mkpath(entry + QStringLiteral("/device"));
        write(entry + QStringLiteral("/uevent"), "DEVNAME=" + name.toLatin1() + '\n');
        write(entry + QStringLiteral("/device/uevent"),
              QStringLiteral("HID_ID=0003:00000911:%1\n").arg(product, 8, 16, QLatin1Char('0')).toUpper().toLatin1());
        write(entry + QStringLiteral("/device/report_descriptor"), QByteArray::fromHex("06a0ff0901a101c0"));
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
            return -1;
        m_pending[devRoot() + u'/' + name] = fds[0];
        m_deviceEnds << fds[1];
        return fds[1];
    }

    devicecontrol::HidEnvironment environment()
    {
        devicecontrol::HidEnvironment env;
        env.sysfsRoot = m_dir.path() + QStringLiteral("/sys");
        env.devRoot = devRoot();
        env.openNode = [this](const QString &devnode, int) { return m_pending.contains(devnode) ? m_pending.take(devnode) : -1; };
        env.hotplug = [] { return std::unique_ptr<devicecontrol::HidHotplugSource>(); };
        env.answerTimeoutMs = 3600 * 1000; // the second microphone is asked for the whole run
        return env;
    }

private:
    QString devRoot() const { return m_dir.path() + QStringLiteral("/dev"); }
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }

    QTemporaryDir m_dir;
    QMap<QString, int> m_pending;
    QList<int> m_deviceEnds;
};

// args: detailed log on
void BM_PressHidraw(benchmark::State &state)
{
    const bool logOn = state.range(0) != 0;
    setDetailedLog(logOn);

    FakeHidraw hidraw;
    // The four-pedal foot switch is announced at once, while the microphone
    // on node 0 is asked for its model for the whole run. Its fourth pedal
    // is pressed and released in turn: the press is the end-of-letter
    // button (assignable, as the first case above), the release stops.
    hidraw.add(QStringLiteral("hidraw0"), 0x0c1c); // being asked, never answers
    const int pedals = hidraw.add(QStringLiteral("hidraw1"), 0x091a);
    devicecontrol::setControlFactory([&hidraw] { return devicecontrol::createHidControl(hidraw.environment()); });
    CountingHost host;
    DPMDriver driver(&host);
    if (!driver.DPMInitialise() || pedals < 0) {
        state.SkipWithError("DPMInitialise failed");
        return;
    }
    while (driver.deviceId() == 0)
        QCoreApplication::processEvents();

    std::vector<double> micros;
    micros.reserve(1 << 16);
    bool down = false;
    for (auto _ : state) {
        const qint64 before = host.performed;
        down = !down;
        const char report = down ? 0x08 : 0x00;
        const auto start = std::chrono::steady_clock::now();
        if (::send(pedals, &report, 1, MSG_NOSIGNAL) != 1) {
            state.SkipWithError("cannot send a report");
            break;
        }
        while (host.performed == before)
            QCoreApplication::processEvents();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (!micros.empty()) {
        std::sort(micros.begin(), micros.end());
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[micros.size() * 99 / 100];
        state.counters["presses_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    }
    driver.DPMDeinitialise();
    devicecontrol::setControlFactory({});
    setDetailedLog(false);
}

BENCHMARK(BM_PressHidraw)->ArgName("log")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void pressArgs(benchmark::internal::Benchmark *b)
{
    b->ArgNames({ "event", "log", "queued" });
    for (int event : { 8, 4 }) // REDO (assignable), Record (transport)
        for (int log : { 0, 1 })
            for (int queued : { Direct, Queued })
                b->Args({ event, log, queued });
}

BENCHMARK(BM_Press)->Apply(pressArgs)->Unit(benchmark::kMicrosecond);

// A line in the trace that the counting script looks for.
void mark(const QByteArray &text)
{
    benchmark::DoNotOptimize(::syscall(SYS_write, -1, text.constData(), text.size()));
}

int markPresses(int presses)
{
    for (int eventId : { 8, 4 }) {
        for (int log : { 0, 1 }) {
            for (int queued : { Direct, Queued }) {
                setDetailedLog(log != 0);
                devicecontrol::SimulatedDevice device;
                devicecontrol::setControlFactory([&device] { return device.createControl(); });
                device.connectDevice(QStringLiteral("9400/00"));
                CountingHost host;
                DPMDriver driver(&host);
                if (!driver.DPMInitialise())
                    return 1;
                const auto control = driver.control();
                const auto press = [&] {
                    if (queued == Direct) {
                        Q_EMIT control->DPMEventButton(device.deviceId(), eventId);
                    } else {
                        device.pressButton(eventId);
                        QCoreApplication::processEvents();
                    }
                };
                for (int i = 0; i < 20; ++i)
                    press();
                const QByteArray label = QStringLiteral("event=%1 log=%2 queued=%3 presses=%4")
                                             .arg(eventId).arg(log).arg(queued).arg(presses).toLatin1();
                mark("dictkit-presses begin " + label);
                for (int i = 0; i < presses; ++i)
                    press();
                mark("dictkit-presses end " + label);
                devicecontrol::setControlFactory({});
            }
        }
    }
    setDetailedLog(false);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    SetLogFolder(home.path());
    // A realistic store: the button has an assignment and both options.
    SaveSettingValue(QStringLiteral("REDO Button"), QStringLiteral("Undo Audio"));
    SaveSettingValue(QStringLiteral("REDO Button1"), 1);
    SaveSettingValue(QStringLiteral("REDO Button2"), 0);
    SaveSettingValue(QStringLiteral("REDO ButtonSendUrgentTime"), 3);

    if (argc == 3 && qstrcmp(argv[1], "--mark-presses") == 0)
        return markPresses(QByteArray(argv[2]).toInt());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
