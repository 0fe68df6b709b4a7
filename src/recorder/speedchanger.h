// Playback at another speed with the voice's pitch kept, so that a typist
// can listen slower or faster than the dictation was spoken (50% to 200%).
// Built on libsoundtouch's time stretching. Samples in and out are the
// recorder's AudioFormat; at normal speed they pass through untouched.
#pragma once

#include "recorder/audioformat.h"

#include <QByteArray>

#include <memory>
#include <vector>

namespace soundtouch {
class SoundTouch;
}

namespace recorder {

class SpeedChanger {
public:
    explicit SpeedChanger(const AudioFormat &format);
    ~SpeedChanger();
    SpeedChanger(const SpeedChanger &) = delete;
    SpeedChanger &operator=(const SpeedChanger &) = delete;

    static constexpr double kSlowest = 0.5;
    static constexpr double kFastest = 2.0;

    // 1.0 is normal speed, 2.0 twice as fast (half as long); a speed
    // outside kSlowest..kFastest is taken as the nearer end. Applies to what
    // is still inside the changer too.
    void setSpeed(double speed);
    double speed() const { return m_speed; }

    // Adds whole frames (a trailing part of a frame is ignored).
    void put(const char *data, qint64 size);
    // Appends to out whatever is ready, whole frames, and returns how many
    // bytes it appended. Changed speeds hold back a few tens of
    // milliseconds until more is put or the changer is flushed.
    qint64 take(QByteArray &out);
    // The sound ends here: what is held back is made ready (padded with a
    // little silence where the stretching needs it).
    void flush();
    // Drops everything put and not taken (stop, seek, wind).
    void clear();

private:
    bool isEmpty() const;

    AudioFormat m_format;
    double m_speed = 1.0;
    std::unique_ptr<soundtouch::SoundTouch> m_stretch;
    QByteArray m_ready; // passed through at normal speed, not taken yet
    std::vector<float> m_samples;
};

} // namespace recorder
