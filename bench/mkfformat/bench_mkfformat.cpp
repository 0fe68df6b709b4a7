// Dictation-file benchmarks. The peers: a plain copy of the same bytes
// (read and write in 256 KiB pieces, with and without fsync) for adding and
// extracting an attachment. Files are generated in a temporary folder
// ($TMPDIR or /tmp) when first needed and removed at exit.
//
// peak_rss_MB is the process's peak resident size after the run: adding and
// extracting stream in pieces, so it stays far below the sizes handled.
#include "benchworkspace.h"

#include "dictation/mkfdriver.h"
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

// Benchmarks a dictation-file library against plain file copies of the same bytes. Each benchmark
// first asks a helper for its input file, which is made in the shared workspace on first use and
// reused afterwards, then times library calls on it through Google Benchmark. Attachment adding
// and extracting are compared with BM_PlainCopy on the same 200 MiB source. The marker benchmarks
// share one file of 1000 markers and 100 embedded files. Every path comes from workspace(), so the
// format library is enabled before any file is made.
constexpr std::int64_t kMiB = 1024 * 1024;

// The run's folder, with the format library enabled.
struct Workspace : BenchWorkspace {
    Workspace() : BenchWorkspace("bench-mkf-") { MkfEnable(MKF_ENABLE_VALUE); }
};

Workspace &workspace()
{
    // A function-local static, so the folder is made and the library enabled on the first call
    // from any benchmark, not at load time, and the object is destroyed at exit.
    static Workspace w;
    return w;
}

// A file of size bytes of a repeating pattern, written in 1 MiB pieces.
std::string sourceFile(const std::string &name, std::int64_t size)
{
    const std::string path = workspace().path(name);
    // An existing file is reused only if its size matches; any other size is rewritten from the
    // start.
    if (fs::exists(path) && std::int64_t(fs::file_size(path)) == size)
        return path;
    std::vector<char> piece(kMiB);
    // The byte pattern depends only on the index, so every piece and every run writes identical
    // bytes.
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = char((i * 2654435761u) >> 24);
    FILE *f = std::fopen(path.c_str(), "wb");
    for (std::int64_t written = 0; written < size; written += kMiB)
        std::fwrite(piece.data(), 1, std::size_t(std::min<std::int64_t>(kMiB, size - written)), f);
    std::fclose(f);
    return path;
}

// A saved dictation file whose audio is size bytes, written in pieces.
std::string dictationWithAudio(const std::string &name, std::int64_t size)
{
    const std::string path = workspace().path(name);
    // Unlike sourceFile, any existing file is reused whatever its size, so the callers put the
    // size in the name.
    if (fs::exists(path))
        return path;
    const MKFKey key = CreateMKFFile(path.c_str());
    std::vector<char> piece(kMiB, 'a');
    for (std::int64_t at = 0; at < size; at += kMiB)
        WriteAudio(key, at, piece.data(), std::int32_t(std::min<std::int64_t>(kMiB, size - at)));
    AddMKFField(key, "F_Comments", "a long dictation");
    SaveMKFFile(key);
    CloseMKFFile(key);
    return path;
}

void copyFile(const std::string &from, const std::string &to, bool sync)
{
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buffer(256 * 1024);
    ssize_t n;
    // The loop ends when read returns 0 at end of file or -1 on an error; a short write aborts the
    // run.
    while ((n = ::read(in, buffer.data(), buffer.size())) > 0) {
        if (::write(out, buffer.data(), std::size_t(n)) != n)
            std::abort();
    }
    if (sync)
        ::fsync(out);
    ::close(in);
    ::close(out);
}

void BM_LiveUpdate(benchmark::State &state)
{
    const std::int64_t size = state.range(0) * kMiB;
    const std::string path = dictationWithAudio("live-" + std::to_string(state.range(0)) + ".mkf", size);
    cMKFDriver driver;
    int percentage = 0;
    for (auto _ : state) {
        // The percentage cycles through 0 to 100, so successive iterations write different values.
        if (!driver.MKF_SetLivePercentageComplete(QString::fromStdString(path), percentage++ % 101))
            state.SkipWithError("live update failed");
    }
    // Reports the file's size after all the updates.
    state.counters["file_MB"] = double(fs::file_size(path)) / kMiB;
}
BENCHMARK(BM_LiveUpdate)->Arg(1)->Arg(1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr std::int64_t kAttachmentBytes = 200 * kMiB;

void BM_AddAttachment(benchmark::State &state)
{
    const std::string source = sourceFile("attachment.bmp", kAttachmentBytes);
    const std::string path = workspace().path("attach.mkf");
    for (auto _ : state) {
        // The fresh file with its saved marker m1 is built untimed, so only the add and its save
        // are measured; the close below stays timed.
        state.PauseTiming();
        // Removing the file first makes every iteration add to an empty file rather than one that
        // already holds the attachment.
        fs::remove(path);
        const MKFKey key = CreateMKFFile(path.c_str());
        AddMarker(key, 0, MKF_MARKER_NONE, "capture", "m1");
        SaveMKFFile(key);
        state.ResumeTiming();
        if (AddAttachmentFromFile(key, "m1", MKF_MARKER_BITMAP, source.c_str(), "") != MKF_OK
            || SaveMKFFile(key) != MKF_OK)
            state.SkipWithError("add failed");
        CloseMKFFile(key);
    }
    state.SetBytesProcessed(state.iterations() * kAttachmentBytes);
    state.counters["peak_rss_MB"] = peakRssMb();
}
BENCHMARK(BM_AddAttachment)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ExtractAttachment(benchmark::State &state)
{
    const std::string source = sourceFile("attachment.bmp", kAttachmentBytes);
    const std::string path = workspace().path("extract.mkf");
    // The file with the attachment is built once and reused across runs, and its setup calls are
    // not checked.
    if (!fs::exists(path)) {
        const MKFKey key = CreateMKFFile(path.c_str());
        AddMarker(key, 0, MKF_MARKER_NONE, "capture", "m1");
        AddAttachmentFromFile(key, "m1", MKF_MARKER_BITMAP, source.c_str(), "");
        SaveMKFFile(key);
        CloseMKFFile(key);
    }
    // The file is opened once, so each iteration times only the extraction, which overwrites the
    // same output file.
    const MKFKey key = OpenMKFFile(path.c_str());
    const std::string out = workspace().path("extracted.bmp");
    for (auto _ : state) {
        if (ExtractAttachment(key, "m1", out.c_str()) != MKF_OK)
            state.SkipWithError("extract failed");
    }
    CloseMKFFile(key);
    state.SetBytesProcessed(state.iterations() * kAttachmentBytes);
    state.counters["peak_rss_MB"] = peakRssMb();
}
BENCHMARK(BM_ExtractAttachment)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The peer: the same bytes copied as a file, without and with fsync (an
// added attachment is synced by the save).
void BM_PlainCopy(benchmark::State &state)
{
    const std::string source = sourceFile("attachment.bmp", kAttachmentBytes);
    const std::string out = workspace().path("copy.bmp");
    for (auto _ : state)
        copyFile(source, out, state.range(0) != 0);
    state.SetBytesProcessed(state.iterations() * kAttachmentBytes);
}
BENCHMARK(BM_PlainCopy)->ArgName("fsync")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// 1 GB in and out: the same streaming at a size no process could hold twice.
void BM_AddAndExtract1GB(benchmark::State &state)
{
    const std::string source = sourceFile("big.bin", 1024 * kMiB);
    const std::string path = workspace().path("big.mkf");
    const std::string out = workspace().path("big-out.bin");
    for (auto _ : state) {
        fs::remove(path);
        const MKFKey key = CreateMKFFile(path.c_str());
        AddMKFFile(key, source.c_str(), "big.bin");
        // The save is evaluated first, so extraction is skipped if it fails.
        if (SaveMKFFile(key) != MKF_OK || ExtractMKFFile(key, "big.bin", out.c_str()) != MKF_OK)
            state.SkipWithError("1 GB round trip failed");
        CloseMKFFile(key);
    }
    fs::remove(path);
    fs::remove(out);
    // The 1 GiB source is deleted here, so the next run writes it again.
    fs::remove(source);
    // Each iteration moves the gigabyte twice, in and out: 2 × 1024 MiB.
    state.SetBytesProcessed(state.iterations() * 2 * 1024 * kMiB);
    state.counters["peak_rss_MB"] = peakRssMb();
}
BENCHMARK(BM_AddAndExtract1GB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

std::string manyMarkersFile()
{
    const std::string path = workspace().path("markers.mkf");
    if (fs::exists(path))
        return path;
    const std::string small = sourceFile("small.txt", 10 * 1024);
    const MKFKey key = CreateMKFFile(path.c_str());
    // Markers go at positions 0, 1000, …, 999000.
    for (int i = 0; i < 1000; ++i)
        AddMarker(key, i * 1000, MKF_MARKER_TEXT, ("marker number " + std::to_string(i)).c_str());
    for (int i = 0; i < 100; ++i)
        AddMKFFile(key, small.c_str(), ("file-" + std::to_string(i) + ".txt").c_str());
    SaveMKFFile(key);
    CloseMKFFile(key);
    return path;
}

void BM_OpenManyMarkers(benchmark::State &state)
{
    const std::string path = manyMarkersFile();
    for (auto _ : state) {
        const MKFKey key = OpenMKFFile(path.c_str());
        // A key of 0 marks a failed open.
        if (key == 0)
            state.SkipWithError("open failed");
        CloseMKFFile(key);
    }
}
BENCHMARK(BM_OpenManyMarkers)->Unit(benchmark::kMicrosecond);

// Open, then list every marker (key and data type) and every embedded file.
void BM_OpenAndListManyMarkers(benchmark::State &state)
{
    const std::string path = manyMarkersFile();
    char buffer[256];
    for (auto _ : state) {
        const MKFKey key = OpenMKFFile(path.c_str());
        const int markers = GetNumMarkers(key);
        // Markers are counted from 1 here and embedded files from 0 below; the key read into the
        // buffer is then passed to look up its data type.
        for (int i = 1; i <= markers; ++i) {
            GetMarkerKey(key, i, buffer, sizeof buffer);
            benchmark::DoNotOptimize(GetMarkerDataType(key, buffer));
        }
        const int files = GetNumMKFFiles(key);
        for (int i = 0; i < files; ++i) {
            GetMKFFileName(key, i, buffer, sizeof buffer);
            // DoNotOptimize keeps each looked-up result, so the lookups are not optimized away.
            benchmark::DoNotOptimize(GetMKFFilePosition(key, buffer));
        }
        // These counts match what manyMarkersFile wrote, so a mismatch means the file was not read
        // back whole.
        if (markers != 1000 || files != 100)
            state.SkipWithError("wrong counts");
        CloseMKFFile(key);
    }
}
BENCHMARK(BM_OpenAndListManyMarkers)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
