// The custom function that types one keystroke, with any of Ctrl, Alt and
// Shift, into the active application. It holds the key as a virtual-key
// code and modifier flags and renders it twice: as a display text for people
// ("Ctrl + F5") and as a key string for the key sender ("^{f5}"). The key
// table functions below name any 16-bit key code on their own.
#pragma once

#include "functions/CustomFunctionObject.h"

// Modifier flags of shift_state; other bits are ignored.
inline constexpr qint16 SHIFT_FLAG_SHIFT = 1;
inline constexpr qint16 SHIFT_FLAG_CTRL = 2;
inline constexpr qint16 SHIFT_FLAG_ALT = 4;

class clsSendKeyFunction : public CustomFunctionObject {
public:
    // The platform's virtual-key code: 65..90 for A..Z, 112 for F1, ...
    qint16 key_code = 0;
    // SHIFT_FLAG_* combined.
    qint16 shift_state = 0;

    // "SendKeys <key_code> <shift_state>", split at every single blank.
    Boolean restore(const QString &save_string) override;
    QString getSaveString() const override;
    // "SendKeys" and the display text with no blank between.
    QString getName() const override;
    QString GetTitle() const override;
    // Types the key into the focused window. Passes on the key sender's
    // PlatformError (no display, a string it cannot type).
    void sendKeystring() const;
    QVariant getDescription() const override;
    QString getAudioFile() const override;
    // Modifier display pieces followed by the key's display name.
    QString getDisplayText() const override;

private:
    // Modifier key pieces followed by the key's lower-case token.
    QString BuildSendKeyString() const;
};

// The display name of a key code: "A", "F5", "[NUM] 5", "PAGE UP"; empty for
// the modifier keys themselves (16, 17, 18); "N/A" for codes not in the table.
QString GetKeyName(qint16 key_code);

// The key-string token of a key code in lower case: "a", "{f5}", "{pgup}";
// empty for keys the key string does not type.
QString GetSendKeysToken(qint16 key_code);

// "Ctrl + ", "Alt + ", "Shift + " for the flags set, in that order.
QString GetShiftText(qint16 shift_state);

// "^", "%", "+" for the flags set, in the same order.
QString GetShiftPrefix(qint16 shift_state);
