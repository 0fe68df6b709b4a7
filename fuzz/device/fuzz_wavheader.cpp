// Fuzz target: any bytes as a WAV file. The header reader must either throw
// DeviceControlError or give a header whose samples lie inside the input.
#include "devicecontrol/wavfile.h"

#include <QBuffer>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        const devicecontrol::wav::WavLayout h = devicecontrol::wav::readLayout(buffer, QStringLiteral("input"));
        if (h.frameBytes() <= 0 || h.dataOffset < 12 || h.dataOffset + h.dataBytes > qint64(size)
            || h.dataBytes % h.frameBytes() != 0)
            std::abort();
    } catch (const devicecontrol::DeviceControlError &) {
    }
    return 0;
}
