// What the bytes of our USB hand microphones and foot switches (and of the
// common transcription foot pedal) mean: which products are ours, the top-level usages of a HID report descriptor, button
// reports turned into press and release EventIds, the exchange that asks a hand
// microphone for its device code, the model string of a code, and the output
// reports we write (commands, LEDs). Everything here is pure: no file
// descriptors, no Qt event loop, so tests and fuzzers feed it bytes directly.
// The values in this file are the devices' own protocol and are frozen.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <span>

namespace devicecontrol::hid {

inline constexpr quint16 kVendorId = 0x0911;
// The vendor of the three-pedal transcription foot pedal most typists own.
inline constexpr quint16 kPedalVendorId = 0x05f3;

// The hand microphones speak on the vendor interface with this top-level usage.
inline constexpr quint16 kMicrophoneUsagePage = 0xFFA0;
inline constexpr quint16 kMicrophoneUsage = 0x0001;

// Hand microphone reports: command byte first, always this long.
inline constexpr int kMicrophoneReportBytes = 9;

// Command bytes of hand microphone reports, in and out.
enum Command : quint8 {
    CommandSetLeds = 0x02,
    CommandButtons = 0x80,
    CommandAskFeatures = 0x83,  // answer byte 8 bit 0x80: ask 0x8b, else 0x87
    CommandAskCode = 0x87,      // answer: code at bytes 7-8
    CommandAskCodes = 0x8b,     // answer: three codes at 2, 4, 6, or byte 1 != 0: ask 0x96
    CommandWirelessStatus = 0x94,
    CommandAskWirelessCode = 0x96, // answer: code at bytes 7-8
    CommandMotion = 0x9e,
};

enum class Kind { HandMicrophone, FootSwitch };

// One button of a bit mask and its two EventIds.
struct ButtonBit {
    int bit;
    qint32 press;
    qint32 release;
};

struct Product {
    quint16 vendorId;
    quint16 productId;
    Kind kind;
    const char *model; // fixed model string; nullptr when the device is asked
    std::span<const ButtonBit> buttons; // the bits of its button mask
};

// Our product with this id, or nullptr.
const Product *findProduct(quint16 vendor_id, quint16 product_id);

// A top-level collection of a report descriptor: its usage page and usage.
struct Usage {
    quint16 page = 0;
    quint16 usage = 0;
    friend bool operator==(const Usage &, const Usage &) = default;
};

// The usages of the top-level collections, in order. Malformed descriptors
// give what could be read before the fault; never reads past the end.
QList<Usage> topLevelUsages(QByteArrayView descriptor);

// Hand microphone buttons, bits of the 16-bit mask in bytes 7-8. Bits that
// are not listed (scan end, F4, scan success, the slider's) raise nothing.
inline constexpr std::array<ButtonBit, 12> kMicrophoneButtons { {
    { 1, 24, 25 },  // F1
    { 2, 26, 27 },  // F2
    { 3, 28, 29 },  // F3
    { 5, 16, 17 },  // command
    { 8, 4, 5 },    // record
    { 9, 0, 1 },    // stop
    { 10, 2, 3 },   // play
    { 11, 12, 13 }, // forward
    { 12, 10, 11 }, // rewind
    { 13, 8, 9 },   // end of letter
    { 14, 6, 7 },   // insert/overwrite
    { 15, 14, 15 }, // instruction
} };

// Foot switch pedals, bits of byte 0. Published descriptions of the
// four-pedal model disagree on its order: this table is the one place to
// correct it.
inline constexpr std::array<ButtonBit, 4> kFootSwitchPedals { {
    { 0, 10, 11 }, // rewind
    { 1, 2, 3 },   // play
    { 2, 12, 13 }, // forward
    { 3, 8, 9 },   // fourth pedal: end of letter
} };

// The transcription foot pedal: left, middle and right in bits 0-2 of byte 0,
// raising what the same pedals of our foot switches raise.
inline constexpr std::array<ButtonBit, 3> kTranscriptionPedals { {
    { 0, 10, 11 }, // left: rewind
    { 1, 2, 3 },   // middle: play
    { 2, 12, 13 }, // right: forward
} };

// Turns successive bit masks into EventIds: every change of a listed bit
// once, in bit order; bits outside the table are ignored, so a slider that
// repeats its position in every report raises nothing. Starts with every
// button up.
class ButtonEdges {
public:
    explicit ButtonEdges(std::span<const ButtonBit> buttons);
    explicit ButtonEdges(const Product &product) : ButtonEdges(product.buttons) { }
    // The microphone's buttons, or the four-pedal foot switch's pedals.
    explicit ButtonEdges(Kind kind);
    QList<qint32> update(quint16 mask);
    quint16 buttons() const { return m_buttons; }

private:
    const ButtonBit *m_begin;
    const ButtonBit *m_end;
    quint16 m_listed = 0;
    quint16 m_buttons = 0;
};

// What an input report is.
enum class ReportType {
    Buttons,    // mask holds the button bits
    Ignored,    // motion and wireless status reports
    Answer,     // an answer to one of our questions (command byte in `command`)
    Short,      // too short for its kind
    Unexpected, // a command we do not know
};

struct Report {
    ReportType type = ReportType::Unexpected;
    quint16 mask = 0;
    quint8 command = 0;
};

// Classifies one input report as read from the device node.
Report parseReport(Kind kind, QByteArrayView report);

// The exchange that asks a hand microphone for its device code. start() gives
// the first command; each answer fed in gives the next command or the code.
class ModelQuery {
public:
    struct Step {
        enum { NotAnAnswer, Ask, Done } kind = NotAnAnswer;
        quint8 command = 0; // Ask: what to send next
        int code = 0;       // Done: the device code
    };

    quint8 start();
    quint8 awaiting() const { return m_awaiting; }
    // A report that is not a whole answer to the command awaited gives
    // NotAnAnswer and leaves the exchange where it was.
    Step feed(QByteArrayView report);

private:
    quint8 m_awaiting = 0;
};

// The model string of a device code: "LFH" and the code for 3500-3699,
// "SMP" and the code for 3700-4099, "PSM6000" for 6001, the code in
// decimal for any other.
QString modelNameForCode(int code);

// The bytes written to the node for an output report with this command
// byte and payload: report number 0, then the 9-byte report.
QByteArray outputReport(quint8 command, QByteArrayView payload = {});

// The record LED's state: two bits per LED in bytes 5-7 of the LED report.
class LedState {
public:
    // LED 0 is the record LED's green, 1 its red; mode 0 off, 1 on,
    // 2 blinking. Returns false for another LED or mode.
    bool set(int led, int mode);
    // The whole LED report for the current state.
    QByteArray report() const;

private:
    std::array<quint8, 3> m_fields {}; // bytes 5, 6, 7
};

} // namespace devicecontrol::hid
