// The button function catalogue: which stored function name stands for which
// function id, and how a configurable button's stored assignment becomes an
// id. The names are data that users' settings already hold, so they are kept
// exactly as they were first written, misspellings included.
#include "functions/catalogue.h"

#include "functions/customfunctions.h"
#include "host/settings.h"

namespace {

// Frozen: these texts are stored in users' settings. "Begining of File" and
// the single "&" are part of the stored form, not typing mistakes to fix.
constexpr std::array<FunctionEntry, 34> kFunctions { {
    { BS_CUSTOM_BUTTON, "BS_CUSTOM_BUTTON", nullptr },
    { BS_IGNORE, "BS_IGNORE", "Nil Function" },
    { BS_FORCE_STOP, "BS_FORCE_STOP", nullptr },
    { BS_RECORD, "BS_RECORD", "Record Audio" },
    { BS_RECORD_READY, "BS_RECORD_READY", nullptr },
    { BS_PLAY, "BS_PLAY", "Play Audio" },
    { BS_INSERT, "BS_INSERT", "Recording Mode" },
    { BS_RW, "BS_RW", "RewindAudio" },
    { BS_FF, "BS_FF", "FForwardAudio" },
    { BS_UNDO, "BS_UNDO", "Undo Audio" },
    { BS_REDO, "BS_REDO", "Redo Audio" },
    { BS_STOP, "BS_STOP", "Stop Audio" },
    { BS_SEND_FILE, "BS_SEND_FILE", "Send File" },
    { BS_NEW_FILE, "BS_NEW_FILE", "New File" },
    { BS_INSERT_BLANK_MARKER_MODE, "BS_INSERT_BLANK_MARKER_MODE", "Insert Blank Marker" },
    { BS_PASTE_CLIPBOARD_MODE, "BS_PASTE_CLIPBOARD_MODE", "Insert Marker & Paste Clipboard" },
    { BS_PASTE_CLIPBOARD_AS_IMAGE, "BS_PASTE_CLIPBOARD_AS_IMAGE", "Insert Marker & Paste Image" },
    { BS_PRINT_ACTIVE_WINDOW_MODE, "BS_PRINT_ACTIVE_WINDOW_MODE", "Insert Marker & Capture Active Window" },
    { BS_PRINT_SCREEN_MODE, "BS_PRINT_SCREEN_MODE", "Insert Marker & Capture Full Screen" },
    { BS_PRINT_ACTIVE_FULL_MODE, "BS_PRINT_ACTIVE_FULL_MODE", "Insert Marker & Capture Active or Full Screen" },
    { BS_COPY_TEXT_MODE_RICH, "BS_COPY_TEXT_MODE_RICH", "Insert Marker & Paste Rich Text" },
    { BS_COPY_TEXT_MODE_PLAIN, "BS_COPY_TEXT_MODE_PLAIN", "Insert Marker & Paste Plain Text" },
    { BS_ADD_ATTACHMENT_MODE, "BS_ADD_ATTACHMENT_MODE", "Insert Marker & Add Attachment" },
    { BS_BEGIN_FILE, "BS_BEGIN_FILE", "Begining of File" },
    { BS_END_FILE, "BS_END_FILE", "End of File" },
    { BS_LAST_EDIT, "BS_LAST_EDIT", "Last Record Edit" },
    { BS_CLOSE_FILE, "BS_CLOSE_FILE", "Close File" },
    { BS_FORCE_PLAY, "BS_FORCE_PLAY", nullptr },
    { BS_PRINT_FIXED_REGION_MODE, "BS_PRINT_FIXED_REGION_MODE", "Insert Marker & Capture Defined Screen Region" },
    { BS_DISPLAY_FILE_MENU, "BS_DISPLAY_FILE_MENU", "Display File Menu" },
    { BS_DISPLAY_MARKER_MENU, "BS_DISPLAY_MARKER_MENU", "Display Marker Menu" },
    { BS_FORCE_RECORD, "BS_FORCE_RECORD", nullptr },
    { BS_OPEN, "BS_OPEN", "Open File" },
    { BS_TOGGLE_VIZ_MIC, "BS_TOGGLE_VIZ_MIC", "Change Microphone Input" },
} };

// Checked at compile time: entry i must carry id i - 1, so kFunctions[id + 1] is the entry of id.
// For example, BS_SEND_FILE (11) sits at index 12. Reordering the table, or adding an entry out of
// id order, stops the build instead of making FunctionConstantName return another id's constant.
static_assert([] {
    for (qint32 i = 0; i < qint32(kFunctions.size()); ++i)
        if (kFunctions[std::size_t(i)].id != i - 1)
            return false;
    return true;
}(), "the function table is indexed by id + 1");

// Frozen: the button names are settings keys, inner blanks included.
// The events and tutorial codes are the device's and the tutorial window's.
constexpr std::array<ConfigurableButton, 9> kButtons { {
    { "InsertButtonFunction", "Recording Mode", 6, 8 },
    { "REDO Button", "Send File", 8, 10 },
    { "UNDO Button", "Undo Audio", 16, 36 },
    { "SpeechmikeF1", "Undo Audio", 24, 44 },
    { "SpeechmikeF2", "Redo Audio", 26, 46 },
    { "SpeechmikeF3", "Insert Marker & Add Attachment", 28, 48 },
    { "JogButtonPress", "New File", 22, 30 },
    { "JogButtonDown", "End of File", 20, 32 },
    { "JogButtonUp", "Begining of File", 18, 34 },
} };

} // namespace

// Hands out the table itself by reference; it has static storage, so the reference stays valid for
// the whole run.
const std::array<FunctionEntry, 34> &FunctionTable() { return kFunctions; }

QStringList BuiltInFunctionNames()
{
    QStringList names;
    // Entries whose name is nullptr are skipped. There are five of them (CUSTOM_BUTTON,
    // FORCE_STOP, RECORD_READY, FORCE_PLAY, FORCE_RECORD), which leaves 29 of the 34.
    for (const FunctionEntry &entry : kFunctions)
        if (entry.name)
            names.append(QString::fromLatin1(entry.name));
    return names;
}

QString FunctionConstantName(qint32 id)
{
    // This range check keeps id + 1 within 0..33, so -2 or 33 give empty text instead of indexing
    // past the table.
    if (id < BS_CUSTOM_BUTTON || id > BS_TOGGLE_VIZ_MIC)
        return QString();
    // Every entry has a constant, unlike the names, so there is no nullptr check here.
    return QString::fromLatin1(kFunctions[std::size_t(id + 1)].constant);
}

const std::array<ConfigurableButton, 9> &ConfigurableButtons() { return kButtons; }

const ConfigurableButton *FindConfigurableButton(const QString &button_name)
{
    // Exact, case-sensitive comparison against the settings key, inner blanks included: "redo
    // button" or "REDO  Button" finds nothing.
    for (const ConfigurableButton &b : kButtons)
        if (button_name == QLatin1String(b.button_name))
            return &b;
    return nullptr;
}

const ConfigurableButton *ConfigurableButtonOfPress(qint32 event_id)
{
    // Only press ids match. A release id (press + 1) gives nullptr; for example, 9 is the release
    // of "REDO Button" (press 8) and is no button's press.
    for (const ConfigurableButton &b : kButtons)
        if (b.press_event == event_id)
            return &b;
    return nullptr;
}

QString DefaultButtonFunction(const QString &button_name)
{
    const ConfigurableButton *b = FindConfigurableButton(button_name);
    // For a name not among the nine buttons the default is empty text.
    return b ? QString::fromUtf8(b->default_function) : QString();
}

qint32 GetFunctionId(const QString &function_name)
{
    // Built-in names are checked before custom ones, so a custom function stored as "Play Audio"
    // resolves to BS_PLAY. Ids without a name, such as BS_FORCE_STOP, can never come from a stored
    // name.
    for (const FunctionEntry &entry : kFunctions)
        if (entry.name && function_name == QLatin1String(entry.name))
            return entry.id;
    if (IsCustomFunction(function_name))
        return BS_CUSTOM_BUTTON;
    // A name that is neither built-in nor a loaded custom function gives BS_IGNORE, the "Nil
    // Function" id.
    return BS_IGNORE;
}

qint32 ResolveButtonFunction(const QString &button_name, const QString &default_function_name)
{
    // The default only stands in while the setting holds nothing. A stored but unknown name is
    // looked up as it is and gives 0. For example, "InsertButtonFunction" with nothing stored
    // reads "Recording Mode" and gives BS_INSERT (5).
    return GetFunctionId(GetSettingValue(button_name, default_function_name));
}

qint32 ResolveButtonFunction(const QString &button_name)
{
    // For a name outside the nine buttons the default is empty, so with nothing stored the result
    // is whatever GetFunctionId makes of empty text.
    return ResolveButtonFunction(button_name, DefaultButtonFunction(button_name));
}
