// dictkit listen: start the hand-control driver and print every button
// action. Real devices are watched until Ctrl-C, which ends listening cleanly
// with DPMDeinitialise; a device plugged in later is used at once, and while
// none is connected the user is told what is awaited. With --simulate the
// simulated device plays a script (the bundled demo session unless one is
// named) and listening ends with the script.
#include "commands/commands.h"

#include "cli/interrupt.h"
#include "cli/output.h"
#include "device/dpmdriver.h"
#include "devicecontrol/devicecontrol.h"
#include "devicecontrol/simulateddevice.h"
#include "devicecontrol/simulatedscript.h"
#include "listen.h"
#include "listener.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

using namespace cli;

// An empty string comes back when the resource cannot be opened.
QString BundledDemoScript()
{
    // The resources live in a static library: make sure they are registered.
    Q_INIT_RESOURCE(dictkit);
    QFile file(QStringLiteral(":/dictkit/demo.script"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

namespace {

const QString kWaiting = QStringLiteral("Waiting for a hand control; plug one in, or use --simulate.");

} // namespace

// The order is: parse any script, choose the device source, send HID notices to the output, start
// the driver, and run an event loop until Ctrl-C or the script's end. The driver is deinitialised
// on every path except a throw before it is created.
int RunListen(Output &output, const ListenRequest &request)
{
    std::optional<devicecontrol::ParsedScript> script;
    // Script text alone also selects the simulated device.
    const bool simulate = request.simulate || !request.scriptText.isEmpty();
    // A script path takes precedence over script text. Both are parsed and validated before any
    // device is chosen, so a bad script changes nothing.
    if (!request.scriptPath.isEmpty()) {
        if (!QFile::exists(request.scriptPath))
            throw CommandError(QStringLiteral("no script file %1").arg(request.scriptPath));
        script = devicecontrol::parseScriptFile(request.scriptPath);
        if (!script->ok())
            throw UsageError(QStringLiteral("the script %1 is not valid: %2").arg(request.scriptPath, script->error));
    } else if (!request.scriptText.isEmpty()) {
        script = devicecontrol::parseScript(request.scriptText);
        if (!script->ok())
            throw UsageError(QStringLiteral("the script is not valid: %1").arg(script->error));
    }
    if (simulate) {
        devicecontrol::useDevices(devicecontrol::DeviceSource::Simulated);
    } else if (!request.backend.isEmpty()) {
        if (!devicecontrol::backendNames().contains(request.backend))
            throw UsageError(QStringLiteral("no device backend \"%1\". Backends: %2.")
                                 .arg(request.backend, devicecontrol::backendNames().join(QStringLiteral(", "))));
        devicecontrol::selectBackend(request.backend);
    } else {
        // The environment override is checked only when neither --simulate nor --backend decided
        // the source.
        if (const QString forced = qEnvironmentVariable("DICTKIT_DEVICE_BACKEND");
            !forced.isEmpty() && !devicecontrol::backendNames().contains(forced)) {
            // Otherwise the driver only fails to start, and the reason is in the log.
            throw UsageError(QStringLiteral("DICTKIT_DEVICE_BACKEND names no device backend \"%1\". Backends: %2.")
                                 .arg(forced, devicecontrol::backendNames().join(QStringLiteral(", "))));
        }
        devicecontrol::useDevices(devicecontrol::DeviceSource::Real);
    }

    // A device that is plugged in but cannot be opened is told at once, with
    // the fix, rather than left to the log while we say we are waiting.
    const devicecontrol::HidLogSink previousNotices = devicecontrol::setHidNoticeSink(
        [&output](const QString &line) { output.note(QStringLiteral("dictkit listen: ") + line); });
    // The destructor puts the previous notice sink back on every exit, including the throw when
    // the listener fails to start.
    struct RestoreNotices {
        devicecontrol::HidLogSink previous;
        ~RestoreNotices() { devicecontrol::setHidNoticeSink(previous); }
    } restoreNotices { previousNotices };

    DPMDriver driver;
    DeviceListener listener(output, request.perform);
    // The driver is deinitialised even when start fails, before the error is thrown.
    if (!listener.start(driver)) {
        driver.DPMDeinitialise();
        throw CommandError(QStringLiteral("cannot listen to the hand control."));
    }

    QEventLoop loop;
    // Ctrl-C quits the loop, and interrupted() later picks "Interrupted" over "Done" in the
    // summary.
    InterruptWatcher interrupt([&loop] { loop.quit(); });
    std::unique_ptr<devicecontrol::ScriptPlayer> player;
    devicecontrol::SimulatedDevice &simulated = devicecontrol::SimulatedDevice::instance();
    // With no control open on the simulated device, the real-device path is taken: a note, then
    // the waiting text while nothing is connected.
    if (simulated.openControlCount() == 0) {
        output.note(QStringLiteral("Listening to hand controls and foot switches, plugged in now or later; "
                                   "press Ctrl-C to end."));
        listener.sayWhileNoneConnected(kWaiting);
    } else {
        if (!script) {
            output.note(QStringLiteral("The simulated device plays its demo session "
                                       "('dictkit listen --simulate SCRIPT' plays your own)."));
            // The bundled demo is used only when no script was given; its parse result is not
            // checked for errors.
            script = devicecontrol::parseScript(BundledDemoScript());
        }
        player = std::make_unique<devicecontrol::ScriptPlayer>(simulated, script->steps);
        // Let the last events arrive before ending.
        QObject::connect(player.get(), &devicecontrol::ScriptPlayer::finished, &loop,
                         [&loop] { QTimer::singleShot(50, &loop, &QEventLoop::quit); });
        player->start();
    }
    loop.exec();

    driver.DPMDeinitialise();
    // The summary is skipped in JSON mode, so stdout holds only JSON lines. It says "1 button
    // action" but "3 button actions".
    if (!output.json())
        output.note(QStringLiteral("%1 after %2 button action%3.")
                        .arg(interrupt.interrupted() ? QStringLiteral("Interrupted") : QStringLiteral("Done"))
                        .arg(listener.pressCount())
                        .arg(listener.pressCount() == 1 ? QString() : QStringLiteral("s")));
    return kExitOk;
}

namespace {

// scriptText is never set here, so only SCRIPT with --simulate selects a script; RunListen has to
// be called directly to pass text.
int listen(Invocation &call)
{
    ListenRequest request;
    request.simulate = call.isSet(QStringLiteral("simulate"));
    request.scriptPath = call.argument(0);
    request.backend = call.value(QStringLiteral("backend"));
    request.perform = call.isSet(QStringLiteral("perform"));
    // A script without --simulate and --simulate with --backend are refused before RunListen
    // starts anything.
    if (!request.scriptPath.isEmpty() && !request.simulate)
        throw UsageError(QStringLiteral("a script is played by the simulated device: add --simulate."));
    if (request.simulate && call.isSet(QStringLiteral("backend")))
        throw UsageError(QStringLiteral("--simulate and --backend do not go together."));
    return RunListen(call.out(), request);
}

} // namespace

// Takes zero or one argument, the optional SCRIPT. The help text embeds kWaiting, so it quotes
// exactly what listen prints while it waits.
Command listenCommand()
{
    return { QStringLiteral("listen"), QStringLiteral("[SCRIPT]"),
             QStringLiteral("Print each button press of the hand control: button, function id, options."),
             QStringLiteral(
                 "Starts the hand-control driver and prints, for every button action, the button, the function id "
                 "with its constant and name, and the button's two options and urgent seconds.\n"
                 "Real devices (hand microphones, foot switches, the transcription foot pedal) are watched for as "
                 "long as listening goes on: one plugged in later is used at once, with no restart, and each device "
                 "is printed with its model as it comes and goes. A microphone and a foot switch may be plugged in "
                 "together: the buttons of both work, and the microphone is the device the driver keeps (its model, "
                 "its LEDs). While none is connected, listen says what it waits for: \"")
                 + kWaiting
                 + QStringLiteral(
                     "\" A device that is plugged in but cannot be opened is reported with the fix (the udev rule, "
                     "see the README). Listening ends with Ctrl-C.\n"
                 "With --simulate the simulated device stands in: it plays SCRIPT, or its bundled demo session, and "
                 "listening ends with it. A script has one step a line: 'connect MODEL', 'disconnect', "
                 "'press EVENTID', 'wait MS', 'state N', 'fail [OPERATION]'; '#' starts a comment line.\n"
                 "Example:\n  dictkit listen --simulate session.script --json"),
             { { QStringLiteral("simulate"), QString(),
                 QStringLiteral("use the simulated device instead of real devices; it plays SCRIPT, or its demo session") },
               { QStringLiteral("perform"), QString(),
                 QStringLiteral("also carry out custom functions: type the keystroke, start the program") },
               { QStringLiteral("backend"), QStringLiteral("NAME"),
                 QStringLiteral("use this device backend (\"hidraw\", \"simulated\", ...) instead of the real devices") },
               { QStringLiteral("json"), QString(), QStringLiteral("print one JSON object a line, for scripts") } },
             0, 1, listen };
}
