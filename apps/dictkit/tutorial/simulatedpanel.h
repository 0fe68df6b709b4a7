// The panel of the simulated hand control, shown in the tutorial window when
// no real device is present: plug a model in or out and press its buttons.
// A press goes through the whole path a real one takes (device control,
// driver, posted tutorial message), so the window cannot tell them apart.
// Push buttons are named "simulate:" and the settings name of the button.
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>

namespace devicecontrol {
class SimulatedDevice;
}

class SimulatedPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit SimulatedPanel(devicecontrol::SimulatedDevice &device, QWidget *parent = nullptr);

    // Presses and releases the button with this settings name.
    void press(const QString &button_name);
    void refresh();

private:
    devicecontrol::SimulatedDevice &m_device;
    QComboBox *m_model;
    QPushButton *m_plug;
};
