// Printing what the driver hands its host, one line (or one JSON object) per
// button action.
#include "listener.h"

#include "cli/output.h"
#include "functions/catalogue.h"
#include "functions/customfunctions.h"
#include "handcontrol.h"
#include "host/log.h"
#include "platform/keysender.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace {

// Searches FunctionTable from the start and returns the first entry with this id that has a name.
// Returns an empty string when no entry matches, or when the matching entries have no name; print
// then leaves out the quoted name.
QString functionName(qint32 id)
{
    for (const FunctionEntry &e : FunctionTable())
        if (e.id == id && e.name)
            return QString::fromUtf8(e.name);
    return QString();
}

QString onOff(Boolean b) { return b ? QStringLiteral("on") : QStringLiteral("off"); }

// The button and what happened to it, from an EventId: presses are even,
// the release of a button is its press + 1.
const HandControlButton *buttonOfEvent(qint32 event_id, bool *released)
{
    // Each button answers both to its press EventId and to the next number up; the first button in
    // list order that matches wins. For example, with a pressEventId of 10, event 10 gives
    // released false and event 11 gives released true. Returns nullptr when no button matches, and
    // *released is then left as the caller set it.
    for (const HandControlButton &b : HandControlButtons()) {
        if (b.pressEventId == event_id || b.pressEventId + 1 == event_id) {
            *released = b.pressEventId != event_id;
            return &b;
        }
    }
    return nullptr;
}

void printJsonLine(cli::Output &output, const QJsonObject &object)
{
    // Compact JSON puts each object on a single output line, so a reader can split the stream at
    // line ends.
    output.line(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

} // namespace

// m_output is kept by reference, so the Output passed in must outlive the listener.
DeviceListener::DeviceListener(cli::Output &output, bool perform, QObject *parent)
    : QObject(parent), m_output(output), m_perform(perform)
{
}

// How long a device plugged in at the start may take to be reported: a hand
// microphone is reported once it has told its model, within 600 ms.
constexpr int kFirstDeviceGraceMs = 1000;

bool DeviceListener::start(DPMDriver &driver)
{
    m_driver = &driver;
    // The host is set before DPMInitialise, so callbacks made while the driver initialises already
    // reach this listener.
    driver.setHost(this);
    const bool ready = bool(driver.DPMInitialise());
    if (!driver.control()) {
        m_output.error(QStringLiteral("the device control could not be opened (see 'dictkit log tail')."));
        return false;
    }
    // Qt calls slots in the order they were connected. buttonEvent depends on running after the
    // driver has handled the same press and queued its results through PerformDeviceButton. These
    // connections are made even when the control is not ready, and start then returns false.
    connect(driver.control().get(), &devicecontrol::DeviceControl::DPMEventButton, this, &DeviceListener::buttonEvent);
    connect(driver.control().get(), &devicecontrol::DeviceControl::DPMEventDeviceDisconnected, this,
            &DeviceListener::deviceGone);
    if (!ready) {
        m_output.error(QStringLiteral("the device control did not become ready."));
        return false;
    }
    return true;
}

void DeviceListener::sayWhileNoneConnected(const QString &text)
{
    // The text is kept for deviceGone as well. The timer uses this as its context, so it is
    // dropped if the listener is destroyed first; after 1000 ms it prints only if no device has
    // connected by then.
    m_waiting = text;
    QTimer::singleShot(kFirstDeviceGraceMs, this, [this] {
        if (m_connected.isEmpty())
            m_output.note(m_waiting);
    });
}

void DeviceListener::NotifyDeviceConnected(const QString &model_name)
{
    // The control announces a device again when another one goes, or when a
    // microphone tells its model late: only news is printed.
    const qint32 id = m_driver ? m_driver->deviceId() : 0;
    const auto known = m_connected.constFind(id);
    if (known != m_connected.cend() && *known == model_name)
        return;
    m_connected.insert(id, model_name);
    if (m_output.json())
        printJsonLine(m_output, { { QStringLiteral("event"), QStringLiteral("connected") },
                                  { QStringLiteral("device"), id },
                                  { QStringLiteral("model"), model_name } });
    else
        m_output.line(QStringLiteral("device connected: %1")
                          .arg(model_name.isEmpty() ? QStringLiteral("a hand control that has not told its model") : model_name));
}

void DeviceListener::deviceGone(qint32 device_id)
{
    // take removes the entry and returns an empty model for an id that was never announced; the
    // plain line then has no model. The waiting text is printed again only when this was the last
    // device.
    const QString model = m_connected.take(device_id);
    if (m_output.json())
        printJsonLine(m_output, { { QStringLiteral("event"), QStringLiteral("disconnected") },
                                  { QStringLiteral("device"), device_id },
                                  { QStringLiteral("model"), model } });
    else
        m_output.line(model.isEmpty() ? QStringLiteral("device disconnected")
                                      : QStringLiteral("device disconnected: %1").arg(model));
    if (m_connected.isEmpty() && !m_waiting.isEmpty())
        m_output.note(m_waiting);
}

void DeviceListener::PerformDeviceButton(qint16 function_id, ButtonOptions options)
{
    // The action is only queued here. It is printed when the control's button event for the same
    // press arrives.
    m_pending.append({ function_id, options });
}

void DeviceListener::buttonEvent(qint32, qint32 event_id)
{
    // The queue is emptied before printing, so each action is printed once. Anything queued while
    // printing, such as a custom function being performed, waits for the next event. An event with
    // an empty queue prints nothing.
    const QList<Performed> performed = std::exchange(m_pending, {});
    for (const Performed &p : performed)
        print(p, event_id);
}

void DeviceListener::print(const Performed &p, qint32 event_id)
{
    // Counts printed actions, releases included, not physical presses.
    ++m_presses;
    bool released = false;
    const HandControlButton *button = buttonOfEvent(event_id, &released);
    // When the EventId matches no button, it is shown as a number and the custom-function lookup
    // below is skipped.
    const QString buttonName = button ? button->name : QStringLiteral("EventId %1").arg(event_id);
    // A custom function's name is the one stored for the button that sent -1.
    const QString name = p.id == BS_CUSTOM_BUTTON && button ? AssignedFunction(*button) : functionName(p.id);
    const QString constant = FunctionConstantName(p.id);

    if (m_output.json()) {
        printJsonLine(m_output, { { QStringLiteral("event"), QStringLiteral("button") },
                                  { QStringLiteral("button"), buttonName },
                                  { QStringLiteral("released"), released },
                                  { QStringLiteral("eventId"), event_id },
                                  { QStringLiteral("id"), p.id },
                                  { QStringLiteral("constant"), constant },
                                  { QStringLiteral("function"), name },
                                  { QStringLiteral("option1"), bool(p.options.Option1) },
                                  { QStringLiteral("option2"), bool(p.options.Option2) },
                                  { QStringLiteral("urgent"), p.options.UrgentTime } });
    } else {
        // Multi-argument arg fills the lowest placeholders in order: %1 and %2 are the button and
        // " released", %3 is the id, %4 to %7 are the constant, the quoted name and both options,
        // and %8 is the urgent seconds. A sample line: Record_Button: <id> <constant> "<name>"
        // option1 on, option2 off, urgent 30 s.
        m_output.line(QStringLiteral("%1%2: %3 %4%5  option1 %6, option2 %7, urgent %8 s")
                          .arg(buttonName, released ? QStringLiteral(" released") : QString())
                          .arg(p.id)
                          .arg(constant, name.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(name),
                               onOff(p.options.Option1), onOff(p.options.Option2))
                          .arg(p.options.UrgentTime));
    }
    // Only custom functions are carried out, and only when perform was asked for; every other id
    // is printed only.
    if (m_perform && p.id == BS_CUSTOM_BUTTON)
        perform(name);
}

void DeviceListener::perform(const QString &function_name)
{
    // An index of 0 is taken as no such function, and nothing is printed for it.
    const qint16 index = FindCustomFunction(function_name);
    if (index == 0)
        return;
    const std::shared_ptr<clsCustomFunction> function = CustomFunctions().Item(index);
    // The function itself never reports failure, so a keystroke with
    // nowhere to go is told here rather than claimed as performed; the
    // first one also says which way keys are typed.
    const bool keys = function->getType() == CUSTOM_FUNCTION_SEND_KEYS;
    if (keys && !m_toldKeySender) {
        // The log sink and the note about the key sender are set up once, before the first
        // keystroke function; m_toldKeySender keeps later presses quiet.
        platform::setKeySenderLogSink([](const QString &line) { WriteLog(line); });
        const platform::KeySenderStatus sender = platform::keySenderStatus();
        m_output.note(sender.backend.isEmpty()
                          ? QStringLiteral("dictkit listen: ") + sender.problem
                          : QStringLiteral("dictkit listen: keystrokes are typed through %1.").arg(sender.backend));
        m_toldKeySender = true;
    }
    WriteLog(QStringLiteral("dictkit listen: performing %1").arg(function_name));
    QString failure = PerformCustomFunction(*function);
    // A failure equal to the key sender's own problem text was already shown in the note above, so
    // a short pointer to it replaces the repeat.
    if (keys && !failure.isEmpty() && failure == platform::keySenderStatus().problem)
        failure = QStringLiteral("nothing can type keys in this session (see above)");
    if (m_output.json())
        printJsonLine(m_output, { { QStringLiteral("event"), QStringLiteral("performed") },
                                  { QStringLiteral("function"), function_name },
                                  { QStringLiteral("done"), failure.isEmpty() },
                                  { QStringLiteral("problem"), failure } });
    else
        m_output.line(failure.isEmpty() ? QStringLiteral("  performed \"%1\"").arg(function_name)
                                        : QStringLiteral("  %1 \"%2\": %3")
                                              .arg(keys ? QStringLiteral("not typed") : QStringLiteral("not started"),
                                                   function_name, failure));
}
