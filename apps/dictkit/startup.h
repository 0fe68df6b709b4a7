// What every run of dictkit does before its command, in the executable or in
// the desktop module alike.
#pragma once

namespace cli {
struct RunNeeds;
}

// Names the application and its version, with or without the application
// object (the names are Qt's process-wide values).
void NameDictkitApplication();

// As the recorder host does: sets the log folder to the local
// application-data folder + "/Murmelkast/MurmelkastManager" (creating it:
// the log never creates its folder) and, for a command that works with
// functions, loads the user's custom functions. Only for a command that
// runs: help and refused command lines touch neither the store nor the log.
void SetUpDictkitHost(const cli::RunNeeds &needs);
