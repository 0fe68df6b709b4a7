// The whole command tree of dictkit, in the order `dictkit --help` lists it.
#include "commands/commands.h"

namespace {

std::vector<cli::Command> (*g_desktopCommands)() = nullptr;

// A command of the desktop module: its name and summary for the list, no
// more. A test holds these summaries to the real commands'.
cli::Command desktopCommand(const char *name, const char *summary)
{
    cli::Command command { QString::fromLatin1(name), {}, QString::fromUtf8(summary) };
    command.minArguments = 0;
    command.maxArguments = -1;
    command.desktop = true;
    return command;
}

} // namespace

void UseDesktopCommands(std::vector<cli::Command> (*commands)()) { g_desktopCommands = commands; }

cli::Command DictkitCommandTree()
{
    cli::Command root { QStringLiteral("dictkit"), {},
                        QStringLiteral("Hand controls, button functions and dictation files."),
                        QStringLiteral("Exit status: 0 on success, 1 when the work failed, 2 when the command line was "
                                       "refused (nothing is changed then). Errors go to standard error.") };
    root.add(desktopCommand("demo", "Run the demo: the simulated hand control, then a dictation file made, filled, "
                                    "described and compacted, then one dictated, sent, typed and sent back."));
    root.add(desktopCommand("record", "Dictate: record, play, wind, edit and send with the hand control and the keys."));
    root.add(desktopCommand("setting", "Show or change the recorder's settings."));
    root.add(listenCommand());
    // These read and write the settings store and files straight through:
    // no event loop, so no application object (Command::events).
    for (cli::Command command : { buttonsCommand(), assignCommand(), optionCommand(), urgentCommand(), customCommand(),
                                  fileCommand(), imageCommand(), logCommand() })
        root.add(std::move(command)).events = false;
    root.add(desktopCommand("tutorial", "Open the hand-control tutorial window."));
    root.options.append({ QStringLiteral("version"), QString(), QStringLiteral("print the version") });
    if (g_desktopCommands) {
        for (cli::Command &real : g_desktopCommands()) {
            for (cli::Command &entry : root.children) {
                if (entry.desktop && entry.name == real.name)
                    entry = std::move(real);
            }
        }
    }
    return root;
}
