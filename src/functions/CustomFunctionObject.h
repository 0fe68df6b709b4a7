// What the two kinds of custom function (send a keystroke, run a program)
// have in common: a comment the user writes, the texts the tutorial and the
// button settings show, and a one-line save string read back by restore.
// Each kind adds its own action; the container calls it by the type code.
#pragma once

#include "platform/types.h"

#include <QString>
#include <QVariant>

class CustomFunctionObject {
public:
    virtual ~CustomFunctionObject() = default;

    // A free comment, appended to the description.
    QString display_comment;

    // Reads the object back from its save string; False when a part is
    // missing or unreadable (the parts read before the failure stay set).
    virtual Boolean restore(const QString &save_string) = 0;
    virtual QString getSaveString() const = 0;
    // The text a button's setting holds when this function is assigned.
    virtual QString getName() const = 0;
    virtual QString GetTitle() const = 0;
    virtual QVariant getDescription() const = 0;
    virtual QString getAudioFile() const = 0;
    virtual QString getDisplayText() const = 0;

protected:
    CustomFunctionObject() = default;
    CustomFunctionObject(const CustomFunctionObject &) = default;
    CustomFunctionObject &operator=(const CustomFunctionObject &) = default;
};
