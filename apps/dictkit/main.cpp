// dictkit: the one program of the project. Every subcommand shares the
// settings store and the log, which are named after the executable, so what
// `dictkit assign` stores is what `dictkit listen` and the tutorial read.
//
// At start, as the recorder host does, it sets the log folder to the local
// application-data folder + "/Murmelkast/MurmelkastManager" (creating it: the
// log never creates its folder) and loads the user's custom functions. Only
// `dictkit tutorial` and `dictkit record` (with a display it can reach: the
// window, or with --no-window the clipboard and captures of its markers) make
// a widget application; the rest run on QCoreApplication and need no display.
#include "cli/command.h"
#include "cli/display.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "customstore.h"
#include "host/log.h"
#include "platform/folders.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>

#include <memory>

namespace {

void setUpHost()
{
    const QString logFolder = platform::localAppDataFolder() + QStringLiteral("/Murmelkast/MurmelkastManager");
    QDir().mkpath(logFolder);
    SetLogFolder(logFolder);
    LoadCustomFunctions();
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    const cli::Command root = DictkitCommandTree();
    const QStringList words = cli::commandWords(root, args);
    const bool asksForHelp = args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"));
    // The recorder falls back to the terminal where no window can be shown.
    const bool recorderWindow = words.value(0) == QLatin1String("record") && !asksForHelp
        && !args.contains(QStringLiteral("--no-window")) && !args.contains(QStringLiteral("--list-inputs"))
        && !args.contains(QStringLiteral("--json")) && cli::displayReachable();
    // On the terminal too the recorder's markers reach the clipboard and the
    // selection through a Gui application, where a display answers.
    const bool recorderDesktop = words.value(0) == QLatin1String("record") && !asksForHelp
        && !args.contains(QStringLiteral("--list-inputs")) && cli::displayReachable();
    const bool tutorialWindow = words.value(0) == QLatin1String("tutorial") && !asksForHelp;
    const bool wantsWindow = tutorialWindow || recorderWindow || recorderDesktop;
    if (const QString problem = tutorialWindow ? cli::windowDisplayProblem() : QString(); !problem.isEmpty()) {
        // QApplication would abort without a display; say so plainly instead.
        cli::Output output;
        output.error(QStringLiteral("dictkit tutorial: ") + problem);
        return cli::kExitFailure;
    }
    std::unique_ptr<QCoreApplication> app = wantsWindow ? std::make_unique<QApplication>(argc, argv)
                                                        : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dictkit"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DICTKIT_VERSION));

    setUpHost();
    cli::Output output;
    return cli::runCommandLine(root, args, output);
}
