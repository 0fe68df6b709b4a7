// A send against the plainest way of getting a dictation into an outbox:
// copying the draft's bytes and syncing them. The drafts (16 kHz mono
// 16-bit, 2 minutes and 2 hours) are recorded as an author records: takes
// appended a second at a time and saved every ten, now and then a stretch
// overwritten and an edit undone, so that the draft holds more audio than
// it sends. Each send's copy is removed again untimed. Files are made in a
// temporary folder ($TMPDIR or /tmp) when first needed and removed at exit.
#include "benchworkspace.h"

#include "workflow/handoff.h"

#include "dictation/mkfdriver.h"
#include "mkfformat/mkfformat.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kBytesPerSecond = 16000 * 2;

// The run's folder, with the format library enabled.
struct Workspace : BenchWorkspace {
    Workspace() : BenchWorkspace("bench-send-", "outbox") { MkfEnable(MKF_ENABLE_VALUE); }
};

Workspace &workspace()
{
    static Workspace w;
    return w;
}

std::uint32_t g_random = 2024;
std::uint32_t nextRandom()
{
    g_random ^= g_random << 13;
    g_random ^= g_random >> 17;
    g_random ^= g_random << 5;
    return g_random;
}

bool record(MKFKey key, std::int64_t position, bool overwrite, int seconds)
{
    std::vector<char> block(kBytesPerSecond);
    for (char &b : block)
        b = char(nextRandom());
    std::int64_t take = 0;
    if (NewTake(key, &take) != MKF_OK || ApplyEdit(key, position, 0, take, 0, 0) != MKF_OK)
        return false;
    for (int s = 1; s <= seconds; ++s) {
        const std::int64_t grown = s * kBytesPerSecond;
        if (AppendToTake(key, take, block.data(), std::int32_t(block.size())) != MKF_OK
            || ResizeLastEdit(key, overwrite ? grown : 0, grown) != MKF_OK)
            return false;
        if (s % 10 == 0 && SaveMKFFile(key) != MKF_OK)
            return false;
    }
    return true;
}

// A saved draft of the given length whose takes hold about a tenth more
// than its final audio.
std::string draft(int minutes)
{
    const std::string path = workspace().path("draft-" + std::to_string(minutes) + ".mkf");
    if (fs::exists(path))
        return path;
    const MKFKey key = CreateMKFFile(path.c_str());
    bool ok = key != 0 && MKF_SetRecordWaveParams(key, 16000, 1, MKF_WAVE_PCM_S16) == MKF_OK;
    const std::int64_t want = std::int64_t(minutes) * 60 * kBytesPerSecond;
    for (int i = 0; ok && GetAudioSize(key) < want; ++i) {
        const std::int64_t size = GetAudioSize(key);
        if (i % 10 == 9 && size > 20 * kBytesPerSecond) {
            // A stretch said again over what was there.
            ok = record(key, (size / 2 / kBytesPerSecond) * kBytesPerSecond, true, 10);
        } else {
            ok = record(key, size, false, int(std::min<std::int64_t>(20, (want - size) / kBytesPerSecond)));
            if (ok && i % 25 == 24) // a take undone and said again
                ok = UndoEdit(key) == MKF_OK && record(key, GetAudioSize(key), false, 20);
        }
    }
    ok = ok && SaveMKFFile(key) == MKF_OK;
    CloseMKFFile(key);
    if (!ok) {
        std::fprintf(stderr, "the draft could not be made\n");
        std::abort();
    }
    return path;
}

void removeOutbox()
{
    for (const auto &entry : fs::directory_iterator(workspace().folder() / "outbox"))
        fs::remove(entry.path());
}

void BM_Send(benchmark::State &state)
{
    const std::string path = draft(int(state.range(0)));
    const QString outbox = QString::fromStdString(workspace().path("outbox"));
    for (auto _ : state) {
        cMKFDriver driver;
        if (!driver.MKF_OpenFile(QFile::decodeName(path.c_str()))) {
            state.SkipWithError("the draft does not open");
            break;
        }
        workflow::SendRequest request;
        request.outbox = outbox;
        request.author = QStringLiteral("Bench");
        request.convertImages = false;
        const workflow::Outcome sent = workflow::Send(driver, request);
        if (!sent) {
            state.SkipWithError(qPrintable(sent.error));
            break;
        }
        state.counters["sent_MB"] = double(fs::file_size(QFile::encodeName(sent.path).toStdString())) / (1 << 20);
        state.PauseTiming();
        driver.MKF_CloseFile();
        removeOutbox();
        state.ResumeTiming();
    }
    state.counters["draft_MB"] = double(fs::file_size(path)) / (1 << 20);
}
BENCHMARK(BM_Send)->ArgName("minutes")->Arg(2)->Arg(120)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the draft's bytes copied into the outbox and synced, with the folder.
void BM_CopyWithFsync(benchmark::State &state)
{
    const std::string path = draft(int(state.range(0)));
    const std::string target = workspace().path("outbox/copy.mkf");
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool ok = in >= 0 && out >= 0;
        for (ssize_t got = 0; ok && (got = ::read(in, buffer.data(), buffer.size())) > 0;)
            ok = ::write(out, buffer.data(), size_t(got)) == got;
        ok = ok && ::fsync(out) == 0;
        ::close(in);
        ::close(out);
        const int folder = ::open(workspace().path("outbox").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = ok && folder >= 0 && ::fsync(folder) == 0;
        ::close(folder);
        if (!ok)
            state.SkipWithError("copy failed");
        state.PauseTiming();
        removeOutbox();
        state.ResumeTiming();
    }
    state.counters["draft_MB"] = double(fs::file_size(path)) / (1 << 20);
}
BENCHMARK(BM_CopyWithFsync)->ArgName("minutes")->Arg(2)->Arg(120)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
