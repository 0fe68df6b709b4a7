// The uinput sender. Each key goes down and up as its own event frame (the
// event and a SYN_REPORT), held keys first and released in reverse, so that
// libinput and the console see what a real keyboard would send.
#include "platform/keysender_uinput.h"

#include "platform/error.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

void appendEvent(std::vector<input_event> &events, quint16 type, quint16 code, qint32 value)
{
    // The kernel stamps the time itself; it is left zero.
    input_event event {};
    event.type = type;
    event.code = code;
    event.value = value;
    events.push_back(event);
}

void appendKey(std::vector<input_event> &events, quint16 code, bool down)
{
    appendEvent(events, EV_KEY, code, down ? 1 : 0);
    appendEvent(events, EV_SYN, SYN_REPORT, 0);
}

void writeAll(int fd, const void *data, size_t size, const QString &what)
{
    const auto *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw PlatformError(QStringLiteral("The keystrokes could not be written to %1: %2")
                                    .arg(what, errnoText(written < 0 ? errno : EIO)));
        bytes += written;
        size -= size_t(written);
    }
}

} // namespace

UinputKeySender::UinputKeySender(int fd, KeyLayout layout) : m_fd(fd), m_layout(std::move(layout)) { }

UinputKeySender::UinputKeySender(const QString &path, KeyLayout layout) : m_path(path), m_layout(std::move(layout)) { }

UinputKeySender::~UinputKeySender()
{
    if (m_fd >= 0) {
        ioctl(m_fd, UI_DEV_DESTROY);
        ::close(m_fd);
    }
}

QString UinputKeySender::name() const { return QStringLiteral("uinput (/dev/uinput)"); }

void UinputKeySender::sendKeys(const QString &keys)
{
    const std::vector<KeyStroke> presses = parseKeyString(keys);
    const std::vector<KeyChord> chords = m_layout.chords(keys, presses, false, name());
    std::vector<input_event> events;
    for (const KeyChord &chord : chords) {
        for (const quint16 held : chord.held)
            appendKey(events, held, true);
        if (chord.key) {
            appendKey(events, chord.key, true);
            appendKey(events, chord.key, false);
        }
        for (auto held = chord.held.rbegin(); held != chord.held.rend(); ++held)
            appendKey(events, *held, false);
    }
    if (events.empty())
        return;
    if (m_fd < 0)
        m_fd = createUinputKeyboard(m_path);
    writeAll(m_fd, events.data(), events.size() * sizeof(input_event), QStringLiteral("the uinput keyboard"));
}

Result<void> uinputWritable(const QString &path)
{
    if (!QFileInfo::exists(path))
        return Result<void>::failure(QStringLiteral("%1 does not exist (the uinput module is not loaded)").arg(path));
    if (::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return Result<void>::failure(QStringLiteral("%1 is not writable by this user").arg(path));
    return {};
}

int createUinputKeyboard(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw PlatformError(QStringLiteral("%1 cannot be opened: %2").arg(path, errnoText(errno)));
    const auto fail = [fd, &path](const char *step) {
        const int error = errno;
        ::close(fd);
        return PlatformError(QStringLiteral("%1 refused to make a keyboard (%2): %3")
                                 .arg(path, QString::fromLatin1(step), errnoText(error)));
    };
    if (ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0 || ioctl(fd, UI_SET_EVBIT, EV_SYN) < 0)
        throw fail("UI_SET_EVBIT");
    // The codes of a keyboard's keys (the ones the layout mapping presses),
    // so that the desktop takes the device for a keyboard.
    for (int code = KEY_ESC; code <= 255; ++code)
        if (ioctl(fd, UI_SET_KEYBIT, code) < 0)
            throw fail("UI_SET_KEYBIT");
    uinput_setup setup {};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x0001;
    setup.id.product = 0x0001;
    std::strncpy(setup.name, "dictkit keystrokes", UINPUT_MAX_NAME_SIZE - 1);
    if (ioctl(fd, UI_DEV_SETUP, &setup) < 0)
        throw fail("UI_DEV_SETUP");
    if (ioctl(fd, UI_DEV_CREATE) < 0)
        throw fail("UI_DEV_CREATE");

    // The desktop takes a new input device up only after udev has handled
    // it; keys sent before that are lost. Wait for udev's record of the
    // device's event node, a second at most.
    char sysname[64] = {};
    if (ioctl(fd, UI_GET_SYSNAME(sizeof(sysname) - 1), sysname) >= 0) {
        const QString device = QStringLiteral("/sys/devices/virtual/input/") + QString::fromLatin1(sysname);
        for (int waited = 0; waited < 1000; waited += 20) {
            const QStringList events = QDir(device).entryList({ QStringLiteral("event*") }, QDir::Dirs);
            struct stat node {};
            if (!events.isEmpty()
                && ::stat(QFile::encodeName(QStringLiteral("/dev/input/") + events.first()).constData(), &node) == 0
                && QFileInfo::exists(QStringLiteral("/run/udev/data/c%1:%2").arg(major(node.st_rdev)).arg(minor(node.st_rdev))))
                break;
            QThread::msleep(20);
        }
    }
    QThread::msleep(100);
    return fd;
}

} // namespace platform
