// dictkit custom: the user's own functions, a keystroke to type or a program
// to start, which can then be assigned to buttons like the built-in ones.
#include "commands/commands.h"

#include "cli/output.h"
#include "customstore.h"
#include "functions/clsCustomFunction.h"
#include "functions/clsRunProgram.h"
#include "functions/clsSendKeyFunction.h"
#include "functions/customfunctions.h"
#include "host/log.h"
#include "platform/registry.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>

using namespace cli;

namespace {

QString typeWord(qint32 type) { return type == CUSTOM_FUNCTION_RUN_PROGRAM ? QStringLiteral("program") : QStringLiteral("keys"); }

// What a custom function does, in the words the user gave it.
QString whatItDoes(const clsCustomFunction &function)
{
    // The cast yields null for any object that is not a clsRunProgram, so every other kind of
    // custom function is described by its display text.
    if (const auto program = std::dynamic_pointer_cast<clsRunProgram>(function.getClassObj()))
        return QStringLiteral("starts: %1").arg(program->program_path);
    return QStringLiteral("types: %1").arg(function.getDisplayText());
}

// Builds the JSON rows for every stored entry even when text output is wanted. An entry whose save
// string could not be turned into a function has no name, type or buttons, only an "error" field
// beside its raw save string.
int listFunctions(Invocation &call)
{
    QJsonArray rows;
    const QList<StoredCustomFunction> entries = ReadCustomFunctionStore();
    for (const StoredCustomFunction &e : entries) {
        // The number comes from the store rather than from the position in the list. The text
        // listing below prints the same numbers.
        QJsonObject row { { QStringLiteral("number"), e.number }, { QStringLiteral("saveString"), e.saveString },
                          { QStringLiteral("comment"), e.comment } };
        if (e.function) {
            row.insert(QStringLiteral("name"), e.function->getName());
            row.insert(QStringLiteral("type"), typeWord(e.function->getType()));
            row.insert(QStringLiteral("displayText"), e.function->getDisplayText());
            // Buttons are found by the function's name, so a button counts only if its assigned
            // function name matches exactly.
            row.insert(QStringLiteral("buttons"), QJsonArray::fromStringList(ButtonsAssignedTo(e.function->getName())));
        } else {
            row.insert(QStringLiteral("error"), QStringLiteral("not understood"));
        }
        rows.append(row);
    }
    // In JSON mode an empty store prints an empty array, not the hint below, and the function
    // returns before any text is written.
    if (call.json()) {
        call.out().writeJson(rows);
        return kExitOk;
    }
    if (entries.isEmpty())
        call.out().line(QStringLiteral("No custom functions. Add one with 'dictkit custom add-keys' or 'dictkit custom add-program'."));
    for (const StoredCustomFunction &e : entries) {
        // An entry that was not understood shows its raw save string, so the user can still see
        // what is stored.
        if (!e.function) {
            call.out().line(QStringLiteral("%1. (not understood) %2").arg(e.number).arg(e.saveString));
            continue;
        }
        call.out().line(QStringLiteral("%1. %2").arg(e.number).arg(e.function->getName()));
        call.out().line(QStringLiteral("   %1").arg(whatItDoes(*e.function)));
        if (!e.comment.isEmpty())
            call.out().line(QStringLiteral("   comment: %1").arg(e.comment));
        const QStringList buttons = ButtonsAssignedTo(e.function->getName());
        if (!buttons.isEmpty())
            call.out().line(QStringLiteral("   assigned to: %1").arg(buttons.join(QStringLiteral(", "))));
    }
    return kExitOk;
}

// Falls back to a generic phrase when the registry has no problem text to report. Because of this,
// the error messages always end with a reason.
QString storeProblem()
{
    const QString problem = platform::Registry::problem();
    return problem.isEmpty() ? QStringLiteral("the settings could not be written") : problem;
}

// Rejects only characters in the Other_Control category, such as '\n' and '\t'. An empty comment
// passes.
void checkComment(const QString &comment)
{
    for (const QChar c : comment)
        if (c.category() == QChar::Other_Control)
            throw UsageError(QStringLiteral("the comment may not contain control characters (new lines, tabs)."));
}

// Only a Done result reaches the log and the output, because every other case throws. NotFound
// cannot sensibly happen on an add, so it is reported like Failed. The comment is read again from
// the call, and the caller must already have checked it.
int added(Invocation &call, const std::shared_ptr<clsCustomFunction> &function)
{
    switch (AddCustomFunction(function, call.value(QStringLiteral("comment")))) {
    case CustomStoreChange::Done:
        break;
    case CustomStoreChange::NameTaken:
        throw UsageError(QStringLiteral("a custom function \"%1\" exists already.").arg(function->getName()));
    case CustomStoreChange::NotFound:
    case CustomStoreChange::Failed:
        throw CommandError(QStringLiteral("\"%1\" was not stored: %2.").arg(function->getName(), storeProblem()));
    }
    WriteLog(QStringLiteral("dictkit: custom function added: %1").arg(function->getSaveString()));
    if (call.json()) {
        call.out().writeJson(QJsonObject { { QStringLiteral("name"), function->getName() },
                                           { QStringLiteral("saveString"), function->getSaveString() } });
    } else {
        call.out().line(QStringLiteral("added \"%1\"").arg(function->getName()));
        call.out().line(QStringLiteral("assign it with: dictkit assign BUTTON \"%1\"").arg(function->getName()));
    }
    return kExitOk;
}

int addKeys(Invocation &call)
{
    const QString comment = call.value(QStringLiteral("comment"));
    // The comment is checked before the keys are parsed, so a bad comment is reported even when
    // the keys are also wrong.
    checkComment(comment);
    const Result<ParsedKeystroke> keys = ParseKeystroke(call.argument(0));
    if (!keys)
        throw UsageError(QStringLiteral("%1. Write modifiers and a key like \"Ctrl+Alt+S\" or \"F5\"; the keys are: %2.")
                             .arg(keys.error(), QLatin1Char('"') + TypeableKeyNames().join(QStringLiteral("\", \"")) + QLatin1Char('"')));
    auto object = std::make_shared<clsSendKeyFunction>();
    object->key_code = keys->keyCode;
    object->shift_state = keys->shiftState;
    object->display_comment = comment;
    // The keystroke object is wrapped in a clsCustomFunction of type CUSTOM_FUNCTION_SEND_KEYS.
    // The store and the assignment code work with that wrapper, not with the keystroke object.
    auto function = std::make_shared<clsCustomFunction>();
    function->create(CUSTOM_FUNCTION_SEND_KEYS, object);
    return added(call, function);
}

int addProgram(Invocation &call)
{
    const QString name = call.argument(0);
    const QString path = call.argument(1);
    const QString comment = call.value(QStringLiteral("comment"));
    checkComment(comment);
    // The save string separates name and path with "?", and the settings
    // store trims what it returns: both must survive the round trip.
    if (name.trimmed().isEmpty() || name != name.trimmed())
        throw UsageError(QStringLiteral("the name may not be empty or begin or end with blanks."));
    // The same '?' and control-character rules apply to both the name and the path. The name is
    // reported first when both break them.
    for (const QString &text : { name, path }) {
        if (text.contains(QLatin1Char('?')))
            throw UsageError(QStringLiteral("\"%1\" contains a '?', which a stored custom function cannot keep.").arg(text));
        for (const QChar c : text)
            if (c.category() == QChar::Other_Control)
                throw UsageError(QStringLiteral("names and paths may not contain control characters (new lines, tabs)."));
    }
    if (path.trimmed().isEmpty() || path != path.trimmed())
        throw UsageError(QStringLiteral("the path may not be empty or begin or end with blanks."));
    // Text with a '/' is checked as a file, relative to the current folder. A bare word is
    // searched on PATH. For example, "gedit" is searched on PATH, while "./gedit" must exist in
    // the current folder.
    const bool found = path.contains(QLatin1Char('/')) ? QFileInfo::exists(path)
                                                       : !QStandardPaths::findExecutable(path).isEmpty();
    if (!found)
        throw UsageError(QStringLiteral("\"%1\" is neither a file nor a program on PATH.").arg(path));
    auto object = std::make_shared<clsRunProgram>();
    object->display_text = name;
    // A relative path with a '/' is stored as an absolute path resolved against the current folder
    // at the time of adding. A bare program name is stored as typed.
    object->program_path = path.contains(QLatin1Char('/')) ? QFileInfo(path).absoluteFilePath() : path;
    object->display_comment = comment;
    auto function = std::make_shared<clsCustomFunction>();
    function->create(CUSTOM_FUNCTION_RUN_PROGRAM, object);
    return added(call, function);
}

int removeFunction(Invocation &call)
{
    const QString name = call.argument(0);
    // The error lists every defined name so the user can correct a typo. CustomFunctions() is
    // indexed from 1 up to Count().
    if (!IsCustomFunction(name)) {
        QStringList names;
        for (qint16 i = 1; i <= CustomFunctions().Count(); ++i)
            names << QLatin1Char('"') + CustomFunctions().Item(i)->getName() + QLatin1Char('"');
        throw UsageError(names.isEmpty() ? QStringLiteral("there is no custom function \"%1\"; none are defined.").arg(name)
                                         : QStringLiteral("there is no custom function \"%1\". Custom functions: %2.")
                                               .arg(name, names.join(QStringLiteral(", "))));
    }
    const QStringList buttons = ButtonsAssignedTo(name);
    // A function assigned to buttons is removed only with --force. The message agrees in number:
    // with one button it reads "assign another function to it first … (the button will then do
    // nothing)".
    if (!buttons.isEmpty() && !call.isSet(QStringLiteral("force")))
        throw UsageError(QStringLiteral("\"%1\" is assigned to %2; assign another function to %3 first, or pass --force "
                                        "(the %4 will then do nothing).")
                             .arg(name, buttons.join(QStringLiteral(", ")),
                                  buttons.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"),
                                  buttons.size() == 1 ? QStringLiteral("button") : QStringLiteral("buttons")));
    // NotFound here means the function was known when it was checked but had gone by the time of
    // removal.
    switch (RemoveCustomFunction(name)) {
    case CustomStoreChange::Done:
        break;
    case CustomStoreChange::NotFound:
        throw UsageError(QStringLiteral("there is no custom function \"%1\" any more.").arg(name));
    case CustomStoreChange::NameTaken:
    case CustomStoreChange::Failed:
        throw CommandError(QStringLiteral("\"%1\" was not removed: %2.").arg(name, storeProblem()));
    }
    WriteLog(QStringLiteral("dictkit: custom function removed: %1").arg(name));
    // buttonsLeftWithout can only be non-empty when --force was given, since otherwise the check
    // above has thrown.
    if (call.json())
        call.out().writeJson(QJsonObject { { QStringLiteral("removed"), name },
                                           { QStringLiteral("buttonsLeftWithout"), QJsonArray::fromStringList(buttons) } });
    else
        call.out().line(QStringLiteral("removed \"%1\"").arg(name));
    return kExitOk;
}

// This option is shared by add-keys and add-program, and both check its text with checkComment
// before storing it.
OptionSpec commentOption()
{
    return { QStringLiteral("comment"), QStringLiteral("TEXT"), QStringLiteral("a note shown with the function's description") };
}

} // namespace

// The two numbers after the options are the least and most positional arguments: list takes none,
// add-keys and remove take exactly one, and add-program takes exactly two. The name and the
// summary of the group are what appear in the dictkit command tree.
Command customCommand()
{
    Command custom { QStringLiteral("custom"), {},
                     QStringLiteral("Custom functions: type a keystroke or start a program."),
                     QStringLiteral("A custom function is assigned to a button by its name, which 'dictkit custom list' "
                                    "shows: \"SendKeys\" and the keys (\"SendKeysCtrl + F5\"), or \"RunProgram\" and the "
                                    "name given (\"RunProgram Editor\").") };
    custom.add({ QStringLiteral("list"), {}, QStringLiteral("List the custom functions."), {}, { jsonOption() }, 0, 0, listFunctions });
    custom.add({ QStringLiteral("add-keys"), QStringLiteral("KEYS"),
                 QStringLiteral("Add a function that types a keystroke into the active window."),
                 QStringLiteral("KEYS is a key with any of Ctrl, Alt and Shift: \"F5\", \"Ctrl+F5\", \"Ctrl+Alt+S\", "
                                "\"Shift+Enter\", \"[NUM] 5\". Example:\n  dictkit custom add-keys Ctrl+F5 --comment Refresh"),
                 { commentOption(), jsonOption() }, 1, 1, addKeys });
    custom.add({ QStringLiteral("add-program"), QStringLiteral("NAME PATH"),
                 QStringLiteral("Add a function that starts a program (or opens a file)."),
                 QStringLiteral("NAME is what the function is called; PATH a program, a file, or a program name found on "
                                "PATH. Neither may contain '?'. Example:\n  dictkit custom add-program Editor /usr/bin/gedit"),
                 { commentOption(), jsonOption() }, 2, 2, addProgram });
    custom.add({ QStringLiteral("remove"), QStringLiteral("NAME"), QStringLiteral("Remove a custom function by its name."), {},
                 { { QStringLiteral("force"), QString(), QStringLiteral("remove it even while buttons are assigned it") },
                   jsonOption() },
                 1, 1, removeFunction });
    return custom;
}
