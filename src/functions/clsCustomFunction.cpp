// The custom function container. It forwards by its type code, not by the
// object's own kind, so a container whose type and object disagree behaves
// like one without an object: empty answers, no effect, nothing raised.
#include "functions/clsCustomFunction.h"

#include "functions/clsRunProgram.h"
#include "functions/clsSendKeyFunction.h"
#include "host/log.h"

#include <exception>

void clsCustomFunction::create(qint32 required_class_type, const std::shared_ptr<CustomFunctionObject> &class_obj)
{
    // Type and object are stored as given, with no check that they agree; target() decides on each
    // call whether the object matches the type.
    m_class_obj = class_obj;
    m_type = required_class_type;
}

CustomFunctionObject *clsCustomFunction::target() const
{
    // The cast checks the object against the kind the type code names. Type 0 holding a
    // clsRunProgram casts to nullptr, as does a null object, so every forwarder then answers
    // empty.
    switch (m_type) {
    case CUSTOM_FUNCTION_SEND_KEYS:
        return dynamic_cast<clsSendKeyFunction *>(m_class_obj.get());
    case CUSTOM_FUNCTION_RUN_PROGRAM:
        return dynamic_cast<clsRunProgram *>(m_class_obj.get());
    default:
        return nullptr;
    }
}

QString clsCustomFunction::getDisplayComment() const
{
    const CustomFunctionObject *object = target();
    return object ? object->display_comment : QString();
}

void clsCustomFunction::setDisplayComment(const QString &comment_text)
{
    // Without a target the comment is dropped without notice.
    if (CustomFunctionObject *object = target())
        object->display_comment = comment_text;
}

QString clsCustomFunction::getDisplayText() const
{
    const CustomFunctionObject *object = target();
    return object ? object->getDisplayText() : QString();
}

QString clsCustomFunction::getSaveString() const
{
    const CustomFunctionObject *object = target();
    return object ? object->getSaveString() : QString();
}

QString clsCustomFunction::getName() const
{
    const CustomFunctionObject *object = target();
    return object ? object->getName() : QString();
}

QString clsCustomFunction::getFunctionDescription(QString &function_title, QString &description,
                                                  QString &audiofile) const
{
    // Without a target the three out-parameters keep whatever the caller put in them.
    if (const CustomFunctionObject *object = target()) {
        function_title = object->GetTitle();
        description = object->getDescription().toString();
        audiofile = object->getAudioFile();
    }
    // Always empty: the texts come back only through the parameters.
    return QString();
}

Boolean clsCustomFunction::performFunction() const
{
    // This casts again instead of using target(), because sendKeystring and RunProgram belong to
    // the concrete kinds, not to CustomFunctionObject.
    try {
        if (m_type == CUSTOM_FUNCTION_SEND_KEYS) {
            if (const auto *keys = dynamic_cast<const clsSendKeyFunction *>(m_class_obj.get()))
                keys->sendKeystring();
        } else if (m_type == CUSTOM_FUNCTION_RUN_PROGRAM) {
            if (const auto *program = dynamic_cast<const clsRunProgram *>(m_class_obj.get()))
                program->RunProgram();
        }
    } catch (const std::exception &error) {
        // A button press never fails towards the host; the reason goes to
        // the detailed log.
        WriteDetailedLog(QStringLiteral("performFunction: ") + QString::fromLocal8Bit(error.what()));
    }
    // False whether the action ran, was skipped or raised, so callers cannot learn the outcome
    // from it.
    return False;
}

Boolean clsCustomFunction::DisplayCustomHandControlButtonDisplay(QObject *) const { return False; }
