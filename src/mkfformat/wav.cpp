// WAV import and export: the dictation's audio to and from PCM WAV files,
// copied in pieces. Only what the library can describe with its wave
// parameters is accepted: integer PCM of 8, 16, 24 or 32 bits, 1 to 8
// channels (plain or WAVE_FORMAT_EXTENSIBLE with the PCM sub-format).
#include "mkfformat/mkffile.h"
#include "mkfformat/editlist.h"

#include <cstring>
#include <unistd.h>

namespace mkf {

namespace {

// Little-endian reads, as RIFF stores numbers. The top byte is widened to uint32 before shifting,
// so a byte of 0x80 or more does not shift into the sign bit of an int.
std::uint32_t le32(const unsigned char *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t le16(const unsigned char *p) { return std::uint16_t(p[0] | (p[1] << 8)); }

void put32(unsigned char *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put16(unsigned char *p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// The sub-format GUID of PCM in WAVE_FORMAT_EXTENSIBLE.
const unsigned char kPcmGuid[16] = { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

struct Format {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    int blockAlign = 0;
};

// Checks a fmt chunk body of size bytes against what the library's wave formats can describe.
// format is filled before the checks, so on failure it still holds the rejected values. Example: 2
// channels of 16 bits at 44100 Hz must state blockAlign 4 and byte rate 176400.
MkfStatus parseFormat(const unsigned char *p, std::uint32_t size, Format &format)
{
    if (size < 16)
        return MKF_AUDIO_FORMAT;
    const std::uint16_t tag = le16(p);
    format.channels = le16(p + 2);
    // Clamped so the conversion to int cannot wrap; a value that large then fails the rate range
    // below.
    format.rate = int(std::min<std::uint32_t>(le32(p + 4), 0x7fffffff));
    const std::uint32_t byteRate = le32(p + 8);
    format.blockAlign = le16(p + 12);
    format.bits = le16(p + 14);
    // The extensible form needs a 40-byte body, an extension size of at least 22 and the PCM
    // sub-format at offset 24. Its common fields are then checked like plain PCM.
    if (tag == 0xFFFE) {
        if (size < 40 || le16(p + 16) < 22 || std::memcmp(p + 24, kPcmGuid, 16) != 0)
            return MKF_AUDIO_FORMAT;
    } else if (tag != 1) {
        return MKF_AUDIO_FORMAT;
    }
    if (format.channels < 1 || format.channels > 8 || format.rate < 1000 || format.rate > 384000)
        return MKF_AUDIO_FORMAT;
    if (format.bits != 8 && format.bits != 16 && format.bits != 24 && format.bits != 32)
        return MKF_AUDIO_FORMAT;
    // The stated block align and byte rate must agree with the other fields, so the frame counts
    // later derived from blockAlign match the data.
    if (format.blockAlign != format.channels * format.bits / 8
        || byteRate != std::uint32_t(format.rate) * std::uint32_t(format.blockAlign))
        return MKF_AUDIO_FORMAT;
    return MKF_OK;
}

// Bits per sample of a WaveFormat value, or 0 for any other value, which exportWav refuses.
int bitsOf(std::int64_t waveFormat)
{
    switch (waveFormat) {
    case MKF_WAVE_PCM_U8: return 8;
    case MKF_WAVE_PCM_S16: return 16;
    case MKF_WAVE_PCM_S24: return 24;
    case MKF_WAVE_PCM_S32: return 32;
    default: return 0;
    }
}

} // namespace

// Chunks before data other than fmt are skipped, and a data chunk before fmt is refused. The data
// is then streamed from the descriptor into the audio content.
MkfStatus importWav(File &file, const char *path)
{
    MkfStatus status;
    const SourceFile source(path, status);
    if (!source.isOpen())
        return status;
    const int fd = source.fd();
    unsigned char riff[12];
    std::size_t got = 0;
    if ((status = readFull(fd, riff, sizeof riff, got)) != MKF_OK)
        return status;
    if (got < sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return MKF_AUDIO_FORMAT;

    Format format;
    bool haveFormat = false;
    std::int64_t dataSize = -1;
    // Each chunk is an 8-byte header and a body padded to even length. When the loop breaks, the
    // descriptor sits at the first data byte.
    for (;;) {
        unsigned char header[8];
        if ((status = readFull(fd, header, sizeof header, got)) != MKF_OK)
            return status;
        if (got < sizeof header)
            return MKF_AUDIO_FORMAT; // no data chunk
        const std::uint32_t size = le32(header + 4);
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (size > 1024)
                return MKF_AUDIO_FORMAT;
            unsigned char body[1024 + 1];
            // An odd body is followed by a pad byte, read here so the next header starts at the
            // right place. The most this reads is 1024 bytes, since an odd size is at most 1023.
            const std::size_t padded = size + (size & 1);
            if ((status = readFull(fd, body, padded, got)) != MKF_OK)
                return status;
            // A short read leaves status at MKF_OK, so it maps to MKF_AUDIO_FORMAT, while a parse
            // failure returns its own status.
            if (got < size || (status = parseFormat(body, size, format)) != MKF_OK)
                return status == MKF_OK ? MKF_AUDIO_FORMAT : status;
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!haveFormat)
                return MKF_AUDIO_FORMAT;
            dataSize = size;
            break;
        } else if (::lseek(fd, off_t(size) + (size & 1), SEEK_CUR) < 0) {
            return MKF_AUDIO_FORMAT;
        }
    }

    // A data size beyond the end of the file (recorders that stopped before
    // writing it) takes what is there, in whole frames.
    const std::int64_t limit = dataSize - dataSize % format.blockAlign;
    // Forgetting, truncating and appending run inside one Change, and finish receives the first
    // failing status of that chain.
    Change change(file);
    if (change.status() != MKF_OK)
        return change.status();
    // The file's audio is replaced whole: no edit or take is worth keeping.
    status = forgetRecording(file);
    if (status == MKF_OK)
        status = truncateContent(file, kAudioContent, 0);
    std::int64_t added = 0;
    if (status == MKF_OK)
        status = appendContentFromFd(file, kAudioContent, fd, limit, added);
    // If the file ends before limit, the copied length can stop mid-frame, so it is cut back to
    // whole frames. Example: with blockAlign 4, 10 bytes added become 8, two frames.
    if (status == MKF_OK && added % format.blockAlign != 0) {
        added -= added % format.blockAlign;
        status = truncateContent(file, kAudioContent, added);
    }
    if ((status = change.finish(status)) != MKF_OK)
        return status;
    // Length from whole frames: 48000 frames at 16000 Hz give 3000 ms, capped at INT32_MAX.
    const std::int64_t frames = added / format.blockAlign;
    const std::int64_t milliseconds = std::min<std::int64_t>(frames * 1000 / format.rate, INT32_MAX);
    const int waveFormat = format.bits == 8 ? MKF_WAVE_PCM_U8 : format.bits == 16 ? MKF_WAVE_PCM_S16
                         : format.bits == 24 ? MKF_WAVE_PCM_S24 : MKF_WAVE_PCM_S32;
    // Set after the Change has finished, from the fmt chunk; both times get the same length.
    file.setValue(SampleRate, format.rate);
    file.setValue(NumChannels, format.channels);
    file.setValue(WaveFormat, waveFormat);
    file.setValue(RecordTime, milliseconds);
    return file.setValue(TranscriptionTime, milliseconds);
}

// Writes a 44-byte plain PCM header built from the file's wave values, then the audio, then a pad
// byte when the data length is odd.
MkfStatus exportWav(File &file, const char *path, bool replace)
{
    if (!path || !*path)
        return MKF_BAD_ARGUMENT;
    const std::int64_t rate = file.value(SampleRate);
    const std::int64_t channels = file.value(NumChannels);
    const int bits = bitsOf(file.value(WaveFormat));
    if (bits == 0 || channels < 1 || channels > 8 || rate < 1000 || rate > 384000)
        return MKF_AUDIO_FORMAT;
    MkfStatus status = MKF_OK;
    const std::int64_t size = audioSize(file, status);
    if (status != MKF_OK)
        return status;
    // RIFF sizes are 32-bit. The RIFF size counts the 36 header bytes after it, the data and its
    // pad, and must fit.
    if (size + 36 + (size & 1) > 0xFFFFFFFFll)
        return MKF_TOO_LARGE;
    const std::uint16_t blockAlign = std::uint16_t(channels * bits / 8);
    unsigned char header[44];
    std::memcpy(header, "RIFF", 4);
    put32(header + 4, std::uint32_t(36 + size + (size & 1)));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, 1);
    put16(header + 22, std::uint16_t(channels));
    put32(header + 24, std::uint32_t(rate));
    put32(header + 28, std::uint32_t(rate) * blockAlign);
    put16(header + 32, blockAlign);
    put16(header + 34, std::uint16_t(bits));
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, std::uint32_t(size));

    OutputFile out;
    status = out.open(path, replace);
    if (status == MKF_OK)
        status = writeAll(out.fd(), header, sizeof header);
    if (status == MKF_OK)
        status = writeAudioToFd(file, out.fd());
    // The pad byte is the string literal's terminating zero.
    if (status == MKF_OK && (size & 1))
        status = writeAll(out.fd(), "", 1);
    // commit is reached only when every write succeeded; otherwise the first failing status is
    // returned.
    return status == MKF_OK ? out.commit() : status;
}

} // namespace mkf
