// The store of custom functions in the settings, and reading keystrokes as
// people write them. A save string begins with its kind's word; the run-program
// class keeps everything before its "?" as the display text, so the loader
// takes the leading "RunProgram " off before handing the rest to restore.
#include "customstore.h"

#include "functions/catalogue.h"
#include "functions/clsCustomFunction.h"
#include "functions/clsRunProgram.h"
#include "functions/clsSendKeyFunction.h"
#include "functions/customfunctions.h"
#include "handcontrol.h"
#include "host/log.h"
#include "host/settings.h"
#include "platform/registry.h"

#include <QRegularExpression>

namespace {

// Keeps custom functions as numbered settings values: a count, then a save string and an optional
// comment for each number from 1 up. MakeCustomFunction builds a container from a save string,
// choosing the class by its leading word. ReadCustomFunctionStore reads every slot and keeps
// entries it cannot parse, with a null function. Adding and removing read the store, change the
// list and rewrite it inside Registry::update, then bring the in-memory CustomFunctions list in
// line. ParseKeystroke turns modifier words joined by "+" and a key name into flags and a key
// code, accepting only keys that have a send-keys token.
const QString kCountKey = QStringLiteral("CustomFunctionCount");

QString saveKey(int n) { return QStringLiteral("CustomFunction%1").arg(n); }
QString commentKey(int n) { return QStringLiteral("CustomFunction%1Comment").arg(n); }

int storedCount()
{
    // A missing or non-numeric count reads as 0; a positive count is capped at 32767 and
    // truncated, so 3.7 gives 3.
    const std::optional<double> n = ParseSettingNumber(GetSettingValue(kCountKey, 0));
    return n && *n > 0 ? int(std::min(*n, 32767.0)) : 0;
}

void removeSetting(const QString &key)
{
    platform::Registry::remove(platform::RegistryRoot::CurrentUser, GetSettingsKeyPath(), key);
}

// Writes the entries as slots 1 to size, renumbering them, then removes slots size+1 up to
// previousCount so a shorter list leaves no old values behind; going from 5 entries to 4 removes
// slot 5's save string and comment.
void writeStore(const QList<StoredCustomFunction> &entries, int previousCount)
{
    for (qsizetype i = 0; i < entries.size(); ++i) {
        SaveSettingValue(saveKey(int(i + 1)), entries[i].saveString);
        // An empty comment deletes its key rather than storing an empty value.
        if (entries[i].comment.isEmpty())
            removeSetting(commentKey(int(i + 1)));
        else
            SaveSettingValue(commentKey(int(i + 1)), entries[i].comment);
    }
    for (int n = int(entries.size()) + 1; n <= previousCount; ++n) {
        removeSetting(saveKey(n));
        removeSetting(commentKey(n));
    }
    SaveSettingValue(kCountKey, int(entries.size()));
}

} // namespace

std::shared_ptr<clsCustomFunction> MakeCustomFunction(const QString &save_string, const QString &comment)
{
    auto container = std::make_shared<clsCustomFunction>();
    const QString sendKeysWord = QStringLiteral("SendKeys ");
    const QString runProgramWord = QStringLiteral("RunProgram ");
    // The send-keys class restores from the whole string, word included; the run-program class
    // gets only what follows its word.
    if (save_string.startsWith(sendKeysWord)) {
        auto keys = std::make_shared<clsSendKeyFunction>();
        // A string that fails to restore, or that starts with neither word, yields null rather
        // than an empty container.
        if (!keys->restore(save_string))
            return nullptr;
        container->create(CUSTOM_FUNCTION_SEND_KEYS, keys);
    } else if (save_string.startsWith(runProgramWord)) {
        auto program = std::make_shared<clsRunProgram>();
        if (!program->restore(save_string.mid(runProgramWord.size())))
            return nullptr;
        container->create(CUSTOM_FUNCTION_RUN_PROGRAM, program);
    } else {
        return nullptr;
    }
    container->setDisplayComment(comment);
    return container;
}

QList<StoredCustomFunction> ReadCustomFunctionStore()
{
    QList<StoredCustomFunction> entries;
    const int count = storedCount();
    for (int n = 1; n <= count; ++n) {
        StoredCustomFunction entry;
        // number records the slot the entry was read from, so the log can name it even when
        // earlier entries were skipped.
        entry.number = n;
        entry.saveString = GetSettingValue(saveKey(n), QString());
        entry.comment = GetSettingValue(commentKey(n), QString());
        // function stays null for a string that cannot be parsed, but the entry is kept, and
        // writeStore rewrites its save string when the list is stored again.
        entry.function = MakeCustomFunction(entry.saveString, entry.comment);
        entries << entry;
    }
    return entries;
}

int LoadCustomFunctions()
{
    // Every run starts here: the store's entries as one state, locked once.
    platform::RegistrySnapshot snapshot;
    // The in-memory list is cleared first, so a second call replaces it rather than adding to it;
    // entries that cannot be parsed are logged and skipped.
    CustomFunctions().Clear();
    int loaded = 0;
    for (const StoredCustomFunction &entry : ReadCustomFunctionStore()) {
        if (!entry.function) {
            WriteLog(QStringLiteral("Custom function %1 not understood, skipped: %2").arg(entry.number).arg(entry.saveString));
            continue;
        }
        CustomFunctions().Add(entry.function);
        ++loaded;
    }
    return loaded;
}

namespace {

bool isNamed(const StoredCustomFunction &entry, const QString &name)
{
    // An entry with no function never matches, so an unparsed entry neither blocks a name nor is
    // removed by name.
    return entry.function && entry.function->getName() == name;
}

} // namespace

CustomStoreChange AddCustomFunction(const std::shared_ptr<clsCustomFunction> &function, const QString &comment)
{
    function->setDisplayComment(comment);
    bool taken = false;
    // stored is false when the lambda returns false or the update does not succeed; taken tells a
    // name clash apart from other failures.
    const bool stored = platform::Registry::update([&] {
        QList<StoredCustomFunction> entries = ReadCustomFunctionStore();
        taken = std::any_of(entries.cbegin(), entries.cend(),
                            [&](const StoredCustomFunction &e) { return isNamed(e, function->getName()); });
        if (taken)
            return false;
        const int previous = int(entries.size());
        entries.append({ previous + 1, function->getSaveString(), comment, function });
        writeStore(entries, previous);
        return true;
    });
    if (!stored)
        return taken ? CustomStoreChange::NameTaken : CustomStoreChange::Failed;
    // The function joins the in-memory list only after the store has been written, so a failed
    // save leaves both unchanged.
    CustomFunctions().Add(function);
    return CustomStoreChange::Done;
}

CustomStoreChange RemoveCustomFunction(const QString &name)
{
    bool found = false;
    const bool stored = platform::Registry::update([&] {
        QList<StoredCustomFunction> entries = ReadCustomFunctionStore();
        const int previous = int(entries.size());
        // removeIf drops every entry with that name, however many there are.
        found = entries.removeIf([&](const StoredCustomFunction &e) { return isNamed(e, name); }) > 0;
        if (!found)
            return false;
        writeStore(entries, previous);
        return true;
    });
    // The in-memory list is reloaded from the store whatever the outcome, so it matches what was
    // actually written.
    LoadCustomFunctions();
    if (!stored)
        return found ? CustomStoreChange::Failed : CustomStoreChange::NotFound;
    return CustomStoreChange::Done;
}

QStringList ButtonsAssignedTo(const QString &name)
{
    QStringList buttons;
    for (const HandControlButton &b : HandControlButtons())
        if (b.assignable && AssignedFunction(b) == name)
            buttons << b.name;
    return buttons;
}

namespace {

// Key codes whose key string types something; the others (the modifier keys
// alone, the arrows the key table leaves without a token, ...) would make a
// custom function that does nothing.
bool isTypeable(qint16 code) { return !GetSendKeysToken(code).isEmpty(); }

std::optional<qint16> keyCodeForName(const QString &name)
{
    // Short names are mapped to the key table's names before the lookup; for example, "pgdn"
    // becomes "PAGE DOWN".
    static const QList<QPair<QString, QString>> aliases {
        { QStringLiteral("RETURN"), QStringLiteral("ENTER") },
        { QStringLiteral("ESCAPE"), QStringLiteral("ESC") },
        { QStringLiteral("SPACE"), QStringLiteral("SPACEBAR") },
        { QStringLiteral("DEL"), QStringLiteral("DELETE") },
        { QStringLiteral("INS"), QStringLiteral("INSERT") },
        { QStringLiteral("PGUP"), QStringLiteral("PAGE UP") },
        { QStringLiteral("PGDN"), QStringLiteral("PAGE DOWN") },
        { QStringLiteral("LEFT"), QStringLiteral("L ARROW") },
        { QStringLiteral("CAPSLOCK"), QStringLiteral("CAPS LOCK") },
        { QStringLiteral("NUMLOCK"), QStringLiteral("NUM LOCK") },
        { QStringLiteral("PRINT"), QStringLiteral("PRINT SCREEN") },
    };
    QString wanted = name.simplified().toUpper();
    for (const auto &[alias, real] : aliases)
        if (wanted == alias)
            wanted = real;
    // Codes 0 to 255 are scanned in order, and the first whose name matches ignoring case wins;
    // empty and "N/A" names are skipped.
    for (int code = 0; code < 256; ++code) {
        const QString keyName = GetKeyName(qint16(code));
        if (!keyName.isEmpty() && keyName != QLatin1String("N/A") && keyName.toUpper() == wanted)
            return qint16(code);
    }
    return std::nullopt;
}

} // namespace

QStringList TypeableKeyNames()
{
    QStringList names;
    for (int code = 0; code < 256; ++code) {
        const QString keyName = GetKeyName(qint16(code));
        if (!keyName.isEmpty() && keyName != QLatin1String("N/A") && isTypeable(qint16(code)))
            names << keyName;
    }
    return names;
}

Result<ParsedKeystroke> ParseKeystroke(const QString &text)
{
    // Each match consumes one leading modifier and its "+", and the loop repeats until none is
    // left; "Ctrl + Shift+ Tab" sets CTRL and SHIFT and leaves "Tab".
    static const QRegularExpression modifier(QStringLiteral("^\\s*(ctrl|control|alt|shift)\\s*\\+\\s*"),
                                             QRegularExpression::CaseInsensitiveOption);
    ParsedKeystroke result;
    QString rest = text;
    for (QRegularExpressionMatch m = modifier.match(rest); m.hasMatch(); m = modifier.match(rest)) {
        const QString word = m.captured(1).toLower();
        // The flags are ORed together, so a repeated modifier changes nothing; "control" falls
        // through to CTRL.
        result.shiftState |= word == QLatin1String("shift") ? SHIFT_FLAG_SHIFT
                           : word == QLatin1String("alt")   ? SHIFT_FLAG_ALT
                                                            : SHIFT_FLAG_CTRL;
        rest = rest.mid(m.capturedLength());
    }
    rest = rest.trimmed();
    // Text made only of modifiers, such as "ctrl+", leaves nothing after the loop and fails here.
    if (rest.isEmpty()) {
        return Result<ParsedKeystroke>::failure(QStringLiteral("'%1' names no key, only modifiers").arg(text));
    }
    const std::optional<qint16> code = keyCodeForName(rest);
    if (!code) {
        return Result<ParsedKeystroke>::failure(QStringLiteral("unknown key '%1'").arg(rest));
    }
    // A known key with no send-keys token is refused, because a function built from it would type
    // nothing.
    if (!isTypeable(*code)) {
        return Result<ParsedKeystroke>::failure(
            QStringLiteral("the key '%1' cannot be typed by a custom keystroke").arg(GetKeyName(*code)));
    }
    result.keyCode = *code;
    return result;
}
