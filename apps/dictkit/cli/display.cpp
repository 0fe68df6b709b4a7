// A connection is opened and closed at once: that the server listens is all
// that is asked, the way Qt's own platform plugins would find it. A remote
// X display (ssh's forwarding, "localhost:10.0") is tried over TCP with a
// short timeout, so that a display that went away does not hold up a start.
#include "cli/display.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace cli {

namespace {

// Opens a stream socket, tries one connect and closes the socket again; the only result is whether
// the connect succeeded. For an abstract name, the first byte of sun_path stays the zero from
// value-initialisation and the name follows it, and the address length leaves out any terminator.
// A file path is counted with its terminating zero. A path that is empty or too long for sun_path
// is refused before any socket is made.
bool connectUnix(const QByteArray &path, bool abstract)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (path.isEmpty() || size_t(path.size()) + offset >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(path.size()) + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0;
    ::close(fd);
    return ok;
}

// Tries each address that getaddrinfo returns until one connects. The sockets are non-blocking, so
// a connect still in progress is waited on with poll for at most 1000 ms, and its outcome is read
// from SO_ERROR. A host with two unreachable addresses can therefore take about two seconds.
bool connectTcp(const QByteArray &host, int port)
{
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return false;
    bool ok = false;
    for (addrinfo *a = found; a && !ok; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd p { fd, POLLOUT, 0 };
            int error = 0;
            socklen_t size = sizeof error;
            ok = ::poll(&p, 1, 1000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return ok;
}

bool waylandReachable()
{
    const QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (name.isEmpty())
        return false;
    // A relative name is looked up in XDG_RUNTIME_DIR; an absolute name is used as it is.
    const QString path = QDir::isAbsolutePath(name) ? name : qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + name;
    return connectUnix(QFile::encodeName(path), false);
}

bool x11Reachable()
{
    // [host]:display[.screen]
    const QString display = qEnvironmentVariable("DISPLAY");
    // The last colon marks the display number, so a host name that itself contains colons is kept
    // whole. Example: "localhost:10.0" gives host "localhost" and display 10, reached on TCP port
    // 6010. An empty DISPLAY has no colon and gives false.
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    const QString host = display.left(colon);
    bool number = false;
    const int n = display.mid(colon + 1).section(QLatin1Char('.'), 0, 0).toInt(&number);
    if (!number || n < 0)
        return false;
    // ":0" and "unix:0" are local: the socket /tmp/.X11-unix/X0 is tried first in the abstract
    // namespace, then as a file.
    if (host.isEmpty() || host == QLatin1String("unix")) {
        const QByteArray socket = "/tmp/.X11-unix/X" + QByteArray::number(n);
        return connectUnix(socket, true) || connectUnix(socket, false);
    }
    return connectTcp(host.toLocal8Bit(), 6000 + n);
}

} // namespace

bool displayReachable()
{
    // A platform chosen in QT_QPA_PLATFORM is not probed.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    // Wayland is tried before X11, and either one answering is enough.
    return waylandReachable() || x11Reachable();
}

QString windowDisplayProblem()
{
    static const QString whatToDo = QStringLiteral(
        "Over ssh, connect with 'ssh -X' (or -Y); on the machine itself, run it in a terminal of the desktop session. "
        "The other dictkit commands need no display.");
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return QString();
    const QString x11 = qEnvironmentVariable("DISPLAY");
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    // DISPLAY is judged before WAYLAND_DISPLAY, so when both are set only the X server decides.
    // Wayland is probed only when DISPLAY is empty.
    if (!x11.isEmpty())
        return x11Reachable() ? QString()
                              : QStringLiteral("cannot open the display \"%1\" (DISPLAY): no X server answers there; a "
                                               "DISPLAY left over from another session is cleared with 'unset DISPLAY'. ")
                                        .arg(x11)
                + whatToDo;
    if (!wayland.isEmpty())
        return waylandReachable() ? QString()
                                  : QStringLiteral("cannot open the display \"%1\" (WAYLAND_DISPLAY): no compositor "
                                                   "answers there. ")
                                            .arg(wayland)
                + whatToDo;
    return QStringLiteral("no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set). ") + whatToDo;
}

} // namespace cli
