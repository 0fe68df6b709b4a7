// The process-wide factory of device controls: the list of backends built into
// this program, the user's or test's choice among them, and the automatic
// choice (the real devices, watched for the whole run; the simulated device
// only when asked for).
#include "devicecontrol/devicecontrol.h"
#include "devicecontrol/hidbackend.h"
#include "devicecontrol/simulateddevice.h"

#include <QMutex>
#include <QtGlobal>

#include <vector>

namespace devicecontrol {

namespace {

// The registered backends and the choice among them.
struct BackendTable {
    QMutex mutex;
    std::vector<Backend> backends;
    QString selected;
    ControlFactory override;
};

// One line per built-in backend. Real-device backends come first: the first
// of them is the automatic choice.
void registerBuiltInBackends(BackendTable &r)
{
    r.backends.push_back(hidBackend());
    r.backends.push_back(simulatedBackend());
}

BackendTable &backendTable()
{
    static BackendTable *r = [] {
        auto *created = new BackendTable; // lives until exit; controls may outlive statics
        registerBuiltInBackends(*created);
        return created;
    }();
    return *r;
}

} // namespace

void registerBackend(Backend backend)
{
    BackendTable &r = backendTable();
    QMutexLocker lock(&r.mutex);
    for (Backend &existing : r.backends) {
        if (existing.name == backend.name) {
            existing = std::move(backend);
            return;
        }
    }
    r.backends.push_back(std::move(backend));
}

QStringList backendNames()
{
    BackendTable &r = backendTable();
    QMutexLocker lock(&r.mutex);
    QStringList names;
    for (const Backend &b : r.backends)
        names << b.name;
    return names;
}

void selectBackend(const QString &name)
{
    BackendTable &r = backendTable();
    QMutexLocker lock(&r.mutex);
    r.selected = name;
}

QString selectedBackend()
{
    BackendTable &r = backendTable();
    QMutexLocker lock(&r.mutex);
    return r.selected;
}

void useDevices(DeviceSource source)
{
    selectBackend(source == DeviceSource::Simulated ? QString::fromLatin1(kSimulatedBackendName) : QString());
}

ControlFactory setControlFactory(ControlFactory factory)
{
    BackendTable &r = backendTable();
    QMutexLocker lock(&r.mutex);
    std::swap(r.override, factory);
    return factory;
}

std::shared_ptr<DeviceControl> createControl()
{
    BackendTable &r = backendTable();
    ControlFactory create;
    QString name;
    std::vector<Backend> backends;
    {
        QMutexLocker lock(&r.mutex);
        create = r.override;
        name = r.selected;
        backends = r.backends;
    }
    if (!create) {
        if (name.isEmpty())
            name = qEnvironmentVariable("DICTKIT_DEVICE_BACKEND");
        if (name.isEmpty()) {
            // Whether a device is plugged in now does not matter: the
            // control watches for devices while it is open.
            for (const Backend &b : backends) {
                if (b.devicePresent && b.name != QLatin1String(kSimulatedBackendName)) {
                    name = b.name;
                    break;
                }
            }
        }
        if (name.isEmpty())
            throw DeviceControlError(QStringLiteral("no backend for real devices is built in; use the simulated device"));
        for (const Backend &b : backends) {
            if (b.name == name)
                create = b.create;
        }
        if (!create)
            throw DeviceControlError(QStringLiteral("no device backend named \"%1\"").arg(name));
    }
    std::shared_ptr<DeviceControl> control = create();
    if (!control)
        throw DeviceControlError(QStringLiteral("the device backend \"%1\" made no control").arg(name));
    return control;
}

} // namespace devicecontrol
