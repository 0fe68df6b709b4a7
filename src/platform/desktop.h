// The desktop part of the program: the code that needs Qt Widgets or Gui, a
// sound server (SDL2), or the desktop's input (X11, Wayland, xkbcommon,
// D-Bus). Loading those libraries was most of what starting dictkit cost,
// whatever the command, and most commands need none of them. So the dictkit
// executable links Qt Core and the store, codec and device libraries only,
// and the desktop part is a module, dictkit-desktop.so beside it, loaded the
// first time something needs it: a command that shows a window or plays a
// sound (these run wholly inside the module), a dialog, or the first
// keystroke to type.
//
// The few services the rest of the program asks of the desktop part go
// through the table below. A program that links the desktop part in (the
// tests, the benchmarks) uses it directly and loads nothing.
#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace platform {

struct KeySenderChoice;
struct KeySession;
struct MessageQuestion;
enum class MessageAnswer;

// A small window with a line of text over a progress bar from 0 to 100.
class ProgressWindow {
public:
    virtual ~ProgressWindow();
    virtual QWidget *widget() const = 0;
    virtual void setVisible(bool visible) = 0;
    virtual void setValue(int percent) = 0;
};

// Object names let tests and scripts find the parts of the window.
struct ProgressWindowSetup {
    QString objectName;
    QString title;
    QString labelObjectName;
    QString label;
    QString barObjectName;
};

struct DesktopServices {
    // The key sender for the session, or the reason there is none.
    KeySenderChoice (*chooseKeySender)(const KeySession &session);
    // A modal dialog; only while a widget application runs.
    MessageAnswer (*askInWindow)(const MessageQuestion &question);
    // Only while a widget application runs.
    std::unique_ptr<ProgressWindow> (*createProgressWindow)(const ProgressWindowSetup &setup);
};

// The desktop part, loaded at the first call; null when it cannot be
// loaded, and desktopProblem() says why.
const DesktopServices *desktopServices();
QString desktopProblem();

// An entry point of the desktop module by name (loading it), for the
// program's commands that run inside the module; null when there is none.
void *desktopSymbol(const char *name);

} // namespace platform
