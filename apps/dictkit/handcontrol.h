// The buttons of the hand control as dictkit presents them to people: their
// settings names, the function each falls back to, whether a user may assign
// a function to it, the code the driver posts to the tutorial window for it,
// the EventId a press of it raises, and the per-button settings (options and
// urgent seconds) that the command line and the tutorial read and write.
#pragma once

#include "functions/buttonoptions.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct HandControlButton {
    QString name;            // the settings name: "REDO Button", "Record_Button", ...
    QString label;           // what the button is called on screen: "Send (EOL)"
    QString defaultFunction; // the function shown while nothing is stored
    bool assignable;         // a user may store another function for it
    bool hasSettings;        // it has options and urgent seconds
    qint32 tutorialCode;     // lParam of the tutorial message for a press of it
    qint32 pressEventId;     // the EventId of pressing it on the device
};

// Every button of the hand control, in the order they are listed and drawn:
// the transport buttons first, then the assignable ones.
const QList<HandControlButton> &HandControlButtons();

// The button with this settings name, compared exactly.
const HandControlButton *FindHandControlButton(const QString &name);

// The button a user means: its settings name ("REDO Button") or the label
// the device and the tutorial show ("Send (EOL)", "F1"), in any case and
// with blanks counted loosely.
const HandControlButton *FindButtonByUserName(const QString &text);

// For text that names no button: the label (or settings name) a user most
// likely meant, among candidates; empty when none is close. A start of a
// name or label ("Send" for "Send (EOL)") or a few mistyped letters count.
QString ClosestButtonName(const QString &text, const QList<const HandControlButton *> &candidates);

// The button the tutorial message code stands for.
const HandControlButton *FindButtonByTutorialCode(qint32 code);

// Names of the buttons that have settings (options, urgent seconds) and of
// those a function can be assigned to.
QStringList SettingsButtonNames();
QStringList AssignableButtonNames();

// The function the button performs now: its stored function name, or its
// default while nothing is stored (the transport buttons always their own).
QString AssignedFunction(const HandControlButton &button);
// True when nothing is stored for an assignable button.
bool IsDefaultAssignment(const HandControlButton &button);
// The same for the function the caller has read already (AssignedFunction).
bool IsDefaultAssignment(const HandControlButton &button, const QString &function);

// What option 1 or 2 does for the function the button has now: the check
// box caption of the function's tutorial page, with the urgent seconds in
// place of the tutorial's spin box. Empty when that function has no such
// option.
QString OptionCaption(const HandControlButton &button, qint16 option_number);
// The same for the function the caller has read already (AssignedFunction),
// and the button's urgent seconds when the caller has read those too.
QString OptionCaption(const HandControlButton &button, qint16 option_number, const QString &function,
                      std::optional<qint16> urgentSeconds = std::nullopt);

// One of the two options of a button as the command line shows it (read
// with ReadButtonOption): "off", "on" or "grey"; a value that is no option
// state acts as off and shows so.
QString OptionStateWord(ButtonOptionState state);
// "off" 0, "on" 1, "grey" 2; empty for any other word.
std::optional<int> ParseOptionWord(const QString &word);
