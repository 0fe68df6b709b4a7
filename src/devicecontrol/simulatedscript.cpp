// Parsing and running scripts of the simulated device.
#include "devicecontrol/simulatedscript.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QMetaEnum>
#include <QTimer>

namespace devicecontrol {

namespace {

// Base-10 conversion of the whole text; empty text or trailing words fail, so "press 4 x" is
// rejected.
std::optional<qint32> number(const QString &text)
{
    bool ok = false;
    const qint32 value = text.toInt(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

ParsedScript parseScript(const QString &text)
{
    ParsedScript result;
    // Lines are split on '\n' only; trimming removes a trailing '\r'.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Only a space separates the word, so "press\t4" is one unknown word.
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        const QString word = line.left(blank < 0 ? line.size() : blank);
        const QString rest = blank < 0 ? QString() : line.mid(blank + 1).trimmed();
        ScriptStep step;
        // Line numbers count blank and comment lines too, as an editor does.
        step.line = i + 1;
        auto bad = [&](const QString &why) {
            // Any error discards the steps parsed so far.
            return ParsedScript { {}, QStringLiteral("line %1: %2").arg(i + 1).arg(why) };
        };
        if (word == QLatin1String("connect")) {
            if (rest.isEmpty())
                return bad(QStringLiteral("connect needs a model string"));
            step.kind = ScriptStep::Connect;
            step.model = rest;
        } else if (word == QLatin1String("disconnect") && rest.isEmpty()) {
            step.kind = ScriptStep::Disconnect;
        } else if (word == QLatin1String("press") || word == QLatin1String("state") || word == QLatin1String("wait")) {
            const std::optional<qint32> n = number(rest);
            // Press and State accept negative numbers; only Wait must be 0 or more.
            if (!n || (word == QLatin1String("wait") && *n < 0))
                return bad(QStringLiteral("%1 needs a whole number, not \"%2\"").arg(word, rest));
            step.kind = word == QLatin1String("press") ? ScriptStep::Press
                : word == QLatin1String("state")       ? ScriptStep::State
                                                       : ScriptStep::Wait;
            step.number = *n;
        } else if (word == QLatin1String("fail")) {
            step.kind = ScriptStep::Fail;
            if (!rest.isEmpty()) {
                bool ok = false;
                // The name must match an Operation key exactly, case included; "fail Any" is the
                // same as a bare fail.
                const int op = QMetaEnum::fromType<SimulatedDevice::Operation>().keyToValue(rest.toLatin1().constData(), &ok);
                if (!ok)
                    return bad(QStringLiteral("no operation named \"%1\"").arg(rest));
                step.operation = SimulatedDevice::Operation(op);
            }
        } else {
            return bad(QStringLiteral("unknown step \"%1\"").arg(line));
        }
        result.steps.append(step);
    }
    return result;
}

ParsedScript parseScriptFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return { {}, QStringLiteral("%1: %2").arg(path, file.errorString()) };
    return parseScript(QString::fromUtf8(file.readAll()));
}

void applyStep(SimulatedDevice &device, const ScriptStep &step)
{
    switch (step.kind) {
    case ScriptStep::Connect: device.connectDevice(step.model); break;
    case ScriptStep::Disconnect: device.disconnectDevice(); break;
    case ScriptStep::Press: device.pressButton(step.number); break;
    case ScriptStep::State: device.setControlState(step.number); break;
    // No message is passed, so the device uses its default one.
    case ScriptStep::Fail: device.failNextOperation(step.operation); break;
    case ScriptStep::Wait: break;
    }
}

void runScript(SimulatedDevice &device, const QList<ScriptStep> &steps)
{
    for (const ScriptStep &step : steps) {
        if (step.kind == ScriptStep::Wait) {
            // A local loop keeps delivering queued events for the whole wait, then quits on the
            // timer.
            QEventLoop loop;
            QTimer::singleShot(step.number, &loop, &QEventLoop::quit);
            loop.exec();
        } else {
            applyStep(device, step);
            // Runs the events queued by this step, such as connect events sent to open controls,
            // before the next step.
            QCoreApplication::processEvents();
        }
    }
}

ScriptPlayer::ScriptPlayer(SimulatedDevice &device, QList<ScriptStep> steps, QObject *parent)
    : QObject(parent), m_device(device), m_steps(std::move(steps))
{
}

void ScriptPlayer::start()
{
    // Restarting replays from the first step; the first step runs on a later turn of the loop,
    // never inside start().
    m_next = 0;
    QTimer::singleShot(0, this, &ScriptPlayer::step);
}

void ScriptPlayer::step()
{
    // finished() comes one turn after the last step was applied.
    if (m_next >= m_steps.size()) {
        Q_EMIT finished();
        return;
    }
    const ScriptStep &current = m_steps[m_next++];
    applyStep(m_device, current);
    // A Wait delays the next step by its milliseconds; any other step is followed on the next
    // turn.
    QTimer::singleShot(current.kind == ScriptStep::Wait ? current.number : 0, this, &ScriptPlayer::step);
}

} // namespace devicecontrol
