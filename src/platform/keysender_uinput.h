// Typing through /dev/uinput: a virtual keyboard that the kernel adds beside
// the real ones, so its keys reach every desktop (and the console) the way a
// plugged-in keyboard's do. It presses key positions, so what arrives
// depends on the layout; a character the layout lacks cannot be typed.
// Writing /dev/uinput takes the udev rule in packaging/udev.
#pragma once

#include "platform/result.h"

#include "platform/keysender.h"
#include "platform/keysender_layout.h"

namespace platform {

class UinputKeySender : public KeySender {
public:
    // Writes the input events of every string to fd, which it owns from
    // now on: a uinput keyboard made by createUinputKeyboard, or for a test
    // any descriptor that takes the events as written.
    UinputKeySender(int fd, KeyLayout layout);
    // Makes the keyboard on path (normally /dev/uinput) at the first string
    // that has keys to type; a refusal fails that string and the device is
    // tried again at the next.
    UinputKeySender(const QString &path, KeyLayout layout);
    ~UinputKeySender() override;
    UinputKeySender(const UinputKeySender &) = delete;
    UinputKeySender &operator=(const UinputKeySender &) = delete;

    void sendKeys(const QString &keys) override;
    QString name() const override;

private:
    int m_fd = -1;
    QString m_path;
    KeyLayout m_layout;
};

// Opens path (normally /dev/uinput), makes a keyboard device on it and
// returns its descriptor, after giving the desktop a moment to take the new
// device up. Raises PlatformError naming path and why it failed.
int createUinputKeyboard(const QString &path);

// Whether path exists and this user may write it, or why not.
Result<void> uinputWritable(const QString &path);

} // namespace platform
