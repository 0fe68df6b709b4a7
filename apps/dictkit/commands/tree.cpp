// The whole command tree of dictkit, in the order `dictkit --help` lists it.
#include "commands/commands.h"

#include <algorithm>
#include <iterator>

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

namespace {

// The commands under the root, in the order `dictkit --help` lists them.
struct Entry {
    const char *name;
    cli::Command (*make)();      // null for a command of the desktop module
    const char *desktopSummary;  // what the executable shows of such a command
    bool events;                 // Command::events
};

// buttons, assign, option, urgent, custom, file, image and log read and write
// the settings store and files straight through: no event loop, so no
// application object.
constexpr Entry kEntries[] = {
    { "demo", nullptr,
      "Run the demo: the simulated hand control, then a dictation file made, filled, described and compacted, then "
      "one dictated, sent, typed and sent back.",
      true },
    { "record", nullptr, "Dictate: record, play, wind, edit and send with the hand control and the keys.", true },
    { "setting", nullptr, "Show or change the recorder's settings.", true },
    { "listen", listenCommand, nullptr, true },
    { "buttons", buttonsCommand, nullptr, false },
    { "assign", assignCommand, nullptr, false },
    { "option", optionCommand, nullptr, false },
    { "urgent", urgentCommand, nullptr, false },
    { "custom", customCommand, nullptr, false },
    { "file", fileCommand, nullptr, false },
    { "share", shareCommand, nullptr, false },
    { "image", imageCommand, nullptr, false },
    { "log", logCommand, nullptr, false },
    { "tutorial", nullptr, "Open the hand-control tutorial window.", true },
};

} // namespace

cli::Command DictkitCommandTree(const QString &first)
{
    cli::Command root { QStringLiteral("dictkit"), {},
                        QStringLiteral("Hand controls, button functions and dictation files."),
                        QStringLiteral("Exit status: 0 on success, 1 when the work failed, 2 when the command line was "
                                       "refused (nothing is changed then). Errors go to standard error.") };
    // A command line that names a command needs no other: the rest are made
    // (their code and data touched) only for help and mistakes.
    const bool one = std::any_of(std::begin(kEntries), std::end(kEntries),
                                 [&](const Entry &e) { return first == QLatin1String(e.name); });
    for (const Entry &e : kEntries) {
        if (one && first != QLatin1String(e.name))
            continue;
        cli::Command &command = root.add(e.make ? e.make() : desktopCommand(e.name, e.desktopSummary));
        command.events = e.events;
    }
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
