// dictkit tutorial: the hand-control tutorial window. With no real device the
// simulated device's panel lets the user press its buttons; --simulate plays a
// script on it as well. Closing the window, Ctrl-C or SIGTERM end the
// tutorial for the driver and close the device control.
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
    if (call.isSet(QStringLiteral("simulate"))) {
        const QString path = call.value(QStringLiteral("simulate"));
        if (!QFileInfo::exists(path))
            throw CommandError(QStringLiteral("no script file %1").arg(path));
        script = devicecontrol::parseScriptFile(path);
        if (!script->ok())
            throw UsageError(QStringLiteral("the script %1 is not valid: %2").arg(path, script->error));
        devicecontrol::selectBackend(QString::fromLatin1(devicecontrol::kSimulatedBackendName));
    }
    if (call.isSet(QStringLiteral("sound-folder"))) {
        const QString folder = call.value(QStringLiteral("sound-folder"));
        if (!QFileInfo(folder).isDir())
            throw UsageError(QStringLiteral("\"%1\" is not a folder.").arg(folder));
        TutorialSoundFolder = QDir(folder).absolutePath();
    }
    TutorialSoundEnabled = Boolean(call.isSet(QStringLiteral("sound")));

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
    return { QStringLiteral("tutorial"), {},
             QStringLiteral("Open the hand-control tutorial window."),
             QStringLiteral("Press a button on the hand control, or click it on screen, to see what it does; choose "
                            "another function in the list to assign it, and set the button's options with the check "
                            "boxes. With no real device present a panel of the simulated device lets you press its "
                            "buttons. Needs a display."),
             { { QStringLiteral("simulate"), QStringLiteral("SCRIPT"),
                 QStringLiteral("play this script on the simulated device while the window is open") },
               { QStringLiteral("sound"), QString(), QStringLiteral("play the spoken explanations") },
               { QStringLiteral("sound-folder"), QStringLiteral("DIR"),
                 QStringLiteral("look for the explanations' .wav files here first") } },
             0, 0, tutorial };
}
