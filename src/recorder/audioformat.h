// The one sample layout the recorder moves: 16-bit signed little-endian PCM,
// channels interleaved. Rate and channels are settings; everything the
// recorder reads, writes, plays or winds is whole frames of this layout.
#pragma once

#include <QtGlobal>

namespace recorder {

struct AudioFormat {
    int sampleRate = 16000;
    int channels = 1;

    int bytesPerFrame() const { return 2 * channels; }
    qint64 bytesPerSecond() const { return qint64(sampleRate) * bytesPerFrame(); }
    qint64 framesToMs(qint64 frames) const { return sampleRate > 0 ? frames * 1000 / sampleRate : 0; }
    qint64 msToFrames(qint64 ms) const { return ms * sampleRate / 1000; }
    // Whole frames only: a byte count rounded down to a frame boundary.
    qint64 floorToFrame(qint64 bytes) const { return bytes - bytes % bytesPerFrame(); }

    friend bool operator==(const AudioFormat &, const AudioFormat &) = default;
};

} // namespace recorder
