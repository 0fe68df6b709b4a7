// The speed changer: 16-bit samples to libsoundtouch's floats and back.
#include "recorder/speedchanger.h"

#include <QtEndian>

#include <SoundTouch.h>

#include <algorithm>
#include <cmath>

namespace recorder {

namespace {

// What one call converts at most, in frames: keeps the float copy small.
constexpr qint64 kPieceFrames = 4096;

} // namespace

SpeedChanger::SpeedChanger(const AudioFormat &format)
    : m_format(format)
    , m_stretch(std::make_unique<soundtouch::SoundTouch>())
{
    m_stretch->setSampleRate(uint(format.sampleRate));
    m_stretch->setChannels(uint(format.channels));
    // Speech rather than music: short sequences follow the syllables,
    // the settings soundtouch's own tools use for speech.
    m_stretch->setSetting(SETTING_SEQUENCE_MS, 40);
    m_stretch->setSetting(SETTING_SEEKWINDOW_MS, 15);
    m_stretch->setSetting(SETTING_OVERLAP_MS, 8);
    m_stretch->setTempo(1.0);
}

SpeedChanger::~SpeedChanger() = default;

void SpeedChanger::setSpeed(double speed)
{
    m_speed = std::clamp(speed, kSlowest, kFastest);
    m_stretch->setTempo(m_speed);
}

bool SpeedChanger::isEmpty() const
{
    return m_stretch->numUnprocessedSamples() == 0 && m_stretch->numSamples() == 0;
}

void SpeedChanger::put(const char *data, qint64 size)
{
    const int channels = m_format.channels;
    qint64 frames = m_format.floorToFrame(size) / m_format.bytesPerFrame();
    // At normal speed the samples pass by the stretcher, which would only
    // delay them and blur them a little; but not while it still holds
    // samples of another speed, which must come out first.
    if (m_speed == 1.0 && isEmpty()) {
        m_ready.append(data, frames * m_format.bytesPerFrame());
        return;
    }
    while (frames > 0) {
        const qint64 now = std::min(frames, kPieceFrames);
        m_samples.resize(size_t(now * channels));
        for (qint64 i = 0; i < now * channels; ++i)
            m_samples[size_t(i)] = float(qFromLittleEndian<qint16>(data + 2 * i)) / 32768.0f;
        m_stretch->putSamples(m_samples.data(), uint(now));
        data += now * m_format.bytesPerFrame();
        frames -= now;
    }
}

qint64 SpeedChanger::take(QByteArray &out)
{
    const qsizetype start = out.size();
    out.append(m_ready);
    m_ready.clear();
    const int channels = m_format.channels;
    while (m_stretch->numSamples() > 0) {
        m_samples.resize(size_t(kPieceFrames * channels));
        const qint64 frames = m_stretch->receiveSamples(m_samples.data(), uint(kPieceFrames));
        const qsizetype at = out.size();
        out.resize(at + frames * m_format.bytesPerFrame());
        char *bytes = out.data() + at;
        for (qint64 i = 0; i < frames * channels; ++i) {
            const float scaled = std::round(m_samples[size_t(i)] * 32768.0f);
            qToLittleEndian(qint16(std::clamp(scaled, -32768.0f, 32767.0f)), bytes + 2 * i);
        }
    }
    return out.size() - start;
}

void SpeedChanger::flush()
{
    m_stretch->flush();
}

void SpeedChanger::clear()
{
    m_ready.clear();
    m_stretch->clear();
}

} // namespace recorder
