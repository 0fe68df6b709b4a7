// The hidraw backend through its real code: discovery in a fake sysfs tree,
// device nodes that are socket pairs, the device-code exchange answered by the
// test, hot-plug, LEDs, and devices that misbehave (short and unknown reports,
// no answer, unplugged mid-read). Last, where /dev/uhid can be opened, the same
// against a virtual device the kernel makes, with a real hidraw node.
#include "devicecontrol/hidbackend.h"
#include "hidfakes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>

using namespace devicecontrol;
using namespace hidtest;

namespace {

// Every signal of a control as one line, in the order they arrived.
class Recorder {
public:
    explicit Recorder(DeviceControl &control)
    {
        QObject::connect(&control, &DeviceControl::DPMEventDeviceConnected, &control,
                         [this](qint32 id) { lines << QStringLiteral("connected %1").arg(id); });
        QObject::connect(&control, &DeviceControl::DPMEventDeviceDisconnected, &control,
                         [this](qint32 id) { lines << QStringLiteral("disconnected %1").arg(id); });
        QObject::connect(&control, &DeviceControl::DPMEventButton, &control,
                         [this](qint32 id, qint32 event) { lines << QStringLiteral("button %1 %2").arg(id).arg(event); });
    }
    QStringList lines;
};

QString modelOf(DeviceControl &control, qint32 id) { return control.GetDevice(id)->GetDeviceInfo()->GetModelName(); }

const QList<QByteArray> kSmp3700 { featuresAnswer(false), codeAnswer(0x87, 3700) };

} // namespace

class TestHidBackend : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void discovery_data();
    void discovery();
    void discoveryOrder();
    void presentDevicesReportedAfterOpen();
    void modelExchange_data();
    void modelExchange();
    void buttonsDuringExchangeFollowConnection();
    void readingLoop();
    void malformedReports();
    void silentDevice();
    void unplugMidRead();
    void unplugDuringExchange();
    void cannotOpen();
    void hotplug();
    void withoutHotplugSource();
    void leds();
    void closeDropsQueuedEvents();
    void factory();
    void virtualDevice();
};

void TestHidBackend::initTestCase()
{
    // The backend writes to nodes with write(2), as to hidraw; a socket whose
    // peer has gone would otherwise kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}

void TestHidBackend::discovery_data()
{
    QTest::addColumn<QString>("hidId");
    QTest::addColumn<QByteArray>("descriptor");
    QTest::addColumn<bool>("withDescriptor");
    QTest::addColumn<bool>("found");

    const QByteArray mic = microphoneDescriptor();
    const QByteArray keyboard = keyboardDescriptor();
    QTest::newRow("wired microphone") << "0003:00000911:00000C1C" << mic << true << true;
    QTest::newRow("wireless microphone") << "0003:00000911:00000C1D" << mic << true << true;
    QTest::newRow("button bar microphone") << "0003:00000911:00000C1E" << mic << true << true;
    QTest::newRow("lower-case hex") << "0003:00000911:00000c1c" << mic << true << true;
    QTest::newRow("microphone, keyboard interface") << "0003:00000911:00000C1C" << keyboard << true << false;
    QTest::newRow("microphone, vendor usage second") << "0003:00000911:00000C1C" << keyboard + mic << true << true;
    QTest::newRow("microphone without descriptor") << "0003:00000911:00000C1C" << mic << false << false;
    QTest::newRow("microphone, empty descriptor") << "0003:00000911:00000C1C" << QByteArray() << true << false;
    QTest::newRow("three pedals, any interface") << "0003:00000911:00001844" << keyboard << true << true;
    QTest::newRow("four pedals, no descriptor") << "0003:00000911:0000091A" << QByteArray() << false << true;
    QTest::newRow("transcription pedal") << "0003:000005F3:000000FF" << keyboard << true << true;
    QTest::newRow("transcription pedal's vendor, our product id") << "0003:000005F3:00001844" << mic << true << false;
    QTest::newRow("another vendor") << "0003:00000912:00000C1C" << mic << true << false;
    QTest::newRow("another product") << "0003:00000911:00000C1F" << mic << true << false;
    QTest::newRow("vendor past 16 bits") << "0003:00010911:00000C1C" << mic << true << false;
    QTest::newRow("garbled id") << "0003:0911zz:00000C1C" << mic << true << false;
    QTest::newRow("two fields") << "00000911:00000C1C" << mic << true << false;
    QTest::newRow("no id") << "" << mic << true << false;
}

void TestHidBackend::discovery()
{
    QFETCH(QString, hidId);
    QFETCH(QByteArray, descriptor);
    QFETCH(bool, withDescriptor);
    QFETCH(bool, found);

    FakeTree tree;
    tree.addNode(QStringLiteral("hidraw4"), 0x0c1c, descriptor);
    const QString entry = tree.sysfsRoot() + QStringLiteral("/class/hidraw/hidraw4");
    FakeTree::write(entry + QStringLiteral("/device/uevent"),
                    (hidId.isEmpty() ? QStringLiteral("DRIVER=hid-generic\n") : QStringLiteral("HID_ID=") + hidId + u'\n').toLatin1());
    if (!withDescriptor)
        QVERIFY(QFile::remove(entry + QStringLiteral("/device/report_descriptor")));

    const QList<HidNode> nodes = scanHidNodes(tree.sysfsRoot(), tree.devRoot());
    QCOMPARE(nodes.size(), found ? 1 : 0);
    if (found) {
        QCOMPARE(nodes[0].name, QStringLiteral("hidraw4"));
        QCOMPARE(nodes[0].devnode, tree.devnode(QStringLiteral("hidraw4")));
        QCOMPARE(nodes[0].productId, quint16(hidId.section(u':', 2).toUInt(nullptr, 16)));
    }
}

void TestHidBackend::discoveryOrder()
{
    FakeTree tree;
    tree.addNode(QStringLiteral("hidraw10"), 0x0c1d);
    tree.addNode(QStringLiteral("hidraw2"), 0x1844, keyboardDescriptor());
    tree.addNode(QStringLiteral("hidraw1"), 0x0c1c, keyboardDescriptor()); // the microphone's other interface
    tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
    // A node whose device node has another name than the entry.
    FakeTree::write(tree.sysfsRoot() + QStringLiteral("/class/hidraw/hidraw0/uevent"), "DEVNAME=hid/mic0\n");

    const QList<HidNode> nodes = scanHidNodes(tree.sysfsRoot(), tree.devRoot());
    QStringList names, devnodes, models;
    QSet<QString> identities;
    for (const HidNode &n : nodes) {
        names << n.name;
        devnodes << n.devnode;
        models << QString::fromLatin1(n.product->model);
        identities << n.identity;
    }
    QCOMPARE(names, QStringList({ "hidraw0", "hidraw2", "hidraw10" }));
    QCOMPARE(devnodes, QStringList({ tree.devRoot() + "/hid/mic0", tree.devnode("hidraw2"), tree.devnode("hidraw10") }));
    QCOMPARE(models, QStringList({ "", "ACC2310", "" }));
    QCOMPARE(identities.size(), 3);
}

void TestHidBackend::presentDevicesReportedAfterOpen()
{
    FakeSystem sys;
    sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
    sys.tree.addNode(QStringLiteral("hidraw1"), 0x091a, QByteArray());
    FakeDevice *mic = sys.nodes.prepare(sys.tree.devnode("hidraw0"), kSmp3700);
    const auto control = createHidControl(sys.environment());
    Recorder rec(*control);

    control->OpenControl(0);
    QCOMPARE(rec.lines, QStringList()); // queued, not from inside OpenControl
    QCOMPARE(control->ReadControlState(), 1);
    QCoreApplication::processEvents(); // once, as DPMInitialise does
    // The foot switch at once; the microphone when it has told its model,
    // which makes it the device the driver keeps.
    QCOMPARE(rec.lines.first(), QStringLiteral("connected 2"));
    QTRY_COMPARE(rec.lines, QStringList({ "connected 2", "connected 1" }));

    QCOMPARE(modelOf(*control, 1), QStringLiteral("SMP3700"));
    QCOMPARE(modelOf(*control, 2), QStringLiteral("ACC2330"));
    QTRY_COMPARE(mic->commands(), QList<int>({ 0x83, 0x87 }));
    QCOMPARE(mic->received().first().size(), 10); // report number 0, then the 9-byte report
    QCOMPARE(sys.nodes.device(sys.tree.devnode("hidraw1"))->received(), QList<QByteArray>()); // pedals are not asked
    QCOMPARE(control->GetDevice(1)->GetDriveLetter(), QString());
    QCOMPARE(control->GetDevice(2)->GetDriveLetter(), QString());
    QVERIFY_THROWS_EXCEPTION(DeviceControlError, control->GetDevice(3));
    QVERIFY_THROWS_EXCEPTION(DeviceControlError, control->GetFileInfo(QStringLiteral("x.wav")));
}

void TestHidBackend::modelExchange_data()
{
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<QList<int>>("commands");
    QTest::addColumn<QString>("model");

    QTest::newRow("0x83, 0x87") << QList<QByteArray> { featuresAnswer(false), codeAnswer(0x87, 3550) }
                                << QList<int> { 0x83, 0x87 } << "LFH3550";
    QTest::newRow("0x83, 0x8b")
        << QList<QByteArray> { featuresAnswer(true), micReport(0x8b, { 0, 0x0e, 0x74, 0x0f, 0xa1, 0x00, 0x0c }) }
        << QList<int> { 0x83, 0x8b } << "SMP4001";
    QTest::newRow("0x83, 0x8b, 0x96")
        << QList<QByteArray> { featuresAnswer(true), micReport(0x8b, { 2 }), codeAnswer(0x96, 6001) }
        << QList<int> { 0x83, 0x8b, 0x96 } << "PSM6000";
    QTest::newRow("a code outside the ranges")
        << QList<QByteArray> { featuresAnswer(false), codeAnswer(0x87, 5000) } << QList<int> { 0x83, 0x87 } << "5000";
    QTest::newRow("stray reports first")
        << QList<QByteArray> { micReport(0x9e), codeAnswer(0x87, 1), featuresAnswer(false), codeAnswer(0x87, 3999) }
        << QList<int> { 0x83, 0x87 } << "SMP3999";
}

void TestHidBackend::modelExchange()
{
    QFETCH(QList<QByteArray>, answers);
    QFETCH(QList<int>, commands);
    QFETCH(QString, model);

    FakeSystem sys;
    LogCapture log;
    sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1e);
    FakeDevice *mic = sys.nodes.prepare(sys.tree.devnode("hidraw0"), answers);
    const auto control = createHidControl(sys.environment());
    Recorder rec(*control);
    control->OpenControl(0);
    QTRY_COMPARE(rec.lines, QStringList({ "connected 1" }));
    QCOMPARE(modelOf(*control, 1), model);
    QTRY_COMPARE(mic->commands(), commands);
    QCOMPARE(log.matching("no answer"), QStringList());
}

void TestHidBackend::buttonsDuringExchangeFollowConnection()
{
    FakeSystem sys;
    sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
    sys.nodes.prepare(sys.tree.devnode("hidraw0"),
                      { buttonReport(0x0100), featuresAnswer(false), buttonReport(0), codeAnswer(0x87, 3700) });
    const auto control = createHidControl(sys.environment());
    Recorder rec(*control);
    control->OpenControl(0);
    QTRY_COMPARE(rec.lines, QStringList({ "connected 1", "button 1 4", "button 1 5" }));
    QCOMPARE(modelOf(*control, 1), QStringLiteral("SMP3700"));
}

void TestHidBackend::readingLoop()
{
    FakeSystem sys;
    sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
    sys.tree.addNode(QStringLiteral("hidraw1"), 0x1844, QByteArray());
    FakeDevice *mic = sys.nodes.prepare(sys.tree.devnode("hidraw0"), kSmp3700);
    FakeDevice *pedals = sys.nodes.prepare(sys.tree.devnode("hidraw1"));
    const auto control = createHidControl(sys.environment());
    Recorder rec(*control);
    control->OpenControl(0);
    QTRY_COMPARE(rec.lines, QStringList({ "connected 2", "connected 1" }));
    rec.lines.clear();

    // One at a time, then a burst that waits in the node until the loop runs.
    mic->send(buttonReport(0x0100));
    QTRY_COMPARE(rec.lines, QStringList({ "button 1 4" }));
    mic->send(buttonReport(0x0000));
    QTRY_COMPARE(rec.lines, QStringList({ "button 1 4", "button 1 5" }));
    rec.lines.clear();
    mic->send(buttonReport(0x0400));
    mic->send(buttonReport(0x0C40)); // forward joins, the slider moves
    mic->send(buttonReport(0x0440));
    mic->send(buttonReport(0x0000));
    pedals->send(QByteArray(1, char(0x02)));
    pedals->send(QByteArray(1, char(0x00)));
    QTRY_COMPARE(rec.lines.size(), 6);
    QCOMPARE(rec.lines.filter("button 1 "), QStringList({ "button 1 2", "button 1 12", "button 1 13", "button 1 3" }));
    QCOMPARE(rec.lines.filter("button 2 "), QStringList({ "button 2 2", "button 2 3" }));

    // Bursts one after the other: none is lost, order is kept.
    rec.lines.clear();
    QStringList expected;
    for (int burst = 0; burst < 5; ++burst) {
        for (int i = 0; i < 4; ++i) {
            mic->send(buttonReport(0x0200));
            mic->send(buttonReport(0));
            expected << "button 1 0" << "button 1 1";
        }
        QTRY_COMPARE(rec.lines, expected);
    }
}

void TestHidBackend::malformedReports()
{
    FakeSystem sys;
    LogCapture log;
    sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
    FakeDevice *mic = sys.nodes.prepare(sys.tree.devnode("hidraw0"), kSmp3700);
    const auto control = createHidControl(sys.environment());
    Recorder rec(*control);
    control->OpenControl(0);
    QTRY_COMPARE(rec.lines, QStringList({ "connected 1" }));
    rec.lines.clear();

    mic->send(QByteArray::fromHex("800000"));      // short
    mic->send(buttonReport(0x0100).left(8));       // one byte short of a button report
    mic->send(micReport(0x55, { 1, 2, 3 }));       // unknown command
    mic->send(codeAnswer(0x87, 3700));             // an answer nobody asked for
    mic->send(micReport(0x9e, { 9, 9 }));          // motion: read and ignored
    mic->send(micReport(0x94, { 1 }));             // wireless status: read and ignored
    mic->send(QByteArray(300, char(0xff)));        // long garbage
    mic->send(buttonReport(0x0200));               // still working afterwards
    QTRY_COMPARE(rec.lines, QStringList({ "button 1 0" }));

    QCOMPARE(log.matching("short report").size(), 2);
    QCOMPARE(log.matching("unexpected report").size(), 3);
    QCOMPARE(log.lines().size(), 5);
    QVERIFY2(log.lines()[0].contains(sys.tree.devnode("hidraw0")) && log.lines()[0].contains("80 00 00"),
             qPrintable(log.lines()[0]));

    // A device that sends nothing but garbage does not fill the log.
    log.clear();
    for (int burst = 0; burst < 5; ++burst) {
        for (int i = 0; i < 8; ++i)
            mic->send(micReport(0x55));
        mic->send(buttonReport(burst % 2 ? 0x0200 : 0)); // stop is down from above
        QTRY_COMPARE(rec.lines.size(), 2 + burst);
    }
    QCOMPARE(log.matching("unexpected report").size(), 15); // 20 in all with the five above
    QCOMPARE(log.lines().last(), "hidraw: " + sys.tree.devnode("hidraw0") + " (SMP3700): further bad reports are not logged");
    QCOMPARE(log.lines().size(), 16);
}

void TestHidBackend::silentDevice()
{
    FakeSystem sys;
    LogCapture log;
    sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
    FakeDevice *mic = sys.nodes.prepare(sys.tree.devnode("hidraw0"));
    const auto control = createHidControl(sys.environment(100));
    Recorder rec(*control);

    control->OpenControl(0);
    QCoreApplication::processEvents();
    QCOMPARE(rec.lines, QStringList()); // being asked
    // Reported all the same once its time is up: its buttons work without a model.
    QTRY_COMPARE(rec.lines, QStringList({ "connected 1" }));
    QCOMPARE(log.matching("no answer to command 0x83 within 100 ms").size(), 1);

    // The model, asked for, is not known yet: an error at once, and the
    // device is asked again.
    QVERIFY_THROWS_EXCEPTION(DeviceControlError, modelOf(*control, 1));
    QVERIFY_THROWS_EXCEPTION(DeviceControlError, modelOf(*control, 1)); // one question at a time
    QTRY_COMPARE(mic->commands(), QList<int>({ 0x83, 0x83 }));
    mic->send(buttonReport(0x0100));
    QTRY_COMPARE(rec.lines, QStringList({ "connected 1", "button 1 4" }));

    // It comes round, even after its time: the device is announced again
    // with its model. "No answer" is logged once.
    QTest::qWait(150);
    mic->send(featuresAnswer(false));
    QTRY_COMPARE(mic->commands(), QList<int>({ 0x83, 0x83, 0x87 }));
    mic->send(codeAnswer(0x87, 3600));
    QTRY_COMPARE(rec.lines, QStringList({ "connected 1", "button 1 4", "connected 1" }));
    QCOMPARE(modelOf(*control, 1), QStringLiteral("LFH3600"));
    QCOMPARE(log.matching("no answer").size(), 1);
}

void TestHidBackend::unplugMidRead()
{
    FakeSystem sys;
    LogCapture log;
    sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
    FakeDevice *mic = sys.nodes.prepare(sys.tree.devnode("hidraw0"), kSmp3700);
    const auto control = createHidControl(sys.environment());
    Recorder rec(*control);
    control->OpenControl(0);
    QCoreApplication::processEvents();
    const std::shared_ptr<Device> device = control->GetDevice(1);
    const std::shared_ptr<DeviceInfo> info = device->GetDeviceInfo();

    mic->send(buttonReport(0x0100));
    mic->unplug();
    // Record was down: its release comes before the disconnection.
    QTRY_COMPARE(rec.lines, QStringList({ "connected 1", "button 1 4", "button 1 5", "disconnected 1" }));
    QCOMPARE(log.matching("gone while reading").size(), 1);

    // Objects handed out before stay valid but say the device is gone.
    QVERIFY_THROWS_EXCEPTION(DeviceControlError, device->SetLed(0, 1));
    QVERIFY_THROWS_EXCEPTION(DeviceControlError, device->GetDriveLetter());
    QVERIFY_THROWS_EXCEPTION(DeviceControlError, device->GetDeviceInfo());
    QVERIFY_THROWS_EXCEPTION(DeviceControlError, info->GetModelName());
    QVERIFY_THROWS_EXCEPTION(DeviceControlError, control->GetDevice(1));

    // The tree still lists the node for a moment: it is not opened again.
    sys.poke();
    QTest::qWait(50);
    QCOMPARE(sys.nodes.opened().size(), 1);
    // udev removes it, the device comes back as a new node.
    sys.tree.removeNode(QStringLiteral("hidraw0"));
    sys.poke();
    QTest::qWait(50);
    sys.tree.addNode(QStringLiteral("hidraw3"), 0x0c1c);
    sys.nodes.prepare(sys.tree.devnode("hidraw3"), kSmp3700);
    sys.poke();
    QTRY_COMPARE(rec.lines.size(), 5);
    QCOMPARE(rec.lines.last(), QStringLiteral("connected 2"));
    QCOMPARE(modelOf(*control, 2), QStringLiteral("SMP3700"));
}

void TestHidBackend::unplugDuringExchange()
{
    FakeSystem sys;
    LogCapture log;
    sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
    sys.nodes.prepare(sys.tree.devnode("hidraw0"), { featuresAnswer(false) })->unplug();
    const auto control = createHidControl(sys.environment());
    Recorder rec(*control);
    control->OpenControl(0);
    QCoreApplication::processEvents();
    sys.poke();
    QTest::qWait(50);
    QCOMPARE(rec.lines, QStringList()); // never reported, so never taken back
    QCOMPARE(log.matching("gone while asked for its model").size(), 1);
    QCOMPARE(sys.nodes.opened().size(), 1);
    QCOMPARE(control->ReadControlState(), 1);
}

void TestHidBackend::cannotOpen()
{
    FakeSystem sys;
    LogCapture log;
    sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
    sys.tree.addNode(QStringLiteral("hidraw1"), 0x1844, QByteArray());
    sys.nodes.refuse(sys.tree.devnode("hidraw0"), EACCES);
    QStringList notices; // what the user is told at once
    const HidLogSink previous = setHidNoticeSink([&notices](const QString &line) { notices << line; });
    const auto control = createHidControl(sys.environment());
    Recorder rec(*control);
    control->OpenControl(0);
    QCoreApplication::processEvents();
    QCOMPARE(rec.lines, QStringList({ "connected 1" })); // the pedals
    QCOMPARE(modelOf(*control, 1), QStringLiteral("ACC2310"));
    sys.poke();
    QTest::qWait(50);
    sys.poke();
    QTest::qWait(50);
    // Tried at each event, logged once.
    QCOMPARE(sys.nodes.opened().count(sys.tree.devnode("hidraw0")), 3);
    QCOMPARE(log.lines().size(), 1);
    QVERIFY2(log.lines()[0].startsWith("hidraw: " + sys.tree.devnode("hidraw0") + ": cannot open: Permission denied. "),
             qPrintable(log.lines()[0]));
    QVERIFY2(log.lines()[0].contains("was found here but this user may not open it")
                 && log.lines()[0].contains("/share/dictkit/udev/70-dictkit.rules /etc/udev/rules.d/"),
             qPrintable(log.lines()[0]));
    QCOMPARE(notices, QStringList({ log.lines()[0].mid(8) }));
    setHidNoticeSink(previous);
}

void TestHidBackend::hotplug()
{
    FakeSystem sys;
    LogCapture log;
    const auto control = createHidControl(sys.environment());
    Recorder rec(*control);
    control->OpenControl(0);
    QTest::qWait(20);
    QCOMPARE(rec.lines, QStringList());

    sys.tree.addNode(QStringLiteral("hidraw0"), 0x1844, QByteArray());
    sys.tree.addNode(QStringLiteral("hidraw1"), 0x0c1d);
    sys.nodes.prepare(sys.tree.devnode("hidraw1"), kSmp3700);
    sys.poke();
    QTRY_COMPARE(rec.lines, QStringList({ "connected 1", "connected 2" }));
    QCOMPARE(modelOf(*control, 1), QStringLiteral("ACC2310"));
    QCOMPARE(modelOf(*control, 2), QStringLiteral("SMP3700"));

    // The driver keeps one device: after a disconnection, whichever went, the
    // device that remains is announced again, and the microphone stays the
    // driver's device when a foot switch comes.
    FakeDevice *pedals = sys.nodes.device(sys.tree.devnode("hidraw0"));
    sys.tree.removeNode(QStringLiteral("hidraw0"));
    sys.poke();
    QTRY_COMPARE(rec.lines, QStringList({ "connected 1", "connected 2", "disconnected 1", "connected 2" }));
    QVERIFY(pedals->closedByBackend());
    QVERIFY_THROWS_EXCEPTION(DeviceControlError, control->GetDevice(1));

    // Plugged in again: a new id. Buttons of both reach the driver.
    sys.tree.addNode(QStringLiteral("hidraw0"), 0x1844, QByteArray());
    pedals = sys.nodes.prepare(sys.tree.devnode("hidraw0"));
    sys.poke();
    QTRY_COMPARE(rec.lines.size(), 6);
    QCOMPARE(rec.lines.mid(4), QStringList({ "connected 3", "connected 2" }));
    pedals->send(QByteArray(1, char(0x01)));
    QTRY_COMPARE(rec.lines.last(), QStringLiteral("button 3 10"));
    sys.nodes.device(sys.tree.devnode("hidraw1"))->send(buttonReport(0x0100));
    QTRY_COMPARE(rec.lines.last(), QStringLiteral("button 2 4"));

    // Everything unplugged at once, the pedal and record still down: each
    // device's releases come before its disconnection.
    sys.tree.removeNode(QStringLiteral("hidraw0"));
    sys.tree.removeNode(QStringLiteral("hidraw1"));
    sys.poke();
    QTRY_COMPARE(rec.lines.size(), 13);
    QCOMPARE(rec.lines.mid(8), QStringList({ "button 2 5", "disconnected 2", "connected 3", "button 3 11", "disconnected 3" }));
    QCOMPARE(log.matching(": unplugged").size(), 3);
}

// Where udev cannot be watched, the tree is read again every second: a
// device plugged in later is still found.
void TestHidBackend::withoutHotplugSource()
{
    FakeSystem sys;
    LogCapture log;
    HidEnvironment env = sys.environment();
    env.hotplug = []() -> std::unique_ptr<HidHotplugSource> { throw DeviceControlError(QStringLiteral("no netlink here")); };
    const auto control = createHidControl(env);
    Recorder rec(*control);
    control->OpenControl(0);
    QCOMPARE(log.lines(), QStringList({ "hidraw: cannot watch for devices (no netlink here): looking for them every second" }));

    sys.tree.addNode(QStringLiteral("hidraw0"), 0x1844, QByteArray());
    QTRY_COMPARE(rec.lines, QStringList({ "connected 1" }));
    sys.tree.removeNode(QStringLiteral("hidraw0"));
    QTRY_COMPARE(rec.lines, QStringList({ "connected 1", "disconnected 1" }));
}

void TestHidBackend::leds()
{
    FakeSystem sys;
    sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
    sys.tree.addNode(QStringLiteral("hidraw1"), 0x091a, QByteArray());
    FakeDevice *mic = sys.nodes.prepare(sys.tree.devnode("hidraw0"), kSmp3700);
    FakeDevice *pedals = sys.nodes.prepare(sys.tree.devnode("hidraw1"));
    const auto control = createHidControl(sys.environment());
    Recorder rec(*control);
    control->OpenControl(0);
    QTRY_COMPARE(rec.lines.size(), 2);
    QTRY_COMPARE(mic->received().size(), 2); // the questions
    const qsizetype asked = mic->received().size();

    // A fresh device object for every call, as the driver asks for them.
    control->GetDevice(1)->SetLed(1, 2); // red blinking
    QTRY_COMPARE(mic->received().size(), asked + 1);
    control->GetDevice(1)->SetLed(0, 1); // green on, red kept
    QTRY_COMPARE(mic->received().size(), asked + 2);
    control->GetDevice(1)->SetLed(1, 0); // red off, green kept
    QTRY_COMPARE(mic->received().size(), asked + 3);
    QVERIFY_THROWS_EXCEPTION(DeviceControlError, control->GetDevice(1)->SetLed(2, 1));
    QVERIFY_THROWS_EXCEPTION(DeviceControlError, control->GetDevice(1)->SetLed(0, 3));
    QTest::qWait(20);
    const QList<QByteArray> written = mic->received().mid(asked);
    QCOMPARE(written.size(), 3);
    QCOMPARE(written[0].toHex(' '), QByteArray("00 02 00 00 00 00 04 00 00 00"));
    QCOMPARE(written[1].toHex(' '), QByteArray("00 02 00 00 00 00 07 00 00 00"));
    QCOMPARE(written[2].toHex(' '), QByteArray("00 02 00 00 00 00 03 00 00 00"));

    // Foot switches have no LEDs: harmless, nothing written.
    control->GetDevice(2)->SetLed(0, 1);
    control->GetDevice(2)->SetLed(1, 2);
    QCOMPARE(pedals->received(), QList<QByteArray>());
}

void TestHidBackend::closeDropsQueuedEvents()
{
    FakeSystem sys;
    sys.tree.addNode(QStringLiteral("hidraw0"), 0x0c1c);
    FakeDevice *mic = sys.nodes.prepare(sys.tree.devnode("hidraw0"), kSmp3700);
    const auto control = createHidControl(sys.environment());
    Recorder rec(*control);
    control->OpenControl(0);
    control->OpenControl(0); // open again: nothing more
    control->CloseControl();
    control->CloseControl();
    QTest::qWait(20);
    QCOMPARE(rec.lines, QStringList());
    QCOMPARE(control->ReadControlState(), 0);
    QTRY_VERIFY(mic->closedByBackend());
    QVERIFY_THROWS_EXCEPTION(DeviceControlError, control->GetDevice(1));
    QCOMPARE(sys.nodes.opened().size(), 1);

    sys.nodes.prepare(sys.tree.devnode("hidraw0"), kSmp3700);
    control->OpenControl(0);
    QTRY_COMPARE(rec.lines, QStringList({ "connected 2" }));
    QCOMPARE(modelOf(*control, 2), QStringLiteral("SMP3700"));
}

void TestHidBackend::factory()
{
    const QStringList names = backendNames();
    QVERIFY(names.contains(QLatin1String(kHidBackendName)));
    QVERIFY(names.indexOf(QLatin1String(kHidBackendName)) < names.indexOf(QStringLiteral("simulated")));

    // The real thing on this machine: its sysfs, its udev. Whatever is
    // plugged in, opening and closing works and nothing is thrown.
    LogCapture log;
    const QString before = selectedBackend();
    selectBackend(QLatin1String(kHidBackendName));
    const std::shared_ptr<DeviceControl> control = createControl();
    selectBackend(before);
    control->OpenControl(0);
    QCOMPARE(control->ReadControlState(), 1);
    control->CloseControl();
    QCOMPARE(control->ReadControlState(), 0);
    for (const QString &line : log.lines()) {
        qInfo("%s", qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("libudev")), qPrintable(line)); // loaded on demand, and found
    }
}

// ---- a virtual device the kernel makes through uhid -------------------------

namespace {

// A hand microphone made of a uhid device: it answers the device-code
// exchange from its own thread and records the LED reports it receives.
class VirtualMicrophone {
public:
    explicit VirtualMicrophone(int fd) : m_fd(fd) { }
    ~VirtualMicrophone()
    {
        stop();
        ::close(m_fd);
    }

    bool create()
    {
        uhid_event ev {};
        ev.type = UHID_CREATE2;
        std::strncpy(reinterpret_cast<char *>(ev.u.create2.name), "dictkit test microphone", sizeof ev.u.create2.name - 1);
        const QByteArray descriptor = microphoneDescriptor();
        std::memcpy(ev.u.create2.rd_data, descriptor.constData(), size_t(descriptor.size()));
        ev.u.create2.rd_size = quint16(descriptor.size());
        ev.u.create2.bus = BUS_USB;
        ev.u.create2.vendor = 0x0911;
        ev.u.create2.product = 0x0c1c;
        if (::write(m_fd, &ev, sizeof ev) != ssize_t(sizeof ev))
            return false;
        m_thread = std::thread([this] { serve(); });
        return true;
    }

    void destroy()
    {
        stop();
        uhid_event ev {};
        ev.type = UHID_DESTROY;
        (void)::write(m_fd, &ev, sizeof ev);
    }

    bool input(const QByteArray &report)
    {
        std::lock_guard lock(m_writeMutex);
        uhid_event ev {};
        ev.type = UHID_INPUT2;
        ev.u.input2.size = quint16(report.size());
        std::memcpy(ev.u.input2.data, report.constData(), size_t(report.size()));
        return ::write(m_fd, &ev, sizeof ev) == ssize_t(sizeof ev);
    }

    QList<QByteArray> outputs()
    {
        std::lock_guard lock(m_outputMutex);
        return m_outputs;
    }

private:
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    void serve()
    {
        while (!m_stop) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, 20) <= 0)
                continue;
            uhid_event ev {};
            if (::read(m_fd, &ev, sizeof ev) <= 0)
                continue;
            if (ev.type != UHID_OUTPUT)
                continue;
            QByteArray report(reinterpret_cast<const char *>(ev.u.output.data), ev.u.output.size);
            if (report.size() == 10 && report[0] == 0)
                report.remove(0, 1); // the report number, on devices without numbered reports
            {
                std::lock_guard lock(m_outputMutex);
                m_outputs.append(report);
            }
            if (report.isEmpty())
                continue;
            if (quint8(report[0]) == 0x83)
                input(featuresAnswer(false));
            else if (quint8(report[0]) == 0x87)
                input(codeAnswer(0x87, 3700));
        }
    }

    int m_fd;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::mutex m_writeMutex;
    std::mutex m_outputMutex;
    QList<QByteArray> m_outputs;
};

} // namespace

void TestHidBackend::virtualDevice()
{
    const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        QSKIP(qPrintable(QStringLiteral("/dev/uhid cannot be opened here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))));
    VirtualMicrophone mic(fd);
    QVERIFY(mic.create());

    // The kernel makes the hidraw node; wait until sysfs shows it.
    QTRY_VERIFY_WITH_TIMEOUT(!scanHidNodes().isEmpty(), 5000);
    QVERIFY(hidDevicePresent());

    HidEnvironment env; // the real sysfs, /dev and udev
    env.answerTimeoutMs = 1000;
    const auto control = createHidControl(env);
    Recorder rec(*control);
    control->OpenControl(0);
    QCoreApplication::processEvents();
    QTRY_VERIFY(!rec.lines.isEmpty());
    QCOMPARE(rec.lines.first().section(u' ', 0, 0), QStringLiteral("connected"));
    const qint32 id = rec.lines.first().section(u' ', 1).toInt();
    QCOMPARE(modelOf(*control, id), QStringLiteral("SMP3700"));

    QVERIFY(mic.input(buttonReport(0x0100)));
    QVERIFY(mic.input(buttonReport(0x0000)));
    QTRY_COMPARE(rec.lines.size(), 3);
    QCOMPARE(rec.lines.mid(1), QStringList({ QStringLiteral("button %1 4").arg(id), QStringLiteral("button %1 5").arg(id) }));

    control->GetDevice(id)->SetLed(0, 1);
    QTRY_VERIFY(!mic.outputs().isEmpty() && quint8(mic.outputs().last()[0]) == 0x02);
    QCOMPARE(mic.outputs().last().toHex(' '), QByteArray("02 00 00 00 00 03 00 00 00"));

    mic.destroy();
    QTRY_COMPARE(rec.lines.last(), QStringLiteral("disconnected %1").arg(id));
    control->CloseControl();
}

QTEST_GUILESS_MAIN(TestHidBackend)
#include "tst_hidbackend.moc"
