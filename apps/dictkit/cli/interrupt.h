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

} // namespace cli
