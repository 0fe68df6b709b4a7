// The container that lets callers treat every custom function alike: it
// holds one function object and its type code and forwards each operation to
// the object the type names. A container whose type is unknown, or whose
// object is missing or of another kind than its type says, answers with
// empty text or False and never raises.
#pragma once

#include "functions/CustomFunctionObject.h"
#include "platform/types.h"

#include <QObject>
#include <QString>

#include <memory>

// Custom function types.
inline constexpr qint32 CUSTOM_FUNCTION_SEND_KEYS = 0;  // clsSendKeyFunction
inline constexpr qint32 CUSTOM_FUNCTION_RUN_PROGRAM = 1; // clsRunProgram

class clsCustomFunction {
public:
    std::shared_ptr<CustomFunctionObject> getClassObj() const { return m_class_obj; }
    qint32 getType() const { return m_type; }
    // Keeps class_obj alive for as long as the container lives.
    void create(qint32 required_class_type, const std::shared_ptr<CustomFunctionObject> &class_obj);
    QString getDisplayComment() const;
    void setDisplayComment(const QString &comment_text);
    QString getDisplayText() const;
    QString getSaveString() const;
    QString getName() const;
    // Fills the three texts from the function's title, description and
    // audio file; always returns empty text.
    QString getFunctionDescription(QString &function_title, QString &description, QString &audiofile) const;
    // Types the key or starts the program; always False, and a failure of
    // the key sender is absorbed here.
    Boolean performFunction() const;
    // Has no effect; always False.
    Boolean DisplayCustomHandControlButtonDisplay(QObject *Driver) const;

private:
    // The wrapped object when the type names its kind, otherwise nullptr.
    CustomFunctionObject *target() const;

    qint32 m_type = 0;
    std::shared_ptr<CustomFunctionObject> m_class_obj;
};
