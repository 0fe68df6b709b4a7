// The buttons of the simulated device, in the order of the hand control.
#include "tutorial/simulatedpanel.h"

#include "devicecontrol/simulateddevice.h"
#include "handcontrol.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

// Builds a row with the model list and the plug button, then one push button per hand-control
// button, and finally calls refresh so the button states match the device as it is now. The panel
// holds the device by reference, so the device must live at least as long as the panel.
SimulatedPanel::SimulatedPanel(devicecontrol::SimulatedDevice &device, QWidget *parent)
    : QGroupBox(tr("Simulated hand control"), parent), m_device(device)
{
    setObjectName(QStringLiteral("simulatedPanel"));
    auto *layout = new QVBoxLayout(this);
    auto *plugRow = new QHBoxLayout;
    m_model = new QComboBox(this);
    m_model->setObjectName(QStringLiteral("simulate:model"));
    m_model->addItems({ QStringLiteral("9400/00"), QStringLiteral("9450/00"), QStringLiteral("9400/52"),
                        QStringLiteral("9450/52"), QStringLiteral("DPM9600"), QStringLiteral("DPM9610"),
                        QStringLiteral("DPM9620") });
    m_plug = new QPushButton(this);
    m_plug->setObjectName(QStringLiteral("simulate:plug"));
    // The plug button toggles the device. The model is read from the combo box only at the moment
    // of plugging in. refresh then swaps the label and the enabled states to match the new
    // connection.
    connect(m_plug, &QPushButton::clicked, this, [this] {
        if (m_device.isConnected())
            m_device.disconnectDevice();
        else
            m_device.connectDevice(m_model->currentText());
        refresh();
    });
    plugRow->addWidget(m_model);
    plugRow->addWidget(m_plug);
    plugRow->addStretch();
    layout->addLayout(plugRow);

    auto *grid = new QGridLayout;
    int i = 0;
    for (const HandControlButton &b : HandControlButtons()) {
        auto *button = new QPushButton(b.label, this);
        button->setObjectName(QStringLiteral("simulate:") + b.name);
        button->setToolTip(tr("Press %1 on the simulated device").arg(b.name));
        const QString name = b.name;
        connect(button, &QPushButton::clicked, this, [this, name] { press(name); });
        // Seven buttons to a row, in the order of HandControlButtons. For example, the tenth
        // button (i = 9) goes to row 1, column 2.
        grid->addWidget(button, i / 7, i % 7);
        ++i;
    }
    layout->addLayout(grid);
    refresh();
}

void SimulatedPanel::press(const QString &button_name)
{
    const HandControlButton *b = FindHandControlButton(button_name);
    if (!b)
        return;
    // A press is sent as two events: the button's press id, then the id after it, which is taken
    // as its release.
    m_device.pressButton(b->pressEventId);
    m_device.pressButton(b->pressEventId + 1);
}

void SimulatedPanel::refresh()
{
    const bool connected = m_device.isConnected();
    m_plug->setText(connected ? tr("Unplug") : tr("Plug in"));
    m_model->setEnabled(!connected);
    // findChildren covers every push button in the panel. Every one except the plug button can
    // only be pressed while a device is plugged in. The model list is locked while a device is
    // connected, so the model cannot change under it.
    for (QPushButton *b : findChildren<QPushButton *>())
        if (b != m_plug)
            b->setEnabled(connected);
}
