// The hand-control tutorial window of `dictkit tutorial`: the picture of the
// hand control and foot switch, the tutorial display (title, description, the
// two option check boxes, the urgent seconds) and the combo box of functions,
// driven by TutInterface. A button is selected by clicking it on screen or by
// pressing it on the device: while the window is open the driver posts
// TutorialButtonMessage to it instead of performing the button. Choosing
// another function in the combo box assigns it to the selected button.
//
// The controls lent to TutInterface carry the names it knows them by
// ("TITLE", "description", "option1", "option2", "Scroll", "txtUrgent",
// "ButtonList") as object names.
#pragma once

#include "device/devicehost.h"
#include "device/dpmdriver.h"
#include "tutorial/tutinterface.h"

#include <QMap>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollBar;
class HandControlPicture;
class SimulatedPanel;

class TutorialWindow : public QWidget, private DeviceHost {
    Q_OBJECT
public:
    explicit TutorialWindow(QWidget *parent = nullptr);
    ~TutorialWindow() override;

    // Opens the device control and tells the driver to post presses here.
    // On real devices (devicecontrol::useDevices) the status line follows
    // what is plugged in and says what is awaited; with the simulated device
    // its panel is shown and a device is plugged in. False when the device
    // control could not be opened; the window works without it.
    bool startDevice();
    // Ends the tutorial for the driver and closes the device control.
    void stopDevice();

    // The selected button's settings name, a foot pedal ("foot:play"), or
    // empty on the opening page.
    QString currentButton() const { return m_currentButton; }
    // Selects a button as a click on it would, showing its page.
    void setCurrentButton(const QString &button_name);

    DPMDriver &driver() { return m_driver; }
    SimulatedPanel *simulatedPanel() const { return m_simulatedPanel; }
    HandControlPicture *picture() const { return m_picture; }

Q_SIGNALS:
    void currentButtonChanged(const QString &button_name);

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void NotifyDeviceConnected(const QString &model_name) override;
    void UpdateDeviceStatus() override;

    void selectPedal(const QString &pedal);
    void fillFunctionList();
    // The Function row, shown: a list to choose from, or greyed with the
    // reason where the function is fixed (transport buttons and pedals).
    void showFunctionRow(bool assignable, const QString &tooltip);
    void functionChosen(int index);
    void showDeviceStatus();

    TutInterface m_tut;
    DPMDriver m_driver;
    QString m_currentButton;

    HandControlPicture *m_picture = nullptr;
    QWidget *m_display = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
    QCheckBox *m_option1 = nullptr;
    QCheckBox *m_option2 = nullptr;
    QScrollBar *m_scroll = nullptr;
    QLineEdit *m_txtUrgent = nullptr;
    QComboBox *m_buttonList = nullptr;
    QLabel *m_status = nullptr;
    // What the status line tells: the devices connected (id -> model; a
    // microphone and a foot switch may be plugged in at once), and the last
    // device that could not be opened.
    QMap<qint32, QString> m_connected;
    QString m_notice;
    std::function<void(const QString &)> m_previousNotices;
    bool m_noticesTaken = false;
    QCheckBox *m_sound = nullptr;
    SimulatedPanel *m_simulatedPanel = nullptr;
};
