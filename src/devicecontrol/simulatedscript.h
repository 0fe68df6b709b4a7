// Scripts for the simulated device: one step a line, so that a test, a demo or
// a user can replay a session with a hand control without one.
//
//   # a comment; blank lines are ignored
//   connect 9400/00      plug in a device with this model string (rest of line)
//   disconnect           unplug it
//   press 4              a button event with this EventId
//   state 0              the value ReadControlState gives from now on
//   fail                 the next operation of the control fails
//   fail GetModelName    the next call of that operation fails
//   wait 250             let 250 ms pass (events keep being delivered)
#pragma once

#include "devicecontrol/simulateddevice.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace devicecontrol {

struct ScriptStep {
    enum Kind { Connect, Disconnect, Press, State, Fail, Wait };
    Kind kind = Press;
    QString model;                 // Connect
    qint32 number = 0;             // Press: EventId, State: value, Wait: milliseconds
    SimulatedDevice::Operation operation = SimulatedDevice::Operation::Any; // Fail
    int line = 0;                  // 1-based line in the script
};

struct ParsedScript {
    QList<ScriptStep> steps;
    QString error; // "line 3: unknown step \"jump\"", empty when the script is good
    bool ok() const { return error.isEmpty(); }
};

// Parses the whole script; on the first bad line returns no steps and the error.
ParsedScript parseScript(const QString &text);

// Reads and parses a script file (UTF-8).
ParsedScript parseScriptFile(const QString &path);

// Carries out one step on device (a Wait does nothing here).
void applyStep(SimulatedDevice &device, const ScriptStep &step);

// Runs the steps one by one, letting pending events be delivered after each
// step, so the events of a step are handled before the next step starts.
// Waits run a local event loop. Returns when the last step is done.
void runScript(SimulatedDevice &device, const QList<ScriptStep> &steps);

// Plays a script on the running event loop without blocking it: one step per
// turn of the loop, waits by timer. Emits finished() after the last step.
class ScriptPlayer : public QObject {
    Q_OBJECT
public:
    ScriptPlayer(SimulatedDevice &device, QList<ScriptStep> steps, QObject *parent = nullptr);
    void start();
    bool isFinished() const { return m_next >= m_steps.size(); }

Q_SIGNALS:
    void finished();

private:
    void step();

    SimulatedDevice &m_device;
    QList<ScriptStep> m_steps;
    qsizetype m_next = 0;
};

} // namespace devicecontrol
