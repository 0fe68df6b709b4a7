// dictkit listen: start the hand-control driver and print every button
// action. With no real device present the simulated device plays a script
// (the bundled demo session unless --simulate names one) and listening ends
// with the script; on a real device it goes on until Ctrl-C, which ends it
// cleanly with DPMDeinitialise.
#include "commands/commands.h"

#include "cli/interrupt.h"
#include "cli/output.h"
#include "device/dpmdriver.h"
#include "devicecontrol/simulateddevice.h"
#include "devicecontrol/simulatedscript.h"
#include "listen.h"
#include "listener.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

using namespace cli;

QString BundledDemoScript()
{
    // The resources live in a static library: make sure they are registered.
    Q_INIT_RESOURCE(dictkit);
    QFile file(QStringLiteral(":/dictkit/demo.script"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

int RunListen(Output &output, const ListenRequest &request)
{
    std::optional<devicecontrol::ParsedScript> script;
    if (!request.scriptPath.isEmpty()) {
        if (!QFile::exists(request.scriptPath))
            throw CommandError(QStringLiteral("no script file %1").arg(request.scriptPath));
        script = devicecontrol::parseScriptFile(request.scriptPath);
        if (!script->ok())
            throw UsageError(QStringLiteral("the script %1 is not valid: %2").arg(request.scriptPath, script->error));
        devicecontrol::selectBackend(QString::fromLatin1(devicecontrol::kSimulatedBackendName));
    } else if (!request.scriptText.isEmpty()) {
        script = devicecontrol::parseScript(request.scriptText);
        if (!script->ok())
            throw UsageError(QStringLiteral("the script is not valid: %1").arg(script->error));
        devicecontrol::selectBackend(QString::fromLatin1(devicecontrol::kSimulatedBackendName));
    } else if (!request.backend.isEmpty()) {
        if (!devicecontrol::backendNames().contains(request.backend))
            throw UsageError(QStringLiteral("no device backend \"%1\". Backends: %2.")
                                 .arg(request.backend, devicecontrol::backendNames().join(QStringLiteral(", "))));
        devicecontrol::selectBackend(request.backend);
    } else if (const QString forced = qEnvironmentVariable("DICTKIT_DEVICE_BACKEND");
               !forced.isEmpty() && !devicecontrol::backendNames().contains(forced)) {
        // Otherwise the driver only fails to start, and the reason is in the log.
        throw UsageError(QStringLiteral("DICTKIT_DEVICE_BACKEND names no device backend \"%1\". Backends: %2.")
                             .arg(forced, devicecontrol::backendNames().join(QStringLiteral(", "))));
    }

    DPMDriver driver;
    DeviceListener listener(output, request.perform);
    if (!listener.start(driver)) {
        driver.DPMDeinitialise();
        throw CommandError(QStringLiteral("cannot listen to the hand control."));
    }

    QEventLoop loop;
    InterruptWatcher interrupt([&loop] { loop.quit(); });
    std::unique_ptr<devicecontrol::ScriptPlayer> player;
    devicecontrol::SimulatedDevice &simulated = devicecontrol::SimulatedDevice::instance();
    if (simulated.openControlCount() > 0) {
        if (!script) {
            output.note(QStringLiteral("No hand control found: the simulated device plays its demo session "
                                       "('dictkit listen --simulate SCRIPT' plays your own)."));
            script = devicecontrol::parseScript(BundledDemoScript());
        }
        player = std::make_unique<devicecontrol::ScriptPlayer>(simulated, script->steps);
        // Let the last events arrive before ending.
        QObject::connect(player.get(), &devicecontrol::ScriptPlayer::finished, &loop,
                         [&loop] { QTimer::singleShot(50, &loop, &QEventLoop::quit); });
        player->start();
    } else {
        output.note(QStringLiteral("Listening to the hand control; press Ctrl-C to end."));
    }
    loop.exec();

    driver.DPMDeinitialise();
    if (!output.json())
        output.note(QStringLiteral("%1 after %2 button action%3.")
                        .arg(interrupt.interrupted() ? QStringLiteral("Interrupted") : QStringLiteral("Done"))
                        .arg(listener.pressCount())
                        .arg(listener.pressCount() == 1 ? QString() : QStringLiteral("s")));
    return kExitOk;
}

namespace {

int listen(Invocation &call)
{
    ListenRequest request;
    request.scriptPath = call.value(QStringLiteral("simulate"));
    request.backend = call.value(QStringLiteral("backend"));
    request.perform = call.isSet(QStringLiteral("perform"));
    if (call.isSet(QStringLiteral("simulate")) && request.scriptPath.isEmpty())
        throw UsageError(QStringLiteral("--simulate needs a script file."));
    return RunListen(call.out(), request);
}

} // namespace

Command listenCommand()
{
    return { QStringLiteral("listen"), {},
             QStringLiteral("Print each button press of the hand control: button, function id, options."),
             QStringLiteral(
                 "Starts the hand-control driver and prints, for every button action, the button, the function id "
                 "with its constant and name, and the button's two options and urgent seconds. With no real device "
                 "present the simulated device plays its bundled demo session and listening ends with it; on a real "
                 "device listening goes on until Ctrl-C.\n"
                 "A script for the simulated device has one step a line: 'connect MODEL', 'disconnect', "
                 "'press EVENTID', 'wait MS', 'state N', 'fail [OPERATION]'; '#' starts a comment line.\n"
                 "Example:\n  dictkit listen --simulate session.script --json"),
             { { QStringLiteral("simulate"), QStringLiteral("SCRIPT"),
                 QStringLiteral("drive the simulated device with this script instead of a real device") },
               { QStringLiteral("perform"), QString(),
                 QStringLiteral("also carry out custom functions: type the keystroke, start the program") },
               { QStringLiteral("backend"), QStringLiteral("NAME"),
                 QStringLiteral("use this device backend (\"simulated\", \"hidraw\", ...) instead of the automatic choice") },
               { QStringLiteral("json"), QString(), QStringLiteral("print one JSON object a line, for scripts") } },
             0, 0, listen };
}
