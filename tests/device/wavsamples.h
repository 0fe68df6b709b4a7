// Small WAV files for the conversion tests: a 16-bit PCM tone of a given
// length, written the way a recorder would store it.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <cmath>

inline bool writeToneWav(const QString &path, int frames, int rate = 8000, int channels = 1)
{
    QByteArray data;
    data.reserve(frames * channels * 2);
    for (int i = 0; i < frames; ++i) {
        const auto s = qint16(std::lround(12000 * std::sin(2 * M_PI * 440 * i / rate)));
        for (int c = 0; c < channels; ++c) {
            char b[2];
            qToLittleEndian(s, b);
            data.append(b, 2);
        }
    }
    QByteArray h;
    auto put16 = [&h](quint16 v) { char b[2]; qToLittleEndian(v, b); h.append(b, 2); };
    auto put32 = [&h](quint32 v) { char b[4]; qToLittleEndian(v, b); h.append(b, 4); };
    h.append("RIFF", 4); put32(quint32(36 + data.size())); h.append("WAVE", 4);
    h.append("fmt ", 4); put32(16); put16(1); put16(quint16(channels)); put32(quint32(rate));
    put32(quint32(rate * channels * 2)); put16(quint16(channels * 2)); put16(16);
    h.append("data", 4); put32(quint32(data.size()));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(h + data) == h.size() + data.size();
}
