// Ctrl-C (SIGINT) and SIGTERM as an ordinary event of the Qt event loop, so
// that a long-running command can end cleanly (close the device control,
// close files) instead of dying in the middle of a signal handler.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace cli {

class InterruptWatcher : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; onInterrupt runs on the event loop at each
    // signal. The previous handlers come back when the watcher is destroyed.
    explicit InterruptWatcher(std::function<void()> onInterrupt, QObject *parent = nullptr);
    ~InterruptWatcher() override;

    bool interrupted() const { return m_interrupted; }

private:
    std::function<void()> m_onInterrupt;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_interrupted = false;
};

// For a command that changes a file step by step, without an event loop:
// while a guard lives, SIGINT and SIGTERM no longer end the process in the
// middle of a write (which leaves a half-written file and its journal) but
// are noted. The command asks between its steps and, once interrupted,
// throws cli::Interrupted, so that unwinding rolls the change back and
// removes its temporary files. The previous handlers come back with the
// last guard.
class ChangeGuard {
public:
    ChangeGuard();
    ~ChangeGuard();
    ChangeGuard(const ChangeGuard &) = delete;
    ChangeGuard &operator=(const ChangeGuard &) = delete;

    static bool interrupted();
    // Throws cli::Interrupted when a signal has come since the first guard.
    static void stopIfInterrupted();
};

} // namespace cli
