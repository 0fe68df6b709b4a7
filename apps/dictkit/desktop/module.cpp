// The entry of the desktop module (dictkit-desktop.so): the executable hands
// it a command line whose command shows a window, plays sound or drives the
// recorder, and it runs it as the executable runs the others, with the real
// desktop commands in the tree. Only `dictkit tutorial` and `dictkit record`
// (with a display it can reach and without --no-window) make a widget
// application; the rest run on QCoreApplication and need no display.
#include "cli/command.h"
#include "cli/display.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "startup.h"

#include <QApplication>
#include <QCoreApplication>

#include <memory>

extern "C" __attribute__((visibility("default"))) int dictkit_desktop_main(int argc, char **argv)
{
    UseDesktopCommands(DesktopCommands);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    const cli::Command root = DictkitCommandTree(args.value(0));
    const QStringList words = cli::commandWords(root, args);
    const bool asksForHelp = args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"));
    // The recorder shows its window where a display answers (the command
    // falls back to the terminal with --no-window or --json); on the
    // terminal too its markers reach the clipboard and the selection through
    // the widget application.
    const bool recorder = words.value(0) == QLatin1String("record") && !asksForHelp
        && !args.contains(QStringLiteral("--list-inputs")) && cli::displayReachable();
    const bool tutorialWindow = words.value(0) == QLatin1String("tutorial") && !asksForHelp;
    const bool wantsWindow = tutorialWindow || recorder;
    if (const QString problem = tutorialWindow ? cli::windowDisplayProblem() : QString(); !problem.isEmpty()) {
        // QApplication would abort without a display; say so plainly instead.
        cli::Output output;
        output.error(QStringLiteral("dictkit tutorial: ") + problem);
        return cli::kExitFailure;
    }
    // The windows name the application menu's entry, so that a Wayland
    // desktop shows them with its name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.murmelkast.dictkit"));
    std::unique_ptr<QCoreApplication> app = wantsWindow ? std::make_unique<QApplication>(argc, argv)
                                                        : std::make_unique<QCoreApplication>(argc, argv);
    NameDictkitApplication();
    cli::Output output;
    return cli::runCommandLine(root, args, output, SetUpDictkitHost);
}
