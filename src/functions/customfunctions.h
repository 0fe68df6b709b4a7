// The process-wide collection of custom functions, indexed from 1, and the
// lookups by name that the catalogue and the tutorial use.
#pragma once

#include "functions/clsCustomFunction.h"
#include "platform/types.h"

#include <QString>

#include <memory>
#include <vector>

// The collection itself: created empty at first use, lives until the process
// ends. Entries are added by the host that loads custom functions.
class CustomFunctionCollection {
public:
    qint16 Count() const { return qint16(m_items.size()); }
    // 1-based, as the system numbers them; nullptr outside 1..Count().
    std::shared_ptr<clsCustomFunction> Item(qint16 index) const;
    void Add(std::shared_ptr<clsCustomFunction> function);
    // Removes the entry at a 1-based index; the ones after it move up.
    void Remove(qint16 index);
    void Clear();

private:
    std::vector<std::shared_ptr<clsCustomFunction>> m_items;
};

CustomFunctionCollection &CustomFunctions();

qint16 GetCustomFunctionCount();
qint16 FindCustomFunction(const QString &name);
Boolean IsCustomFunction(const QString &name);
Boolean GetCustomFunctionDescription(const QString &name, QString &function_title, QString &description,
                                     QString &audiofile);

// Performs function and says what became of it, for a program that tells its
// user: empty when the keystroke went to the key sender or the program was
// started, else why nothing happened (no way to type keys in this session,
// the program file is missing, ...). The function itself stays silent about a
// failure; this asks the key sender or the program starter right after it,
// and writes the failure to the log.
QString PerformCustomFunction(const clsCustomFunction &function);
