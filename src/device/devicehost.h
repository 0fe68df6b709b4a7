// What the hand-control driver hands to its host: the option record sent with
// every function id, and the three callbacks through which the host hears of
// devices and buttons. The default receivers do nothing, so the driver works
// on its own; a program or a test overrides what it wants to see.
#pragma once

#include "functions/buttonoptions.h"

#include <QString>

class DeviceHost {
public:
    virtual ~DeviceHost() = default;
    // After each connection, with the model string the device reported.
    virtual void NotifyDeviceConnected(const QString &model_name) { Q_UNUSED(model_name); }
    // Once per button action: perform function id with the button's options.
    virtual void PerformDeviceButton(qint16 function_id, ButtonOptions options)
    {
        Q_UNUSED(function_id);
        Q_UNUSED(options);
    }
    // After each PerformDeviceButton, and when the device goes away.
    virtual void UpdateDeviceStatus() { }
};
