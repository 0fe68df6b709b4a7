// Finding our devices: the hidraw nodes of sysfs with their vendor, product
// and report descriptor, and the udev monitor that says when nodes come or go.
#include "devicecontrol/hidbackend.h"

#include "devicecontrol/hidlog.h"
#include "ondemand/ondemandlibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libudev.h>

#include <cerrno>

#include <algorithm>

namespace devicecontrol {

namespace {

// More than any report descriptor of ours holds.
constexpr int kDescriptorBytes = 4096;

// KEY=value lines of a sysfs uevent file.
QString ueventValue(const QString &path, QByteArrayView key)
{
    // Returns an empty string for an unreadable file or a missing key; callers treat that as a
    // skip or a fallback. At most 64 KiB is read.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    for (const QByteArray &line : lines) {
        // The '=' must follow the key at once, so a longer key that starts with the same letters
        // does not match.
        if (line.size() > key.size() && line.startsWith(key) && line[key.size()] == '=')
            return QString::fromLocal8Bit(line.mid(key.size() + 1)).trimmed();
    }
    return {};
}

// The number of a "hidrawN" name, for node order.
int nodeNumber(const QString &name)
{
    // Walks back over the trailing digits: "hidraw12" gives 12. A name without digits fails toInt
    // and gives -1.
    qsizetype i = name.size();
    while (i > 0 && name[i - 1].isDigit())
        --i;
    bool ok = false;
    const int n = name.mid(i).toInt(&ok);
    return ok ? n : -1;
}

// libudev, loaded when devices are first watched rather than at every start
// of the program.
struct UdevApi {
    // Each pointer is typed from the libudev.h declaration, so the resolved symbol is called with
    // the right signature.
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
    return ondemand::OnDemandFunctions<UdevApi>("libudev.so.1", [](const ondemand::OnDemandLibrary &library, UdevApi &f) {
        // The && chain stops at the first name that cannot be resolved, and that makes the whole
        // load fail.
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
            // errno is saved before release, whose calls could change it.
            const int error = errno;
            // A throwing constructor never runs the destructor, so whatever was made is released
            // here.
            release();
            throw DeviceControlError(QStringLiteral("cannot watch udev for devices: %1").arg(errnoText(error)));
        }
    }
    ~UdevMonitor() override { release(); }
    int fd() const override { return m_api->monitor_get_fd(m_monitor); }
    void drain() override
    {
        // Queued events are read and thrown away until none is left; the control reads the tree
        // again rather than use their contents.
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
        // Nulling makes a second release do nothing.
        m_monitor = nullptr;
        m_udev = nullptr;
    }

    const UdevApi *m_api;
    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
};

} // namespace

QList<HidNode> scanHidNodes(const QString &sysfs_root, const QString &dev_root)
{
    const QDir classDir(sysfs_root + QStringLiteral("/class/hidraw"));
    QStringList names = classDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Sorting by number puts hidraw10 after hidraw9 rather than in text order; equal numbers fall
    // back to the name.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return std::pair(nodeNumber(a), a) < std::pair(nodeNumber(b), b);
    });
    QList<HidNode> nodes;
    for (const QString &name : std::as_const(names)) {
        const QString entry = classDir.filePath(name);
        // HID_ID is bus:vendor:product in hex, "0003:00000911:00000C1C".
        const QStringList id = ueventValue(entry + QStringLiteral("/device/uevent"), "HID_ID").split(u':');
        // A missing or malformed HID_ID splits into a count other than 3, and the entry is
        // skipped.
        if (id.size() != 3)
            continue;
        bool vendorOk = false;
        bool productOk = false;
        const uint vendor = id[1].toUInt(&vendorOk, 16);
        const uint product = id[2].toUInt(&productOk, 16);
        // Ids above 0xFFFF are rejected, so the quint16 casts cannot turn them into one of our
        // ids.
        if (!vendorOk || !productOk || vendor > 0xFFFF || product > 0xFFFF)
            continue;
        const hid::Product *ours = hid::findProduct(quint16(vendor), quint16(product));
        if (!ours)
            continue;
        // Only hand microphones are filtered by descriptor, so that just the node of the vendor
        // collection is kept; foot switches are taken as found.
        if (ours->kind == hid::Kind::HandMicrophone) {
            QFile descriptor(entry + QStringLiteral("/device/report_descriptor"));
            if (!descriptor.open(QIODevice::ReadOnly)
                || !hid::topLevelUsages(descriptor.read(kDescriptorBytes))
                        .contains(hid::Usage { hid::kMicrophoneUsagePage, hid::kMicrophoneUsage }))
                continue;
        }
        HidNode node;
        node.name = name;
        QString devname = ueventValue(entry + QStringLiteral("/uevent"), "DEVNAME");
        // Without a DEVNAME, the class entry's name is used under dev_root.
        if (devname.isEmpty())
            devname = name;
        node.devnode = dev_root + u'/' + devname;
        // The canonical path follows the class symlink to the device's path. When that cannot be
        // resolved, the class path stands in.
        const QString real = QFileInfo(entry).canonicalFilePath();
        node.identity = real.isEmpty() ? entry : real;
        node.productId = quint16(product);
        node.product = ours;
        nodes.append(node);
    }
    return nodes;
}

std::unique_ptr<HidHotplugSource> openUdevMonitor() { return std::make_unique<UdevMonitor>(); }

// Scans the default roots; a microphone only counts when its vendor collection is present.
bool hidDevicePresent() { return !scanHidNodes().isEmpty(); }

} // namespace devicecontrol
