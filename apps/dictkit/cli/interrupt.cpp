// The self-pipe: the signal handler only writes a byte into a socket pair,
// which is async-signal-safe; the event loop reads it and does the real work.
#include "cli/interrupt.h"

#include "cli/command.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace cli {

namespace {

int g_fds[2] = { -1, -1 };
struct sigaction g_oldInt;
struct sigaction g_oldTerm;

extern "C" void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_fds[0], &byte, 1);
}

} // namespace

InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt, QObject *parent)
    : QObject(parent), m_onInterrupt(std::move(onInterrupt))
{
    if (g_fds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_fds[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(g_fds[1], buffer, sizeof buffer) > 0) { }
        m_interrupted = true;
        if (m_onInterrupt)
            m_onInterrupt();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &g_oldInt);
    ::sigaction(SIGTERM, &action, &g_oldTerm);
}

InterruptWatcher::~InterruptWatcher()
{
    if (!m_notifier)
        return;
    ::sigaction(SIGINT, &g_oldInt, nullptr);
    ::sigaction(SIGTERM, &g_oldTerm, nullptr);
}

namespace {

volatile std::sig_atomic_t g_changeInterrupted = 0;
int g_guards = 0;
struct sigaction g_guardOldInt;
struct sigaction g_guardOldTerm;

extern "C" void onChangeSignal(int) { g_changeInterrupted = 1; }

} // namespace

ChangeGuard::ChangeGuard()
{
    if (g_guards++ > 0)
        return;
    g_changeInterrupted = 0;
    struct sigaction action = {};
    action.sa_handler = onChangeSignal;
    sigemptyset(&action.sa_mask);
    // A question on the terminal still waits for its answer; the signal is
    // acted on at the next step.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &g_guardOldInt);
    ::sigaction(SIGTERM, &action, &g_guardOldTerm);
}

ChangeGuard::~ChangeGuard()
{
    if (--g_guards > 0)
        return;
    ::sigaction(SIGINT, &g_guardOldInt, nullptr);
    ::sigaction(SIGTERM, &g_guardOldTerm, nullptr);
}

bool ChangeGuard::interrupted() { return g_changeInterrupted != 0; }

void ChangeGuard::stopIfInterrupted()
{
    if (interrupted())
        throw Interrupted();
}

} // namespace cli
