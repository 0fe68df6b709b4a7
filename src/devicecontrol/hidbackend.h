// The device control for real hand microphones and foot switches on Linux.
// Devices are found by reading the hidraw class of sysfs and followed by a
// udev monitor for the whole time the control is open, so a device plugged in
// later is used at once; a node that cannot be opened yet (udev still setting
// its permissions) is tried again. Each device node is read by a socket
// notifier of the Qt event loop, so every event reaches the driver on the UI
// thread, queued. A hand microphone is asked for its device code when it is
// found and announced once it has answered (or had its time to); the
// exchange runs on the event loop, and output reports (questions, LEDs) are
// written by a thread of the device's own, since a hidraw write waits for
// the device: nothing waits for a device on the UI thread. Device nodes, the
// sysfs root, writes and the hot-plug source can be replaced, so tests run
// this very code against a fake tree and socket pairs.
//
// Several devices at once (a microphone and a foot switch) each have their
// own id, but the driver keeps one: the control orders what it reports so
// that the driver's device is the first hand microphone whenever one is
// plugged in (else the first foot switch), and announces the device that
// remains again after a disconnection. Buttons of every device are reported
// with their own id; a button still down as its device goes is released
// first.
//
// Trouble with a device (short or unknown reports, no answer, a node that
// goes away) is never fatal: it is written as one line to the log sink.
#pragma once

#include "devicecontrol/devicecontrol.h"
#include "devicecontrol/hidreport.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <sys/types.h>

namespace devicecontrol {

inline constexpr const char *kHidBackendName = "hidraw";

// One hidraw node of one of our products.
struct HidNode {
    QString name;     // "hidraw3"
    QString devnode;  // "/dev/hidraw3"
    QString identity; // the node's real sysfs path: new for every plug-in
    quint16 productId = 0;
    const hid::Product *product = nullptr;
};

// Our nodes under sysfs_root/class/hidraw, in node order: vendor and product
// from the HID device's uevent (HID_ID), hand microphones only on the
// interface whose report descriptor has the vendor usage. Device nodes are
// named dev_root, "/", the node's DEVNAME. Unreadable entries are skipped.
QList<HidNode> scanHidNodes(const QString &sysfs_root = QStringLiteral("/sys"),
                            const QString &dev_root = QStringLiteral("/dev"));

// Something that becomes readable when hidraw nodes come or go. The control
// drains it and then reads the tree again.
class HidHotplugSource {
public:
    virtual ~HidHotplugSource() = default;
    virtual int fd() const = 0;
    virtual void drain() = 0;
};

// A udev monitor of the hidraw subsystem (events after udev has set the
// node's permissions; the kernel's own events where no udev daemon runs).
// Throws DeviceControlError when the monitor cannot be made.
std::unique_ptr<HidHotplugSource> openUdevMonitor();

struct HidEnvironment {
    QString sysfsRoot = QStringLiteral("/sys");
    QString devRoot = QStringLiteral("/dev");
    // Opens a device node with these open(2) flags (O_RDWR for a hand
    // microphone, O_RDONLY for a foot switch, which is only read); returns a
    // new file descriptor the control then owns, or -1 with errno set.
    // Empty: open(2).
    std::function<int(const QString &devnode, int flags)> openNode;
    // Writes one output report to a node, as write(2) does (which for hidraw
    // waits until the device has taken it). Called on the device's writer
    // thread, never on the UI thread. Empty: write(2).
    std::function<ssize_t(int fd, const char *data, size_t size)> writeNode;
    // Makes the hot-plug source at OpenControl. Empty: openUdevMonitor. A
    // source that cannot be made is logged (nullptr: none); the control then
    // reads the tree again every second instead.
    std::function<std::unique_ptr<HidHotplugSource>()> hotplug;
    // How long a hand microphone may take to answer one question before it
    // is announced without its model; a later answer still counts.
    int answerTimeoutMs = 200;
};

// A new, unopened control over the devices of env.
std::shared_ptr<DeviceControl> createHidControl(HidEnvironment env = {});

// True when one of our devices is in /sys now.
bool hidDevicePresent();

// The backend entry for the factory.
Backend hidBackend();

} // namespace devicecontrol
