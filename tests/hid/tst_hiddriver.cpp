// The driver's end-to-end session on the hidraw backend: DPMDriver opens a
// control over a fake sysfs tree, a hand microphone present at start and a
// foot switch plugged in later send real button reports (each press has its
// release, as real buttons do), and the host hears the ids and options the
// simulated scenario gives for the same presses and settings. The scenario
// of the simulated device cannot be replayed verbatim: none of our real
// models is in the fixed-code group, and a real button cannot go down twice
// without coming up, which the driver answers with a stop.
#include "devicecontrol/hidbackend.h"
#include "devicecontrol/simulateddevice.h"
#include "devicescenario.h"
#include "hidfakes.h"
#include "host/log.h"
#include "platform/registry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <fcntl.h>

using namespace devicecontrol;
using namespace hidtest;

namespace {

// Mic button bits and pedal bits, as the devices send them.
enum MicBit : quint16 {
    F3 = 1u << 3,
    Command = 1u << 5,
    Slider = 1u << 6,
    Record = 1u << 8,
    Stop = 1u << 9,
    Play = 1u << 10,
    Forward = 1u << 11,
    Rewind = 1u << 12,
    EndOfLetter = 1u << 13,
};
enum PedalBit : quint8 { PedalRewind = 1, PedalPlay = 2, PedalForward = 4, PedalFourth = 8 };

// Sends a report and waits until the driver has had its event (the driver's
// slot is connected before the spy's, so it has run when the spy counts).
class Hands {
public:
    Hands(DPMDriver &driver) : m_spy(driver.control().get(), &DeviceControl::DPMEventButton) { }

    void send(FakeDevice *device, const QByteArray &report, int events = 1)
    {
        const int before = int(m_spy.count());
        device->send(report);
        QTRY_COMPARE(int(m_spy.count()), before + events);
    }
    void mic(FakeDevice *device, quint16 mask) { send(device, buttonReport(mask)); }
    void tap(FakeDevice *device, quint16 bit)
    {
        mic(device, bit);
        mic(device, 0);
    }
    void pedal(FakeDevice *device, quint8 bits) { send(device, QByteArray(1, char(bits))); }

private:
    QSignalSpy m_spy;
};

// The lines of the program's log that contain part.
QStringList logLines(const QString &part)
{
    QFile f(GetLogFileName());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll()).split(u'\n').filter(part);
}

} // namespace

class TestHidDriver : public QObject {
    Q_OBJECT

    QTemporaryDir m_logFolder;

private Q_SLOTS:
    void initTestCase()
    {
        std::signal(SIGPIPE, SIG_IGN);
        SetLogFolder(m_logFolder.path()); // this run's own log
    }
    void init()
    {
        QFile::remove(platform::Registry::databasePath());
        QFile::remove(GetLogFileName());
    }
    void cleanup() { setControlFactory({}); }

    void sessionWithMicrophoneAndFootSwitch();
    void transcriptionPedal();
    void footSwitchesAreOnlyRead();
    void refusedNodeIsTriedAgain_data();
    void refusedNodeIsTriedAgain();
    void heldButtonIsReleasedAtUnplug_data();
    void heldButtonIsReleasedAtUnplug();
    void microphoneAndFootSwitchTogether_data();
    void microphoneAndFootSwitchTogether();
    void pressesGoOnWhileAMicrophoneIsAsked();
    void pressesGoOnWhileAMicrophoneStalls();
    void microphoneThatAnswersLate();
    void devicesWatchedForTheWholeRun();
};

void TestHidDriver::sessionWithMicrophoneAndFootSwitch()
{
    SaveSettingValue(QStringLiteral("Record_Button1"), 1);
    SaveSettingValue(QStringLiteral("Record_ButtonSendUrgentTime"), 3);
    SaveSettingValue(QStringLiteral("PLAY_Button2"), 2);
    SaveSettingValue(QStringLiteral("REDO Button"), QStringLiteral("Undo Audio"));
    SaveSettingValue(QStringLiteral("REDO Button1"), 1);

    FakeSystem sys;
    sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
    FakeDevice *mic = sys.nodes.prepare(sys.tree.devnode("hidraw0"), { featuresAnswer(false), codeAnswer(0x87, 3700) });
    setControlFactory([&sys] { return createHidControl(sys.environment()); });

    RecordingHost host;
    DPMDriver driver(&host);
    QCOMPARE(driver.DPMInitialise(), True);
    QTRY_COMPARE(host.calls, QStringList({ "connected SMP3700" })); // once it has told its model
    QCOMPARE(driver.GetDeviceName(), QStringLiteral("SMP3700"));
    QCOMPARE(driver.GetDPMDeviceType(), 0);
    QCOMPARE(driver.GetTypeCaption(), QString());
    QCOMPARE(driver.GetDPMDriveLetter(), QString());

    Hands hands(driver);
    hands.send(mic, buttonReport(Slider), 0); // the slider alone: nothing
    hands.mic(mic, Slider | Record); // record ready
    hands.mic(mic, Slider);
    hands.tap(mic, Play);            // recording
    hands.tap(mic, Stop);            // ready again
    hands.tap(mic, Record);          // stopped
    mic->send(micReport(0x9e, { 1, 2, 3 })); // motion: read and ignored
    hands.tap(mic, EndOfLetter);     // REDO as assigned; its release stops
    hands.tap(mic, F3);              // default of F3
    hands.mic(mic, Command);         // UNDO default
    SaveSettingValue(QStringLiteral("REDO Button2"), 1); // read at the next press
    hands.mic(mic, 0);
    hands.tap(mic, EndOfLetter);
    hands.tap(mic, Rewind);
    hands.tap(mic, Forward);

    // LEDs: record green on, then both off.
    QTRY_COMPARE(mic->commands(), QList<int>({ 0x83, 0x87 }));
    driver.DPMDisplayLed(4);
    QTRY_COMPARE(mic->received().size(), 3);
    QCOMPARE(mic->lastReceived().toHex(' '), QByteArray("00 02 00 00 00 00 03 00 00 00"));
    driver.DPMDisplayLed(0);
    QTRY_COMPARE(mic->lastReceived().toHex(' '), QByteArray("00 02 00 00 00 00 00 00 00 00"));

    // Unplugged mid-session; a foot switch comes in.
    mic->unplug();
    QTRY_COMPARE(driver.deviceId(), 0);
    sys.tree.removeNode(QStringLiteral("hidraw0"));
    sys.tree.addNode(QStringLiteral("hidraw1"), 0x091a, QByteArray());
    FakeDevice *pedals = sys.nodes.prepare(sys.tree.devnode("hidraw1"));
    sys.poke();
    QTRY_COMPARE(driver.GetDeviceName(), QStringLiteral("ACC2330"));
    driver.DPMDisplayLed(2); // no LEDs: harmless
    QCOMPARE(pedals->received(), QList<QByteArray>());
    hands.pedal(pedals, PedalRewind);
    hands.pedal(pedals, 0);
    hands.pedal(pedals, PedalPlay);
    hands.pedal(pedals, 0);
    hands.pedal(pedals, PedalFourth);
    hands.pedal(pedals, 0);
    hands.send(pedals, QByteArray(1, char(PedalForward | PedalPlay)), 2);
    hands.send(pedals, QByteArray(1, char(0)), 2);

    using H = RecordingHost;
    const QString status = QStringLiteral("status");
    const QStringList expected {
        "connected SMP3700",
        H::perform(BS_RECORD_READY, true, false, 3), status, // Record: ready
        H::perform(BS_FORCE_RECORD, false, true, 1), status, // Play: recording
        H::perform(BS_RECORD_READY), status,                 // Stop: ready again
        H::perform(BS_STOP, true, false, 3), status,         // Record: stopped
        H::perform(BS_UNDO, true, false, 1), status,         // end of letter: REDO as assigned
        H::perform(BS_IGNORE), status,                       // its release stops, nothing to stop
        H::perform(BS_ADD_ATTACHMENT_MODE, false, false, 1), status, // F3 default
        H::perform(BS_IGNORE), status,
        H::perform(BS_UNDO, false, false, 1), status,        // command: UNDO default
        H::perform(BS_IGNORE), status,
        H::perform(BS_UNDO, true, true, 1), status,          // option 2 now set
        H::perform(BS_IGNORE), status,
        H::perform(BS_RW, false, false, 1), status,          // rewind held
        H::perform(BS_STOP, false, false, 1), status,        // and let go
        H::perform(BS_FF), status,                           // forward held
        H::perform(BS_PLAY), status,                         // and let go: playing
        status,                                              // unplugged
        "connected ACC2330",
        H::perform(BS_RW, false, false, 1), status,          // rewind pedal
        H::perform(BS_STOP, false, false, 1), status,
        H::perform(BS_FORCE_PLAY, false, true, 1), status,   // play pedal
        H::perform(BS_UNDO, true, true, 1), status,          // fourth pedal: REDO as assigned
        H::perform(BS_STOP), status,                         // its release stops playing
        H::perform(BS_FORCE_PLAY, false, true, 1), status,   // play and forward together: play first
        H::perform(BS_FF), status,
        H::perform(BS_PLAY), status,                         // both let go: playing
    };
    QCOMPARE(host.calls, expected);
    QCOMPARE(driver.GetCurrentState(), 3);
    QCOMPARE(driver.GetDPMDeviceType(), 0);

    driver.DPMDeinitialise();
    QCOMPARE(driver.isInitialised(), False);
    QTRY_VERIFY(pedals->closedByBackend());
}

// The three-pedal transcription foot pedal of another vendor: left rewinds,
// middle plays, right winds forward, as on our foot switches; it has no
// fourth pedal, no LEDs and no drive.
void TestHidDriver::transcriptionPedal()
{
    SaveSettingValue(QStringLiteral("RWButton1"), 1);
    SaveSettingValue(QStringLiteral("PLAY_Button2"), 1);

    FakeSystem sys;
    sys.tree.addNode(QStringLiteral("hidraw5"), 0x00ff, keyboardDescriptor(), 0x05f3);
    FakeDevice *pedal = sys.nodes.prepare(sys.tree.devnode("hidraw5"));
    const ScopedControlFactory factory([&sys] { return createHidControl(sys.environment()); });

    RecordingHost host;
    DPMDriver driver(&host);
    QCOMPARE(driver.DPMInitialise(), True);
    QTRY_COMPARE(driver.GetDeviceName(), QStringLiteral("FOOTPEDAL"));
    QCOMPARE(driver.GetDPMDeviceType(), 0);
    QCOMPARE(driver.GetDPMDriveLetter(), QString());

    enum : quint8 { Left = 1, Middle = 2, Right = 4, NoSuchPedal = 8 };
    Hands hands(driver);
    hands.pedal(pedal, Left);
    hands.pedal(pedal, 0);
    hands.send(pedal, QByteArray(1, char(NoSuchPedal)), 0);
    hands.pedal(pedal, Middle);
    hands.pedal(pedal, 0);
    hands.pedal(pedal, Right);
    hands.pedal(pedal, 0);
    driver.DPMDisplayLed(4); // no LEDs: harmless
    QCOMPARE(pedal->received(), QList<QByteArray>());

    using H = RecordingHost;
    const QString status = QStringLiteral("status");
    QCOMPARE(host.calls, QStringList({
                             "connected FOOTPEDAL",
                             H::perform(BS_RW, true, false, 1), status,         // left: rewind
                             H::perform(BS_STOP, true, false, 1), status,       // and let go
                             H::perform(BS_FORCE_PLAY, false, true, 1), status, // middle: play
                             H::perform(BS_FF), status,                         // right: forward
                             H::perform(BS_PLAY), status,                       // and let go: playing
                         }));
    QCOMPARE(driver.GetCurrentState(), 3);
    driver.DPMDeinitialise();
}

// A node the user may read but not write: the foot switches are only read,
// so they work all the same; the microphone is opened for writing its LEDs.
void TestHidDriver::footSwitchesAreOnlyRead()
{
    FakeSystem sys;
    sys.tree.addNode(QStringLiteral("hidraw0"), 0x1844, QByteArray());
    sys.tree.addNode(QStringLiteral("hidraw1"), 0x00ff, QByteArray(), 0x05f3);
    sys.tree.addNode(QStringLiteral("hidraw2"), 0x0c1c);
    for (const char *name : { "hidraw0", "hidraw1" })
        sys.nodes.refuseWriting(sys.tree.devnode(QLatin1String(name)));
    FakeDevice *pedals = sys.nodes.prepare(sys.tree.devnode("hidraw0"));
    FakeDevice *transcription = sys.nodes.prepare(sys.tree.devnode("hidraw1"));
    sys.nodes.prepare(sys.tree.devnode("hidraw2"), { featuresAnswer(false), codeAnswer(0x87, 3700) });
    const ScopedControlFactory factory([&sys] { return createHidControl(sys.environment()); });

    RecordingHost host;
    DPMDriver driver(&host);
    QCOMPARE(driver.DPMInitialise(), True);
    QTRY_COMPARE(host.calls.filter("connected").size(), 3);
    QCOMPARE(sys.nodes.accessMode(sys.tree.devnode("hidraw0")), O_RDONLY);
    QCOMPARE(sys.nodes.accessMode(sys.tree.devnode("hidraw1")), O_RDONLY);
    QCOMPARE(sys.nodes.accessMode(sys.tree.devnode("hidraw2")), O_RDWR);

    host.calls.clear();
    Hands hands(driver);
    hands.pedal(pedals, PedalPlay);
    hands.pedal(transcription, PedalForward);
    QCOMPARE(host.calls, QStringList({ RecordingHost::perform(BS_FORCE_PLAY, false, false, 1), "status", RecordingHost::perform(BS_FF), "status" }));
    driver.DPMDeinitialise();
}

// udev handles the interfaces of a microphone in parallel, so a rescan may
// meet the node before the seat has been given access to it. The node is
// tried again at the next device event, or after a short delay when no event
// comes; the refusal is logged once and names the fix.
void TestHidDriver::refusedNodeIsTriedAgain_data()
{
    QTest::addColumn<bool>("event");
    QTest::newRow("at the next device event") << true;
    QTest::newRow("after a short delay") << false;
}

void TestHidDriver::refusedNodeIsTriedAgain()
{
    QFETCH(bool, event);

    FakeSystem sys;
    const QString node = sys.tree.devnode("hidraw0");
    sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
    sys.nodes.refuse(node, EACCES);
    const ScopedControlFactory factory([&sys] { return createHidControl(sys.environment()); });

    RecordingHost host;
    DPMDriver driver(&host);
    QCOMPARE(driver.DPMInitialise(), True);
    QCOMPARE(host.calls, QStringList());
    // Refused again at the next tries: still one line in the log.
    if (event) {
        sys.poke();
        QTRY_COMPARE(sys.nodes.opened().count(node), 2);
        sys.poke();
        QTRY_COMPARE(sys.nodes.opened().count(node), 3);
    } else {
        QTRY_VERIFY(sys.nodes.opened().count(node) >= 2);
    }
    const QStringList refused = logLines(QStringLiteral("Permission denied"));
    QCOMPARE(refused.size(), 1);
    QVERIFY2(refused[0].contains(node) && refused[0].contains(QLatin1String("/share/dictkit/udev/70-dictkit.rules /etc/udev/rules.d/"))
                 && refused[0].contains(QLatin1String("udevadm trigger")),
             qPrintable(refused[0]));

    // udev has given access now.
    sys.nodes.allow(node);
    FakeDevice *mic = sys.nodes.prepare(node, { featuresAnswer(false), codeAnswer(0x87, 3700) });
    if (event)
        sys.poke();
    QTRY_COMPARE(host.calls, QStringList({ "connected SMP3700" }));
    QCOMPARE(logLines(QStringLiteral("Permission denied")).size(), 1);
    Hands hands(driver);
    hands.tap(mic, Record);
    QCOMPARE(host.calls.mid(1, 1), QStringList({ RecordingHost::perform(BS_RECORD_READY, false, false, 1) }));
    driver.DPMDeinitialise();
}

// Unplugged while a wind button is held: the release of every button still
// down reaches the driver before the disconnection, as the Linux input core
// reports it, so the driver does not stay rewinding or winding forward.
void TestHidDriver::heldButtonIsReleasedAtUnplug_data()
{
    QTest::addColumn<bool>("footSwitch");
    QTest::addColumn<QByteArray>("held");
    QTest::addColumn<bool>("nodeDies"); // else udev removes it
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("state");

    using H = RecordingHost;
    const QString status = QStringLiteral("status");
    const QStringList rewound { H::perform(BS_RW, false, false, 1), status, H::perform(BS_STOP, false, false, 1), status, status };
    QTest::newRow("microphone, rewind held, unplugged") << false << buttonReport(Rewind) << false << rewound << 0;
    QTest::newRow("microphone, forward held, node dies")
        << false << buttonReport(Forward) << true
        << QStringList { H::perform(BS_FF), status, H::perform(BS_PLAY), status, status } << 3;
    QTest::newRow("microphone, rewind and command held, node dies")
        << false << buttonReport(Rewind | Command) << true
        << QStringList { H::perform(BS_UNDO, false, false, 1), status, H::perform(BS_RW, false, false, 1), status,
                         H::perform(BS_IGNORE), status, H::perform(BS_STOP, false, false, 1), status, status }
        << 0;
    QTest::newRow("foot switch, rewind held, unplugged") << true << QByteArray(1, char(PedalRewind)) << false << rewound << 0;
}

void TestHidDriver::heldButtonIsReleasedAtUnplug()
{
    QFETCH(bool, footSwitch);
    QFETCH(QByteArray, held);
    QFETCH(bool, nodeDies);
    QFETCH(QStringList, calls);
    QFETCH(int, state);

    FakeSystem sys;
    const QString node = sys.tree.devnode("hidraw0");
    if (footSwitch)
        sys.tree.addNode(QStringLiteral("hidraw0"), 0x091a, QByteArray());
    else
        sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
    FakeDevice *device = footSwitch ? sys.nodes.prepare(node)
                                    : sys.nodes.prepare(node, { featuresAnswer(false), codeAnswer(0x87, 3700) });
    const ScopedControlFactory factory([&sys] { return createHidControl(sys.environment()); });

    RecordingHost host;
    DPMDriver driver(&host);
    QCOMPARE(driver.DPMInitialise(), True);
    QTRY_VERIFY(driver.deviceId() != 0);
    host.calls.clear();
    Hands hands(driver);
    const int downs = int(calls.count(QStringLiteral("status"))) / 2; // a press and a release per button, one for the unplug
    hands.send(device, held, downs);

    if (nodeDies) {
        device->unplug();
    } else {
        sys.tree.removeNode(QStringLiteral("hidraw0"));
        sys.poke();
    }
    QTRY_COMPARE(driver.deviceId(), 0);
    QCOMPARE(host.calls, calls);
    QCOMPARE(driver.GetCurrentState(), state);
    driver.DPMDeinitialise();
}

// A microphone and a foot switch at once, plugged in in either order, and
// either unplugged again: the driver keeps one device, and it is the
// microphone whenever one is there, so its LEDs follow the driver and its
// model is the one reported; the buttons of both work throughout.
void TestHidDriver::microphoneAndFootSwitchTogether_data()
{
    QTest::addColumn<bool>("microphoneFirst");
    QTest::addColumn<bool>("unplugMicrophone");
    QTest::newRow("microphone first, foot switch unplugged") << true << false;
    QTest::newRow("microphone first, microphone unplugged") << true << true;
    QTest::newRow("foot switch first, foot switch unplugged") << false << false;
    QTest::newRow("foot switch first, microphone unplugged") << false << true;
}

void TestHidDriver::microphoneAndFootSwitchTogether()
{
    QFETCH(bool, microphoneFirst);
    QFETCH(bool, unplugMicrophone);

    FakeSystem sys;
    FakeDevice *mic = nullptr;
    FakeDevice *pedals = nullptr;
    auto plugMicrophone = [&] {
        sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
        mic = sys.nodes.prepare(sys.tree.devnode("hidraw0"), { featuresAnswer(false), codeAnswer(0x87, 3700) });
    };
    auto plugPedals = [&] {
        sys.tree.addNode(QStringLiteral("hidraw1"), 0x091a, QByteArray());
        pedals = sys.nodes.prepare(sys.tree.devnode("hidraw1"));
    };
    const ScopedControlFactory factory([&sys] { return createHidControl(sys.environment()); });
    RecordingHost host;
    DPMDriver driver(&host);
    // The LED reports of the driver's patterns reach the microphone.
    auto ledsReachMicrophone = [&] {
        driver.DPMDisplayLed(4);
        QTRY_COMPARE(mic->lastReceived().toHex(' '), QByteArray("00 02 00 00 00 00 03 00 00 00"));
        driver.DPMDisplayLed(0);
        QTRY_COMPARE(mic->lastReceived().toHex(' '), QByteArray("00 02 00 00 00 00 00 00 00 00"));
    };
    microphoneFirst ? plugMicrophone() : plugPedals();
    QCOMPARE(driver.DPMInitialise(), True);
    QTRY_VERIFY(driver.deviceId() != 0);
    microphoneFirst ? plugPedals() : plugMicrophone();
    sys.poke();
    QTRY_VERIFY(host.calls.contains("connected ACC2330") && host.calls.contains("connected SMP3700"));
    QTest::qWait(20); // nothing changes it afterwards
    QCOMPARE(driver.GetDeviceName(), QStringLiteral("SMP3700"));
    ledsReachMicrophone();
    QCOMPARE(pedals->received(), QList<QByteArray>());

    using H = RecordingHost;
    Hands hands(driver);
    host.calls.clear();
    hands.tap(mic, Record);
    hands.pedal(pedals, PedalPlay);
    hands.pedal(pedals, 0);
    QCOMPARE(host.calls, QStringList({ H::perform(BS_RECORD_READY, false, false, 1), "status",
                                       H::perform(BS_FORCE_RECORD, false, false, 1), "status" }));

    // One goes; the other becomes the driver's device again.
    host.calls.clear();
    sys.tree.removeNode(unplugMicrophone ? QStringLiteral("hidraw0") : QStringLiteral("hidraw1"));
    sys.poke();
    QTRY_VERIFY(!host.calls.isEmpty() && driver.deviceId() != 0);
    QCOMPARE(host.calls.first(), QStringLiteral("status"));
    if (unplugMicrophone) {
        QCOMPARE(driver.GetDeviceName(), QStringLiteral("ACC2330"));
        host.calls.clear();
        hands.pedal(pedals, PedalRewind);
        QCOMPARE(host.calls, QStringList({ H::perform(BS_RW, false, false, 1), "status" }));
    } else {
        QCOMPARE(driver.GetDeviceName(), QStringLiteral("SMP3700"));
        ledsReachMicrophone();
        host.calls.clear();
        hands.tap(mic, Stop);
        QCOMPARE(host.calls.first(), H::perform(BS_RECORD_READY));
    }
    driver.DPMDeinitialise();
}

// The device-code exchange runs on the event loop: while a microphone just
// plugged in takes its time to answer, the foot switch's presses reach the
// host. The microphone's own presses wait until it is announced.
void TestHidDriver::pressesGoOnWhileAMicrophoneIsAsked()
{
    FakeSystem sys;
    sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
    sys.tree.addNode(QStringLiteral("hidraw1"), 0x091a, QByteArray());
    FakeDevice *mic = sys.nodes.prepare(sys.tree.devnode("hidraw0")); // says nothing yet
    FakeDevice *pedals = sys.nodes.prepare(sys.tree.devnode("hidraw1"));
    const ScopedControlFactory factory([&sys] { return createHidControl(sys.environment(10000)); });

    RecordingHost host;
    DPMDriver driver(&host);
    QCOMPARE(driver.DPMInitialise(), True);
    QTRY_COMPARE(host.calls, QStringList({ "connected ACC2330" }));
    QTRY_COMPARE(mic->commands(), QList<int>({ 0x83 }));

    Hands hands(driver);
    hands.pedal(pedals, PedalPlay);
    QCOMPARE(host.calls.mid(1), QStringList({ RecordingHost::perform(BS_FORCE_PLAY, false, false, 1), "status" }));

    mic->send(featuresAnswer(false));
    QTRY_COMPARE(mic->commands(), QList<int>({ 0x83, 0x87 }));
    mic->send(buttonReport(Stop)); // before it has told its model
    mic->send(codeAnswer(0x87, 3700));
    QTRY_COMPARE(host.calls.size(), 6);
    QCOMPARE(host.calls.mid(3), QStringList({ "connected SMP3700", RecordingHost::perform(BS_STOP), "status" }));
    QCOMPARE(driver.GetDeviceName(), QStringLiteral("SMP3700"));
    driver.DPMDeinitialise();
}

// A hidraw write to a device that stalls blocks for seconds: the LED reports
// are written off the UI thread, presses go on meanwhile, and LED patterns
// set while the device takes nothing are not piled up: the latest is written
// when it takes reports again.
void TestHidDriver::pressesGoOnWhileAMicrophoneStalls()
{
    FakeSystem sys;
    sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
    sys.tree.addNode(QStringLiteral("hidraw1"), 0x091a, QByteArray());
    FakeDevice *mic = sys.nodes.prepare(sys.tree.devnode("hidraw0"), { featuresAnswer(false), codeAnswer(0x87, 3700) });
    FakeDevice *pedals = sys.nodes.prepare(sys.tree.devnode("hidraw1"));
    const ScopedControlFactory factory([&sys] { return createHidControl(sys.environment()); });

    RecordingHost host;
    DPMDriver driver(&host);
    QCOMPARE(driver.DPMInitialise(), True);
    QTRY_COMPARE(driver.GetDeviceName(), QStringLiteral("SMP3700"));
    QTRY_COMPARE(mic->commands(), QList<int>({ 0x83, 0x87 }));
    host.calls.clear();

    sys.gate->hold();
    driver.DPMDisplayLed(4);
    QTRY_COMPARE(sys.gate->waiting(), 1); // its write is under way, held by the device
    Hands hands(driver);
    hands.pedal(pedals, PedalPlay);
    hands.tap(mic, Stop);
    driver.DPMDisplayLed(0);
    driver.DPMDisplayLed(3);
    QCOMPARE(sys.gate->waiting(), 1);
    QCOMPARE(host.calls, QStringList({ RecordingHost::perform(BS_FORCE_PLAY, false, false, 1), "status",
                                       RecordingHost::perform(BS_STOP), "status" }));
    QCOMPARE(mic->commands(), QList<int>({ 0x83, 0x87 }));

    sys.gate->release();
    QTRY_COMPARE(mic->received().size(), 4);
    QCOMPARE(mic->received()[2].toHex(' '), QByteArray("00 02 00 00 00 00 03 00 00 00")); // green on
    QCOMPARE(mic->received()[3].toHex(' '), QByteArray("00 02 00 00 00 00 01 00 00 00")); // green blinking, red off
    QTest::qWait(20);
    QCOMPARE(mic->received().size(), 4);
    driver.DPMDeinitialise();
}

// A microphone that does not answer when it comes is announced all the same
// (its buttons work); the driver's question for its model is answered at
// once and asks the device again in the background, and when it answers, it
// is announced again with its model.
void TestHidDriver::microphoneThatAnswersLate()
{
    FakeSystem sys;
    sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
    FakeDevice *mic = sys.nodes.prepare(sys.tree.devnode("hidraw0"));
    const ScopedControlFactory factory([&sys] { return createHidControl(sys.environment(100)); });

    RecordingHost host;
    DPMDriver driver(&host);
    QCOMPARE(driver.DPMInitialise(), True);
    QTRY_COMPARE(host.calls, QStringList({ "connected " }));
    QCOMPARE(logLines(QStringLiteral("no answer to command 0x83 within 100 ms")).size(), 1);
    QTRY_COMPARE(mic->commands(), QList<int>({ 0x83, 0x83 })); // asked again for the driver

    Hands hands(driver);
    hands.tap(mic, Record);
    mic->send(featuresAnswer(false));
    QTRY_COMPARE(mic->commands(), QList<int>({ 0x83, 0x83, 0x87 }));
    mic->send(codeAnswer(0x87, 3600));
    QTRY_COMPARE(driver.GetDeviceName(), QStringLiteral("LFH3600"));
    QCOMPARE(host.calls, QStringList({ "connected ", RecordingHost::perform(BS_RECORD_READY, false, false, 1), "status",
                                       "connected LFH3600" }));
    QVERIFY(driver.deviceId() != 0);
    driver.DPMDeinitialise();
}

// Real devices are watched for the whole run: with nothing plugged in, the
// driver opens the real devices' backend all the same, and a microphone
// plugged in later connects with no restart. The simulated device stands in
// only where it is asked for.
void TestHidDriver::devicesWatchedForTheWholeRun()
{
    FakeSystem sys;
    // The real devices' backend, on the fake tree.
    registerBackend({ QLatin1String(kHidBackendName),
                      [&sys] { return !scanHidNodes(sys.tree.sysfsRoot(), sys.tree.devRoot()).isEmpty(); },
                      [&sys] { return createHidControl(sys.environment()); } });
    struct Restore {
        ~Restore()
        {
            registerBackend(hidBackend());
            useDevices(DeviceSource::Real);
            SimulatedDevice::instance().reset();
        }
    } restore;
    useDevices(DeviceSource::Real);

    RecordingHost host;
    DPMDriver driver(&host);
    QCOMPARE(driver.DPMInitialise(), True);
    QTest::qWait(20);
    QCOMPARE(host.calls, QStringList());
    QCOMPARE(SimulatedDevice::instance().openControlCount(), 0);

    sys.tree.addNode(QStringLiteral("hidraw3"), 0x0c1c);
    FakeDevice *mic = sys.nodes.prepare(sys.tree.devnode("hidraw3"), { featuresAnswer(false), codeAnswer(0x87, 3700) });
    sys.poke();
    QTRY_COMPARE(host.calls, QStringList({ "connected SMP3700" }));
    Hands hands(driver);
    hands.tap(mic, Record);
    QCOMPARE(host.calls.mid(1), QStringList({ RecordingHost::perform(BS_RECORD_READY, false, false, 1), "status" }));
    driver.DPMDeinitialise();

    // Asked for: the simulated device.
    useDevices(DeviceSource::Simulated);
    SimulatedDevice::instance().reset();
    SimulatedDevice::instance().connectDevice(QStringLiteral("9400/00"));
    RecordingHost simulatedHost;
    DPMDriver simulated(&simulatedHost);
    QCOMPARE(simulated.DPMInitialise(), True);
    QCOMPARE(simulatedHost.calls, QStringList({ "connected 9400/00" }));
    QCOMPARE(SimulatedDevice::instance().openControlCount(), 1);
    simulated.DPMDeinitialise();
}

QTEST_MAIN(TestHidDriver)
#include "tst_hiddriver.moc"
