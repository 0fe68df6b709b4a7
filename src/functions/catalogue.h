// The button function catalogue: the function ids with their BS_ constants,
// the 29 built-in function names as they are stored in the settings, the
// configurable buttons with their default functions, and the rule that turns
// a button's stored assignment into a function id.
#pragma once

#include <QString>
#include <QStringList>

#include <array>

inline constexpr qint32 BS_CUSTOM_BUTTON = -1;
inline constexpr qint32 BS_IGNORE = 0;
inline constexpr qint32 BS_FORCE_STOP = 1;
inline constexpr qint32 BS_RECORD = 2;
inline constexpr qint32 BS_RECORD_READY = 3;
inline constexpr qint32 BS_PLAY = 4;
inline constexpr qint32 BS_INSERT = 5;
inline constexpr qint32 BS_RW = 6;
inline constexpr qint32 BS_FF = 7;
inline constexpr qint32 BS_UNDO = 8;
inline constexpr qint32 BS_REDO = 9;
inline constexpr qint32 BS_STOP = 10;
inline constexpr qint32 BS_SEND_FILE = 11;
inline constexpr qint32 BS_NEW_FILE = 12;
inline constexpr qint32 BS_INSERT_BLANK_MARKER_MODE = 13;
inline constexpr qint32 BS_PASTE_CLIPBOARD_MODE = 14;
inline constexpr qint32 BS_PASTE_CLIPBOARD_AS_IMAGE = 15;
inline constexpr qint32 BS_PRINT_ACTIVE_WINDOW_MODE = 16;
inline constexpr qint32 BS_PRINT_SCREEN_MODE = 17;
inline constexpr qint32 BS_PRINT_ACTIVE_FULL_MODE = 18;
inline constexpr qint32 BS_COPY_TEXT_MODE_RICH = 19;
inline constexpr qint32 BS_COPY_TEXT_MODE_PLAIN = 20;
inline constexpr qint32 BS_ADD_ATTACHMENT_MODE = 21;
inline constexpr qint32 BS_BEGIN_FILE = 22;
inline constexpr qint32 BS_END_FILE = 23;
inline constexpr qint32 BS_LAST_EDIT = 24;
inline constexpr qint32 BS_CLOSE_FILE = 25;
inline constexpr qint32 BS_FORCE_PLAY = 26;
inline constexpr qint32 BS_PRINT_FIXED_REGION_MODE = 27;
inline constexpr qint32 BS_DISPLAY_FILE_MENU = 28;
inline constexpr qint32 BS_DISPLAY_MARKER_MENU = 29;
inline constexpr qint32 BS_FORCE_RECORD = 30;
inline constexpr qint32 BS_OPEN = 31;
inline constexpr qint32 BS_TOGGLE_VIZ_MIC = 32;

struct FunctionEntry {
    qint32 id;
    const char *constant; // "BS_RECORD"
    const char *name;     // the stored function name, or nullptr for ids without one
};

// Every id from -1 to 32 with its constant and function name, in id order.
const std::array<FunctionEntry, 34> &FunctionTable();

// The 29 built-in function names, in id order.
QStringList BuiltInFunctionNames();

// The constant of an id ("BS_SEND_FILE"), empty for ids outside -1..32.
QString FunctionConstantName(qint32 id);

struct ConfigurableButton {
    const char *button_name;      // the settings key, inner blanks included
    const char *default_function; // used while nothing is stored
    qint32 press_event;           // the device's EventId for a press; the release is the next id
    qint32 tutorial_code;         // what the driver posts to the tutorial window for a press
};

// The nine configurable buttons with their default functions and events.
const std::array<ConfigurableButton, 9> &ConfigurableButtons();

// The configurable button with this settings name (compared exactly), or
// with this press EventId; nullptr for any other.
const ConfigurableButton *FindConfigurableButton(const QString &button_name);
const ConfigurableButton *ConfigurableButtonOfPress(qint32 event_id);

// The default function of a configurable button; empty for any other name.
QString DefaultButtonFunction(const QString &button_name);

// A built-in name gives its id, the name of a loaded custom function -1,
// anything else 0. Exact comparison: case and blanks count.
qint32 GetFunctionId(const QString &function_name);

// The id of the function stored for the button (its default while nothing is
// stored). An unknown stored name gives 0; the default is not used then.
qint32 ResolveButtonFunction(const QString &button_name, const QString &default_function_name);
// The same with the button's default from the table above.
qint32 ResolveButtonFunction(const QString &button_name);
