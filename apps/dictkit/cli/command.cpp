// Walking a command line down the command tree: the command words first,
// then options (--name VALUE, --name=VALUE, flags) and arguments in any
// order, "--" ending the options. --help (or -h) anywhere shows the help of
// the deepest command reached and changes nothing.
#include "cli/command.h"

#include "cli/output.h"

namespace cli {

// Linear search over the children by exact, case-sensitive name; with two children of the same
// name the first one is found. The pointer points into the children vector, so it stays valid only
// while that vector is not changed.
const Command *Command::child(const QString &child_name) const
{
    for (const Command &c : children)
        if (c.name == child_name)
            return &c;
    return nullptr;
}

// A flag: its empty value name makes the parser refuse "--json=..." and take no following word.
// runCommandLine turns its presence into Output::setJson.
OptionSpec jsonOption()
{
    return { QStringLiteral("json"), QString(), QStringLiteral("print the result as JSON, for scripts") };
}

namespace {

bool isHelp(const QString &arg) { return arg == QLatin1String("--help") || arg == QLatin1String("-h"); }

QString hint(const QString &path) { return QStringLiteral("Try '%1 --help'.").arg(path); }

const OptionSpec *findOption(const Command &command, const QString &name)
{
    for (const OptionSpec &o : command.options)
        if (o.name == name)
            return &o;
    return nullptr;
}

// Greedy word wrap. Words go on the current line while it stays within width - indent columns, and
// every later line starts with indent blanks so that it lines up under the first, which the caller
// places after its own column. A word longer than the room is never cut and gets a line of its
// own; runs of blanks collapse to one, and an empty text gives an empty string. Example: with
// indent 10 and width 80, a line of 68 characters plus a blank and a 3-character word makes 72 >
// 70, so the word starts a new line.
QString wrapIndented(const QString &text, int indent, int width)
{
    // A summary can be long; keep the help readable at 80 columns.
    QStringList lines;
    QString line;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The !line.isEmpty() test keeps the first word of each line even when that word alone
        // overflows.
        if (!line.isEmpty() && line.size() + 1 + word.size() > width - indent) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty())
        lines << line;
    return lines.join(QLatin1Char('\n') + QString(indent, QLatin1Char(' ')));
}

} // namespace

// Builds the help in a fixed order: usage, summary, details, the list of subcommands for a group,
// then the options, with --help always listed last.
QString helpText(const Command &command, const QString &path)
{
    QString text;
    // A group is called with a subcommand word, so its usage names COMMAND. A leaf shows its
    // synopsis, and shows [OPTIONS] only when it declares options.
    if (!command.children.empty()) {
        text += QStringLiteral("Usage: %1 COMMAND [ARGUMENTS] [OPTIONS]\n").arg(path);
    } else {
        text += QStringLiteral("Usage: %1").arg(path);
        if (!command.synopsis.isEmpty())
            text += QLatin1Char(' ') + command.synopsis;
        if (!command.options.isEmpty())
            text += QStringLiteral(" [OPTIONS]");
        text += QLatin1Char('\n');
    }
    if (!command.summary.isEmpty())
        text += QLatin1Char('\n') + wrapIndented(command.summary, 0, 80) + QLatin1Char('\n');
    if (!command.details.isEmpty()) {
        // Paragraphs are wrapped; lines that begin with blanks (examples) are kept as written.
        text += QLatin1Char('\n');
        // Blank lines inside details wrap to empty strings, so they stay as blank lines between
        // paragraphs.
        for (const QString &line : command.details.trimmed().split(QLatin1Char('\n')))
            text += (line.startsWith(QLatin1Char(' ')) ? line : wrapIndented(line, 0, 80)) + QLatin1Char('\n');
    }
    if (!command.children.empty()) {
        text += QStringLiteral("\nCommands:\n");
        // Finds the width of the longest child name. Two leading blanks, the padded name and two
        // more blanks make width + 4 columns, which is why the summary wraps with that indent.
        // Example: a longest name of "assign" (6) puts the summaries at column 10, leaving 70
        // columns.
        qsizetype width = 0;
        for (const Command &c : command.children)
            width = std::max(width, c.name.size());
        for (const Command &c : command.children)
            text += QStringLiteral("  %1  %2\n").arg(c.name.leftJustified(width),
                                                     wrapIndented(c.summary, int(width) + 4, 80));
        text += QStringLiteral("\nRun '%1 COMMAND --help' for the arguments of a command.\n").arg(path);
    }
    text += QStringLiteral("\nOptions:\n");
    // Works on a copy, so --help is added to every command's list without changing the command.
    // runCommandLine answers --help before options are matched, so it never needs to be declared.
    QList<OptionSpec> options = command.options;
    options.append({ QStringLiteral("help"), QString(), QStringLiteral("show this help and change nothing") });
    QStringList heads;
    qsizetype width = 0;
    for (const OptionSpec &o : options) {
        QString head = QStringLiteral("--") + o.name;
        // Only help gets the short form, because isHelp also accepts "-h".
        if (o.name == QLatin1String("help"))
            head = QStringLiteral("-h, --help");
        if (!o.valueName.isEmpty())
            head += QLatin1Char(' ') + o.valueName;
        heads << head;
        width = std::max(width, head.size());
    }
    for (qsizetype i = 0; i < options.size(); ++i)
        text += QStringLiteral("  %1  %2\n").arg(heads[i].leftJustified(width),
                                                 wrapIndented(options[i].help, int(width) + 4, 80));
    return text;
}

// Follows args down the tree the way runCommandLine does, but refuses nothing. Words that begin
// with '-' are skipped, and the walk stops at the first word that is not a child of the command
// reached so far. Example: "--json file get x" gives "file", "get" when each is a child of the one
// before, and an unknown first word gives an empty list.
QStringList commandWords(const Command &root, const QStringList &args)
{
    QStringList words;
    const Command *at = &root;
    for (const QString &arg : args) {
        if (arg.startsWith(QLatin1Char('-')))
            continue;
        const Command *next = at->child(arg);
        if (!next)
            break;
        words << arg;
        at = next;
    }
    return words;
}

int runCommandLine(const Command &root, const QStringList &args, Output &output,
                   const std::function<void(const RunNeeds &)> &beforeRun)
{
    // path grows by one word per level and begins every message, so an error names the command it
    // came from.
    QString path = root.name;
    const Command *command = &root;
    // The needs start from the root's flags and are ANDed with each level below. A false anywhere
    // on the path therefore stays false for the command that is found.
    RunNeeds needs { root.functions, root.events };
    qsizetype i = 0;

    // The command words.
    while (!command->children.empty()) {
        if (i >= args.size()) {
            output.error(QStringLiteral("%1: a command is needed.\n%2").arg(path, hint(path)));
            return kExitUsage;
        }
        const QString &word = args[i];
        // Here only the next word is checked for help; help given after the command words is found
        // by the scan below.
        if (isHelp(word)) {
            output.write(helpText(*command, path));
            return kExitOk;
        }
        // --version is accepted only as the first word, and only when the root is a group, because
        // this loop is the only place it is checked.
        if (word == QLatin1String("--version") && command == &root) {
            output.write(QStringLiteral("%1 %2\n").arg(root.name, QStringLiteral(DICTKIT_VERSION)));
            return kExitOk;
        }
        const Command *next = command->child(word);
        if (!next) {
            QStringList names;
            for (const Command &c : command->children)
                names << c.name;
            output.error(QStringLiteral("%1: unknown command '%2'. The commands are: %3.\n%4")
                             .arg(path, word, names.join(QStringLiteral(", ")), hint(path)));
            return kExitUsage;
        }
        command = next;
        // Example: a group with events false makes events false for every command under it, even
        // for one that sets it true.
        needs.functions = needs.functions && command->functions;
        needs.events = needs.events && command->events;
        path += QLatin1Char(' ') + word;
        ++i;
    }

    // Options and arguments; --help wins over every mistake.
    for (qsizetype j = i; j < args.size() && args[j] != QLatin1String("--"); ++j)
        if (isHelp(args[j])) {
            // The scan stops at "--", so a "-h" after it is an ordinary argument.
            output.write(helpText(*command, path));
            return kExitOk;
        }

    // The arguments keep their order. values maps an option name to its value, or to an empty
    // string for a flag, so presence is tested with contains.
    QStringList arguments;
    QHash<QString, QString> values;
    // After the first "--", every word is an argument, including another "--" and any word that
    // begins with dashes.
    bool optionsEnded = false;
    for (; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (!optionsEnded && arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || !arg.startsWith(QLatin1String("--")) ) {
            // A lone "-" or a negative number is an argument, not an option.
            if (!optionsEnded && arg.size() > 1 && arg.startsWith(QLatin1Char('-')) && !arg[1].isDigit()) {
                // Any other single-dash word, such as "-v", is refused here: only -h has a short
                // form, and it was answered above.
                output.error(QStringLiteral("%1: unknown option '%2'.\n%3").arg(path, arg, hint(path)));
                return kExitUsage;
            }
            arguments << arg;
            continue;
        }
        QString name = arg.mid(2);
        QString value;
        bool hasValue = false;
        // "--name=value" splits at the first '=', so the value may itself contain '='. "--name="
        // gives an empty value that still counts as given.
        if (const qsizetype eq = name.indexOf(QLatin1Char('=')); eq >= 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            hasValue = true;
        }
        const OptionSpec *option = findOption(*command, name);
        if (!option) {
            output.error(QStringLiteral("%1: unknown option '--%2'.\n%3").arg(path, name, hint(path)));
            return kExitUsage;
        }
        // A flag refuses "=value". An option with a value name takes the next word as its value
        // when none was attached, whatever that word looks like, so "--format --json" sets format
        // to "--json".
        if (option->valueName.isEmpty()) {
            if (hasValue) {
                output.error(QStringLiteral("%1: option '--%2' takes no value.\n%3").arg(path, name, hint(path)));
                return kExitUsage;
            }
        } else if (!hasValue) {
            if (i + 1 >= args.size()) {
                output.error(QStringLiteral("%1: option '--%2' needs a value %3.\n%4")
                                 .arg(path, name, option->valueName, hint(path)));
                return kExitUsage;
            }
            value = args[++i];
        }
        // A repeated option overwrites the earlier value, so the last one wins.
        values.insert(name, value);
    }

    // A maxArguments of -1 means there is no upper limit. The usage is trimmed so that a command
    // without a synopsis shows just its path.
    if (arguments.size() < command->minArguments
        || (command->maxArguments >= 0 && arguments.size() > command->maxArguments)) {
        const QString usage = QStringLiteral("%1 %2").arg(path, command->synopsis).trimmed();
        const QString problem = arguments.size() < command->minArguments ? QStringLiteral("missing arguments")
                                                                         : QStringLiteral("too many arguments");
        output.error(QStringLiteral("%1: %2. Usage: %3\n%4").arg(path, problem, usage, hint(path)));
        return kExitUsage;
    }

    // Set before the command runs, so Output knows the mode for everything the handler writes.
    output.setJson(values.contains(QStringLiteral("json")));
    // Reached only by a command line that passed every check above; help, --version and refused
    // lines have already returned.
    if (beforeRun)
        beforeRun(needs);
    Invocation invocation(arguments, values, output);
    // The three exception types map to exit statuses 2, 1 and 130; only a usage error repeats the
    // hint to --help. Other exceptions pass through uncaught.
    try {
        return command->run(invocation);
    } catch (const UsageError &e) {
        output.error(QStringLiteral("%1: %2\n%3").arg(path, e.message(), hint(path)));
        return kExitUsage;
    } catch (const CommandError &e) {
        output.error(QStringLiteral("%1: %2").arg(path, e.message()));
        return kExitFailure;
    } catch (const Interrupted &) {
        output.error(QStringLiteral("%1: interrupted; nothing was changed.").arg(path));
        return kExitInterrupted;
    }
}

} // namespace cli
