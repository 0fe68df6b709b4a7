// The byte-level protocol of our hand microphones and foot switches. Every
// function here takes bytes that came from a device, so each index is checked
// against the length before it is read.
#include "devicecontrol/hidreport.h"

#include <algorithm>

namespace devicecontrol::hid {

namespace {

// The table findProduct searches; because it has static storage, the Product pointers it hands out
// stay valid for the whole program. Hand microphones have a null model and are asked for their
// code through ModelQuery; the others carry a fixed model string. The last entry is the only one
// with the other vendor id and the three-bit pedal table.
constexpr std::array<Product, 6> kProducts { {
    { kVendorId, 0x0c1c, Kind::HandMicrophone, nullptr, kMicrophoneButtons }, // wired
    { kVendorId, 0x0c1d, Kind::HandMicrophone, nullptr, kMicrophoneButtons }, // wireless
    { kVendorId, 0x0c1e, Kind::HandMicrophone, nullptr, kMicrophoneButtons }, // single button bar
    { kVendorId, 0x1844, Kind::FootSwitch, "ACC2310", kFootSwitchPedals },    // three pedals
    { kVendorId, 0x091a, Kind::FootSwitch, "ACC2330", kFootSwitchPedals },    // four pedals
    { kPedalVendorId, 0x00ff, Kind::FootSwitch, "FOOTPEDAL", kTranscriptionPedals }, // transcription pedal
} };

// The cast to unsigned keeps bytes of 0x80 and above from sign-extending when shifted; every
// caller has already checked that i is inside the view.
quint8 byteAt(QByteArrayView bytes, qsizetype i) { return quint8(bytes[i]); }

// High byte first: bytes 0x0D, 0xAC give 3500. Both i and i + 1 must be inside the view.
int bigEndian16(QByteArrayView bytes, qsizetype i) { return (byteAt(bytes, i) << 8) | byteAt(bytes, i + 1); }

} // namespace

// Both ids must match, since two vendors share the table.
const Product *findProduct(quint16 vendor_id, quint16 product_id)
{
    for (const Product &p : kProducts) {
        if (p.vendorId == vendor_id && p.productId == product_id)
            return &p;
    }
    return nullptr;
}

// Each short item is a prefix byte followed by its data. The low two bits of the prefix give the
// data size (3 meaning 4 bytes), bits 2-3 give the type and the high nibble gives the tag. A usage
// is recorded whenever a Collection opens at depth 0.
QList<Usage> topLevelUsages(QByteArrayView descriptor)
{
    // Short items only carry what we need; long items (0xFE) are skipped.
    enum { TypeMain = 0, TypeGlobal = 1, TypeLocal = 2 };
    enum { TagCollection = 0xA, TagEndCollection = 0xC, TagUsagePage = 0x0, TagUsage = 0x0, TagPush = 0xA, TagPop = 0xB };

    QList<Usage> usages;
    QList<quint16> pushedPages;
    quint16 page = 0;
    std::optional<Usage> usage; // the first Usage item since the last main item
    int depth = 0;
    qsizetype i = 0;
    const qsizetype n = descriptor.size();
    while (i < n) {
        const quint8 prefix = byteAt(descriptor, i);
        if (prefix == 0xFE) {
            // A long item needs its size byte and its tag byte. A skip that lands past the end
            // simply ends the loop.
            if (i + 2 >= n)
                break;
            i += 3 + byteAt(descriptor, i + 1);
            continue;
        }
        // Example: prefix 0x06 has size 2, type 1 (global) and tag 0, a Usage Page, so 0x06 0xA0
        // 0xFF sets page 0xFFA0.
        const int size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        // A truncated item stops the walk and keeps the usages already found.
        if (i + 1 + size > n)
            break;
        quint32 value = 0;
        for (int b = 0; b < size; ++b)
            value |= quint32(byteAt(descriptor, i + 1 + b)) << (8 * b);
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;
        if (type == TypeMain) {
            if (tag == TagCollection) {
                if (depth == 0)
                    usages.append(usage ? *usage : Usage { page, 0 });
                ++depth;
            } else if (tag == TagEndCollection) {
                // A stray End Collection is clamped at depth 0, so later top-level collections are
                // still counted.
                depth = std::max(0, depth - 1);
            }
            // Local items only apply up to the next main item, so any main item (Input, Output and
            // Feature as well) drops the pending usage.
            usage.reset();
        } else if (type == TypeGlobal) {
            if (tag == TagUsagePage) {
                page = quint16(value);
            } else if (tag == TagPush) {
                // Only the usage page is tracked among the globals, so Push and Pop only save it.
                // A Pop on an empty stack is ignored.
                pushedPages.append(page);
            } else if (tag == TagPop && !pushedPages.isEmpty()) {
                page = pushedPages.takeLast();
            }
        } else if (type == TypeLocal && tag == TagUsage && !usage) {
            // A four-byte usage names its own page in the upper half.
            usage = size == 4 ? Usage { quint16(value >> 16), quint16(value) } : Usage { page, quint16(value) };
        }
        i += 1 + size;
    }
    return usages;
}

// The span must outlive this object, because only its bounds are kept. Every table bit is below
// 16, so the shift fits a quint16.
ButtonEdges::ButtonEdges(std::span<const ButtonBit> buttons)
    : m_begin(buttons.data()), m_end(buttons.data() + buttons.size())
{
    for (const ButtonBit *b = m_begin; b != m_end; ++b)
        m_listed |= quint16(1u << b->bit);
}

// A foot switch gets the four-pedal table here; the transcription pedal needs the Product
// constructor to get its own.
ButtonEdges::ButtonEdges(Kind kind)
    : ButtonEdges(kind == Kind::HandMicrophone ? std::span<const ButtonBit>(kMicrophoneButtons)
                                               : std::span<const ButtonBit>(kFootSwitchPedals))
{
}

// Example for a microphone: from all up, mask 0x0102 changes bits 1 (F1) and 8 (record) and gives
// [24, 4]; a following mask of 0x0100 gives [25].
QList<qint32> ButtonEdges::update(quint16 mask)
{
    // Unlisted bits are dropped before the comparison, so m_buttons only ever holds listed bits.
    mask &= m_listed;
    const quint16 changed = mask ^ m_buttons;
    m_buttons = mask;
    QList<qint32> events;
    if (!changed)
        return events;
    // The tables are in bit order, so events come out in bit order.
    for (const ButtonBit *b = m_begin; b != m_end; ++b) {
        const quint16 bit = quint16(1u << b->bit);
        if (changed & bit)
            events.append(mask & bit ? b->press : b->release);
    }
    return events;
}

Report parseReport(Kind kind, QByteArrayView report)
{
    Report r;
    if (kind == Kind::FootSwitch) {
        if (report.isEmpty()) {
            r.type = ReportType::Short;
            return r;
        }
        r.type = ReportType::Buttons;
        // Only byte 0 is used; any further bytes are ignored.
        r.mask = byteAt(report, 0);
        return r;
    }
    // The command byte is kept even for a short report, so the caller can name it.
    if (!report.isEmpty())
        r.command = byteAt(report, 0);
    if (report.size() < kMicrophoneReportBytes) {
        r.type = ReportType::Short;
        return r;
    }
    switch (r.command) {
    case CommandButtons:
        r.type = ReportType::Buttons;
        // Byte 7 is the low half of the mask.
        r.mask = quint16(byteAt(report, 7) | (byteAt(report, 8) << 8));
        break;
    case CommandMotion:
    case CommandWirelessStatus:
        r.type = ReportType::Ignored;
        break;
    case CommandAskFeatures:
    case CommandAskCode:
    case CommandAskCodes:
    case CommandAskWirelessCode:
        r.type = ReportType::Answer;
        break;
    default:
        r.type = ReportType::Unexpected;
    }
    return r;
}

// Calling start again restarts the exchange from the first question.
quint8 ModelQuery::start()
{
    m_awaiting = CommandAskFeatures;
    return m_awaiting;
}

ModelQuery::Step ModelQuery::feed(QByteArrayView report)
{
    Step step;
    // An m_awaiting of 0 means nothing is outstanding (before start or after Done), so late or
    // repeated answers give NotAnAnswer. The length check covers every index read below, up to
    // byte 8.
    if (m_awaiting == 0 || report.size() < kMicrophoneReportBytes || byteAt(report, 0) != m_awaiting)
        return step;
    switch (m_awaiting) {
    case CommandAskFeatures:
        // Bit 0x80 of byte 8 chooses which question follows.
        m_awaiting = (byteAt(report, 8) & 0x80) ? CommandAskCodes : CommandAskCode;
        step.kind = Step::Ask;
        step.command = m_awaiting;
        return step;
    case CommandAskCodes:
        // A nonzero byte 1 leads to one more question instead of a code.
        if (byteAt(report, 1) != 0) {
            m_awaiting = CommandAskWirelessCode;
            step.kind = Step::Ask;
            step.command = m_awaiting;
            return step;
        }
        // The largest of the three codes wins: codes 0, 3500 and 0 give 3500.
        step.code = std::max({ bigEndian16(report, 2), bigEndian16(report, 4), bigEndian16(report, 6) });
        break;
    default: // CommandAskCode, CommandAskWirelessCode
        step.code = bigEndian16(report, 7);
    }
    // Feeding reports after Done gives NotAnAnswer until start is called again.
    m_awaiting = 0;
    step.kind = Step::Done;
    return step;
}

QString modelNameForCode(int code)
{
    if (code >= 3500 && code <= 3699)
        return QStringLiteral("LFH%1").arg(code);
    if (code >= 3700 && code <= 4099)
        return QStringLiteral("SMP%1").arg(code);
    if (code == 6001)
        return QStringLiteral("PSM6000");
    return QString::number(code);
}

QByteArray outputReport(quint8 command, QByteArrayView payload)
{
    // Ten bytes: report number 0, the command, then the payload cut to 8 bytes, with anything
    // longer truncated.
    QByteArray bytes(1 + kMicrophoneReportBytes, '\0');
    bytes[1] = char(command);
    const qsizetype n = std::min<qsizetype>(payload.size(), kMicrophoneReportBytes - 1);
    for (qsizetype i = 0; i < n; ++i)
        bytes[2 + i] = payload[i];
    return bytes;
}

// Example: set(1, 1) uses shift 2 and field 3, so byte 5 gains 0x0C. Mode 2 maps to field 1.
bool LedState::set(int led, int mode)
{
    // Field values: 0 off, 1 slow blink, 2 fast blink, 3 on.
    static constexpr quint8 kFieldOfMode[] = { 0, 3, 1 };
    // Invalid arguments leave the state untouched.
    if (led < 0 || led > 1 || mode < 0 || mode > 2)
        return false;
    const int shift = 2 * led; // record green bits 0-1, red bits 2-3 of byte 5
    m_fields[0] = quint8((m_fields[0] & ~(3 << shift)) | (kFieldOfMode[mode] << shift));
    return true;
}

QByteArray LedState::report() const
{
    // The command takes report byte 0, so payload indexes 4-6 become report bytes 5-7.
    const char payload[8] = { 0, 0, 0, 0, char(m_fields[0]), char(m_fields[1]), char(m_fields[2]), 0 };
    return outputReport(CommandSetLeds, QByteArrayView(payload, 8));
}

} // namespace devicecontrol::hid
