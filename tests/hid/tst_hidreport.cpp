// The byte-level protocol of hand microphones and foot switches, fed with
// report bytes: button reports to EventIds, report kinds, report descriptors
// to usages, the device-code exchange, model strings and LED reports.
#include "devicecontrol/hidreport.h"
#include "hidfakes.h"

#include <QTest>

using namespace devicecontrol::hid;
using hidtest::buttonReport;
using hidtest::micReport;

using ByteList = QList<QByteArray>;
using IdList = QList<qint32>;

// Kind and ReportType are used as test-data columns and fetched with QFETCH, and QtTest can only
// store them if they are registered as metatypes.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(ReportType)

class TestHidReport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each *_data slot fills a table of named rows, and QtTest runs the slot of the same name once
    // per row, reading the row through QFETCH.
    void edges_data();
    void edges();
    void parseReport_data();
    void parseReport();
    void topLevelUsages_data();
    void topLevelUsages();
    void modelQuery_data();
    void modelQuery();
    void modelNames_data();
    void modelNames();
    void ledReports_data();
    void ledReports();
    void products();
};

void TestHidReport::edges_data()
{
    // The device as vendor << 16 | product.
    QTest::addColumn<quint32>("device");
    QTest::addColumn<ByteList>("reports");
    QTest::addColumn<IdList>("events");

    // The upper 16 bits are the vendor and the lower 16 bits the product: for example 0x09110c1c
    // becomes vendor 0x0911 and product 0x0c1c in edges().
    const quint32 mic = 0x09110c1c;
    const quint32 foot = 0x0911091a;
    const quint32 transcription = 0x05f300ff;
    // Builds a button report from each 16-bit mask, so a row can list a sequence of button states.
    auto masks = [](std::initializer_list<quint16> list) {
        ByteList reports;
        for (quint16 m : list)
            reports << buttonReport(m);
        return reports;
    };
    // Foot-switch reports are built as a single byte holding the pedal bits.
    auto pedals = [](std::initializer_list<quint8> list) {
        ByteList reports;
        for (quint8 m : list)
            reports << QByteArray(1, char(m));
        return reports;
    };

    QTest::newRow("record press, release") << mic << masks({ 0x0100, 0 }) << IdList { 4, 5 };
    QTest::newRow("same buttons again: one press") << mic << masks({ 0x0200, 0x0200, 0x0200 }) << IdList { 0 };
    // 0xFF2E sets bits 1, 2, 3, 5 and 8 to 15, which gives twelve presses in bit order. Each
    // release ID is its press ID plus one, so bit 1 maps to 24/25 and bit 8 maps to 4/5.
    QTest::newRow("every button at once, in bit order")
        << mic << masks({ 0xFF2E, 0 })
        << IdList { 24, 26, 28, 16, 4, 0, 2, 12, 10, 8, 6, 14, 25, 27, 29, 17, 5, 1, 3, 13, 11, 9, 7, 15 };
    // 0x00D1 sets bits 0, 4, 6 and 7, and none of these produces an event.
    QTest::newRow("scan end, F4, scan success, bit 6: nothing") << mic << masks({ 0x00D1, 0 }) << IdList {};
    // Bits 4 and 6 change between reports, but only bit 8 (record) yields events, so only 4 and 5
    // appear.
    QTest::newRow("slider bits repeated while record goes down and up")
        << mic << masks({ 0x0040, 0x0140, 0x0150, 0x0050 }) << IdList { 4, 5 };
    // Going from 0x0100 to 0x0200 releases bit 8 and presses bit 9 in the same report. The release
    // of the lower bit (5) comes before the press (0), which shows that changes are reported in
    // bit order and not as all releases first.
    QTest::newRow("release and press in one report, in bit order")
        << mic << masks({ 0x0100, 0x0200 }) << IdList { 4, 5, 0 };
    // Bit 12 (rewind) stays down throughout, so it reports 10 once and 11 only at the final zero.
    // Bit 11 (forward) gives 12 and 13 between those.
    QTest::newRow("rewind held while forward taps")
        << mic << masks({ 0x1000, 0x1800, 0x1000, 0 }) << IdList { 10, 12, 13, 11 };
    // The loop in edges() passes only Buttons reports to update(). This row therefore checks that
    // parseReport does not classify the two command reports as buttons; if it did, their bytes
    // would be read as a mask.
    QTest::newRow("reports that are not buttons leave the state")
        << mic << ByteList { buttonReport(0x0400), micReport(0x9e, { 1, 2, 3 }), micReport(0x94), buttonReport(0) }
        << IdList { 2, 3 };

    QTest::newRow("pedal rewind") << foot << pedals({ 0x01, 0 }) << IdList { 10, 11 };
    QTest::newRow("pedal play") << foot << pedals({ 0x02, 0 }) << IdList { 2, 3 };
    QTest::newRow("pedal forward") << foot << pedals({ 0x04, 0 }) << IdList { 12, 13 };
    QTest::newRow("fourth pedal") << foot << pedals({ 0x08, 0 }) << IdList { 8, 9 };
    // 0x0F presses pedal bits 0 to 3 in order (10, 2, 12, 8). The zero that follows releases them
    // in the same order, each with ID plus one.
    QTest::newRow("all pedals, in bit order") << foot << pedals({ 0x0F, 0 }) << IdList { 10, 2, 12, 8, 11, 3, 13, 9 };
    QTest::newRow("upper bits: nothing") << foot << pedals({ 0xF0, 0x00 }) << IdList {};
    // Only byte 0 of a longer pedal report is read, so 0x02 presses play whatever bytes follow.
    QTest::newRow("longer pedal report reads byte 0")
        << foot << ByteList { QByteArray::fromHex("02ff00"), QByteArray::fromHex("00ff00") } << IdList { 2, 3 };

    QTest::newRow("transcription pedal: left rewinds") << transcription << pedals({ 0x01, 0 }) << IdList { 10, 11 };
    QTest::newRow("transcription pedal: middle plays") << transcription << pedals({ 0x02, 0 }) << IdList { 2, 3 };
    QTest::newRow("transcription pedal: right winds forward") << transcription << pedals({ 0x04, 0 }) << IdList { 12, 13 };
    // This product maps only bits 0 to 2, so bit 3 and the upper bits in 0xF8 give no events.
    QTest::newRow("transcription pedal: it has no fourth pedal") << transcription << pedals({ 0x08, 0xF8, 0 }) << IdList {};
    // Going from 0x07 to 0x05 releases only bit 1 (3). The zero then releases bits 0 and 2 (11,
    // 13).
    QTest::newRow("transcription pedal: all three, in bit order")
        << transcription << pedals({ 0x07, 0x05, 0 }) << IdList { 10, 2, 12, 3, 11, 13 };
}

void TestHidReport::edges()
{
    QFETCH(quint32, device);
    QFETCH(ByteList, reports);
    QFETCH(IdList, events);

    // The product lookup must succeed before ButtonEdges can be built; QVERIFY stops the row if it
    // fails.
    const Product *product = findProduct(quint16(device >> 16), quint16(device));
    QVERIFY(product);
    // ButtonEdges keeps the previous mask between update() calls. Each update returns IDs for the
    // bits that changed, which is why a repeated identical mask adds nothing.
    ButtonEdges edges(*product);
    IdList got;
    for (const QByteArray &bytes : reports) {
        const Report r = devicecontrol::hid::parseReport(product->kind, bytes);
        if (r.type == ReportType::Buttons)
            got += edges.update(r.mask);
    }
    QCOMPARE(got, events);
}

void TestHidReport::parseReport_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<ReportType>("type");
    QTest::addColumn<int>("mask");

    const Kind mic = Kind::HandMicrophone;
    // The mask 0x8102 comes back unchanged from the bytes that buttonReport writes.
    QTest::newRow("buttons, little-endian mask") << mic << buttonReport(0x8102) << ReportType::Buttons << 0x8102;
    QTest::newRow("longer button report") << mic << buttonReport(0x0100) + QByteArray(7, 'x') << ReportType::Buttons << 0x0100;
    // A button report cut to eight bytes is classified as Short, so a Buttons result needs more
    // than eight bytes. The nine-byte all-0xFF row below is Unexpected instead.
    QTest::newRow("eight bytes") << mic << buttonReport(0x0100).left(8) << ReportType::Short << 0;
    QTest::newRow("one byte") << mic << QByteArray(1, char(0x80)) << ReportType::Short << 0;
    QTest::newRow("empty") << mic << QByteArray() << ReportType::Short << 0;
    QTest::newRow("motion") << mic << micReport(0x9e) << ReportType::Ignored << 0;
    QTest::newRow("wireless status") << mic << micReport(0x94) << ReportType::Ignored << 0;
    // Command reports 0x87 and 0x96 are classified as Answer, while 0x9e and 0x94 are Ignored. Any
    // other command byte, such as 0x55, is Unexpected.
    QTest::newRow("answer 0x87") << mic << micReport(0x87) << ReportType::Answer << 0;
    QTest::newRow("answer 0x96") << mic << micReport(0x96) << ReportType::Answer << 0;
    QTest::newRow("unknown command") << mic << micReport(0x55) << ReportType::Unexpected << 0;
    QTest::newRow("all ones") << mic << QByteArray(9, char(0xFF)) << ReportType::Unexpected << 0;
    // For a foot switch, a single byte is enough to give Buttons, and that byte becomes the mask.
    QTest::newRow("pedals") << Kind::FootSwitch << QByteArray(1, char(0x05)) << ReportType::Buttons << 0x05;
    QTest::newRow("pedals, empty") << Kind::FootSwitch << QByteArray() << ReportType::Short << 0;
}

void TestHidReport::parseReport()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(ReportType, type);
    QFETCH(int, mask);

    const Report r = devicecontrol::hid::parseReport(kind, bytes);
    QCOMPARE(r.type, type);
    QCOMPARE(int(r.mask), mask);
}

using UsageList = QList<Usage>;

void TestHidReport::topLevelUsages_data()
{
    QTest::addColumn<QByteArray>("descriptor");
    QTest::addColumn<UsageList>("usages");

    const QByteArray mic = hidtest::microphoneDescriptor();
    QTest::newRow("microphone interface") << mic << UsageList { { 0xFFA0, 1 } };
    QTest::newRow("keyboard") << hidtest::keyboardDescriptor() << UsageList { { 1, 6 } };
    QTest::newRow("two collections") << mic + hidtest::keyboardDescriptor() << UsageList { { 0xFFA0, 1 }, { 1, 6 } };
    // Only outermost collections produce usages: the inner collection here adds no entry.
    QTest::newRow("nested collections do not count")
        << QByteArray::fromHex("05010902a1010901a10009309531c0c0") << UsageList { { 1, 2 } };
    QTest::newRow("four-byte usage names its page")
        << QByteArray::fromHex("050b0b0100a0ffa101c0") << UsageList { { 0xFFA0, 1 } };
    QTest::newRow("first usage of several")
        << QByteArray::fromHex("06a0ff09010902a101c0") << UsageList { { 0xFFA0, 1 } };
    QTest::newRow("page restored by pop")
        << QByteArray::fromHex("06a0ffa40501b40901a101c0") << UsageList { { 0xFFA0, 1 } };
    QTest::newRow("long item skipped")
        << QByteArray::fromHex("fe0201aabb06a0ff0901a101c0") << UsageList { { 0xFFA0, 1 } };
    // A descriptor cut before its collection opens yields nothing. One cut after the collection
    // item still reports it, as the left(7) row shows.
    QTest::newRow("cut inside an item") << mic.left(2) << UsageList {};
    QTest::newRow("cut after the collection") << mic.left(7) << UsageList { { 0xFFA0, 1 } };
    QTest::newRow("cut long item") << QByteArray::fromHex("fe05") << UsageList {};
    // A long item whose stated length runs past the end stops parsing, so the collection that
    // follows in the bytes is not reported.
    QTest::newRow("long item length past the end") << QByteArray::fromHex("feff01a101") << UsageList {};
    // Stray end-collection items at the start do not prevent the later top-level collection from
    // being found.
    QTest::newRow("end collection without a start") << QByteArray::fromHex("c0c006a0ff0901a101c0")
                                                    << UsageList { { 0xFFA0, 1 } };
    QTest::newRow("empty") << QByteArray() << UsageList {};
}

void TestHidReport::topLevelUsages()
{
    QFETCH(QByteArray, descriptor);
    QFETCH(UsageList, usages);
    QCOMPARE(devicecontrol::hid::topLevelUsages(descriptor), usages);
}

void TestHidReport::modelQuery_data()
{
    QTest::addColumn<ByteList>("answers");
    QTest::addColumn<IdList>("asked");
    QTest::addColumn<int>("code");

    using hidtest::codeAnswer;
    using hidtest::featuresAnswer;
    // featuresAnswer(false) leads to the 0x87 query, and the code is read from the 0x87 answer.
    QTest::newRow("0x83 plain, then 0x87") << ByteList { featuresAnswer(false), codeAnswer(0x87, 3550) }
                                           << IdList { 0x83, 0x87 } << 3550;
    // featuresAnswer(true) leads to 0x8b instead. The answer holds big-endian pairs 0x0e74 = 3700,
    // 0x0fa1 = 4001 and 0x000c = 12, and the largest, 4001, is the code.
    QTest::newRow("0x83 with 0x80, then 0x8b: largest of three")
        << ByteList { featuresAnswer(true), micReport(0x8b, { 0, 0x0e, 0x74, 0x0f, 0xa1, 0x00, 0x0c }) }
        << IdList { 0x83, 0x8b } << 4001;
    // The pairs here are 1, 2 and 0x1771 = 6001, so the maximum is taken over all three and not
    // from a fixed position.
    QTest::newRow("largest in the last place")
        << ByteList { featuresAnswer(true), micReport(0x8b, { 0, 0, 1, 0, 2, 0x17, 0x71 }) }
        << IdList { 0x83, 0x8b } << 6001;
    // When the first payload byte of the 0x8b answer is 1, its pairs are not used. A 0x96 query is
    // sent and its answer gives the code.
    QTest::newRow("0x8b byte 1 set: 0x96")
        << ByteList { featuresAnswer(true), micReport(0x8b, { 1, 0xff, 0xff }), codeAnswer(0x96, 6001) }
        << IdList { 0x83, 0x8b, 0x96 } << 6001;
    // The button report, the motion report and the repeated 0x83 answer each arrive while a
    // different command is awaited. The 0x87 answer cut to eight bytes is not taken either, so
    // only the full 3800 answer completes the exchange.
    QTest::newRow("other reports in between are not answers")
        << ByteList { buttonReport(0x0100), featuresAnswer(false), micReport(0x9e), micReport(0x83, { 0, 0, 0, 0, 0, 0, 0, 0x80 }),
                      codeAnswer(0x87, 3700).left(8), codeAnswer(0x87, 3800) }
        << IdList { 0x83, 0x87 } << 3800;
    QTest::newRow("no answer") << ByteList { buttonReport(0) } << IdList { 0x83 } << -1;
}

void TestHidReport::modelQuery()
{
    QFETCH(ByteList, answers);
    QFETCH(IdList, asked);
    QFETCH(int, code);

    // start() returns the first command to send. feed() then returns either Ask with the next
    // command, Done with the code, or a kind meaning the report was not an answer.
    ModelQuery query;
    IdList commands { query.start() };
    int got = -1;
    for (const QByteArray &a : answers) {
        const ModelQuery::Step step = query.feed(a);
        // After an Ask step, awaiting() must already equal the new command, so later answers are
        // matched against it.
        if (step.kind == ModelQuery::Step::Ask) {
            QCOMPARE(query.awaiting(), step.command);
            commands << step.command;
        } else if (step.kind == ModelQuery::Step::Done) {
            // Done may arrive only once per exchange.
            QCOMPARE(got, -1);
            got = step.code;
        }
    }
    QCOMPARE(commands, asked);
    QCOMPARE(got, code);
    if (got != -1) // a finished exchange takes no more answers
        QCOMPARE(query.feed(answers.last()).kind, ModelQuery::Step::NotAnAnswer);
}

void TestHidReport::modelNames_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("model");
    // Only the boundaries shown here are checked. Codes 3500 to 3699 get an LFH prefix and 3700 to
    // 4099 an SMP prefix. Code 6001 maps to PSM6000, and the other codes shown come back as the
    // bare number.
    QTest::newRow("3499") << 3499 << "3499";
    QTest::newRow("3500") << 3500 << "LFH3500";
    QTest::newRow("3699") << 3699 << "LFH3699";
    QTest::newRow("3700") << 3700 << "SMP3700";
    QTest::newRow("4099") << 4099 << "SMP4099";
    QTest::newRow("4100") << 4100 << "4100";
    QTest::newRow("6000") << 6000 << "6000";
    QTest::newRow("6001") << 6001 << "PSM6000";
    QTest::newRow("0") << 0 << "0";
}

void TestHidReport::modelNames()
{
    QFETCH(int, code);
    QFETCH(QString, model);
    QCOMPARE(modelNameForCode(code), model);
}

// Holds one set(led, mode) call for a test row. It is registered as a metatype so that a list of
// calls can be a data column.
struct LedCall {
    int led;
    int mode;
};
using LedCalls = QList<LedCall>;
Q_DECLARE_METATYPE(LedCall)

void TestHidReport::ledReports_data()
{
    QTest::addColumn<LedCalls>("calls");
    QTest::addColumn<int>("byte5");

    QTest::newRow("nothing set") << LedCalls {} << 0x00;
    // Green uses the low two bits: on is 0x03 and blinking 0x01. Red uses the next two bits: on is
    // 0x0C and blinking 0x04. For example, green on with red blinking gives 0x03 | 0x04 = 0x07.
    QTest::newRow("green on") << LedCalls { { 0, 1 } } << 0x03;
    QTest::newRow("green blinking") << LedCalls { { 0, 2 } } << 0x01;
    QTest::newRow("red on") << LedCalls { { 1, 1 } } << 0x0C;
    QTest::newRow("red blinking, green kept") << LedCalls { { 0, 1 }, { 1, 2 } } << 0x07;
    QTest::newRow("red off, green kept") << LedCalls { { 0, 2 }, { 1, 1 }, { 1, 0 } } << 0x01;
    QTest::newRow("both off") << LedCalls { { 0, 1 }, { 1, 1 }, { 1, 0 }, { 0, 0 } } << 0x00;
    // set() returns false for an LED outside 0 to 1 or a mode outside 0 to 2, and the state stays
    // at green on (0x03).
    QTest::newRow("refused calls change nothing")
        << LedCalls { { 0, 1 }, { 2, 1 }, { -1, 1 }, { 1, 3 }, { 0, -1 } } << 0x03;
}

void TestHidReport::ledReports()
{
    QFETCH(LedCalls, calls);
    QFETCH(int, byte5);

    LedState leds;
    for (const LedCall &c : calls) {
        // This validity rule mirrors the ranges that set() is expected to accept.
        const bool valid = c.led >= 0 && c.led <= 1 && c.mode >= 0 && c.mode <= 2;
        QCOMPARE(leds.set(c.led, c.mode), valid);
    }
    // The LED report is ten bytes long, and only index 1 (the command) and index 6 (the LED bits)
    // are nonzero.
    QByteArray expected(10, '\0');
    expected[1] = 0x02; // report number 0, then command 0x02
    expected[6] = char(byte5);
    // The two arrays are compared as spaced hex strings so that a failure prints readable bytes.
    QCOMPARE(leds.report().toHex(' '), expected.toHex(' '));
}

void TestHidReport::products()
{
    struct Row {
        quint16 vendor, product;
        const char *model;
        bool ours;
        Kind kind;
    };
    // The rows that are not ours pair each vendor with the other vendor's product IDs, or use a
    // product ID or vendor one past a known one. This shows that lookup matches the vendor and
    // product together.
    const Row rows[] = {
        { 0x0911, 0x0c1c, nullptr, true, Kind::HandMicrophone },
        { 0x0911, 0x0c1d, nullptr, true, Kind::HandMicrophone },
        { 0x0911, 0x0c1e, nullptr, true, Kind::HandMicrophone },
        { 0x0911, 0x1844, "ACC2310", true, Kind::FootSwitch },
        { 0x0911, 0x091a, "ACC2330", true, Kind::FootSwitch },
        { 0x05f3, 0x00ff, "FOOTPEDAL", true, Kind::FootSwitch },
        { 0x05f3, 0x1844, nullptr, false, Kind::FootSwitch },
        { 0x0911, 0x00ff, nullptr, false, Kind::FootSwitch },
        { 0x0911, 0x0c1f, nullptr, false, Kind::HandMicrophone },
        { 0x0912, 0x0c1c, nullptr, false, Kind::HandMicrophone },
    };
    for (const Row &r : rows) {
        const Product *p = findProduct(r.vendor, r.product);
        QCOMPARE(p != nullptr, r.ours);
        if (!p)
            continue;
        QCOMPARE(p->kind, r.kind);
        // A null model in a row is compared as an empty byte array, so those products must have no
        // model string or an empty one.
        QCOMPARE(QByteArray(p->model), QByteArray(r.model));
    }
}

// Runs the tests under a QCoreApplication, without a GUI. The .moc include that follows is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestHidReport)
#include "tst_hidreport.moc"
