// WAV files as the simulated device stores its recordings: reading the header
// of a file we did not write (so every size in it is checked against the
// file), and converting the samples to another sample format piece by piece,
// never holding the whole file in memory.
#pragma once

#include "devicecontrol/devicecontrol.h"

#include <QIODevice>
#include <QString>

#include <functional>

namespace devicecontrol::wav {

enum Encoding : quint16 { EncodingPcm = 1, EncodingFloat = 3 };

// The sample format of a WAV file and where its samples lie.
struct WavLayout {
    quint16 encoding = 0;   // EncodingPcm or EncodingFloat
    quint16 channels = 0;
    quint32 sampleRate = 0;
    quint16 bitsPerSample = 0;
    qint64 dataOffset = 0;  // where the samples start
    qint64 dataBytes = 0;   // whole frames that are really in the file

    int frameBytes() const { return channels * (bitsPerSample / 8); }
    qint64 frames() const { return frameBytes() ? dataBytes / frameBytes() : 0; }
};

// Reads and checks the header of the WAV file at path. Throws
// DeviceControlError when the file cannot be opened, is not a WAV file, or has
// a sample format we cannot read (PCM 8/16/24/32 bits, float 32/64 bits).
WavLayout readLayout(const QString &path);

// The same for an open device (a file, a buffer); name is used in messages.
WavLayout readLayout(QIODevice &in, const QString &name);

// The FileInfo of a WAV file. Throws as readLayout.
FileInfo describe(const QString &path);

// Writes source's samples to dest in the SampleFormat given, calling progress
// with 0..100 as it goes (each value once, 100 last). dest is replaced only
// when everything was written. Throws DeviceControlError on any failure
// (unreadable or truncated source, unknown format, dest not writable).
void convert(const QString &source, const QString &dest, qint32 sample_format,
             const std::function<void(qint32 percent)> &progress);

} // namespace devicecontrol::wav
