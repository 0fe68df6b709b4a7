// Fuzz target: any bytes as what a device hands us. The whole input is read
// as a report descriptor; then, after a first byte that picks the kind of
// device, as a run of reports (a length byte, then that many bytes) fed to the
// parser, the edge detector and the device-code exchange. Edges must come as
// a press only of a button that was up and a release only of one that was
// down; the exchange must only ask the commands it knows.
#include "devicecontrol/hidreport.h"

#include <QHash>

#include <cstdlib>

using namespace devicecontrol::hid;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    if (topLevelUsages(input).size() > input.size())
        std::abort();
    if (input.isEmpty())
        return 0;

    const Kind kind = (data[0] & 1) ? Kind::FootSwitch : Kind::HandMicrophone;
    QHash<qint32, int> pressOf; // EventId -> the button's press id
    QHash<qint32, bool> down;   // press id -> button down
    for (const ButtonBit &b : kMicrophoneButtons) {
        pressOf[b.press] = b.press;
        pressOf[b.release] = b.press;
    }
    for (const ButtonBit &b : kFootSwitchPedals) {
        pressOf[b.press] = b.press;
        pressOf[b.release] = b.press;
    }

    ButtonEdges edges(kind);
    ModelQuery query;
    query.start();
    qsizetype i = 1;
    while (i < input.size()) {
        const qsizetype length = std::min<qsizetype>(quint8(input[i]) % 16, input.size() - i - 1);
        const QByteArrayView report = input.sliced(i + 1, length);
        i += 1 + length;

        const Report r = parseReport(kind, report);
        if (r.type == ReportType::Buttons) {
            for (qint32 event : edges.update(r.mask)) {
                if (!pressOf.contains(event))
                    std::abort();
                const qint32 press = pressOf[event];
                const bool pressing = event == press;
                if (down.value(press) == pressing)
                    std::abort();
                down[press] = pressing;
            }
        }
        const ModelQuery::Step step = query.feed(report);
        if (step.kind == ModelQuery::Step::Ask && step.command != CommandAskCode && step.command != CommandAskCodes
            && step.command != CommandAskWirelessCode)
            std::abort();
        if (step.kind == ModelQuery::Step::Done) {
            if (step.code < 0 || step.code > 0xFFFF || modelNameForCode(step.code).isEmpty())
                std::abort();
            query.start();
        }
    }
    return 0;
}
