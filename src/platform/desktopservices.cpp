// The services the desktop part offers the rest of the program (desktop.h):
// the key sender's choice, the message box as a dialog, the progress window.
// Linked into the desktop module, and into programs that link the desktop
// part in, which then load no module.
#include "platform/desktop.h"

#include "platform/keysender.h"
#include "platform/messagebox.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWidget>

namespace platform {

namespace {

// Maps an answer to the button used as the default. Ok breaks out of the switch to the final
// return, so every enumerator gets a button.
QMessageBox::StandardButton toStandard(MessageAnswer a)
{
    switch (a) {
    case MessageAnswer::Yes: return QMessageBox::Yes;
    case MessageAnswer::No: return QMessageBox::No;
    case MessageAnswer::Cancel: return QMessageBox::Cancel;
    case MessageAnswer::Ok: break;
    }
    return QMessageBox::Ok;
}

// Builds a modal QMessageBox from the question and runs it. Icon None leaves the box without an
// icon.
MessageAnswer askWithDialog(const MessageQuestion &q)
{
    QMessageBox box;
    box.setWindowTitle(q.title);
    box.setText(q.text);
    switch (q.icon) {
    case MessageIcon::Question: box.setIcon(QMessageBox::Question); break;
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::Critical: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::None: break;
    }
    switch (q.buttons) {
    case MessageButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case MessageButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MessageButtons::YesNoCancel: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
    }
    box.setDefaultButton(toStandard(q.defaultAnswer));
    // exec runs a nested event loop until the box closes. Any result other than Yes, No or Cancel,
    // Ok included, goes on to the fallback below.
    switch (box.exec()) {
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    case QMessageBox::Cancel: return MessageAnswer::Cancel;
    default: break;
    }
    // Closing the dialog with Escape or its close button.
    return q.buttons == MessageButtons::YesNo ? MessageAnswer::No
         : q.buttons == MessageButtons::YesNoCancel ? MessageAnswer::Cancel : MessageAnswer::Ok;
}

// The window is a parentless top-level widget owned by this object. The label, bar and layout are
// its children and are deleted with it.
class WidgetProgressWindow : public ProgressWindow {
public:
    explicit WidgetProgressWindow(const ProgressWindowSetup &setup) : m_window(new QWidget)
    {
        m_window->setObjectName(setup.objectName);
        m_window->setWindowTitle(setup.title);
        auto *label = new QLabel(setup.label, m_window);
        label->setObjectName(setup.labelObjectName);
        m_bar = new QProgressBar(m_window);
        m_bar->setObjectName(setup.barObjectName);
        m_bar->setRange(0, 100);
        m_bar->setValue(0);
        auto *layout = new QVBoxLayout(m_window);
        layout->addWidget(label);
        layout->addWidget(m_bar);
    }
    // QPointer turns null if the window is deleted elsewhere. Then this delete and the setters
    // below do nothing, since deleting null is a no-op.
    ~WidgetProgressWindow() override { delete m_window.data(); }

    QWidget *widget() const override { return m_window; }
    void setVisible(bool visible) override
    {
        if (m_window)
            m_window->setVisible(visible);
    }
    void setValue(int percent) override
    {
        if (m_bar)
            m_bar->setValue(percent);
    }

private:
    QPointer<QWidget> m_window;
    QPointer<QProgressBar> m_bar;
};

std::unique_ptr<ProgressWindow> createProgressWindow(const ProgressWindowSetup &setup)
{
    return std::make_unique<WidgetProgressWindow>(setup);
}

// Initialised in the order of the DesktopServices fields: key sender, dialog, progress window.
const DesktopServices kServices { chooseKeySender, askWithDialog, createProgressWindow };

} // namespace

} // namespace platform

// Unmangled and exported, so that dlsym of this name in desktop.cpp finds the table inside the
// module. In a program that links this file in, the weak declaration there resolves to it
// directly.
extern "C" __attribute__((visibility("default"))) const platform::DesktopServices *dictkit_session_services()
{
    return &platform::kServices;
}
