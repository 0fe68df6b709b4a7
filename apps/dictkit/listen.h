// Listening to the hand control, shared by `dictkit listen` and `dictkit demo`.
#pragma once

#include <QString>

namespace cli {
class Output;
}

struct ListenRequest {
    bool simulate = false; // the simulated device instead of the real devices
    QString scriptPath;    // a script for the simulated device; empty: its demo session
    QString scriptText;    // the text of such a script, instead of a path (implies simulate)
    QString backend;       // a device backend to use instead of the real devices
    bool perform = false;
};

// Listens, printing every button action: on the simulated device until its
// script ends, on real devices (watched for the whole time, so one plugged in
// later is used at once) until Ctrl-C.
// Returns the exit status; throws cli::UsageError / cli::CommandError.
int RunListen(cli::Output &output, const ListenRequest &request);

// The demo session of the simulated device, as bundled in the program.
QString BundledDemoScript();
