// The process-wide collection of custom functions and the lookups by name.
// The collection is filled by whoever loads the user's custom functions; the
// catalogue and the tutorial only read it.
#include "functions/customfunctions.h"

#include "host/log.h"
#include "platform/keysender.h"
#include "platform/shell.h"

// Index 1 maps to m_items[0]; 0, negatives and anything past Count() give nullptr without touching
// the vector.
std::shared_ptr<clsCustomFunction> CustomFunctionCollection::Item(qint16 index) const
{
    if (index < 1 || index > Count())
        return nullptr;
    return m_items[std::size_t(index - 1)];
}

// Once 32767 entries are held, further functions are dropped without notice, so the qint16 cast in
// Count() never wraps.
void CustomFunctionCollection::Add(std::shared_ptr<clsCustomFunction> function)
{
    // Indexes are 16-bit: a collection never grows past what they can number.
    if (m_items.size() < 32767)
        m_items.push_back(std::move(function));
}

// An index outside 1..Count() leaves the collection unchanged.
void CustomFunctionCollection::Remove(qint16 index)
{
    if (index >= 1 && index <= Count())
        m_items.erase(m_items.begin() + (index - 1));
}

void CustomFunctionCollection::Clear() { m_items.clear(); }

CustomFunctionCollection &CustomFunctions()
{
    static CustomFunctionCollection collection;
    return collection;
}

qint16 GetCustomFunctionCount() { return CustomFunctions().Count(); }

// Scans from 1 upward and returns the first entry whose getName() equals name exactly, so of
// duplicate names only the first is ever found; 0 means none, including for an empty collection.
qint16 FindCustomFunction(const QString &name)
{
    const CustomFunctionCollection &functions = CustomFunctions();
    for (qint16 index = 1; index <= functions.Count(); ++index) {
        const std::shared_ptr<clsCustomFunction> entry = functions.Item(index);
        if (entry && entry->getName() == name)
            return index;
    }
    return 0;
}

Boolean IsCustomFunction(const QString &name) { return FindCustomFunction(name) >= 1; }

Boolean GetCustomFunctionDescription(const QString &name, QString &function_title, QString &description,
                                     QString &audiofile)
{
    const qint16 index = FindCustomFunction(name);
    if (index == 0)
        return False;
    // A nonzero index came from an entry that was non-null and matched, so Item() here does not
    // return nullptr.
    CustomFunctions().Item(index)->getFunctionDescription(function_title, description, audiofile);
    return True;
}

QString PerformCustomFunction(const clsCustomFunction &function)
{
    function.performFunction();
    QString failure;
    // Only the send-keys and run-program types are asked about a failure; any other type yields
    // empty text and no log line.
    if (function.getType() == CUSTOM_FUNCTION_SEND_KEYS)
        failure = platform::lastKeySendFailure();
    else if (function.getType() == CUSTOM_FUNCTION_RUN_PROGRAM)
        failure = platform::lastProgramStartFailure();
    if (!failure.isEmpty())
        WriteLog(QStringLiteral("%1 did nothing: %2").arg(function.getName(), failure));
    return failure;
}
