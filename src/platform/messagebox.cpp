// The default answerer picks the form the user can see: a dialog when the
// process runs a widget application (shown by the desktop part,
// desktopservices.cpp), a prompt when standard input is a terminal, the
// default button when neither exists (scripts, services).
#include "platform/messagebox.h"

#include "platform/desktop.h"

#include <QCoreApplication>

#include <cctype>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace platform {

namespace {

// One line of standard input without its end; false at the end of input.
// (Through stdio: the C++ streams would cost every run of the program their
// set-up at start, for a prompt that most runs never show.)
bool readLine(std::string &line)
{
    line.clear();
    for (int c; (c = std::fgetc(stdin)) != EOF;) {
        if (c == '\n')
            return true;
        line += char(c);
    }
    return !line.empty();
}

MessageAnswerer &currentAnswerer()
{
    static MessageAnswerer answerer;
    return answerer;
}

MessageAnswer askOnTerminal(const MessageQuestion &q)
{
    struct Choice { const char *word; char key; MessageAnswer answer; };
    std::vector<Choice> choices;
    switch (q.buttons) {
    case MessageButtons::Ok: choices = { { "ok", 'o', MessageAnswer::Ok } }; break;
    case MessageButtons::YesNo: choices = { { "yes", 'y', MessageAnswer::Yes }, { "no", 'n', MessageAnswer::No } }; break;
    case MessageButtons::YesNoCancel:
        choices = { { "yes", 'y', MessageAnswer::Yes }, { "no", 'n', MessageAnswer::No }, { "cancel", 'c', MessageAnswer::Cancel } };
        break;
    }
    std::string options;
    for (const Choice &c : choices) {
        if (!options.empty())
            options += '/';
        options += c.answer == q.defaultAnswer ? std::string(1, char(std::toupper(c.key))) : std::string(1, c.key);
    }
    for (;;) {
        const std::string prompt = q.title.toStdString() + ": " + q.text.toStdString() + " [" + options + "] ";
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
        std::string line;
        if (!readLine(line))
            return q.defaultAnswer;
        if (line.empty())
            return q.defaultAnswer;
        // Through unsigned char: a byte of a UTF-8 answer is negative as a
        // char, and std::tolower is undefined for those.
        std::string lower = line;
        for (char &ch : lower)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        for (const Choice &c : choices) {
            if (lower == c.word || (lower.size() == 1 && lower[0] == c.key))
                return c.answer;
        }
    }
}

} // namespace

void setMessageAnswerer(MessageAnswerer answerer) { currentAnswerer() = std::move(answerer); }

MessageAnswer askQuestion(const MessageQuestion &question)
{
    if (const MessageAnswerer &answerer = currentAnswerer())
        return answerer(question);
    // A widget application has loaded the desktop part, which shows the dialog.
    if (QCoreApplication::instance() && QCoreApplication::instance()->inherits("QApplication"))
        if (const DesktopServices *desktop = desktopServices())
            return desktop->askInWindow(question);
    if (::isatty(STDIN_FILENO))
        return askOnTerminal(question);
    return question.defaultAnswer;
}

} // namespace platform
