// Frames on the recorder's side, bytes on the file's: every position handed
// to the edit list is a whole number of frames times the frame size, which
// the library checks as well.
#include "recorder/dictationaudio.h"

#include "mkfformat/mkfformat.h"

#include <algorithm>

namespace recorder {

QString modeShortName(RecordMode mode)
{
    switch (mode) {
    case RecordMode::Overwrite: return QStringLiteral("OVR");
    case RecordMode::Insert: return QStringLiteral("INS");
    case RecordMode::Append: return QStringLiteral("APP");
    }
    return QString();
}

QString modeName(RecordMode mode)
{
    switch (mode) {
    case RecordMode::Overwrite: return QStringLiteral("Overwrite");
    case RecordMode::Insert: return QStringLiteral("Insert");
    case RecordMode::Append: return QStringLiteral("Append");
    }
    return QString();
}

namespace {

QString statusText(std::int16_t status) { return QString::fromUtf8(MkfStatusText(status)); }

} // namespace

DictationAudio::DictationAudio(std::int32_t key, const AudioFormat &format) : m_key(key), m_format(format)
{
    // Only a file with nothing to play or bring back takes the format asked
    // for: one whose every edit was undone has its rate for redo to play at.
    if (GetAudioSize(key) == 0 && GetNumEdits(key) == 0 && GetNumUndoneEdits(key) == 0) {
        MKF_SetRecordWaveParams(key, format.sampleRate, format.channels, MKF_WAVE_PCM_S16);
        return;
    }
    // The file's own layout rules; only 16-bit audio can be recorded into.
    m_format.sampleRate = MKF_GetSampleRate(key) > 0 ? MKF_GetSampleRate(key) : format.sampleRate;
    m_format.channels = MKF_GetNumChannels(key) > 0 ? MKF_GetNumChannels(key) : format.channels;
    m_canRecord = MKF_GetWaveFormat(key) == MKF_WAVE_PCM_S16;
}

qint64 DictationAudio::lengthFrames() const { return GetAudioSize(m_key) / m_format.bytesPerFrame(); }

qint64 DictationAudio::read(qint64 frame, qint64 frames, QByteArray &out, QString *error) const
{
    const int bpf = m_format.bytesPerFrame();
    frame = std::clamp<qint64>(frame, 0, lengthFrames());
    frames = std::clamp<qint64>(frames, 0, lengthFrames() - frame);
    qint64 done = 0;
    while (done < frames) {
        const std::int32_t want = std::int32_t(std::min<qint64>(frames - done, 65536) * bpf);
        const qsizetype at = out.size();
        out.resize(at + want);
        std::int32_t got = 0;
        const MkfStatus status = ReadAudio(m_key, (frame + done) * bpf, out.data() + at, want, &got);
        if (status != MKF_OK || got <= 0) {
            out.resize(at);
            if (error)
                *error = QStringLiteral("the audio could not be read: %1")
                             .arg(statusText(status != MKF_OK ? status : MKF_DAMAGED));
            break;
        }
        got -= got % bpf;
        out.resize(at + got);
        done += got / bpf;
    }
    return done;
}

bool DictationAudio::begin(RecordMode mode, qint64 frame, QString *error)
{
    if (!m_canRecord) {
        if (error)
            *error = QStringLiteral("this file's audio is not 16-bit; it can be played but not recorded into");
        return false;
    }
    end();
    m_lengthBefore = lengthFrames();
    m_mode = mode;
    m_start = mode == RecordMode::Append ? m_lengthBefore : std::clamp<qint64>(frame, 0, m_lengthBefore);
    m_recorded = 0;
    m_take = -1;
    m_active = true;
    return true;
}

bool DictationAudio::append(const char *data, qint64 bytes, QString *error)
{
    if (!m_active)
        return false;
    const int bpf = m_format.bytesPerFrame();
    bytes -= bytes % bpf;
    if (bytes <= 0)
        return true;
    auto fail = [&](std::int16_t status) {
        if (error)
            *error = QStringLiteral("the recording could not be written into the file: %1").arg(statusText(status));
        return false;
    };
    if (m_take < 0) {
        // A new edit forgets the edits undone, and with them what their
        // undo gathered.
        m_gathered.clear();
        std::int64_t take = 0;
        if (const MkfStatus s = NewTake(m_key, &take); s != MKF_OK)
            return fail(s);
        if (const MkfStatus s = ApplyEdit(m_key, m_start * bpf, 0, take, 0, 0); s != MKF_OK)
            return fail(s);
        m_take = take;
    }
    for (qint64 done = 0; done < bytes;) {
        const std::int32_t piece = std::int32_t(std::min<qint64>(bytes - done, 1 << 20));
        if (const MkfStatus s = AppendToTake(m_key, m_take, data + done, piece); s != MKF_OK)
            return fail(s);
        done += piece;
    }
    const qint64 recordedBefore = m_recorded;
    m_recorded += bytes / bpf;
    // Overwrite replaces as much as it has recorded, up to the old end, and
    // grows the dictation beyond it; insert and append only add.
    const qint64 removed = m_mode == RecordMode::Overwrite ? std::min(m_recorded, m_lengthBefore - m_start) : 0;
    if (const MkfStatus s = ResizeLastEdit(m_key, removed * bpf, m_recorded * bpf); s != MKF_OK)
        return fail(s);
    if (m_mode == RecordMode::Insert && m_start < m_lengthBefore)
        shiftMarkers(m_start + recordedBefore, m_recorded - recordedBefore);
    return true;
}

void DictationAudio::shiftMarkers(qint64 frame, qint64 frames)
{
    if (frames == 0)
        return;
    // In whole milliseconds from the start, so that the moves of many small
    // blocks add up to exactly the move of their sum. Where the file cannot
    // move them (damaged, or a write that failed, which its save reports),
    // the markers stay and the recording goes on.
    const qint64 at = m_format.framesToMs(frame);
    const qint64 to = m_format.framesToMs(frames > 0 ? frame + frames : frame - frames);
    ShiftMarkers(m_key, std::int32_t(std::min<qint64>(at, INT32_MAX)),
                 std::int32_t(std::clamp<qint64>(frames > 0 ? to - at : at - to, -INT32_MAX, INT32_MAX)));
}

void DictationAudio::end()
{
    m_active = false;
    m_take = -1;
}

bool DictationAudio::undo()
{
    if (m_active)
        return false;
    const qint64 end = lastEditEndFrame();
    const qint64 before = lengthFrames();
    if (UndoEdit(m_key) != MKF_OK)
        return false;
    // An edit that ended before the end of the audio had audio behind it.
    const qint64 taken = before - lengthFrames();
    std::vector<GatheredMarker> gathered;
    if (taken > 0 && end >= taken && end < before) {
        // The markers in the audio taken out (its end included) all come to
        // where it began; which they were is kept for redo.
        const std::int32_t at = std::int32_t(std::min<qint64>(m_format.framesToMs(end - taken), INT32_MAX));
        const std::int32_t to = std::int32_t(std::min<qint64>(m_format.framesToMs(end), INT32_MAX));
        const std::int16_t count = GetNumMarkers(m_key);
        for (std::int16_t n = 1; n <= count; ++n) {
            char key[80] = {};
            GetMarkerKey(m_key, n, key, sizeof key);
            const std::int32_t position = GetMarkerPosition(m_key, key);
            if (position > at && position <= to)
                gathered.push_back({ QByteArray(key), position, at });
        }
        shiftMarkers(end - taken, -taken);
    }
    m_gathered.push_back(std::move(gathered));
    return true;
}

bool DictationAudio::redo()
{
    if (m_active)
        return false;
    const qint64 before = lengthFrames();
    if (RedoEdit(m_key) != MKF_OK)
        return false;
    const qint64 after = lengthFrames();
    const qint64 added = after - before;
    const qint64 end = lastEditEndFrame();
    if (added > 0 && end >= added && end < after)
        shiftMarkers(end - added, added);
    if (!m_gathered.empty()) {
        // Those the undo gathered go back into the audio, unless the user
        // has moved them since.
        for (const GatheredMarker &marker : m_gathered.back())
            if (GetMarkerPosition(m_key, marker.key.constData()) == marker.toMs)
                SetMarkerPosition(m_key, marker.key.constData(), marker.fromMs);
        m_gathered.pop_back();
    }
    return true;
}
int DictationAudio::undoCount() const { return GetNumEdits(m_key); }
int DictationAudio::redoCount() const { return GetNumUndoneEdits(m_key); }

qint64 DictationAudio::lastEditFrame() const
{
    const std::int64_t at = GetLastEditPosition(m_key);
    return at < 0 ? -1 : at / m_format.bytesPerFrame();
}

qint64 DictationAudio::lastEditEndFrame() const
{
    const std::int64_t at = GetLastEditEnd(m_key);
    return at < 0 ? -1 : at / m_format.bytesPerFrame();
}

bool DictationAudio::save(QString *error, std::int16_t *saved)
{
    const std::int32_t lengthMs = std::int32_t(std::min<qint64>(m_format.framesToMs(lengthFrames()), INT32_MAX));
    SetTranscriptionTime(m_key, lengthMs);
    SetRecordTime(m_key, lengthMs);
    const MkfStatus status = SaveMKFFile(m_key);
    if (status != MKF_OK && error)
        *error = QStringLiteral("the file could not be saved: %1").arg(statusText(status));
    if (saved)
        *saved = status;
    return status == MKF_OK;
}

} // namespace recorder
