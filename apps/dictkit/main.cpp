// dictkit: the one program of the project. Every subcommand shares the
// settings store and the log, which are named after the executable, so what
// `dictkit assign` stores is what `dictkit listen` and the tutorial read.
//
// The executable runs the commands that need no display: on QCoreApplication
// those that wait on events (Command::events), the others without an
// application object, which they do not use. A command that shows a window
// or plays sound (marked desktop in the command tree) is handed whole to the
// desktop module, which makes the application it needs; see CMakeLists.txt
// here for the split.
#include "cli/command.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "platform/desktop.h"
#include "startup.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <clocale>
#include <optional>

int main(int argc, char **argv)
{
    // SQLite sets aside twenty pages of cache for each connection at its
    // first read and writes into every one of them: some forty page faults
    // for the settings store and a dictation file, a tenth of a short
    // command's start-up. Without that bulk a page is allocated when it is
    // read, as SQLite does anyway once the bulk is used up. (Process-wide,
    // so before anything opens a database.)
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    // Nor the count of memory in use, which nothing here reads: it takes a
    // lock around every allocation SQLite makes, thousands in a short command.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    const cli::Command root = DictkitCommandTree(args.value(0));
    const QString word = cli::commandWords(root, args).value(0);
    if (const cli::Command *command = root.child(word); command && command->desktop) {
        using Entry = int (*)(int, char **);
        if (const auto entry = reinterpret_cast<Entry>(platform::desktopSymbol("dictkit_desktop_main")))
            return entry(argc, argv);
        cli::Output output;
        output.error(QStringLiteral("dictkit %1: %2.").arg(word, platform::desktopProblem()));
        return cli::kExitFailure;
    }

    std::optional<QCoreApplication> app;
    NameDictkitApplication();
    cli::Output output;
    return cli::runCommandLine(root, args, output, [&](const cli::RunNeeds &needs) {
        if (needs.events) {
            app.emplace(argc, argv);
        } else {
            // What the application object would have taken from the user's
            // locale and these commands use: the character set (the log is
            // written in it) and the language of the system's error texts.
            // Numbers, dates and sorting go through Qt and SQLite, never the
            // C library, and loading every category costs half a millisecond.
            std::setlocale(LC_CTYPE, "");
            std::setlocale(LC_MESSAGES, "");
        }
        SetUpDictkitHost(needs);
    });
}
