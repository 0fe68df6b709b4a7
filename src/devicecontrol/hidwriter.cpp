// The writer thread of a hidraw node.
#include "devicecontrol/hidwriter.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace devicecontrol {

namespace {

// Cap on waiting questions; ask() drops any report beyond it.
constexpr size_t kQueuedQuestions = 4;

} // namespace

// Shared by the owner and the writer thread, which holds its own shared_ptr, so it lives until
// both are done. The mutex guards everything but closing; fd is used without it only while writing
// is true.
struct NodeWriter::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<QByteArray> questions;
    QByteArray leds; // empty: none waiting
    QList<WriteFailure> failures;
    std::atomic<bool> closing = false;
    // While true, close() leaves fd open for the thread to close.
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
        // A write that sends only part of the report is not resumed but ends as EIO.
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
                // Waits up to 100 ms, then retries, so close() is noticed within about that time.
                pollfd p { fd, POLLOUT, 0 };
                ::poll(&p, 1, 100);
                continue;
            }
            return n < 0 ? errno : EIO;
        }
    }
};

NodeWriter::NodeWriter(int fd, WriteFn write) : m_shared(std::make_shared<Shared>())
{
    m_shared->fd = fd;
    m_shared->write = write ? std::move(write) : WriteFn(::write);
    // Nonblocking, so the read in takeFailures() returns at once when no failure is counted.
    m_shared->eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    try {
        std::thread(run, m_shared).detach();
    } catch (...) {
        m_shared->fd = -1; // still the caller's
        throw;
    }
}

int NodeWriter::eventFd() const { return m_shared->eventFd; }

void NodeWriter::ask(const QByteArray &report)
{
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->closing || m_shared->questions.size() >= kQueuedQuestions)
            return;
        m_shared->questions.push_back(report);
    }
    m_shared->wake.notify_one();
}

void NodeWriter::setLeds(const QByteArray &report)
{
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->closing)
            return;
        // An empty report clears a waiting LED report rather than queuing one.
        m_shared->leds = report;
    }
    m_shared->wake.notify_one();
}

QList<WriteFailure> NodeWriter::takeFailures()
{
    quint64 count = 0;
    (void)!::read(m_shared->eventFd, &count, sizeof count);
    std::lock_guard lock(m_shared->mutex);
    return std::exchange(m_shared->failures, {});
}

void NodeWriter::close()
{
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->closing)
            return;
        m_shared->closing = true;
        m_shared->questions.clear();
        m_shared->leds.clear();
        // During a write fd stays open; run() closes it after the write returns.
        if (!m_shared->writing && m_shared->fd >= 0) {
            ::close(m_shared->fd);
            m_shared->fd = -1;
        }
    }
    m_shared->wake.notify_one();
}

void NodeWriter::run(std::shared_ptr<Shared> shared)
{
    std::unique_lock lock(shared->mutex);
    for (;;) {
        // Queued questions always go before the waiting LED report.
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
        // Unlocked during the write so ask(), setLeds() and close() never wait for the device.
        const int error = shared->writeReport(report);
        lock.lock();
        shared->writing = false;
        if (error && !shared->closing) {
            // The report's second byte is kept as the command, 0 for a report shorter than two
            // bytes; each failure adds one to the eventfd counter.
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

} // namespace devicecontrol
