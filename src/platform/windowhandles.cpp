// The process-wide handle table. Handles count up from 0x10000 and are never
// reused within a run, so a stale handle can never reach a newer window.
#include "platform/windowhandles.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>

namespace platform {

namespace {

// Two maps kept in step under one mutex: handle to a guarded pointer, which reads as null once its
// object is gone, and object back to handle, so that a live object is given the same handle on
// every call.
struct HandleTable {
    QMutex mutex;
    QHash<WindowHandle, QPointer<QObject>> objects;
    QHash<QObject *, WindowHandle> handles;
    WindowHandle next = 0x10000;
};

HandleTable &table()
{
    static HandleTable t;
    return t;
}

} // namespace

QEvent::Type PostedMessageEvent::eventType()
{
    // The event type is registered once, at the first call; the static keeps every
    // PostedMessageEvent on that one type number for the rest of the run.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

WindowHandle windowHandle(QObject *object)
{
    if (!object)
        return 0;
    HandleTable &t = table();
    QMutexLocker lock(&t.mutex);
    // An existing entry counts only while its guarded pointer is still set; otherwise the object
    // is given a new handle from the counter.
    if (const auto it = t.handles.constFind(object); it != t.handles.constEnd() && t.objects.value(*it))
        return *it;
    const WindowHandle handle = t.next++;
    t.objects.insert(handle, object);
    t.handles.insert(object, handle);
    // The lambda has no context object, so it runs in the destroying thread during the destructor
    // and takes the same mutex; it removes both entries by the captured handle and the dying
    // pointer.
    QObject::connect(object, &QObject::destroyed, [handle](QObject *gone) {
        HandleTable &tt = table();
        QMutexLocker l(&tt.mutex);
        tt.objects.remove(handle);
        tt.handles.remove(gone);
    });
    return handle;
}

QObject *windowFromHandle(WindowHandle handle)
{
    HandleTable &t = table();
    QMutexLocker lock(&t.mutex);
    return t.objects.value(handle).data();
}

bool PostMessage(WindowHandle handle, quint32 message, quintptr wParam, qintptr lParam)
{
    QObject *target = windowFromHandle(handle);
    if (!target)
        return false;
    // postEvent takes the event over and queues it for the target's thread, so true means queued,
    // not handled.
    QCoreApplication::postEvent(target, new PostedMessageEvent(message, wParam, lParam));
    return true;
}

void processPendingMessages()
{
    // Without an application object there is no event queue, and the call does nothing.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

} // namespace platform
