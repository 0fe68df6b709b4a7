// dictkit tutorial: the hand-control tutorial window. Real devices are watched
// for as long as the window is open, so one plugged in later is used at once;
// the status line says what is connected and what is awaited. --simulate
// shows the simulated device's panel instead, to press its buttons, and plays
// a script on it if one is named. Closing the window, Ctrl-C or SIGTERM end
// the tutorial for the driver and close the device control.
#include "commands/commands.h"

#include "cli/interrupt.h"
#include "cli/output.h"
#include "devicecontrol/simulateddevice.h"
#include "devicecontrol/simulatedscript.h"
#include "tutorial/tutorialsound.h"
#include "tutorial/tutorialwindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

using namespace cli;

namespace {

int tutorial(Invocation &call)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        throw CommandError(QStringLiteral("the tutorial needs a window application."));
    std::optional<devicecontrol::ParsedScript> script;
    const bool simulate = call.isSet(QStringLiteral("simulate"));
    if (const QString path = call.argument(0); !path.isEmpty()) {
        if (!simulate)
            throw UsageError(QStringLiteral("a script is played by the simulated device: add --simulate."));
        if (!QFileInfo::exists(path))
            throw CommandError(QStringLiteral("no script file %1").arg(path));
        script = devicecontrol::parseScriptFile(path);
        if (!script->ok())
            throw UsageError(QStringLiteral("the script %1 is not valid: %2").arg(path, script->error));
    }
    devicecontrol::useDevices(simulate ? devicecontrol::DeviceSource::Simulated : devicecontrol::DeviceSource::Real);
    if (call.isSet(QStringLiteral("sound-folder"))) {
        const QString folder = call.value(QStringLiteral("sound-folder"));
        if (!QFileInfo(folder).isDir())
            throw UsageError(QStringLiteral("\"%1\" is not a folder.").arg(folder));
        TutorialSoundFolder = QDir(folder).absolutePath();
    } else {
        TutorialSoundFolder = InstalledTutorialSoundFolder();
    }
    const QString soundProblem = TutorialSoundProblem();
    if (call.isSet(QStringLiteral("sound")) && !soundProblem.isEmpty())
        call.out().note(QStringLiteral("dictkit tutorial: %1.").arg(soundProblem));
    TutorialSoundEnabled = Boolean(call.isSet(QStringLiteral("sound")) && soundProblem.isEmpty());

    TutorialWindow window;
    if (!window.startDevice())
        call.out().note(QStringLiteral("dictkit tutorial: no hand control could be opened; click the buttons on screen."));
    window.show();
    InterruptWatcher interrupt([&window] { window.close(); });
    std::unique_ptr<devicecontrol::ScriptPlayer> player;
    if (script) {
        player = std::make_unique<devicecontrol::ScriptPlayer>(devicecontrol::SimulatedDevice::instance(), script->steps);
        player->start();
    }
    const int status = QApplication::exec();
    window.stopDevice();
    return status == 0 ? kExitOk : kExitFailure;
}

} // namespace

Command tutorialCommand()
{
    return { QStringLiteral("tutorial"), QStringLiteral("[SCRIPT]"),
             QStringLiteral("Open the hand-control tutorial window."),
             QStringLiteral("Press a button on the hand control, or click it on screen, to see what it does; choose "
                            "another function in the list to assign it, and set the button's options with the check "
                            "boxes. Hand controls and foot switches plugged in while the window is open are used at "
                            "once; the status line says which are connected, or that one is awaited. With --simulate "
                            "a panel of the simulated device lets you press its buttons, and SCRIPT, if named, is "
                            "played on it. Needs a display."),
             { { QStringLiteral("simulate"), QString(),
                 QStringLiteral("use the simulated device and show its panel; it plays SCRIPT if one is named") },
               { QStringLiteral("sound"), QString(), QStringLiteral("play the spoken explanations") },
               { QStringLiteral("sound-folder"), QStringLiteral("DIR"),
                 QStringLiteral("look for the explanations' .wav files here first") } },
             0, 1, tutorial };
}
