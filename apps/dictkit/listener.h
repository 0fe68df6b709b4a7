// The host side of `dictkit listen` (and of the listening part of the demo):
// it receives the driver's callbacks and prints, for every press, the button,
// the function id with its constant and name, and the options; with perform
// switched on it also carries out custom functions.
//
// The driver tells its host the function id but not the button. The listener
// also watches the control's button events, which reach it right after the
// driver has handled them (same signal, connected later), and names the
// button from the EventId then.
//
// It keeps the devices connected (a microphone and a foot switch may be
// plugged in at once, each with its own id): each is printed once as it comes
// and as it goes, however often the control announces it again; and while
// none is connected, it says what it waits for.
#pragma once

#include "device/devicehost.h"
#include "device/dpmdriver.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

namespace cli {
class Output;
}

class DeviceListener : public QObject, public DeviceHost {
    Q_OBJECT
public:
    DeviceListener(cli::Output &output, bool perform, QObject *parent = nullptr);

    // Starts the driver (DPMInitialise) and begins to watch its control.
    // False with a message when the device control could not be opened.
    bool start(DPMDriver &driver);
    // From now on says text (on standard error) whenever no device is
    // connected: in a moment unless one connects by then (a microphone
    // plugged in already takes that long to tell its model), and whenever
    // the last one is unplugged.
    void sayWhileNoneConnected(const QString &text);

    int pressCount() const { return m_presses; }

    void NotifyDeviceConnected(const QString &model_name) override;
    void PerformDeviceButton(qint16 function_id, ButtonOptions options) override;
    void UpdateDeviceStatus() override { }

private:
    struct Performed {
        qint16 id;
        ButtonOptions options;
    };
    void buttonEvent(qint32 device_id, qint32 event_id);
    void deviceGone(qint32 device_id);
    void print(const Performed &p, qint32 event_id);
    void perform(const QString &function_name);

    cli::Output &m_output;
    bool m_perform;
    DPMDriver *m_driver = nullptr;
    QMap<qint32, QString> m_connected; // device id -> model
    QString m_waiting;
    QList<Performed> m_pending;
    int m_presses = 0;
    bool m_toldKeySender = false;
};
