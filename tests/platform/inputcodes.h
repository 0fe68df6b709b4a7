// Names for the Linux input key codes the key-sender tests expect, after the
// keys of a US keyboard: "z" typed on a German layout presses "Y".
#pragma once

#include <QString>

#include <linux/input-event-codes.h>

#include <utility>

inline QString inputCodeName(quint16 code)
{
    static const std::pair<quint16, const char *> names[] = {
        { KEY_LEFTCTRL, "Ctrl" }, { KEY_LEFTALT, "Alt" }, { KEY_LEFTSHIFT, "Shift" }, { KEY_RIGHTALT, "AltGr" },
        { KEY_A, "A" }, { KEY_E, "E" }, { KEY_Q, "Q" }, { KEY_W, "W" }, { KEY_Y, "Y" }, { KEY_Z, "Z" },
        { KEY_1, "1" }, { KEY_2, "2" }, { KEY_0, "0" }, { KEY_SEMICOLON, "Semicolon" }, { KEY_COMMA, "Comma" },
        { KEY_EQUAL, "Equal" }, { KEY_LEFTBRACE, "LeftBrace" }, { KEY_RIGHTBRACE, "RightBrace" },
        { KEY_F5, "F5" }, { KEY_DELETE, "Delete" }, { KEY_SPACE, "Space" }, { KEY_ENTER, "Enter" },
    };
    for (const auto &[known, name] : names)
        if (known == code)
            return QString::fromLatin1(name);
    return QStringLiteral("code%1").arg(code);
}
