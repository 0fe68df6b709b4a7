// The cue is mixed rather than inserted: the audio keeps its length, so
// the position the recorder shows stays the position in the file.
#include "recorder/markercue.h"

#include "mkfformat/mkfformat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace recorder {

namespace {

// At 16000 Hz the cue is 2240 frames long and each fade is 96 frames.
constexpr double kCueSeconds = 0.14;
constexpr double kFadeSeconds = 0.006;
constexpr double kCueLevel = 0.3; // of full scale: above speech, not startling

// The marker's name for number. The length is clipped to one less than the buffer, so the text
// never runs past it. A length of zero or less gives an empty name, which start skips.
QString markerKey(std::int32_t key, std::int32_t number)
{
    char buffer[80] = {};
    const std::int16_t length = GetMarkerKey(key, number, buffer, std::int32_t(sizeof buffer));
    return length > 0 ? QString::fromUtf8(buffer, std::min<int>(length, int(sizeof buffer) - 1)) : QString();
}

} // namespace

// Writes 16-bit samples and puts the same sample in every channel. The pitch changes at half the
// frames. The envelope rises linearly over fade frames at each end. fromEdge is 1 at both the
// first and the last frame, so the edges start at 1/fade, not at silence. The peak is about 9830.
QByteArray MarkerCueSound(const AudioFormat &format)
{
    const qint64 frames = qint64(kCueSeconds * format.sampleRate);
    const qint64 fade = std::max<qint64>(1, qint64(kFadeSeconds * format.sampleRate));
    QByteArray pcm(frames * format.bytesPerFrame(), Qt::Uninitialized);
    auto *out = reinterpret_cast<qint16 *>(pcm.data());
    for (qint64 i = 0; i < frames; ++i) {
        const double t = double(i) / format.sampleRate;
        // Two notes, a fifth apart: heard as a signal, not as speech.
        const double pitch = i < frames / 2 ? 1320.0 : 1980.0;
        const qint64 fromEdge = std::min(i + 1, frames - i);
        const double envelope = fromEdge < fade ? double(fromEdge) / fade : 1.0;
        const auto sample = qint16(std::lround(kCueLevel * 32767.0 * envelope * std::sin(2 * M_PI * pitch * t)));
        for (int c = 0; c < format.channels; ++c)
            out[i * format.channels + c] = sample;
    }
    return pcm;
}

void MarkerCues::start(std::int32_t key, const AudioFormat &format, qint64 fromFrame, bool cue)
{
    // Stop comes first, because it moves the feed index to the end of the old list. That list and
    // the index are reset right after.
    stop();
    m_markers.clear();
    m_nextToFeed = 0;
    // The chime is rebuilt only when the format changed or none has been made yet.
    if (!(m_format == format) || m_cue.isEmpty())
        m_cue = MarkerCueSound(format);
    m_format = format;
    m_cueOn = cue;
    const std::int16_t count = GetNumMarkers(key);
    for (std::int16_t n = 1; n <= count; ++n) {
        const QString markerName = markerKey(key, n);
        const std::int32_t ms = GetMarkerPosition(key, markerName.toUtf8().constData());
        // Markers with an empty name or a negative position are skipped, as are those before
        // fromFrame.
        if (markerName.isEmpty() || ms < 0)
            continue;
        const qint64 frame = format.msToFrames(ms);
        if (frame >= fromFrame)
            m_markers.push_back({ frame, markerName });
    }
    // Numbered by position already; stable, so markers at one position keep
    // the order they were added in.
    std::stable_sort(m_markers.begin(), m_markers.end(), [](const Marker &a, const Marker &b) { return a.frame < b.frame; });
}

// The feed index is put past the last marker, so feed mixes nothing new until start. The reached
// keys are kept, so markers already reached are not reached again.
void MarkerCues::stop()
{
    m_fed.clear();
    m_cueStarts.clear();
    m_nextToFeed = m_markers.size();
}

void MarkerCues::feed(qint64 frame, QByteArray &pcm, bool atEnd)
{
    const qint64 frames = pcm.size() / m_format.bytesPerFrame();
    while (m_nextToFeed < m_markers.size()) {
        const Marker &marker = m_markers[m_nextToFeed];
        // A marker is fed when it lies before the end of this block, or anywhere when atEnd is
        // set. With frame 1000 and 500 frames, a marker at 1200 is fed and one at 1500 waits. A
        // marker behind frame sounds from the block's start.
        if (marker.frame >= frame + frames && !atEnd)
            break;
        m_fed.push_back(marker);
        if (m_cueOn)
            m_cueStarts.push_back(std::max(marker.frame, frame));
        ++m_nextToFeed;
    }
    if (!m_cueStarts.empty())
        mix(frame, pcm);
}

void MarkerCues::mix(qint64 frame, QByteArray &pcm)
{
    const int channels = m_format.channels;
    const qint64 frames = pcm.size() / m_format.bytesPerFrame();
    const qint64 cueFrames = m_cue.size() / m_format.bytesPerFrame();
    auto *out = reinterpret_cast<qint16 *>(pcm.data());
    const auto *cue = reinterpret_cast<const qint16 *>(m_cue.constData());
    // Each cue covers the overlap of its span with the block, and sums are clamped to 16 bits. A
    // cue starting at 1400 in block 1000–1499 mixes its samples 0–99. The next block goes on from
    // sample 100.
    for (const qint64 start : m_cueStarts) {
        const qint64 from = std::max(start, frame);
        const qint64 to = std::min(start + cueFrames, frame + frames);
        for (qint64 f = from; f < to; ++f)
            for (int c = 0; c < channels; ++c) {
                qint16 &sample = out[(f - frame) * channels + c];
                const int mixed = int(sample) + int(cue[(f - start) * channels + c]);
                sample = qint16(std::clamp(mixed, -32768, 32767));
            }
    }
    // A cue that has sounded whole is done.
    std::erase_if(m_cueStarts, [&](qint64 start) { return start + cueFrames <= frame + frames; });
}

QStringList MarkerCues::reached(qint64 heardFrame)
{
    QStringList keys;
    // Markers were fed in position order, so the heard ones are at the front. Each is popped, but
    // its key is returned only the first time in this play-through.
    while (!m_fed.empty() && m_fed.front().frame <= heardFrame) {
        const QString key = m_fed.front().key;
        m_fed.pop_front();
        if (!m_reachedKeys.contains(key)) {
            m_reachedKeys.insert(key);
            keys << key;
        }
    }
    return keys;
}

} // namespace recorder
