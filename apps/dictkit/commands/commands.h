// The subcommands of dictkit, one builder per group; main puts them together
// into the command tree.
#pragma once

#include "cli/command.h"

cli::Command logCommand();
cli::Command buttonsCommand();
cli::Command assignCommand();
cli::Command optionCommand();
cli::Command urgentCommand();
cli::Command customCommand();
cli::Command fileCommand();
cli::Command shareCommand();
cli::Command imageCommand();
cli::Command listenCommand();
cli::Command tutorialCommand();
cli::Command demoCommand();
cli::Command recordCommand();
cli::Command settingCommand();

// Every command above under the root "dictkit". The commands that need the
// desktop module (demo, record, setting, tutorial) are entries with only
// their name and summary, marked desktop, until UseDesktopCommands. When
// first (the first word of a command line) names one of the commands, the
// root holds that one alone: all a command line that starts with it needs.
cli::Command DictkitCommandTree(const QString &first = QString());

// The real commands of the desktop module, each with the summary its entry
// in DictkitCommandTree() shows.
std::vector<cli::Command> DesktopCommands();

// From then on DictkitCommandTree() has the real desktop commands (made by
// commands) in place of their entries: the module calls it first thing.
void UseDesktopCommands(std::vector<cli::Command> (*commands)());
