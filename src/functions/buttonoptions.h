// The two options and the urgent seconds of a hand-control button, read from
// the settings the one way every part of the program reads them: the driver
// that sends them with a function id, the recorder that acts on them, the
// tutorial that shows them as check boxes and the command line.
#pragma once

#include "platform/types.h"

#include <QString>

// The options of the button that produced a function id.
struct ButtonOptions {
    Boolean Option1 = False;
    Boolean Option2 = False;
    qint16 UrgentTime = 0; // seconds to hold before the file goes out as urgent, 0..9

    friend bool operator==(const ButtonOptions &, const ButtonOptions &) = default;
};

// One stored option. The tutorial stores 0 (off), 1 (on) and 2 (greyed, which
// acts as on); any other whole number in the 16-bit range acts as on too.
// A stored value that is not a number, or lies outside the 16-bit range, is
// NotSet and acts as off: it never stops the button or changes its function.
enum class ButtonOptionState { NotSet, Off, On, Greyed };

// Option option_number (1 or 2) of the button, rounded half to even. A value
// read as NotSet although something is stored is noted in the log.
ButtonOptionState ReadButtonOption(const QString &button_name, qint16 option_number);

// True for On and Greyed.
bool IsButtonOptionOn(ButtonOptionState state);

// Both options and the urgent seconds of the button.
ButtonOptions ReadButtonOptions(const QString &button_name);
