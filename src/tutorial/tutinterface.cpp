// The tutorial controller on Qt widgets. Two things differ between the
// system's controls and Qt's, and both are translated here rather than left
// to the host:
// - a label caption marks an access key with "&" and shows "&&" as one "&",
//   while QLabel shows its text as it is;
// - a check box's state is 0 unchecked, 1 checked, 2 greyed in the settings,
//   while Qt numbers its tristate Unchecked 0, PartiallyChecked 1, Checked 2.
#include "tutorial/tutinterface.h"

#include "functions/buttonoptions.h"
#include "functions/customfunctions.h"
#include "host/settings.h"
#include "tutorial/tutorialsound.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLatin1String>
#include <QLineEdit>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <utility>

namespace {

constexpr qint16 kUnchecked = 0;
constexpr qint16 kChecked = 1;
constexpr qint16 kGreyed = 2;

// What a label shows for a caption: "&&" as "&", and the access-key "&"
// before any other character left out (it would only underline the next
// one). A lone "&" at the very end is shown as it is.
QString displayedCaption(const QString &caption)
{
    QString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption.at(i) == QLatin1Char('&') && i + 1 < caption.size())
            ++i;
        shown += caption.at(i);
    }
    return shown;
}

void setCaption(QLabel *label, const QString &caption)
{
    if (!label)
        return;
    // Plain text: a caption is never mark-up, whatever a custom function's
    // description happens to contain.
    label->setTextFormat(Qt::PlainText);
    label->setText(displayedCaption(caption));
}

// A stored setting as a number; empty when the text is not one, so the step
// that needed it is skipped.
std::optional<double> settingNumber(const QString &key, int default_value)
{
    return ParseSettingNumber(GetSettingValue(key, default_value));
}

qint16 optionState(const QCheckBox *box)
{
    switch (box->checkState()) {
    case Qt::Unchecked: return kUnchecked;
    case Qt::Checked: return kChecked;
    case Qt::PartiallyChecked: return kGreyed;
    }
    return kUnchecked;
}

// A value other than 0, 1 or 2 is not a state a check box can take: it
// leaves the box as it was.
void setOptionState(QCheckBox *box, qint16 state)
{
    switch (state) {
    case kUnchecked:
        box->setTristate(false);
        box->setCheckState(Qt::Unchecked);
        break;
    case kChecked:
        box->setTristate(false);
        box->setCheckState(Qt::Checked);
        break;
    case kGreyed:
        box->setCheckState(Qt::PartiallyChecked); // makes the box tristate
        break;
    default:
        break;
    }
}

using PageCall = void (*)(TutInterface &, const QString &);

// How each page that explains a built-in function is shown; which function
// has which page is TutorialPageOfFunction's (one list of the names). The
// pages that offer options by show flag get both flags set here.
const std::map<TutorialPageId, PageCall> &pageCalls()
{
    using Id = TutorialPageId;
    static const std::map<TutorialPageId, PageCall> calls {
        { Id::SendFile, [](TutInterface &t, const QString &b) { t.DisplaySendFile(b); } },
        { Id::NewFile, [](TutInterface &t, const QString &b) { t.DisplayNewFile(b); } },
        { Id::Undo, [](TutInterface &t, const QString &b) { t.DisplayUndo(b); } },
        { Id::Redo, [](TutInterface &t, const QString &b) { t.DisplayRedo(b); } },
        { Id::Record, [](TutInterface &t, const QString &b) { t.DisplayRecord(b, True, True); } },
        { Id::Play, [](TutInterface &t, const QString &b) { t.DisplayPlay(b, True, True); } },
        { Id::Insert, [](TutInterface &t, const QString &b) { t.DisplayInsert(b); } },
        { Id::BlankMarker, [](TutInterface &t, const QString &b) { t.DisplayBlankMarkerMode(b, True, True); } },
        { Id::PasteClipboard, [](TutInterface &t, const QString &b) { t.DisplayPasteClipboardMode(b); } },
        { Id::PasteClipboardAsImage, [](TutInterface &t, const QString &b) { t.DisplayPasteClipboardAsImageMode(b); } },
        { Id::PasteActiveWindow, [](TutInterface &t, const QString &b) { t.DisplayPasteActiveWindowMode(b); } },
        { Id::PopupFileMenu, [](TutInterface &t, const QString &b) { t.DisplayPopupFileMenu(b); } },
        { Id::PopupMarkerMenu, [](TutInterface &t, const QString &b) { t.DisplayPopupMarkerMenu(b); } },
        { Id::PasteScreen, [](TutInterface &t, const QString &b) { t.DisplayPasteScreenMode(b); } },
        { Id::ActiveFull, [](TutInterface &t, const QString &b) { t.DisplayActiveFullMode(b); } },
        { Id::CopyRichText, [](TutInterface &t, const QString &b) { t.DisplayCopyRichTextMode(b); } },
        { Id::CopyPlainText, [](TutInterface &t, const QString &b) { t.DisplayCopyPlainTextMode(b); } },
        { Id::NoFunction, [](TutInterface &t, const QString &b) { t.DisplayNoFunction(b); } },
        { Id::AddAttachment, [](TutInterface &t, const QString &b) { t.DisplayAddAttachment(b); } },
        // The button was stored by DisplayCurrentButton already.
        { Id::ToggleMicrophone, [](TutInterface &t, const QString &) { t.DisplayToggleMicrophone(); } },
        { Id::BeginFile, [](TutInterface &t, const QString &b) { t.DisplayBeginFile(b); } },
        { Id::EndFile, [](TutInterface &t, const QString &b) { t.DisplayEndFile(b); } },
        { Id::LastEdit, [](TutInterface &t, const QString &b) { t.DisplayLastEdit(b); } },
        { Id::Rewind, [](TutInterface &t, const QString &b) { t.DisplayRW(b, True, True); } },
        { Id::FastForward, [](TutInterface &t, const QString &b) { t.DisplayFF(b); } },
        { Id::CloseFile, [](TutInterface &t, const QString &b) { t.DisplayCloseFile(b); } },
        { Id::OpenFile, [](TutInterface &t, const QString &b) { t.DisplayOpenFile(b); } },
        { Id::Stop, [](TutInterface &t, const QString &b) { t.DisplayStop(b); } },
    };
    return calls;
}

} // namespace

void TutInterface::Initialise(QWidget *tutDisplay, QLabel *TITLE, QLabel *description, QCheckBox *option1,
                              QCheckBox *option2, QScrollBar *Scroll, QLineEdit *txtUrgent, QComboBox *ButtonList)
{
    m_tutDisplay = tutDisplay;
    m_title = TITLE;
    m_description = description;
    m_option1 = option1;
    m_option2 = option2;
    m_scroll = Scroll;
    m_txtUrgent = txtUrgent;
    m_buttonList = ButtonList;
}

void TutInterface::SetInitialText()
{
    const TutorialPage &page = GetTutorialPage(TutorialPageId::Opening);
    showTexts(page);
    PlayTutorialSound(page.soundFile);
}

void TutInterface::ResetDisplay()
{
    // A borrowed region frame would be given back here; the region page
    // borrows none, so there is nothing to return.
    for (QWidget *control : { static_cast<QWidget *>(m_option1), static_cast<QWidget *>(m_option2),
                              static_cast<QWidget *>(m_scroll), static_cast<QWidget *>(m_txtUrgent),
                              static_cast<QWidget *>(m_buttonList) }) {
        if (control)
            control->setVisible(false);
    }
    setCaption(m_title, QString());
    setCaption(m_description, QString());
    m_currentButton.clear();
}

Boolean TutInterface::DisplayCurrentButton(const QString &current_button)
{
    m_currentButton = current_button;
    // Without ButtonList there is no function name to show a page for.
    if (!m_buttonList || m_buttonList->isHidden())
        return False;

    // Names are compared exactly (case and blanks count).
    const QString function_name = m_buttonList->currentText();
    if (function_name == QLatin1String("Insert Marker & Capture Defined Screen Region")) {
        // A function without a page of its own (see DisplayPasteFixedRegionMode).
        DisplayPasteFixedRegionMode(current_button);
        return True;
    }
    if (const std::optional<TutorialPageId> page = TutorialPageOfFunction(function_name)) {
        pageCalls().at(*page)(*this, current_button);
        return True;
    }
    return DisplayCustomHandcontrol(function_name);
}

void TutInterface::DisplayBlankMarkerMode(const QString &current_button, Boolean show_option1, Boolean)
{
    const TutorialPage &page = GetTutorialPage(TutorialPageId::BlankMarker);
    m_currentButton = current_button;
    showTexts(page);
    // This page speaks before it shows its option.
    PlayTutorialSound(page.soundFile);
    showOption(m_option1, 1, *page.option1, show_option1);
}

void TutInterface::DisplayPasteClipboardMode(const QString &current_button)
{
    showPage(current_button, TutorialPageId::PasteClipboard);
}

void TutInterface::DisplayPasteClipboardAsImageMode(const QString &current_button)
{
    showPage(current_button, TutorialPageId::PasteClipboardAsImage);
}

void TutInterface::DisplayPasteActiveWindowMode(const QString &current_button)
{
    showPage(current_button, TutorialPageId::PasteActiveWindow);
}

void TutInterface::DisplayPasteFixedRegionMode(const QString &current_button)
{
    // The defined-screen-region page has no texts and no sound of its own;
    // it only remembers the button so that its options land on the right keys.
    m_currentButton = current_button;
}

void TutInterface::DisplayPopupFileMenu(const QString &current_button)
{
    showPage(current_button, TutorialPageId::PopupFileMenu);
}

void TutInterface::DisplayPopupMarkerMenu(const QString &current_button)
{
    showPage(current_button, TutorialPageId::PopupMarkerMenu);
}

void TutInterface::DisplayPasteScreenMode(const QString &current_button)
{
    showPage(current_button, TutorialPageId::PasteScreen);
}

void TutInterface::DisplayAddAttachment(const QString &current_button)
{
    showPage(current_button, TutorialPageId::AddAttachment);
}

void TutInterface::DisplayActiveFullMode(const QString &current_button)
{
    showPage(current_button, TutorialPageId::ActiveFull);
}

void TutInterface::DisplayCopyRichTextMode(const QString &current_button)
{
    showPage(current_button, TutorialPageId::CopyRichText);
}

void TutInterface::DisplayCopyPlainTextMode(const QString &current_button)
{
    showPage(current_button, TutorialPageId::CopyPlainText);
}

void TutInterface::DisplayNoFunction(const QString &current_button)
{
    showPage(current_button, TutorialPageId::NoFunction);
}

void TutInterface::DisplayInsert(const QString &current_button)
{
    showPage(current_button, TutorialPageId::Insert);
}

void TutInterface::DisplayUndo(const QString &current_button)
{
    showPage(current_button, TutorialPageId::Undo);
}

void TutInterface::DisplayNewFile(const QString &current_button)
{
    showPage(current_button, TutorialPageId::NewFile);
}

void TutInterface::DisplayRedo(const QString &current_button)
{
    showPage(current_button, TutorialPageId::Redo);
}

void TutInterface::DisplaySendFile(const QString &current_button)
{
    const TutorialPage &page = GetTutorialPage(TutorialPageId::SendFile);
    m_currentButton = current_button;
    showTexts(page);
    showOption(m_option1, 1, *page.option1, std::nullopt);
    showOption(m_option2, 2, *page.option2, std::nullopt);
    showUrgentSeconds();
    PlayTutorialSound(page.soundFile);
}

void TutInterface::DisplayRecord(const QString &current_button, Boolean show_option1, Boolean show_option2)
{
    const TutorialPage &page = GetTutorialPage(TutorialPageId::Record);
    m_currentButton = current_button;
    showTexts(page);
    showOption(m_option1, 1, *page.option1, show_option1);
    showOption(m_option2, 2, *page.option2, show_option2);
    PlayTutorialSound(page.soundFile);
}

void TutInterface::DisplayStop(const QString &current_button)
{
    showPage(current_button, TutorialPageId::Stop);
}

void TutInterface::DisplayPlay(const QString &current_button, Boolean show_option1, Boolean)
{
    const TutorialPage &page = GetTutorialPage(TutorialPageId::Play);
    m_currentButton = current_button;
    showTexts(page);
    showOption(m_option1, 1, *page.option1, show_option1);
    PlayTutorialSound(page.soundFile);
}

void TutInterface::DisplayFF(const QString &current_button)
{
    showPage(current_button, TutorialPageId::FastForward);
}

void TutInterface::DisplayCloseFile(const QString &current_button)
{
    showPage(current_button, TutorialPageId::CloseFile);
}

void TutInterface::DisplayOpenFile(const QString &current_button)
{
    showPage(current_button, TutorialPageId::OpenFile);
}

void TutInterface::DisplayRW(const QString &current_button, Boolean show_option1, Boolean show_option2)
{
    const TutorialPage &page = GetTutorialPage(TutorialPageId::Rewind);
    m_currentButton = current_button;
    showTexts(page);
    showOption(m_option1, 1, *page.option1, show_option1);
    showOption(m_option2, 2, *page.option2, show_option2);
    PlayTutorialSound(page.soundFile);
}

void TutInterface::SetInitialFootControlText()
{
    const TutorialPage &page = GetTutorialPage(TutorialPageId::FootControl);
    showTexts(page);
    PlayTutorialSound(page.soundFile);
}

void TutInterface::DisplayFootRecord(const QString &current_button, Boolean show_option1, Boolean show_option2)
{
    const TutorialPage &page = GetTutorialPage(TutorialPageId::FootRecord);
    m_currentButton = current_button;
    showTexts(page);
    showOption(m_option1, 1, *page.option1, show_option1);
    showOption(m_option2, 2, *page.option2, show_option2);
    PlayTutorialSound(page.soundFile);
}

void TutInterface::DisplayFootPlay(const QString &current_button)
{
    const TutorialPage &page = GetTutorialPage(TutorialPageId::FootPlay);
    m_currentButton = current_button;
    showTexts(page);
    showOption(m_option1, 1, *page.option1, std::nullopt);
    PlayTutorialSound(page.soundFile);
}

void TutInterface::DisplayToggleMicrophone()
{
    const TutorialPage &page = GetTutorialPage(TutorialPageId::ToggleMicrophone);
    showTexts(page);
    PlayTutorialSound(page.soundFile);
}

void TutInterface::DisplayBeginFile(const QString &current_button)
{
    showPage(current_button, TutorialPageId::BeginFile);
}

void TutInterface::DisplayEndFile(const QString &current_button)
{
    showPage(current_button, TutorialPageId::EndFile);
}

void TutInterface::DisplayLastEdit(const QString &current_button)
{
    showPage(current_button, TutorialPageId::LastEdit);
}

Boolean TutInterface::DisplayCustomHandcontrol(const QString &name)
{
    QString title;
    QString description;
    QString audiofile;
    if (!GetCustomFunctionDescription(name, title, description, audiofile))
        return False;
    setCaption(m_title, title);
    setCaption(m_description, description);
    PlayTutorialSound(audiofile);
    return True;
}

void TutInterface::Option1_click()
{
    storeOptionState(m_option1, 1);
}

void TutInterface::Option2_click()
{
    if (!m_option2)
        return;
    storeOptionState(m_option2, 2);
    if (m_scroll && !m_scroll->isHidden())
        m_scroll->setEnabled(optionState(m_option2) > kUnchecked);
}

void TutInterface::Urgent_Change()
{
    // The reset to 0 below makes the host call again; that call finds 0 and
    // writes the same seconds once more, which is harmless.
    int step = 0;
    if (m_scroll) {
        step = m_scroll->value();
        m_scroll->setValue(0);
    }
    m_urgentSeconds = qint16(std::clamp(int(m_urgentSeconds) - step, 0, 9));
    SaveSettingValue(m_currentButton + QStringLiteral("SendUrgentTime"), int(m_urgentSeconds));
    if (m_txtUrgent)
        m_txtUrgent->setText(QString::number(GetSendUrgentTime(m_currentButton)));
}

void TutInterface::showTexts(const TutorialPage &page)
{
    setCaption(m_title, page.title);
    setCaption(m_description, page.description);
}

void TutInterface::showPage(const QString &current_button, TutorialPageId id)
{
    const TutorialPage &page = GetTutorialPage(id);
    m_currentButton = current_button;
    showTexts(page);
    PlayTutorialSound(page.soundFile);
}

void TutInterface::showOption(QCheckBox *box, qint16 number, const TutorialOption &option,
                              std::optional<Boolean> show_flag)
{
    if (!box)
        return;
    // The Hide keys keep the button as given; only the option keys are trimmed.
    const QString hideKey = (option.hiddenPerButton ? m_currentButton : QString()) + option.name
        + QStringLiteral("Hide");
    if (const std::optional<double> hide = settingNumber(hideKey, 0))
        box->setVisible(*hide == 0 && (!show_flag || bool(*show_flag)));
    // Caption and state are set even when the box stays hidden.
    box->setText(option.caption);
    switch (ReadButtonOption(m_currentButton, number)) {
    case ButtonOptionState::NotSet:
    case ButtonOptionState::Off: setOptionState(box, kUnchecked); break;
    case ButtonOptionState::On: setOptionState(box, kChecked); break;
    case ButtonOptionState::Greyed: setOptionState(box, kGreyed); break;
    }
}

void TutInterface::showUrgentSeconds()
{
    if (m_scroll && m_option2)
        m_scroll->setVisible(!m_option2->isHidden());
    if (m_txtUrgent && m_scroll)
        m_txtUrgent->setVisible(!m_scroll->isHidden());
    m_urgentSeconds = GetSendUrgentTime(m_currentButton);
    if (m_txtUrgent)
        m_txtUrgent->setText(QString::number(m_urgentSeconds));
    if (m_scroll && m_option2)
        m_scroll->setEnabled(optionState(m_option2) > kUnchecked);
}

void TutInterface::storeOptionState(QCheckBox *box, qint16 number)
{
    if (!box)
        return;
    const qint16 state = optionState(box);
    SaveSettingValue(GetOptionKey(m_currentButton, number), int(state));
    // A click never greys an option: once the user has chosen, the box goes
    // back to toggling between checked and unchecked.
    if (state != kGreyed)
        box->setTristate(false);
}
