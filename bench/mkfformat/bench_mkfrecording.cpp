// Recording benchmarks: the edit list of a 2-minute and a 2-hour dictation
// (16 kHz mono 16-bit), each recorded as a recorder records it (blocks of
// 100 ms appended to a take, the edit grown after each, a save every second)
// with one edit about every 20 seconds: appends at the end, inserts and
// overwrites at places spread over the audio, and a few undone. On each: an
// insert, an overwrite and an undo (each taken back untimed), a block
// recorded, a read at a random position, and opening the file (which reads
// the edit list). And the WAV of the 2-hour file rendered, against copying a
// file of the WAV's size. Files are made in a temporary folder ($TMPDIR or
// /tmp) when first needed and removed at exit.
#include "benchworkspace.h"

#include "mkfformat/mkfformat.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kBytesPerSecond = 16000 * 2;
constexpr std::int64_t kBlock = kBytesPerSecond / 10;

// The run's folder, with the format library enabled.
struct Workspace : BenchWorkspace {
    Workspace() : BenchWorkspace("bench-mkfrec-") { MkfEnable(MKF_ENABLE_VALUE); }
};

Workspace &workspace()
{
    static Workspace w;
    return w;
}

std::uint32_t g_random = 12345;
std::uint32_t nextRandom()
{
    g_random ^= g_random << 13;
    g_random ^= g_random >> 17;
    g_random ^= g_random << 5;
    return g_random;
}

// A frame-aligned position in [0, size].
std::int64_t somewhere(std::int64_t size) { return std::int64_t(nextRandom() % std::uint64_t(size / 2 + 1)) * 2; }

// Records `seconds` into a new take at position as the recorder does.
bool record(MKFKey key, std::int64_t position, bool overwrite, int seconds)
{
    std::vector<char> block(kBlock);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = char(nextRandom());
    std::int64_t take = 0;
    if (NewTake(key, &take) != MKF_OK || ApplyEdit(key, position, 0, take, 0, 0) != MKF_OK)
        return false;
    for (std::int64_t grown = kBlock; grown <= seconds * kBytesPerSecond; grown += kBlock) {
        if (AppendToTake(key, take, block.data(), std::int32_t(kBlock)) != MKF_OK
            || ResizeLastEdit(key, overwrite ? grown : 0, grown) != MKF_OK)
            return false;
        if (grown % kBytesPerSecond == 0 && SaveMKFFile(key) != MKF_OK)
            return false;
    }
    return true;
}

// A saved recording of the given length, one edit about every 20 seconds.
std::string recording(int minutes)
{
    const std::string path = workspace().path("recording-" + std::to_string(minutes) + ".mkf");
    if (fs::exists(path))
        return path;
    const MKFKey key = CreateMKFFile(path.c_str());
    const int edits = minutes * 3;
    for (int i = 0; i < edits; ++i) {
        const std::int64_t size = GetAudioSize(key);
        const int kind = i == 0 ? 0 : int(nextRandom() % 10);
        bool done = false;
        if (kind < 6) // append at the end
            done = record(key, size, false, 20);
        else if (kind < 8) // insert somewhere
            done = record(key, somewhere(size), false, 20);
        else // overwrite from somewhere, perhaps past the end
            done = record(key, somewhere(size), true, 20);
        if (!done) {
            std::fprintf(stderr, "recording failed\n");
            std::abort();
        }
        if (i % 50 == 49) { // now and then a take undone and redone
            UndoEdit(key);
            RedoEdit(key);
        }
    }
    // Stretch or cut to the exact length with a last append.
    const std::int64_t want = std::int64_t(minutes) * 60 * kBytesPerSecond;
    const std::int64_t size = GetAudioSize(key);
    if (size < want)
        record(key, size, false, int((want - size) / kBytesPerSecond));
    SaveMKFFile(key);
    CloseMKFFile(key);
    return path;
}

// An open recording with a one-second take ready to be edited in; a copy
// when the benchmark saves into it.
struct Open {
    MKFKey key = 0;
    std::int64_t take = 0;
    std::int64_t size = 0;
    explicit Open(int minutes, bool copy = false)
    {
        std::string path = recording(minutes);
        if (copy) {
            const std::string scratch = workspace().path("scratch.mkf");
            fs::copy_file(path, scratch, fs::copy_options::overwrite_existing);
            path = scratch;
        }
        key = OpenMKFFile(path.c_str());
        std::vector<char> second(kBytesPerSecond, 'x');
        NewTake(key, &take);
        AppendToTake(key, take, second.data(), std::int32_t(second.size()));
        size = GetAudioSize(key);
    }
    ~Open() { CloseMKFFile(key); }
};

void counters(benchmark::State &state, MKFKey key)
{
    state.counters["audio_MB"] = double(GetAudioSize(key)) / (1024 * 1024);
    state.counters["edits"] = GetNumEdits(key);
}

void BM_Insert(benchmark::State &state)
{
    Open open(int(state.range(0)));
    for (auto _ : state) {
        if (ApplyEdit(open.key, somewhere(open.size), 0, open.take, 0, kBytesPerSecond) != MKF_OK)
            state.SkipWithError("insert failed");
        state.PauseTiming();
        UndoEdit(open.key);
        state.ResumeTiming();
    }
    counters(state, open.key);
}
BENCHMARK(BM_Insert)->ArgName("minutes")->Arg(2)->Arg(120)->Unit(benchmark::kMicrosecond);

void BM_Overwrite(benchmark::State &state)
{
    Open open(int(state.range(0)));
    for (auto _ : state) {
        if (ApplyEdit(open.key, somewhere(open.size), kBytesPerSecond, open.take, 0, kBytesPerSecond) != MKF_OK)
            state.SkipWithError("overwrite failed");
        state.PauseTiming();
        UndoEdit(open.key);
        state.ResumeTiming();
    }
    counters(state, open.key);
}
BENCHMARK(BM_Overwrite)->ArgName("minutes")->Arg(2)->Arg(120)->Unit(benchmark::kMicrosecond);

void BM_Undo(benchmark::State &state)
{
    Open open(int(state.range(0)));
    for (auto _ : state) {
        if (UndoEdit(open.key) != MKF_OK)
            state.SkipWithError("undo failed");
        state.PauseTiming();
        RedoEdit(open.key);
        state.ResumeTiming();
    }
    counters(state, open.key);
}
BENCHMARK(BM_Undo)->ArgName("minutes")->Arg(2)->Arg(120)->Unit(benchmark::kMicrosecond);

// The recorder's steady step: 100 ms appended to the take, the edit grown
// (and, untimed, a save every second).
void BM_RecordBlock(benchmark::State &state)
{
    Open open(int(state.range(0)), true);
    std::vector<char> block(kBlock, 'b');
    std::int64_t take = 0;
    NewTake(open.key, &take);
    ApplyEdit(open.key, somewhere(open.size), 0, take, 0, 0);
    std::int64_t grown = 0;
    int blocks = 0;
    for (auto _ : state) {
        grown += kBlock;
        if (AppendToTake(open.key, take, block.data(), std::int32_t(kBlock)) != MKF_OK
            || ResizeLastEdit(open.key, 0, grown) != MKF_OK)
            state.SkipWithError("recording failed");
        if (++blocks % 10 == 0) {
            state.PauseTiming();
            SaveMKFFile(open.key);
            state.ResumeTiming();
        }
    }
    counters(state, open.key);
}
BENCHMARK(BM_RecordBlock)->ArgName("minutes")->Arg(2)->Arg(120)->Unit(benchmark::kMicrosecond);

// Playback's read: 100 ms at a random position, over the whole audio or
// within its first 2 minutes. Spread over 220 MB the rows are no longer in
// SQLite's page cache (8 MB) and each read fetches its pages from the
// system; within 2 minutes of the long recording a read costs what it
// costs on the short one.
void BM_ReadBlock(benchmark::State &state)
{
    Open open(int(state.range(0)));
    const std::int64_t window = std::min(open.size, state.range(1) * 60 * kBytesPerSecond);
    std::vector<char> buffer(kBlock);
    for (auto _ : state) {
        std::int32_t got = 0;
        if (ReadAudio(open.key, somewhere(window - kBlock), buffer.data(), std::int32_t(kBlock), &got) != MKF_OK)
            state.SkipWithError("read failed");
    }
    counters(state, open.key);
}
BENCHMARK(BM_ReadBlock)
    ->ArgNames({ "minutes", "window" })
    ->Args({ 2, 2 })
    ->Args({ 120, 2 })
    ->Args({ 120, 120 })
    ->Unit(benchmark::kMicrosecond);

// Opening and reading the edit list (the only step that grows with the
// number of edits, once per open).
void BM_OpenAndLoadEdits(benchmark::State &state)
{
    const std::string path = recording(int(state.range(0)));
    for (auto _ : state) {
        const MKFKey key = OpenMKFFile(path.c_str());
        if (GetNumEdits(key) <= 0)
            state.SkipWithError("no edits");
        CloseMKFFile(key);
    }
}
BENCHMARK(BM_OpenAndLoadEdits)->ArgName("minutes")->Arg(2)->Arg(120)->Unit(benchmark::kMicrosecond);

void copyFile(const std::string &from, const std::string &to, bool sync)
{
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buffer(256 * 1024);
    ssize_t n;
    while ((n = ::read(in, buffer.data(), buffer.size())) > 0) {
        if (::write(out, buffer.data(), std::size_t(n)) != n)
            std::abort();
    }
    if (sync)
        ::fsync(out);
    ::close(in);
    ::close(out);
}

void BM_ExportWav2Hours(benchmark::State &state)
{
    const MKFKey key = OpenMKFFile(recording(120).c_str());
    const std::string out = workspace().path("export.wav");
    for (auto _ : state) {
        if (ExportWav(key, out.c_str()) != MKF_OK)
            state.SkipWithError("export failed");
    }
    state.SetBytesProcessed(state.iterations() * GetAudioSize(key));
    counters(state, key);
    state.counters["peak_rss_MB"] = peakRssMb();
    CloseMKFFile(key);
}
BENCHMARK(BM_ExportWav2Hours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The peer: a file of the WAV's size copied in 256 KiB pieces, without and
// with fsync (an export is on the disk when it is reported done).
void BM_CopyFileOfTheWavsSize(benchmark::State &state)
{
    const std::string wav = workspace().path("export.wav");
    if (!fs::exists(wav)) {
        const MKFKey key = OpenMKFFile(recording(120).c_str());
        ExportWav(key, wav.c_str());
        CloseMKFFile(key);
    }
    const std::string out = workspace().path("copy.wav");
    for (auto _ : state)
        copyFile(wav, out, state.range(0) != 0);
    state.SetBytesProcessed(state.iterations() * std::int64_t(fs::file_size(wav)));
}
BENCHMARK(BM_CopyFileOfTheWavsSize)->ArgName("fsync")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
