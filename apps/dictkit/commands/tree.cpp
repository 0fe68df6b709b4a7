// The whole command tree of dictkit, in the order `dictkit --help` lists it.
#include "commands/commands.h"

cli::Command DictkitCommandTree()
{
    cli::Command root { QStringLiteral("dictkit"), {},
                        QStringLiteral("Hand controls, button functions and dictation files."),
                        QStringLiteral("Exit status: 0 on success, 1 when the work failed, 2 when the command line was "
                                       "refused (nothing is changed then). Errors go to standard error.") };
    root.add(demoCommand());
    root.add(recordCommand());
    root.add(settingCommand());
    root.add(listenCommand());
    root.add(buttonsCommand());
    root.add(assignCommand());
    root.add(optionCommand());
    root.add(urgentCommand());
    root.add(customCommand());
    root.add(fileCommand());
    root.add(imageCommand());
    root.add(logCommand());
    root.add(tutorialCommand());
    root.options.append({ QStringLiteral("version"), QString(), QStringLiteral("print the version") });
    return root;
}
