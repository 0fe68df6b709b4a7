// dictkit buttons, assign, option, urgent: the user's choices for each button
// of the hand control, in the same settings the driver reads at every press
// and the tutorial shows. Input is checked before anything is stored: an
// unknown button or function is refused with the list of valid ones.
#include "commands/commands.h"

#include "cli/output.h"
#include "functions/catalogue.h"
#include "functions/customfunctions.h"
#include "handcontrol.h"
#include "host/log.h"
#include "host/settings.h"
#include "platform/registry.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace cli;

namespace {

// Puts each item in double quotes and joins them with ", ", for the lists in error messages.
QString quotedList(const QStringList &items)
{
    QStringList quoted;
    for (const QString &item : items)
        quoted << QLatin1Char('"') + item + QLatin1Char('"');
    return quoted.join(QStringLiteral(", "));
}

// Custom functions are numbered from 1 up to and including Count().
QStringList customFunctionNames()
{
    QStringList names;
    for (qint16 i = 1; i <= CustomFunctions().Count(); ++i)
        names << CustomFunctions().Item(i)->getName();
    return names;
}

// The buttons for which, as a list for an error message: the settings name
// with the label the device shows.
QList<const HandControlButton *> buttonsWhere(bool (*keep)(const HandControlButton &))
{
    // keep is a plain function pointer, so callers pass lambdas without captures.
    QList<const HandControlButton *> buttons;
    for (const HandControlButton &b : HandControlButtons())
        if (keep(b))
            buttons << &b;
    return buttons;
}

// Each button appears under its settings name and its label, the two names a user may type.
QString buttonList(const QList<const HandControlButton *> &buttons)
{
    QStringList items;
    for (const HandControlButton *b : buttons)
        items << QStringLiteral("\"%1\" or \"%2\"").arg(b->name, b->label);
    return items.join(QStringLiteral(", "));
}

// Appends nothing when ClosestButtonName finds no close name.
QString didYouMean(const QString &given, const QList<const HandControlButton *> &buttons)
{
    const QString closest = ClosestButtonName(given, buttons);
    return closest.isEmpty() ? QString() : QStringLiteral(" Did you mean \"%1\"?").arg(closest);
}

// Resolves the name the user gave to a button that has options and urgent seconds, or throws
// UsageError (exit status 2) listing those buttons. A known button without settings gets its own
// reason and no spelling hint, because its name was typed correctly.
const HandControlButton &settingsButton(const QString &name)
{
    const HandControlButton *button = FindButtonByUserName(name);
    if (!button || !button->hasSettings) {
        const QList<const HandControlButton *> valid = buttonsWhere([](const HandControlButton &b) { return b.hasSettings; });
        const QString why = button ? QStringLiteral("\"%1\" has no options and no urgent seconds.").arg(name)
                                   : QStringLiteral("unknown button \"%1\".").arg(name);
        throw UsageError(QStringLiteral("%1 Buttons with options and urgent seconds: %2.%3")
                             .arg(why, buttonList(valid), button ? QString() : didYouMean(name, valid)));
    }
    return *button;
}

// "closest" spelling for a friendlier refusal: the same words in another case.
QString suggestion(const QString &given, const QStringList &valid)
{
    // Matches ignoring case, and also after simplified() collapses runs of blanks, so "send  file"
    // finds "Send File". The first match in the order given wins; no match gives an empty string.
    for (const QString &v : valid)
        if (v.compare(given, Qt::CaseInsensitive) == 0 || v.simplified().compare(given.simplified(), Qt::CaseInsensitive) == 0)
            return QStringLiteral(" Did you mean \"%1\"?").arg(v);
    return QString();
}

// The number followed by its constant name, as shown in the ID column and in assign's reply.
QString idText(qint32 id) { return QStringLiteral("%1 %2").arg(id).arg(FunctionConstantName(id)); }

// What `buttons` shows of one button, each value read once.
struct ButtonState {
    // readButton fills these fields; fields that do not apply to a button keep these defaults.
    const HandControlButton *button = nullptr;
    QString function;
    bool isDefault = false; // assignable buttons only
    qint32 id = 0;          // assignable buttons only: what a press resolves the function to
    QString option1, option2, captions[2]; // buttons with settings only
    qint16 urgent = 0;
};

// Reads everything the listing needs for one button. Every button gets its function; only
// assignable buttons get the default flag and resolved id; only buttons with settings get the two
// option words, the urgent seconds and the captions. The captions are read last because they take
// both the function and the urgent seconds.
ButtonState readButton(const HandControlButton &b)
{
    ButtonState s { &b, AssignedFunction(b) };
    if (b.assignable) {
        s.isDefault = IsDefaultAssignment(b, s.function);
        s.id = GetFunctionId(s.function);
    }
    if (b.hasSettings) {
        s.option1 = OptionStateWord(ReadButtonOption(b.name, 1));
        s.option2 = OptionStateWord(ReadButtonOption(b.name, 2));
        s.urgent = GetSendUrgentTime(b.name);
        for (qint16 n : { 1, 2 })
            s.captions[n - 1] = OptionCaption(b, n, s.function, s.urgent);
    }
    return s;
}

// Keys that do not apply to a button are left out of its row rather than written as null or zero.
QJsonObject jsonRow(const ButtonState &s)
{
    const HandControlButton &b = *s.button;
    QJsonObject row { { QStringLiteral("button"), b.name }, { QStringLiteral("label"), b.label },
                      { QStringLiteral("assignable"), b.assignable }, { QStringLiteral("function"), s.function } };
    if (b.assignable) {
        row.insert(QStringLiteral("default"), s.isDefault);
        row.insert(QStringLiteral("id"), s.id);
        row.insert(QStringLiteral("constant"), FunctionConstantName(s.id));
    }
    if (b.hasSettings) {
        row.insert(QStringLiteral("option1"), s.option1);
        row.insert(QStringLiteral("option2"), s.option2);
        row.insert(QStringLiteral("urgent"), s.urgent);
        for (int n : { 1, 2 })
            row.insert(QStringLiteral("option%1Caption").arg(n), s.captions[n - 1]);
    }
    return row;
}

// Reads every button first, then writes either one JSON array or a text table, each in a single
// write.
int showButtons(Invocation &call)
{
    QList<ButtonState> states;
    {
        // Every button's settings as one state of the store, locked once.
        platform::RegistrySnapshot snapshot;
        // The braces end the snapshot's life as soon as the reading is done, before any output is
        // built.
        for (const HandControlButton &b : HandControlButtons())
            states << readButton(b);
    }
    if (call.json()) {
        // The JSON rows are made only when asked for: at start-up they cost
        // as much as the reading.
        QJsonArray rows;
        for (const ButtonState &s : std::as_const(states))
            rows.append(jsonRow(s));
        call.out().writeJson(rows);
        return kExitOk;
    }
    // Every column is text. The first row of the table is the header, and '-' fills the columns
    // that do not apply to a button.
    struct Row { QString button, label, function, id, option1, option2, urgent; };
    QList<Row> table { { QStringLiteral("BUTTON"), QStringLiteral("LABEL"), QStringLiteral("FUNCTION"), QStringLiteral("ID"),
                         QStringLiteral("OPTION1"), QStringLiteral("OPTION2"), QStringLiteral("URGENT") } };
    QStringList meanings;
    for (const ButtonState &s : std::as_const(states)) {
        const HandControlButton &b = *s.button;
        Row line { b.name, b.label, {}, QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-") };
        if (b.assignable) {
            line.function = s.function + (s.isDefault ? QStringLiteral(" (default)") : QString());
            line.id = idText(s.id);
            // An assignable button whose function resolves to BS_IGNORE is marked unknown, unless
            // its function is "Nil Function", which is shown without the mark.
            if (s.id == BS_IGNORE && s.function != QLatin1String("Nil Function"))
                line.function += QStringLiteral(" (unknown: does nothing)");
        } else {
            // The driver picks the id from its record/play state.
            line.function = s.function + QStringLiteral(" (transport)");
        }
        if (b.hasSettings) {
            line.option1 = s.option1;
            line.option2 = s.option2;
            line.urgent = QString::number(s.urgent);
            // Only options with a non-empty caption are described; a button with neither caption
            // gets no line in the list below the table.
            QStringList said;
            for (int n : { 1, 2 })
                if (!s.captions[n - 1].isEmpty())
                    said << QStringLiteral("%1 \"%2\"").arg(n).arg(s.captions[n - 1]);
            if (!said.isEmpty())
                meanings << QStringLiteral("  %1 (%2): %3").arg(b.name, b.label, said.join(QStringLiteral(", ")));
        }
        table << line;
    }
    // Widths are kept for the first six columns only. URGENT is last and needs no padding, and
    // trimmed() drops the blanks that padding leaves at the end of a row.
    qsizetype w[6] {};
    for (const Row &r : table) {
        w[0] = std::max(w[0], r.button.size());
        w[1] = std::max(w[1], r.label.size());
        w[2] = std::max(w[2], r.function.size());
        w[3] = std::max(w[3], r.id.size());
        w[4] = std::max(w[4], r.option1.size());
        w[5] = std::max(w[5], r.option2.size());
    }
    // Written in one go: a write per line would be most of the output's cost.
    QString text;
    for (const Row &r : table)
        text += QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                    .arg(r.button.leftJustified(w[0]), r.label.leftJustified(w[1]), r.function.leftJustified(w[2]),
                         r.id.leftJustified(w[3]), r.option1.leftJustified(w[4]), r.option2.leftJustified(w[5]), r.urgent)
                    .trimmed()
            + QLatin1Char('\n');
    if (!meanings.isEmpty()) {
        text += QStringLiteral("\nWhat the options do with the function each button has now:\n");
        for (const QString &m : meanings)
            text += m + QLatin1Char('\n');
    }
    call.out().write(text);
    return kExitOk;
}

// Checks the button, then the function, and stores nothing unless both pass. Each refusal is a
// UsageError listing what is valid.
int assign(Invocation &call)
{
    const QString buttonName = call.argument(0);
    const QString function = call.argument(1);
    const HandControlButton *button = FindButtonByUserName(buttonName);
    if (!button || !button->assignable) {
        const QList<const HandControlButton *> valid = buttonsWhere([](const HandControlButton &b) { return b.assignable; });
        const QString why = button ? QStringLiteral("\"%1\" is a transport button: its function follows the recorder's "
                                                    "state and cannot be assigned.")
                                         .arg(buttonName)
                                   : QStringLiteral("unknown button \"%1\".").arg(buttonName);
        throw UsageError(QStringLiteral("%1 Assignable buttons: %2.%3")
                             .arg(why, buttonList(valid), button ? QString() : didYouMean(buttonName, valid)));
    }
    const QStringList builtIn = BuiltInFunctionNames();
    const QStringList custom = customFunctionNames();
    // A custom function counts when IsCustomFunction accepts it. The list from customFunctionNames
    // is used only for the message and the suggestion.
    if (!builtIn.contains(function) && !IsCustomFunction(function)) {
        QString message = QStringLiteral("unknown function \"%1\". Functions: %2.").arg(function, quotedList(builtIn));
        message += custom.isEmpty() ? QStringLiteral(" No custom functions are defined ('dictkit custom --help').")
                                    : QStringLiteral(" Custom functions: %1.").arg(quotedList(custom));
        throw UsageError(message + suggestion(function, builtIn + custom));
    }
    // The value is saved under the button's settings name, even when the user typed its label.
    SaveSettingValue(button->name, function);
    WriteLog(QStringLiteral("dictkit: %1 assigned \"%2\"").arg(button->name, function));
    // The id is resolved after the save, passing the button's default function, so the reply shows
    // the id for the setting just stored.
    const qint32 id = ResolveButtonFunction(button->name, button->defaultFunction);
    if (call.json())
        call.out().writeJson(QJsonObject { { QStringLiteral("button"), button->name },
                                           { QStringLiteral("function"), function },
                                           { QStringLiteral("id"), id },
                                           { QStringLiteral("constant"), FunctionConstantName(id) } });
    else
        call.out().line(QStringLiteral("%1: %2 (id %3)").arg(button->name, function, idText(id)));
    return kExitOk;
}

int option(Invocation &call)
{
    const HandControlButton &button = settingsButton(call.argument(0));
    const QString number = call.argument(1);
    // Only the exact strings "1" and "2" pass, so "01" and " 1" are refused.
    if (number != QLatin1String("1") && number != QLatin1String("2"))
        throw UsageError(QStringLiteral("a button has options 1 and 2, not '%1'.").arg(number));
    const std::optional<int> state = ParseOptionWord(call.argument(2));
    if (!state)
        throw UsageError(QStringLiteral("an option is on, off or grey, not '%1'.").arg(call.argument(2)));
    // number is known to be 1 or 2 here, so toInt cannot fail.
    const QString key = GetOptionKey(button.name, qint16(number.toInt()));
    SaveSettingValue(key, *state);
    WriteLog(QStringLiteral("dictkit: %1 set to %2").arg(key).arg(*state));
    // The state is read back from the store rather than echoed, and the caption is taken for the
    // function the button has now. An empty caption means that function has no such option.
    const QString word = OptionStateWord(ReadButtonOption(button.name, qint16(number.toInt())));
    const QString function = AssignedFunction(button);
    const QString caption = OptionCaption(button, qint16(number.toInt()), function);
    if (call.json()) {
        call.out().writeJson(QJsonObject { { QStringLiteral("button"), button.name },
                                           { QStringLiteral("label"), button.label },
                                           { QStringLiteral("option"), number.toInt() },
                                           { QStringLiteral("caption"), caption },
                                           { QStringLiteral("state"), word } });
    } else {
        call.out().line(QStringLiteral("%1 option %2: %3").arg(button.name, number, word));
        call.out().line(caption.isEmpty()
                            ? QStringLiteral("  \"%1\", the function of %2 (%3), has no option %4; the setting is kept "
                                             "for a function that has one.")
                                  .arg(function, button.name, button.label, number)
                            : QStringLiteral("  with \"%1\" on %2 (%3), option %4 is \"%5\".")
                                  .arg(function, button.name, button.label, number, caption));
    }
    return kExitOk;
}

int urgent(Invocation &call)
{
    const HandControlButton &button = settingsButton(call.argument(0));
    bool ok = false;
    const int seconds = call.argument(1).toInt(&ok);
    // toInt fails on an empty or non-numeric argument, and the range check then lets only 0 to 9
    // through. Example: "12" parses but is refused.
    if (!ok || seconds < 0 || seconds > 9)
        throw UsageError(QStringLiteral("urgent seconds are a whole number from 0 to 9, not '%1'.").arg(call.argument(1)));
    // The seconds are stored under the button's settings name with "SendUrgentTime" appended, and
    // the reply reads them back through GetSendUrgentTime.
    SaveSettingValue(button.name + QStringLiteral("SendUrgentTime"), seconds);
    WriteLog(QStringLiteral("dictkit: %1 urgent seconds set to %2").arg(button.name).arg(seconds));
    if (call.json())
        call.out().writeJson(QJsonObject { { QStringLiteral("button"), button.name },
                                           { QStringLiteral("urgent"), GetSendUrgentTime(button.name) } });
    else
        call.out().line(QStringLiteral("%1: hold %2 s to send as urgent").arg(button.name).arg(GetSendUrgentTime(button.name)));
    return kExitOk;
}

} // namespace

Command buttonsCommand()
{
    // The fields follow Command's order: name, synopsis, summary, details, options, minimum and
    // maximum arguments, handler. Here 0, 0 means the listing takes no arguments.
    return { QStringLiteral("buttons"), {},
             QStringLiteral("List every button with its function, options and urgent seconds."),
             QStringLiteral("The transport buttons (record, play, stop, rewind, fast forward) send ids that follow the "
                            "recorder's state; the others send the id of the function assigned to them. Options are "
                            "off, on or grey; urgent is the seconds a button is held to send the file as urgent."),
             { jsonOption() }, 0, 0, showButtons };
}

Command assignCommand()
{
    // Takes exactly two arguments, so a function name with spaces has to be quoted as one shell
    // word, as in the example.
    return { QStringLiteral("assign"), QStringLiteral("BUTTON FUNCTION"),
             QStringLiteral("Assign a function to a button."),
             QStringLiteral("BUTTON is the settings name ('dictkit buttons' lists them) or the label on the device "
                            "and in the tutorial (\"Send (EOL)\", \"F1\", \"Insert\"). "
                            "FUNCTION is a built-in function name, exactly as listed by the error message for an unknown "
                            "one (\"Send File\", \"Begining of File\", ...), or the name of a custom function as "
                            "'dictkit custom list' shows it. Example:\n  dictkit assign SpeechmikeF1 \"Insert Blank Marker\""),
             { jsonOption() }, 2, 2, assign };
}

Command optionCommand()
{
    // Takes exactly three arguments. The 1|2 and on|off|grey words are checked by the handler, not
    // the parser, so mistakes in them are UsageErrors raised by option.
    return { QStringLiteral("option"), QStringLiteral("BUTTON 1|2 on|off|grey"),
             QStringLiteral("Set option 1 or 2 of a button."),
             QStringLiteral("BUTTON is the settings name ('dictkit buttons' lists them) or the label on the device "
                            "and in the tutorial (\"Send (EOL)\", \"F1\"). What each option does depends on the "
                            "function the button has; this command and 'dictkit buttons' say it, with the caption of "
                            "the option in the tutorial. Example:\n  dictkit option \"Send (EOL)\" 2 on"),
             { jsonOption() }, 3, 3, option };
}

Command urgentCommand()
{
    // There are no details, so the help shows only the usage, this summary and the options.
    return { QStringLiteral("urgent"), QStringLiteral("BUTTON SECONDS"),
             QStringLiteral("Set how long (0 to 9 s) a button is held to send the file as urgent."), {},
             { jsonOption() }, 2, 2, urgent };
}
