// TutInterface drives the hand-control tutorial: it fills the controls that
// the host's tutorial window lends it with the page of the function assigned
// to the selected button (title, description, spoken explanation, option
// check boxes) and stores the options the user sets there per button, in the
// same settings the device driver reads at every press.
//
// The controller owns no window. Every operation is continue-on-error: a
// control that was never lent, or that its window has destroyed since, only
// makes the steps on that control fall away; nothing is reported.
#pragma once

#include "platform/types.h"
#include "tutorial/tutorialpages.h"

#include <QPointer>
#include <QString>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollBar;
class QWidget;

class TutInterface {
public:
    // Keeps the host's controls for the controller's lifetime. Nothing is shown.
    void Initialise(QWidget *tutDisplay, QLabel *TITLE, QLabel *description, QCheckBox *option1, QCheckBox *option2,
                    QScrollBar *Scroll, QLineEdit *txtUrgent, QComboBox *ButtonList);

    // The opening page: title, introduction and "Instructions.wav"; the
    // current button and the option controls are left as they are.
    void SetInitialText();

    // Hides the option, urgent-seconds and ButtonList controls, clears both
    // captions and forgets the current button. The host calls it before
    // every selection, since pages leave the controls they do not use alone.
    void ResetDisplay();

    // Stores current_button, then shows the page of the function named by
    // ButtonList's text. False while ButtonList is hidden (nothing shown) and
    // for a name that is neither built in nor a custom function.
    Boolean DisplayCurrentButton(const QString &current_button);

    // The pages. Each stores the button, shows its title and description and
    // options, and plays its sound.
    void DisplayBlankMarkerMode(const QString &current_button, Boolean show_option1 = False,
                                Boolean show_option2 = False);
    void DisplayPasteClipboardMode(const QString &current_button);
    void DisplayPasteClipboardAsImageMode(const QString &current_button);
    void DisplayPasteActiveWindowMode(const QString &current_button);
    void DisplayPasteFixedRegionMode(const QString &current_button);
    void DisplayPopupFileMenu(const QString &current_button);
    void DisplayPopupMarkerMenu(const QString &current_button);
    void DisplayPasteScreenMode(const QString &current_button);
    void DisplayAddAttachment(const QString &current_button);
    void DisplayActiveFullMode(const QString &current_button);
    void DisplayCopyRichTextMode(const QString &current_button);
    void DisplayCopyPlainTextMode(const QString &current_button);
    void DisplayNoFunction(const QString &current_button);
    void DisplayInsert(const QString &current_button);
    void DisplayUndo(const QString &current_button);
    void DisplayNewFile(const QString &current_button);
    void DisplayRedo(const QString &current_button);
    void DisplaySendFile(const QString &current_button);
    void DisplayRecord(const QString &current_button, Boolean show_option1 = False, Boolean show_option2 = False);
    void DisplayStop(const QString &current_button);
    void DisplayPlay(const QString &current_button, Boolean show_option1 = False, Boolean show_option2 = False);
    void DisplayFF(const QString &current_button);
    void DisplayCloseFile(const QString &current_button);
    void DisplayOpenFile(const QString &current_button);
    void DisplayRW(const QString &current_button, Boolean show_option1 = False, Boolean show_option2 = False);
    void SetInitialFootControlText();
    void DisplayFootRecord(const QString &current_button, Boolean show_option1 = False,
                           Boolean show_option2 = False);
    void DisplayFootPlay(const QString &current_button);
    void DisplayToggleMicrophone();
    void DisplayBeginFile(const QString &current_button);
    void DisplayEndFile(const QString &current_button);
    void DisplayLastEdit(const QString &current_button);

    // The page of the custom function called name: its title, description
    // and sound. False, with nothing changed, when there is no such function.
    Boolean DisplayCustomHandcontrol(const QString &name);

    // Stores the state of option1 (0 unchecked, 1 checked, 2 greyed) for the
    // current button; the host calls it when the user clicks option1.
    void Option1_click();

    // As Option1_click for option2; a visible Scroll is then enabled exactly
    // when the option is checked or greyed.
    void Option2_click();

    // Scroll is a spin control around 0: its value d is taken away from the
    // urgent seconds (kept within 0 to 9), Scroll goes back to 0, and the
    // seconds are stored and shown. The host calls it when Scroll changes.
    void Urgent_Change();

private:
    void showTexts(const TutorialPage &page);
    void showPage(const QString &current_button, TutorialPageId id);
    // show_flag is empty on pages that take no show flags: the Hide key
    // alone decides there.
    void showOption(QCheckBox *box, qint16 number, const TutorialOption &option, std::optional<Boolean> show_flag);
    void showUrgentSeconds();
    void storeOptionState(QCheckBox *box, qint16 number);

    QPointer<QWidget> m_tutDisplay;
    QPointer<QLabel> m_title;
    QPointer<QLabel> m_description;
    QPointer<QCheckBox> m_option1;
    QPointer<QCheckBox> m_option2;
    QPointer<QScrollBar> m_scroll;
    QPointer<QLineEdit> m_txtUrgent;
    QPointer<QComboBox> m_buttonList;

    QString m_currentButton;
    qint16 m_urgentSeconds = 0;
};
