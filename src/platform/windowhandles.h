// Window handles and posted messages: 32-bit handles from a process-wide table
// of Qt objects, and a posted message as a Qt event delivered on the UI thread.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>

namespace platform {

using WindowHandle = quint32; // 0 is no window

// The event a posted message arrives as; the receiver overrides
// QObject::event() (or installs an event filter) and checks type().
class PostedMessageEvent : public QEvent {
public:
    static QEvent::Type eventType();

    PostedMessageEvent(quint32 message, quintptr wParam, qintptr lParam)
        : QEvent(eventType()), m_message(message), m_wParam(wParam), m_lParam(lParam) { }

    quint32 message() const { return m_message; }
    quintptr wParam() const { return m_wParam; }
    qintptr lParam() const { return m_lParam; }

private:
    quint32 m_message;
    quintptr m_wParam;
    qintptr m_lParam;
};

// Gives object a handle (the same one on every call while it lives). The
// entry goes away with the object.
WindowHandle windowHandle(QObject *object);

// The object behind a handle, or nullptr when it is unknown or destroyed.
QObject *windowFromHandle(WindowHandle handle);

// Posts a message to the window: it is queued and delivered later by the
// event loop. False when the handle names no live window.
bool PostMessage(WindowHandle handle, quint32 message, quintptr wParam, qintptr lParam);

// Lets pending messages and events run once, as the system's original
// platform did when it was asked to process its message queue.
void processPendingMessages();

} // namespace platform
