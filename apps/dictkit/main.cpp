// dictkit: the one program of the project. Every subcommand shares the
// settings store and the log, which are named after the executable, so what
// `dictkit assign` stores is what `dictkit listen` and the tutorial read.
//
// The executable runs the commands that need no display on
// QCoreApplication. A command that shows a window or plays sound (marked
// desktop in the command tree) is handed whole to the desktop module, which
// makes the application it needs; see CMakeLists.txt here for the split.
#include "cli/command.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "platform/desktop.h"
#include "startup.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    const cli::Command root = DictkitCommandTree();
    const QString word = cli::commandWords(root, args).value(0);
    if (const cli::Command *command = root.child(word); command && command->desktop) {
        using Entry = int (*)(int, char **);
        if (const auto entry = reinterpret_cast<Entry>(platform::desktopSymbol("dictkit_desktop_main")))
            return entry(argc, argv);
        cli::Output output;
        output.error(QStringLiteral("dictkit %1: %2.").arg(word, platform::desktopProblem()));
        return cli::kExitFailure;
    }

    QCoreApplication app(argc, argv);
    NameDictkitApplication();
    cli::Output output;
    return cli::runCommandLine(root, args, output, SetUpDictkitHost);
}
