// Hostile dictation files: a real recording (10 s of plain audio and 199
// takes recorded into it, about 70 s, with 100 embedded files) changed
// behind the library's back in each of the ways another program could
// (mkfhostile::cases). For each: the time to open it (the full open, which
// a refused file ends), to describe it (what `dictkit file info` reads) and
// to export its WAV, each once, with the open's status. Each must stay well
// under a second, whatever the file holds. Files are made in a temporary
// folder ($TMPDIR or /tmp) and removed at exit.
#include "hostilefiles.h"
#include "mkfformat/mkfformat.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Units of work of each costly expression (a few milliseconds a row).
constexpr int kCost = 2000;

struct Workspace {
    fs::path folder;
    std::string base;
    std::int64_t audioBytes = 0;
    Workspace()
    {
        const char *tmp = std::getenv("TMPDIR");
        folder = fs::path(tmp && *tmp ? tmp : "/tmp") / ("bench-mkfhostile-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        MkfEnable(MKF_ENABLE_VALUE);
        base = (folder / "base.mkf").string();
        mkfhostile::Shape shape;
        shape.baseSeconds = 10;
        shape.takes = 199;
        shape.embeddedFiles = 100;
        if (!mkfhostile::makeRecording(base, shape))
            std::fprintf(stderr, "the recording could not be made\n");
        const MKFKey key = OpenMKFFile(base.c_str());
        audioBytes = GetAudioSize(key);
        CloseMKFFile(key);
    }
    ~Workspace()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

Workspace &workspace()
{
    static Workspace w;
    return w;
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void describe(MKFKey key)
{
    benchmark::DoNotOptimize(GetStatus(key) + GetPercentageComplete(key) + GetPriority(key) + GetTranscriptionTime(key)
                             + GetRecordTime(key) + GetPlayerPosition(key) + GetRecorderPosition(key)
                             + MKF_GetSampleRate(key) + MKF_GetNumChannels(key) + MKF_GetWaveFormat(key));
    benchmark::DoNotOptimize(GetAudioSize(key));
    benchmark::DoNotOptimize(GetNumMKFFields(key) + GetNumMKFPrivateFields(key) + GetNumMKFFiles(key) + GetNumMarkers(key));
    char text[256];
    benchmark::DoNotOptimize(ReadMKFField(key, "F_Comments", text, sizeof text));
}

void BM_HostileFile(benchmark::State &state, const std::string &name)
{
    Workspace &w = workspace();
    const auto all = mkfhostile::cases(w.audioBytes, kCost);
    const mkfhostile::Case *c = mkfhostile::findCase(all, name);
    const std::string path = (w.folder / "hostile.mkf").string();
    const std::string wav = (w.folder / "hostile.wav").string();
    std::error_code ec;
    fs::remove(path, ec);
    fs::copy_file(w.base, path, ec);
    std::string error;
    if (!name.empty() && (!c || !mkfhostile::applySql(path, c->sql, &error))) {
        state.SkipWithError(("the file could not be made: " + error).c_str());
        return;
    }
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const MKFKey key = OpenMKFFile(path.c_str());
        state.counters["open_ms"] = msSince(start);
        state.counters["open_status"] = key ? 0 : MkfLastOpenStatus();
        if (key == 0)
            continue;
        start = std::chrono::steady_clock::now();
        describe(key);
        state.counters["describe_ms"] = msSince(start);
        start = std::chrono::steady_clock::now();
        state.counters["export_status"] = ExportWav(key, wav.c_str());
        state.counters["export_ms"] = msSince(start);
        CloseMKFFile(key);
    }
    fs::remove(wav, ec);
}

const bool g_registered = [] {
    for (const mkfhostile::Case &c : mkfhostile::cases(0, kCost))
        benchmark::RegisterBenchmark(("BM_HostileFile/" + c.name).c_str(), BM_HostileFile, c.name)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::RegisterBenchmark("BM_HostileFile/the recording itself", BM_HostileFile, std::string())
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return true;
}();

} // namespace

BENCHMARK_MAIN();
