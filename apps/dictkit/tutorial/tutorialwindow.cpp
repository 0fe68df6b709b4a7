// The tutorial window's widgets, and its part of the tutorial cycle: for each
// selection ResetDisplay, ButtonList shown with the button's assigned
// function, then DisplayCurrentButton; clicks and spins passed on to
// Option1_click, Option2_click and Urgent_Change.
#include "tutorial/tutorialwindow.h"

#include "devicecontrol/devicecontrol.h"
#include "devicecontrol/simulateddevice.h"
#include "functions/catalogue.h"
#include "functions/customfunctions.h"
#include "handcontrol.h"
#include "host/log.h"
#include "host/settings.h"
#include "platform/keysender.h"
#include "platform/windowhandles.h"
#include "tutorial/handcontrolpicture.h"
#include "tutorial/simulatedpanel.h"
#include "tutorial/tutorialsound.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Keeps a companion widget (the "Function:" label) shown exactly while the
// widget it watches is; TutInterface shows and hides ButtonList on its own.
class FollowVisibility : public QObject {
public:
    // The filter object is a child of the watched widget, so it is deleted with it.
    FollowVisibility(QWidget *watched, QWidget *follower) : QObject(watched), m_follower(follower)
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // ShowToParent and HideToParent arrive on an explicit show or hide. The code tests
        // isHidden rather than isVisible, so the label follows the combo box even before the
        // window itself is shown.
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
            m_follower->setVisible(!static_cast<QWidget *>(watched)->isHidden());
        // Returning false lets the event go on to the watched widget.
        return false;
    }

private:
    QWidget *m_follower;
};

// Lays the urgent-seconds box and its spin arrows over the blank stretch
// that the Send File page leaves in option2's caption.
class UrgentOverlay : public QObject {
public:
    UrgentOverlay(QCheckBox *box, QLineEdit *text, QScrollBar *scroll)
        : QObject(box), m_box(box), m_text(text), m_scroll(scroll)
    {
        box->installEventFilter(this);
    }

protected:
    // Events on the check box itself are watched; returning false leaves every event to the box.
    bool eventFilter(QObject *, QEvent *event) override
    {
        // A page sets the caption without an event of its own: the box is
        // placed again before the caption is drawn.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::FontChange
            || event->type() == QEvent::Paint)
            place();
        return false;
    }

private:
    // The box and its arrows go into the run of blanks the caption leaves
    // for them, a blank kept on either side, so that "Hold for" and "sec."
    // stay readable in any font.
    void place()
    {
        QStyleOptionButton option;
        option.initFrom(m_box);
        option.text = m_box->text();
        // SE_CheckBoxContents is where the caption text begins. Its x is the origin for the text
        // widths measured below.
        const QRect contents = m_box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, m_box);
        // A run is three or more blanks, so a single blank between words never counts. The
        // expression is built once, on first use.
        static const QRegularExpression blanks(QStringLiteral(" {3,}"));
        const QRegularExpressionMatch run = blanks.match(option.text);
        // A caption without such a run, as on pages other than Send File, leaves the box and
        // arrows where they last were.
        if (!run.hasMatch())
            return;
        const QFontMetrics fm(m_box->font());
        const int left = contents.x() + fm.horizontalAdvance(option.text.left(run.capturedStart() + 1));
        // Example: with "Hold for" followed by six blanks and "sec.", the run spans 8 to 14. left
        // measures the first 9 characters, which keeps one blank after "for". right measures the
        // first 13 characters, which leaves one blank before "sec.".
        const int right = contents.x() + fm.horizontalAdvance(option.text.left(run.capturedEnd() - 1));
        const int h = m_box->height();
        constexpr int arrows = 14;
        m_scroll->setGeometry(right - arrows, 0, arrows, h);
        // The arrows take the last 14 pixels of the run, and the text box fills the rest with a
        // 1-pixel gap. std::max keeps its width at least 1 when the run is narrower than the
        // arrows.
        m_text->setGeometry(left, 1, std::max(right - arrows - 1 - left, 1), h - 2);
    }

    QCheckBox *m_box;
    QLineEdit *m_text;
    QScrollBar *m_scroll;
};

} // namespace

// The driver is handed this window when it is built.
TutorialWindow::TutorialWindow(QWidget *parent) : QWidget(parent), m_driver(this)
{
    setWindowTitle(tr("Hand Control Tutorial - dictkit"));
    setObjectName(QStringLiteral("TutorialWindow"));

    m_picture = new HandControlPicture(this);
    connect(m_picture, &HandControlPicture::buttonClicked, this, &TutorialWindow::setCurrentButton);
    connect(m_picture, &HandControlPicture::pedalClicked, this, &TutorialWindow::selectPedal);

    auto *display = new QFrame(this);
    display->setObjectName(QStringLiteral("tutDisplay"));
    display->setFrameShape(QFrame::StyledPanel);
    display->setMinimumWidth(460);
    m_display = display;

    m_title = new QLabel(display);
    m_title->setObjectName(QStringLiteral("TITLE"));
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    m_title->setFont(titleFont);

    m_description = new QLabel(display);
    m_description->setObjectName(QStringLiteral("description"));
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_option1 = new QCheckBox(display);
    m_option1->setObjectName(QStringLiteral("option1"));
    m_option2 = new QCheckBox(display);
    m_option2->setObjectName(QStringLiteral("option2"));
    m_option2->setMinimumHeight(26);
    // The urgent text and its arrows are children of option2, so UrgentOverlay can lay them inside
    // its caption.
    m_txtUrgent = new QLineEdit(m_option2);
    m_txtUrgent->setObjectName(QStringLiteral("txtUrgent"));
    m_txtUrgent->setAlignment(Qt::AlignCenter);
    m_scroll = new QScrollBar(Qt::Vertical, m_option2);
    m_scroll->setObjectName(QStringLiteral("Scroll"));
    // The range holds three values around 0, so a click on either arrow changes the value and
    // reaches Urgent_Change through valueChanged.
    m_scroll->setRange(-1, 1);
    m_scroll->setPageStep(1);
    m_scroll->setValue(0);
    m_scroll->setToolTip(tr("More or fewer seconds"));
    // The overlay belongs to option2, so no pointer to it is kept.
    new UrgentOverlay(m_option2, m_txtUrgent, m_scroll);

    auto *functionLabel = new QLabel(tr("Function:"), display);
    m_buttonList = new QComboBox(display);
    m_buttonList->setObjectName(QStringLiteral("ButtonList"));
    m_buttonList->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    functionLabel->setBuddy(m_buttonList);
    new FollowVisibility(m_buttonList, functionLabel);
    // The list is filled before Initialise lends it to TutInterface.
    fillFunctionList();

    auto *functionRow = new QHBoxLayout;
    functionRow->addWidget(functionLabel);
    functionRow->addWidget(m_buttonList);
    functionRow->addStretch();

    auto *displayLayout = new QVBoxLayout(display);
    displayLayout->addWidget(m_title);
    displayLayout->addLayout(functionRow);
    displayLayout->addWidget(m_description, 1);
    displayLayout->addWidget(m_option1);
    displayLayout->addWidget(m_option2);

    m_sound = new QCheckBox(tr("Spoken explanations"), this);
    m_sound->setObjectName(QStringLiteral("sound"));
    // Greyed, with the reason, where the sound files are missing: a box that
    // can be ticked must be heard.
    if (const QString problem = TutorialSoundProblem(); !problem.isEmpty()) {
        // The global flag is cleared as well as the box, so a missing sound file also stops any
        // sound the tutorial would play.
        TutorialSoundEnabled = False;
        m_sound->setEnabled(false);
        m_sound->setToolTip(problem);
    }
    // The box is checked before the toggled connection exists, so setting its first state writes
    // nothing back to the flag.
    m_sound->setChecked(bool(TutorialSoundEnabled));
    connect(m_sound, &QCheckBox::toggled, this, [](bool on) { TutorialSoundEnabled = Boolean(on); });
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("deviceStatus"));

    auto *right = new QVBoxLayout;
    right->addWidget(display, 1);
    auto *footRow = new QHBoxLayout;
    footRow->addWidget(m_status, 1);
    // Which way a button's keystroke is typed; where none can, the tooltip
    // says what is missing and how to set it up.
    platform::setKeySenderLogSink([](const QString &line) { WriteLog(line); });
    const platform::KeySenderStatus keys = platform::keySenderStatus();
    // An empty backend name means no way of typing keystrokes was found.
    auto *keySender = new QLabel(keys.backend.isEmpty() ? tr("Keystrokes cannot be typed")
                                                        : tr("Keystrokes typed through %1").arg(keys.backend),
                                 this);
    keySender->setObjectName(QStringLiteral("keySenderStatus"));
    keySender->setToolTip(keys.problem);
    footRow->addWidget(keySender);
    footRow->addWidget(m_sound);
    right->addLayout(footRow);

    auto *top = new QHBoxLayout;
    top->addWidget(m_picture);
    top->addLayout(right, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);

    // Initialise runs only after every control it is lent exists and sits in the display's layout.
    m_tut.Initialise(display, m_title, m_description, m_option1, m_option2, m_scroll, m_txtUrgent, m_buttonList);
    // The options use clicked rather than toggled, so only a user's click reaches TutInterface. A
    // page that sets the boxes with setChecked does not.
    connect(m_option1, &QCheckBox::clicked, this, [this] { m_tut.Option1_click(); });
    connect(m_option2, &QCheckBox::clicked, this, [this] { m_tut.Option2_click(); });
    connect(m_scroll, &QScrollBar::valueChanged, this, [this] { m_tut.Urgent_Change(); });
    // activated fires only on a user's choice. The setCurrentIndex calls made while selecting a
    // button therefore never assign a function.
    connect(m_buttonList, &QComboBox::activated, this, &TutorialWindow::functionChosen);

    // The opening page.
    m_tut.ResetDisplay();
    m_tut.SetInitialText();
    showDeviceStatus();
}

// The destructor stops the device as well, so the driver and the notice sink are restored even
// when the window is destroyed without being closed.
TutorialWindow::~TutorialWindow() { stopDevice(); }

bool TutorialWindow::startDevice()
{
    // The notice sink is taken only once, however often the device is started. The sink it
    // replaces is kept so stopDevice can put it back.
    if (!m_noticesTaken) {
        // A device plugged in that cannot be opened: the status line says so.
        m_previousNotices = devicecontrol::setHidNoticeSink([this](const QString &line) {
            m_notice = line;
            showDeviceStatus();
        });
        m_noticesTaken = true;
    }
    const bool ready = bool(m_driver.DPMInitialise());
    // The tutorial handle is set whether or not initialisation succeeded.
    m_driver.SetDPMTutorialHandle(platform::windowHandle(this));
    if (const std::shared_ptr<devicecontrol::DeviceControl> control = m_driver.control())
        connect(control.get(), &devicecontrol::DeviceControl::DPMEventDeviceDisconnected, this, [this](qint32 id) {
            m_connected.remove(id);
            // The status is redrawn on a later turn of the event loop, not inside the disconnect
            // signal.
            QTimer::singleShot(0, this, &TutorialWindow::showDeviceStatus);
        });
    devicecontrol::SimulatedDevice &simulated = devicecontrol::SimulatedDevice::instance();
    // The panel is created once, and only while the simulated device has an open control. It goes
    // below the picture and display. An unplugged device is plugged in as the first model of the
    // panel's list.
    if (simulated.openControlCount() > 0 && !m_simulatedPanel) {
        m_simulatedPanel = new SimulatedPanel(simulated, this);
        static_cast<QVBoxLayout *>(layout())->addWidget(m_simulatedPanel);
        if (!simulated.isConnected())
            simulated.connectDevice(QStringLiteral("9400/00"));
    }
    showDeviceStatus();
    return ready;
}

void TutorialWindow::stopDevice()
{
    // The handle is cleared only if one is set.
    if (m_driver.tutorialWindow() != 0)
        m_driver.SetDPMTutorialHandle(0);
    m_driver.DPMDeinitialise();
    if (m_noticesTaken) {
        // std::exchange gives the saved sink back to the device control and leaves the member
        // empty. A later startDevice then saves afresh.
        devicecontrol::setHidNoticeSink(std::exchange(m_previousNotices, {}));
        m_noticesTaken = false;
    }
}

void TutorialWindow::closeEvent(QCloseEvent *event)
{
    stopDevice();
    event->accept();
}

bool TutorialWindow::event(QEvent *event)
{
    // Every posted message is consumed, including a message of another kind or a code that matches
    // no button.
    if (event->type() == platform::PostedMessageEvent::eventType()) {
        const auto *message = static_cast<platform::PostedMessageEvent *>(event);
        if (message->message() == TutorialButtonMessage) {
            // The message's lParam carries the button's tutorial code.
            if (const HandControlButton *button = FindButtonByTutorialCode(qint32(message->lParam())))
                setCurrentButton(button->name);
        }
        return true;
    }
    return QWidget::event(event);
}

void TutorialWindow::setCurrentButton(const QString &button_name)
{
    const HandControlButton *button = FindHandControlButton(button_name);
    if (!button)
        return;
    // The order matters. The display is reset first. The list is refilled, since custom functions
    // may have changed. The assigned function is selected with signals blocked. Only then is the
    // button's page drawn.
    m_tut.ResetDisplay();
    fillFunctionList();
    const QString function = AssignedFunction(*button);
    {
        const QSignalBlocker blocker(m_buttonList);
        // The match is exact and case-sensitive, so a stored name differing only in case counts as
        // no function.
        int index = m_buttonList->findText(function, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0) {
            // A stored name that is no function (a removed custom function):
            // show it as it is; its page is empty, as the button does nothing.
            m_buttonList->addItem(function);
            index = m_buttonList->count() - 1;
        }
        m_buttonList->setCurrentIndex(index);
    }
    showFunctionRow(button->assignable, button->assignable ? tr("Choose the function of %1").arg(button->name)
                                                           : tr("%1 follows the recorder's state; its function is fixed")
                                                                 .arg(button->name));
    m_tut.DisplayCurrentButton(button->name);
    m_picture->setSelected(button->name);
    // currentButtonChanged fires only when the selection really changes, not when the same button
    // is shown again.
    if (m_currentButton != button->name) {
        m_currentButton = button->name;
        Q_EMIT currentButtonChanged(m_currentButton);
    }
}

void TutorialWindow::selectPedal(const QString &pedal)
{
    m_tut.ResetDisplay();
    // The pedals do what record, play and rewind do, and share their options.
    // Like the transport buttons, a pedal shows its function greyed.
    const auto fixed = [this](const QString &function, const QString &pedal_name) {
        const QSignalBlocker blocker(m_buttonList);
        fillFunctionList();
        // If the function is not in the list, findText returns -1 and the combo box shows no item.
        m_buttonList->setCurrentIndex(m_buttonList->findText(function, Qt::MatchExactly | Qt::MatchCaseSensitive));
        showFunctionRow(false, tr("The %1 pedal follows the recorder's state; its function is fixed").arg(pedal_name));
    };
    if (pedal == QLatin1String("record")) {
        m_tut.DisplayFootRecord(QStringLiteral("Record_Button"), True, True);
        fixed(QStringLiteral("Record Audio"), tr("record"));
    } else if (pedal == QLatin1String("play")) {
        m_tut.DisplayFootPlay(QStringLiteral("PLAY_Button"));
        fixed(QStringLiteral("Play Audio"), tr("play"));
    } else if (pedal == QLatin1String("rewind")) {
        m_tut.DisplayRW(QStringLiteral("RWButton"), True, True);
        fixed(QStringLiteral("RewindAudio"), tr("rewind"));
    } else {
        // "overview", and any key not listed above, shows the foot switch's opening text; the
        // Function row is not touched.
        m_tut.SetInitialFootControlText();
    }
    m_picture->setSelected(pedal);
    // The pedal is stored with the "foot:" prefix, so currentButton tells a pedal from a
    // hand-control button.
    const QString name = QStringLiteral("foot:") + pedal;
    if (m_currentButton != name) {
        m_currentButton = name;
        Q_EMIT currentButtonChanged(m_currentButton);
    }
}

void TutorialWindow::showFunctionRow(bool assignable, const QString &tooltip)
{
    m_buttonList->setEnabled(assignable);
    m_buttonList->setToolTip(tooltip);
    // Showing the list also shows the "Function:" label, through FollowVisibility.
    m_buttonList->setVisible(true);
}

void TutorialWindow::fillFunctionList()
{
    // Signals are blocked so clearing and refilling emit nothing. Built-in functions come first,
    // then custom ones, which are numbered from 1 to Count.
    const QSignalBlocker blocker(m_buttonList);
    m_buttonList->clear();
    m_buttonList->addItems(BuiltInFunctionNames());
    for (qint16 i = 1; i <= CustomFunctions().Count(); ++i)
        m_buttonList->addItem(CustomFunctions().Item(i)->getName());
}

void TutorialWindow::functionChosen(int index)
{
    const HandControlButton *button = FindHandControlButton(m_currentButton);
    // A fixed button, no selection, or no item chosen (-1) assigns nothing.
    if (!button || !button->assignable || index < 0)
        return;
    const QString function = m_buttonList->itemText(index);
    // Choosing the function that is already assigned saves and logs nothing.
    if (function == AssignedFunction(*button))
        return;
    SaveSettingValue(button->name, function);
    WriteLog(QStringLiteral("dictkit tutorial: %1 assigned \"%2\"").arg(button->name, function));
    // The page is drawn again, so it shows the newly assigned function.
    setCurrentButton(button->name);
}

void TutorialWindow::NotifyDeviceConnected(const QString &model_name)
{
    // The model is filed under the driver's current device id. The notice is dropped because a
    // device has now opened.
    m_connected.insert(m_driver.deviceId(), model_name);
    m_notice.clear();
    showDeviceStatus();
}

// Deferred to the event loop, like the disconnect handler.
void TutorialWindow::UpdateDeviceStatus() { QTimer::singleShot(0, this, &TutorialWindow::showDeviceStatus); }

void TutorialWindow::showDeviceStatus()
{
    QString text;
    // The first case that holds sets the text: no control, then the simulated device, then the
    // connected devices, then a device that could not be opened, then waiting.
    if (!m_driver.control()) {
        text = tr("No device control");
    } else if (m_simulatedPanel) {
        text = m_driver.deviceId() != 0 ? tr("%1 connected (simulated)").arg(m_driver.GetDeviceName())
                                        : tr("No hand control connected");
    } else if (!m_connected.isEmpty()) {
        // The driver's device (the microphone, when there is one) first.
        QStringList models;
        // A device that reported no model name is called "a hand control".
        const auto name = [this](const QString &model) { return model.isEmpty() ? tr("a hand control") : model; };
        if (m_connected.contains(m_driver.deviceId()))
            models << name(m_connected.value(m_driver.deviceId()));
        // The driver's device comes first, then the others in ascending id order. Example: {3:
        // "Foot", 7: "Mic"} with driver id 7 gives "Mic and Foot connected".
        for (auto it = m_connected.cbegin(); it != m_connected.cend(); ++it) {
            if (it.key() != m_driver.deviceId())
                models << name(it.value());
        }
        text = tr("%1 connected").arg(models.join(tr(" and ")));
    } else if (!m_notice.isEmpty()) {
        text = tr("Waiting for a hand control: one is plugged in but cannot be opened (install the udev rule, "
                  "see the README)");
    } else {
        text = tr("Waiting for a hand control: plug one in, or start the tutorial with --simulate");
    }
    m_status->setText(text);
    // The tooltip holds the last notice; an empty notice clears it.
    m_status->setToolTip(m_notice);
    // The panel is refreshed with every status change, so its buttons stay in step with the
    // connection.
    if (m_simulatedPanel)
        m_simulatedPanel->refresh();
}
