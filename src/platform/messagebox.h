// The message box: the one process-wide answerer of the system's questions.
// A QMessageBox while a window is up, a prompt on the terminal otherwise (with
// no terminal, the default button), or a scripted answerer in tests.
#pragma once

#include <QString>

#include <functional>

namespace platform {

enum class MessageButtons { Ok, YesNo, YesNoCancel };
enum class MessageIcon { None, Question, Information, Warning, Critical };
enum class MessageAnswer { Ok, Yes, No, Cancel };

struct MessageQuestion {
    QString title;
    QString text;
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
    MessageAnswer defaultAnswer = MessageAnswer::Ok;
};

using MessageAnswerer = std::function<MessageAnswer(const MessageQuestion &)>;

// Replaces the answerer for the whole process; an empty one restores the
// default (window, terminal, or default button).
void setMessageAnswerer(MessageAnswerer answerer);

// Asks the question and waits for the answer.
MessageAnswer askQuestion(const MessageQuestion &question);

} // namespace platform
