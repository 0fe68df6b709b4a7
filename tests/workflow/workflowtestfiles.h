// Drafts with a recording for the hand-off's tests: a first take, part of
// it overwritten by a second, so that the final audio differs from what was
// ever recorded; the final audio's sum in a field, to check any copy by.
#pragma once

#include "mkfformat/mkfformat.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cmath>
#include <cstdint>
#include <vector>

namespace workflowtest {

inline const char *kSumField = "F_AudioSum";

// n samples of a tone of hz at 16000 Hz.
inline std::vector<std::int16_t> Tone(double hz, int n, double amplitude = 9000)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        samples[std::size_t(i)] = std::int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * i / 16000.0)));
    return samples;
}

inline QByteArray Bytes(const std::vector<std::int16_t> &samples)
{
    return QByteArray(reinterpret_cast<const char *>(samples.data()), qsizetype(samples.size() * 2));
}

inline QByteArray FinalAudio(MKFKey key)
{
    QByteArray audio(qsizetype(GetAudioSize(key)), '\0');
    std::int32_t got = 0;
    if (!audio.isEmpty() && ReadAudio(key, 0, audio.data(), std::int32_t(audio.size()), &got) != MKF_OK)
        return QByteArray();
    return audio.left(got);
}

// FNV-1a: the same in every process (qHash is seeded per process).
inline QString Sum(const QByteArray &audio)
{
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : audio)
        h = (h ^ std::uint8_t(c)) * 1099511628211ull;
    return QString::number(h) + u':' + QString::number(audio.size());
}

// A take of `first` put in; then `second` recorded over its middle.
inline bool Record(MKFKey key, const QByteArray &first, const QByteArray &second)
{
    std::int64_t a = 0;
    std::int64_t b = 0;
    return NewTake(key, &a) == MKF_OK && AppendToTake(key, a, first.constData(), std::int32_t(first.size())) == MKF_OK
        && ApplyEdit(key, 0, 0, a, 0, first.size()) == MKF_OK && NewTake(key, &b) == MKF_OK
        && AppendToTake(key, b, second.constData(), std::int32_t(second.size())) == MKF_OK
        && ApplyEdit(key, first.size() / 4 / 2 * 2, second.size(), b, 0, second.size()) == MKF_OK;
}

// A draft at path: a take of a tone set by seed, its middle overwritten by
// another; F_AudioSum holds the final audio's sum.
inline bool MakeDraft(const QString &path, unsigned seed)
{
    const MKFKey key = CreateMKFFile(QFile::encodeName(path).constData());
    if (key == 0)
        return false;
    const QByteArray first = Bytes(Tone(300 + seed % 500, 4000));
    const QByteArray second = Bytes(Tone(900 + seed % 300, 1600, 5000));
    bool ok = MKF_SetRecordWaveParams(key, 16000, 1, MKF_WAVE_PCM_S16) == MKF_OK && Record(key, first, second);
    ok = ok && AddMKFField(key, kSumField, Sum(FinalAudio(key)).toUtf8().constData()) == MKF_OK && SaveMKFFile(key) == MKF_OK;
    CloseMKFFile(key);
    return ok;
}

// Whether the dictation at path opens and its audio is the one its field says.
inline bool Intact(const QString &path)
{
    const MKFKey key = OpenMKFFile(QFile::encodeName(path).constData());
    if (key == 0)
        return false;
    char buffer[64] = {};
    ReadMKFField(key, kSumField, buffer, sizeof buffer);
    const bool ok = Sum(FinalAudio(key)) == QString::fromLatin1(buffer);
    CloseMKFFile(key);
    return ok;
}

} // namespace workflowtest
