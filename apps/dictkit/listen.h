// Listening to the hand control, shared by `dictkit listen` and `dictkit demo`.
#pragma once

#include <QString>

namespace cli {
class Output;
}

struct ListenRequest {
    QString scriptPath; // a script for the simulated device; empty: a real device, or the demo session
    QString scriptText; // the text of such a script, instead of a path
    QString backend;    // a device backend to use instead of the automatic choice
    bool perform = false;
};

// Listens until the script ends or Ctrl-C, printing every button action.
// Returns the exit status; throws cli::UsageError / cli::CommandError.
int RunListen(cli::Output &output, const ListenRequest &request);

// The demo session of the simulated device, as bundled in the program.
QString BundledDemoScript();
