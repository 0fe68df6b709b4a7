// The subcommand framework of dictkit: a tree of commands, each with its
// arguments, options and help, and the parser that walks a command line down
// the tree. Every level answers --help; a mistake on the command line ends
// with a message on standard error, a hint to --help and exit status 2, a
// failure while working with a message and exit status 1.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>
#include <vector>

namespace cli {

class Output;

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1; // the work itself failed (a file that cannot be read, ...)
inline constexpr int kExitUsage = 2;   // the command line asked for something invalid; nothing was changed
inline constexpr int kExitInterrupted = 130; // Ctrl-C or SIGTERM, as a shell reports SIGINT; the change was rolled back

// Thrown by a command for input it refuses: exit status 2, with a hint to --help.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) { }
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Thrown by a command whose work failed: exit status 1.
class CommandError : public std::runtime_error {
public:
    explicit CommandError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) { }
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Thrown by a command that stopped at Ctrl-C or SIGTERM once its change was
// rolled back: exit status 130, "interrupted; nothing was changed".
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("interrupted") { }
};

struct OptionSpec {
    QString name;      // without the dashes: "format"
    QString valueName; // "FORMAT"; empty for a flag
    QString help;
};

// What the parser found for one command.
class Invocation {
public:
    Invocation(QStringList arguments, QHash<QString, QString> values, Output &output)
        : m_arguments(std::move(arguments)), m_values(std::move(values)), m_output(output) { }

    const QStringList &arguments() const { return m_arguments; }
    QString argument(qsizetype i) const { return m_arguments.value(i); }
    bool isSet(const QString &option) const { return m_values.contains(option); }
    QString value(const QString &option, const QString &fallback = QString()) const
    {
        return m_values.value(option, fallback);
    }
    // --json was given.
    bool json() const { return isSet(QStringLiteral("json")); }
    Output &out() const { return m_output; }

private:
    QStringList m_arguments;
    QHash<QString, QString> m_values;
    Output &m_output;
};

using Handler = std::function<int(Invocation &)>;

struct Command {
    QString name;
    QString synopsis;     // the arguments as shown after the command: "BUTTON FUNCTION"
    QString summary;      // one line, shown in the parent's list
    QString details;      // paragraphs shown by --help after the usage line
    QList<OptionSpec> options;
    int minArguments = 0;
    int maxArguments = 0; // -1: any number
    Handler run;          // empty for a group of subcommands
    std::vector<Command> children;
    // Runs in the desktop module (desktop/module.cpp): the executable knows
    // only its name and summary, and hands the whole command line over.
    bool desktop = false;
    // Works with the functions buttons can have (assignments, custom
    // functions, performing them): the user's custom functions are loaded
    // first. False on a group holds for everything under it; the file and
    // image commands skip that read of the settings store.
    bool functions = true;
    // Waits on events (a device, a timer, a signal turned into an event) and
    // so needs Qt's application object and its event loop. A command that
    // does its work straight through runs without one: making it (the event
    // dispatcher, every category of the locale) costs about a tenth of such
    // a command's start-up. False on a group holds for everything under it.
    bool events = true;

    Command &add(Command child)
    {
        children.push_back(std::move(child));
        return children.back();
    }
    const Command *child(const QString &child_name) const;
};

// The option every command that prints data offers.
OptionSpec jsonOption();

// What the command found on a command line needs before it runs, from the
// flags of the command and of the groups above it.
struct RunNeeds {
    bool functions = true; // Command::functions
    bool events = true;    // Command::events
};

// Parses args (without the program name) against root and runs the command it
// names. Returns the exit status; all messages go through output. beforeRun,
// if given, runs once the command line is found valid, just before the
// command: help, the version and refused command lines never reach it.
int runCommandLine(const Command &root, const QStringList &args, Output &output,
                   const std::function<void(const RunNeeds &)> &beforeRun = {});

// The help text of a command; path is the words that lead to it ("dictkit file get").
QString helpText(const Command &command, const QString &path);

// The words of args that name a command (the first arguments that are not
// options), so that main can tell which kind of application to create before
// parsing for real.
QStringList commandWords(const Command &root, const QStringList &args);

} // namespace cli
