// The press path of the hand control, end to end: a button event arrives from
// the control, the driver reads the button's assignment, options and urgent
// time from the settings and the detailed-log switch from the registry (all
// afresh, as every press does), and calls the host. Measured with the
// detailed log off and on, for an assignable button and a transport button,
// with the event delivered directly and queued through the event loop as the
// simulated device delivers it. Each press is timed on its own so that the
// median and the 99th percentile can be reported next to the mean.
//
// The registry and the log go to a temporary home, never the user's.
#include "device/dpmdriver.h"
#include "devicecontrol/simulateddevice.h"
#include "host/log.h"
#include "host/settings.h"
#include "platform/registry.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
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

void pressArgs(benchmark::internal::Benchmark *b)
{
    b->ArgNames({ "event", "log", "queued" });
    for (int event : { 8, 4 }) // REDO (assignable), Record (transport)
        for (int log : { 0, 1 })
            for (int queued : { Direct, Queued })
                b->Args({ event, log, queued });
}

BENCHMARK(BM_Press)->Apply(pressArgs)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    SetLogFolder(home.path());
    // A realistic store: the button has an assignment and both options.
    SaveSettingValue(QStringLiteral("REDO Button"), QStringLiteral("Undo Audio"));
    SaveSettingValue(QStringLiteral("REDO Button1"), 1);
    SaveSettingValue(QStringLiteral("REDO Button2"), 0);
    SaveSettingValue(QStringLiteral("REDO ButtonSendUrgentTime"), 3);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
