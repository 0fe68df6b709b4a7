// dictkit's own store of custom functions. The components take finished
// entries in CustomFunctions and leave where they come from to the host; we
// keep each one's save string (and the user's comment) in the settings store,
// numbered from 1, and load them all into CustomFunctions at start, so that a
// button assigned a custom function resolves to -1 in `dictkit listen` and
// shows the function's page in the tutorial.
//
// Settings keys: "CustomFunctionCount", "CustomFunction<n>" (the save string)
// and "CustomFunction<n>Comment".
#pragma once

#include "platform/result.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class clsCustomFunction;

struct StoredCustomFunction {
    int number = 0;        // position in the store, from 1
    QString saveString;    // as stored
    QString comment;
    std::shared_ptr<clsCustomFunction> function; // empty when the save string was not understood
};

// Every stored custom function, in store order.
QList<StoredCustomFunction> ReadCustomFunctionStore();

// Fills CustomFunctions (emptied first) from the store. Save strings that are
// not understood are skipped with a log line. Returns how many were loaded.
int LoadCustomFunctions();

// A container made from a save string ("SendKeys 116 2",
// "RunProgram Notepad?/usr/bin/gedit"), or empty when it is not one.
std::shared_ptr<clsCustomFunction> MakeCustomFunction(const QString &save_string, const QString &comment = QString());

// What became of a change to the store of custom functions. Each change
// reads the list and writes it back in one transaction of the settings store,
// so that another process changing the list at the same time loses nothing.
enum class CustomStoreChange {
    Done,
    NameTaken, // adding: a stored function has this name already; nothing changed
    NotFound,  // removing: no stored function has this name
    Failed,    // the settings store refused the change; nothing changed
};

// Appends a function with its comment to the store and to CustomFunctions.
CustomStoreChange AddCustomFunction(const std::shared_ptr<clsCustomFunction> &function, const QString &comment);

// Removes the stored function with this name from the store and reloads
// CustomFunctions from it; the later ones move up.
CustomStoreChange RemoveCustomFunction(const QString &name);

// The buttons whose stored function is name.
QStringList ButtonsAssignedTo(const QString &name);

// Reading a keystroke the way people write it: "Ctrl+F5", "Ctrl + Alt + S",
// "shift+enter", "F9", "[NUM] 5". The key part is one of the key table's
// names (or a common alias: Return, Escape, Space, Del, PgUp, Left, ...), in
// any letter case.
struct ParsedKeystroke {
    qint16 keyCode = 0;
    qint16 shiftState = 0;
};
// The keystroke, or an error text that says what was wrong.
Result<ParsedKeystroke> ParseKeystroke(const QString &text);

// The key names a custom keystroke can use, for the refusal message.
QStringList TypeableKeyNames();
