// The thread that writes a hidraw node's output reports (the model
// questions and the LEDs), so that the UI thread never waits for a device.
// Internal to the hidraw backend.
#pragma once

#include <QByteArray>
#include <QList>

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>

namespace devicecontrol {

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
    NodeWriter(int fd, WriteFn write);
    ~NodeWriter() { close(); }
    NodeWriter(const NodeWriter &) = delete;
    NodeWriter &operator=(const NodeWriter &) = delete;

    // Readable when failures wait in takeFailures(); -1 if none could be made.
    int eventFd() const;

    // Queues a question; a device that takes nothing is not sent a growing
    // pile of them.
    void ask(const QByteArray &report);
    // Replaces the LED report not yet written.
    void setLeds(const QByteArray &report);
    QList<WriteFailure> takeFailures();
    // No more writes. Closes the node now unless a write is under way.
    void close();

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
};

} // namespace devicecontrol
