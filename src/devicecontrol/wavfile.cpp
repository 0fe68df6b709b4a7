// Reading and converting WAV files for the simulated device. Sample values go
// through double (exact for every integer width we read) and are rounded to
// the nearest value of the target format, clamped at full scale.
#include "devicecontrol/wavfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace devicecontrol::wav {

namespace {

// Format tag of WAVE_FORMAT_EXTENSIBLE, whose real encoding sits in the sub-format.
constexpr quint16 kFormatExtensible = 0xFFFE;
// Frames converted per read and write, bounding buffer size: 16384 stereo 16-bit frames take 64
// KiB in.
constexpr qint64 kFramesPerPiece = 16384;

[[noreturn]] void fail(const QString &path, const QString &why)
{
    throw DeviceControlError(QStringLiteral("%1: %2").arg(path, why));
}

quint16 le16(const char *p) { return qFromLittleEndian<quint16>(p); }
quint32 le32(const char *p) { return qFromLittleEndian<quint32>(p); }

struct Target {
    quint16 encoding;
    quint16 bits;
};

// An unknown format yields bits 0, which convert() rejects.
Target targetOf(qint32 sample_format)
{
    switch (sample_format) {
    case SamplePcm16: return { EncodingPcm, 16 };
    case SamplePcm8: return { EncodingPcm, 8 };
    case SamplePcm24: return { EncodingPcm, 24 };
    case SampleFloat32: return { EncodingFloat, 32 };
    default: return { 0, 0 };
    }
}

// One sample at p, as a value in [-1, 1].
double decode(const WavLayout &h, const char *p)
{
    // Non-finite float samples become 0 and others are clamped to [-1, 1].
    if (h.encoding == EncodingFloat) {
        double v;
        if (h.bitsPerSample == 32) {
            float f;
            const quint32 bits = le32(p);
            std::memcpy(&f, &bits, sizeof f);
            v = f;
        } else {
            const quint64 bits = qFromLittleEndian<quint64>(p);
            std::memcpy(&v, &bits, sizeof v);
        }
        return std::isfinite(v) ? std::clamp(v, -1.0, 1.0) : 0.0;
    }
    switch (h.bitsPerSample) {
    // 8-bit PCM is unsigned around 128: byte 0 gives -1 and 255 gives 127/128.
    case 8: return (quint8(p[0]) - 128) / 128.0;
    case 16: return qint16(le16(p)) / 32768.0;
    case 24: {
        // Assembles 24 bits and sign-extends: 0xFFFFFF becomes -1, read as -1/8388608.
        qint32 v = qint32(quint8(p[0]) | (quint8(p[1]) << 8) | (quint8(p[2]) << 16));
        if (v & 0x800000)
            v -= 0x1000000;
        return v / 8388608.0;
    }
    // Any other width reaching here is 32-bit PCM, the only one readLayout() leaves.
    default: return qint32(le32(p)) / 2147483648.0;
    }
}

void encode(const Target &t, double v, char *out)
{
    auto scaled = [v](double full) {
        // Rounds to nearest and clamps to [-full, full-1]: 1.0 at 16 bits gives 32768, clamped to
        // 32767.
        return static_cast<qint64>(std::clamp(std::nearbyint(v * full), -full, full - 1));
    };
    if (t.encoding == EncodingFloat) {
        const float f = float(v);
        quint32 bits;
        std::memcpy(&bits, &f, sizeof bits);
        qToLittleEndian<quint32>(bits, out);
        return;
    }
    switch (t.bits) {
    // 8-bit output is stored unsigned: -1.0 becomes byte 0.
    case 8: out[0] = char(quint8(scaled(128) + 128)); break;
    case 16: qToLittleEndian<qint16>(qint16(scaled(32768)), out); break;
    // Any non-float width but 8 and 16 is written as 24-bit, the only other target.
    default: {
        const qint32 s = qint32(scaled(8388608));
        out[0] = char(s & 0xFF);
        out[1] = char((s >> 8) & 0xFF);
        out[2] = char((s >> 16) & 0xFF);
    }
    }
}

QByteArray headerBytes(const WavLayout &src, const Target &t, qint64 frames)
{
    // Frame size comes from the target width, not the source: stereo to 16 bits gives 4 bytes.
    const quint16 frameBytes = quint16(src.channels * (t.bits / 8));
    const quint32 dataBytes = quint32(frames * frameBytes);
    const bool isFloat = t.encoding == EncodingFloat;
    // Float files carry the two extra fmt bytes and a fact chunk, as readers expect.
    const quint32 fmtBytes = isFloat ? 18 : 16;
    QByteArray h;
    auto put16 = [&h](quint16 v) { char b[2]; qToLittleEndian(v, b); h.append(b, 2); };
    auto put32 = [&h](quint32 v) { char b[4]; qToLittleEndian(v, b); h.append(b, 4); };
    // The RIFF size counts everything after its own field: "WAVE", fmt chunk header and body, fact
    // chunk, data header, data and its pad byte. Mono 16-bit, 1000 frames: 4 + 24 + 8 + 2000 =
    // 2036.
    const quint32 riffBytes = 4 + (8 + fmtBytes) + (isFloat ? 12 : 0) + 8 + dataBytes + (dataBytes & 1);
    h.append("RIFF", 4); put32(riffBytes); h.append("WAVE", 4);
    h.append("fmt ", 4); put32(fmtBytes);
    put16(t.encoding); put16(src.channels); put32(src.sampleRate);
    put32(src.sampleRate * frameBytes); put16(frameBytes); put16(t.bits);
    if (isFloat) {
        // cbSize 0 ends the 18-byte fmt body; the fact chunk holds the frame count.
        put16(0);
        h.append("fact", 4); put32(4); put32(quint32(frames));
    }
    h.append("data", 4); put32(dataBytes);
    return h;
}

} // namespace

WavLayout readLayout(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path, QStringLiteral("cannot open: %1").arg(file.errorString()));
    return readLayout(file, path);
}

WavLayout readLayout(QIODevice &file, const QString &path)
{
    const qint64 size = file.size();
    char riff[12];
    // Needs "RIFF" at 0 and "WAVE" at 8; the RIFF size field is not checked.
    if (!file.seek(0) || file.read(riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        fail(path, QStringLiteral("not a WAV file"));

    WavLayout h;
    bool haveFormat = false;
    bool haveData = false;
    qint64 pos = 12;
    // Walks chunk headers until both fmt and data are found or fewer than 8 bytes remain; other
    // chunks are skipped.
    while (pos + 8 <= size && !(haveFormat && haveData)) {
        char chunk[8];
        if (!file.seek(pos) || file.read(chunk, 8) != 8)
            fail(path, QStringLiteral("cannot read"));
        const qint64 chunkBytes = le32(chunk + 4);
        const qint64 body = pos + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // A fmt chunk must hold the 16 basic bytes and end inside the file.
            if (chunkBytes < 16 || body + chunkBytes > size)
                fail(path, QStringLiteral("damaged format chunk"));
            // Zeroed, then read from the chunk body, which starts right after the header just
            // read; at most 40 bytes, enough for the extensible form.
            char fmt[40] = {};
            const qint64 want = std::min<qint64>(chunkBytes, 40);
            if (file.read(fmt, want) != want)
                fail(path, QStringLiteral("cannot read"));
            quint16 tag = le16(fmt);
            if (tag == kFormatExtensible) {
                if (chunkBytes < 40)
                    fail(path, QStringLiteral("damaged format chunk"));
                tag = le16(fmt + 24); // first two bytes of the sub-format GUID
            }
            h.encoding = tag;
            h.channels = le16(fmt + 2);
            h.sampleRate = le32(fmt + 4);
            h.bitsPerSample = le16(fmt + 14);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            h.dataOffset = body;
            // Recorders that stop abruptly leave the size unwritten or too
            // large: what is really in the file counts.
            h.dataBytes = std::min(chunkBytes, size - body);
            haveData = true;
        }
        // Odd-sized chunks are followed by a pad byte, so a 17-byte chunk advances pos by 8 + 18.
        pos = body + chunkBytes + (chunkBytes & 1);
    }
    if (!haveFormat)
        fail(path, QStringLiteral("no format chunk"));
    if (!haveData)
        fail(path, QStringLiteral("no data chunk"));
    // Accepted: PCM of 8, 16, 24 or 32 bits and float of 32 or 64 bits; an extensible tag has
    // already been replaced by its sub-format.
    const bool pcmOk = h.encoding == EncodingPcm
        && (h.bitsPerSample == 8 || h.bitsPerSample == 16 || h.bitsPerSample == 24 || h.bitsPerSample == 32);
    const bool floatOk = h.encoding == EncodingFloat && (h.bitsPerSample == 32 || h.bitsPerSample == 64);
    if (!pcmOk && !floatOk)
        fail(path, QStringLiteral("unsupported sample format %1 with %2 bits").arg(h.encoding).arg(h.bitsPerSample));
    if (h.channels == 0 || h.channels > 64 || h.sampleRate == 0)
        fail(path, QStringLiteral("unsupported layout: %1 channels at %2 Hz").arg(h.channels).arg(h.sampleRate));
    // Drops a trailing partial frame so reads in whole frames never run short.
    h.dataBytes -= h.dataBytes % h.frameBytes();
    return h;
}

FileInfo describe(const QString &path)
{
    const WavLayout h = readLayout(path);
    FileInfo info;
    info.fileName = QFileInfo(path).absoluteFilePath();
    info.fileSize = QFileInfo(path).size();
    info.sampleRate = qint32(h.sampleRate);
    info.channels = h.channels;
    info.bitsPerSample = h.bitsPerSample;
    // 64-bit float and 32-bit PCM have no sample format value and report 0.
    if (h.encoding == EncodingFloat)
        info.sampleFormat = h.bitsPerSample == 32 ? SampleFloat32 : 0;
    else
        info.sampleFormat = h.bitsPerSample == 8 ? SamplePcm8 : h.bitsPerSample == 16 ? SamplePcm16
            : h.bitsPerSample == 24 ? SamplePcm24 : 0;
    // Whole milliseconds, rounded down: 22050 frames at 44100 Hz give 500.
    info.durationMs = h.frames() * 1000 / h.sampleRate;
    return info;
}

void convert(const QString &source, const QString &dest, qint32 sample_format,
             const std::function<void(qint32 percent)> &progress)
{
    const Target target = targetOf(sample_format);
    if (!target.bits)
        throw DeviceControlError(QStringLiteral("unknown sample format %1").arg(sample_format));
    const WavLayout h = readLayout(source);
    const qint64 frames = h.frames();
    const qint64 outFrameBytes = qint64(h.channels) * (target.bits / 8);
    // The data size must fit the 32-bit size fields with room for the header.
    if (frames * outFrameBytes > 0xFFFFFFFFLL - 64)
        fail(source, QStringLiteral("too long for a WAV file in this format"));

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly) || !in.seek(h.dataOffset))
        fail(source, QStringLiteral("cannot read"));
    // QSaveFile writes elsewhere until commit(), so a failure partway leaves dest as it was.
    QSaveFile out(dest);
    if (!out.open(QIODevice::WriteOnly))
        fail(dest, QStringLiteral("cannot write: %1").arg(out.errorString()));
    const QByteArray header = headerBytes(h, target, frames);
    if (out.write(header) != header.size())
        fail(dest, QStringLiteral("cannot write: %1").arg(out.errorString()));

    const int inSample = h.bitsPerSample / 8;
    const int outSample = target.bits / 8;
    std::vector<char> inBuf(size_t(kFramesPerPiece * h.frameBytes()));
    std::vector<char> outBuf(size_t(kFramesPerPiece * outFrameBytes));
    qint32 reported = -1;
    // Calls progress only when the percent changes; progress may be empty.
    auto report = [&](qint32 percent) {
        if (percent != reported && progress) {
            reported = percent;
            progress(percent);
        }
    };
    report(0);
    for (qint64 done = 0; done < frames;) {
        // The last piece takes the remaining frames, at most 16384.
        const qint64 piece = std::min(kFramesPerPiece, frames - done);
        const qint64 inBytes = piece * h.frameBytes();
        if (in.read(inBuf.data(), inBytes) != inBytes)
            fail(source, QStringLiteral("cannot read the samples"));
        const qint64 samples = piece * h.channels;
        for (qint64 i = 0; i < samples; ++i)
            encode(target, decode(h, inBuf.data() + i * inSample), outBuf.data() + i * outSample);
        if (out.write(outBuf.data(), piece * outFrameBytes) != piece * outFrameBytes)
            fail(dest, QStringLiteral("cannot write: %1").arg(out.errorString()));
        done += piece;
        // Capped at 99 until commit: the first piece of 100000 frames gives 16384 * 100 / 100000 =
        // 16.
        report(std::min<qint32>(99, qint32(done * 100 / frames))); // 100 once it is on disk
    }
    // A data chunk of odd length gets the pad byte that the RIFF size already counts.
    if ((frames * outFrameBytes) & 1)
        out.write("\0", 1);
    if (!out.commit())
        fail(dest, QStringLiteral("cannot write: %1").arg(out.errorString()));
    // 100 is reported only after the file has replaced dest.
    report(100);
}

} // namespace devicecontrol::wav
