// The table of hand-control buttons. The tutorial codes and EventIds are the
// ones the driver uses: a press of the button raises pressEventId, and with
// the tutorial open the driver posts tutorialCode for it instead.
#include "handcontrol.h"

#include "functions/catalogue.h"
#include "host/settings.h"
#include "tutorial/tutorialpages.h"


#include <algorithm>

namespace {

QString s(const char *text) { return QString::fromUtf8(text); }

// Names as a user may type them: case and runs of blanks do not count.
QString loose(const QString &text) { return text.simplified().toCaseFolded(); }

// The number of letters to add, drop or change to turn a into b.
qsizetype editDistance(const QString &a, const QString &b)
{
    std::vector<qsizetype> row(size_t(b.size()) + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[size_t(j)] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype above = row[size_t(j)];
            row[size_t(j)] = std::min({ above + 1, row[size_t(j - 1)] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[size_t(b.size())];
}

} // namespace

const QList<HandControlButton> &HandControlButtons()
{
    static const QList<HandControlButton> buttons = [] {
        QList<HandControlButton> list {
            // Transport buttons: the driver decides their function from its
            // record/play state; stop and fast forward have no settings at all.
            { s("Record_Button"), s("Record"), s("Record Audio"), false, true, 6, 4 },
            { s("PLAY_Button"), s("Play"), s("Play Audio"), false, true, 4, 2 },
            { s("STOP_Button"), s("Stop"), s("Stop Audio"), false, false, 2, 0 },
            { s("RWButton"), s("Rewind"), s("RewindAudio"), false, true, 12, 10 },
            { s("FFButton"), s("Fast forward"), s("FForwardAudio"), false, false, 14, 12 },
        };
        // The assignable buttons in the catalogue's order, with the labels
        // the device shows.
        static constexpr struct { const char *name; const char *label; } kLabels[] = {
            { "InsertButtonFunction", "Insert" }, { "REDO Button", "Send (EOL)" }, { "UNDO Button", "Undo" },
            { "SpeechmikeF1", "F1" },             { "SpeechmikeF2", "F2" },         { "SpeechmikeF3", "F3" },
            { "JogButtonPress", "Jog press" },    { "JogButtonDown", "Jog down" },  { "JogButtonUp", "Jog up" },
        };
        for (const ConfigurableButton &c : ConfigurableButtons()) {
            QString label = s(c.button_name);
            for (const auto &l : kLabels)
                if (QLatin1String(l.name) == QLatin1String(c.button_name))
                    label = s(l.label);
            list.append({ s(c.button_name), label, s(c.default_function), true, true, c.tutorial_code, c.press_event });
        }
        return list;
    }();
    return buttons;
}

const HandControlButton *FindHandControlButton(const QString &name)
{
    for (const HandControlButton &b : HandControlButtons())
        if (b.name == name)
            return &b;
    return nullptr;
}

const HandControlButton *FindButtonByUserName(const QString &text)
{
    if (const HandControlButton *exact = FindHandControlButton(text))
        return exact;
    const QString wanted = loose(text);
    for (const HandControlButton &b : HandControlButtons())
        if (loose(b.name) == wanted || loose(b.label) == wanted)
            return &b;
    return nullptr;
}

QString ClosestButtonName(const QString &text, const QList<const HandControlButton *> &candidates)
{
    const QString wanted = loose(text);
    if (wanted.isEmpty())
        return QString();
    // A name or label that begins with what was typed ("Send", "REDO").
    for (const HandControlButton *b : candidates) {
        if (loose(b->label).startsWith(wanted))
            return b->label;
        if (loose(b->name).startsWith(wanted))
            return b->name;
    }
    // A few letters wrong: at most one in short names, two in longer ones.
    const qsizetype allowed = wanted.size() <= 4 ? 1 : 2;
    QString best;
    qsizetype bestDistance = allowed + 1;
    for (const HandControlButton *b : candidates) {
        for (const QString &candidate : { b->label, b->name }) {
            const qsizetype d = editDistance(wanted, loose(candidate));
            if (d < bestDistance) {
                bestDistance = d;
                best = candidate;
            }
        }
    }
    return best;
}

const HandControlButton *FindButtonByTutorialCode(qint32 code)
{
    for (const HandControlButton &b : HandControlButtons())
        if (b.tutorialCode == code)
            return &b;
    return nullptr;
}

QStringList SettingsButtonNames()
{
    QStringList names;
    for (const HandControlButton &b : HandControlButtons())
        if (b.hasSettings)
            names << b.name;
    return names;
}

QStringList AssignableButtonNames()
{
    QStringList names;
    for (const HandControlButton &b : HandControlButtons())
        if (b.assignable)
            names << b.name;
    return names;
}

QString AssignedFunction(const HandControlButton &button)
{
    if (!button.assignable)
        return button.defaultFunction;
    return GetSettingValue(button.name, button.defaultFunction);
}

bool IsDefaultAssignment(const HandControlButton &button)
{
    // The default is what a read gives back when nothing is stored; a stored
    // copy of the default text counts as the default too.
    return IsDefaultAssignment(button, AssignedFunction(button));
}

bool IsDefaultAssignment(const HandControlButton &button, const QString &function)
{
    return !button.assignable || function == button.defaultFunction;
}

QString OptionCaption(const HandControlButton &button, qint16 option_number)
{
    return OptionCaption(button, option_number, AssignedFunction(button));
}

QString OptionCaption(const HandControlButton &button, qint16 option_number, const QString &function,
                      std::optional<qint16> urgentSeconds)
{
    const std::optional<TutorialPageId> page = TutorialPageOfFunction(function);
    if (!page)
        return QString();
    const std::optional<TutorialOption> &option
        = option_number == 1 ? GetTutorialPage(*page).option1 : GetTutorialPage(*page).option2;
    if (!option)
        return QString();
    // The tutorial leaves room in the caption for its seconds box: a run of
    // three blanks or more. (Searched for by hand: compiling a regular
    // expression costs more than the rest of 'dictkit buttons' together.)
    QString caption = option->caption;
    QString seconds; // the button's urgent time is read only for a caption with a box
    for (qsizetype at = caption.indexOf(QLatin1String("   ")); at >= 0; at = caption.indexOf(QLatin1String("   "), at)) {
        qsizetype end = at;
        while (end < caption.size() && caption.at(end) == u' ')
            ++end;
        if (seconds.isEmpty())
            seconds = QStringLiteral(" %1 ").arg(urgentSeconds ? *urgentSeconds : GetSendUrgentTime(button.name));
        caption.replace(at, end - at, seconds);
        at += seconds.size();
    }
    return caption.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

QString OptionStateWord(ButtonOptionState state)
{
    switch (state) {
    case ButtonOptionState::NotSet:
    case ButtonOptionState::Off: break;
    case ButtonOptionState::On: return QStringLiteral("on");
    case ButtonOptionState::Greyed: return QStringLiteral("grey");
    }
    return QStringLiteral("off");
}

std::optional<int> ParseOptionWord(const QString &word)
{
    if (word == QLatin1String("off"))
        return 0;
    if (word == QLatin1String("on"))
        return 1;
    if (word == QLatin1String("grey") || word == QLatin1String("gray"))
        return 2;
    return std::nullopt;
}
