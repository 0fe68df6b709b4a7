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
cli::Command imageCommand();
cli::Command listenCommand();
cli::Command tutorialCommand();
cli::Command demoCommand();
cli::Command recordCommand();
cli::Command settingCommand();

// Every command above under the root "dictkit".
cli::Command DictkitCommandTree();
