// The commands that run in the desktop module: they show a window, play
// sound, or drive the recorder.
#include "commands/commands.h"

std::vector<cli::Command> DesktopCommands()
{
    return { demoCommand(), recordCommand(), settingCommand(), tutorialCommand() };
}
