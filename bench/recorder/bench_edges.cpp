// What a take loses at its edges on real sound servers, the way a user
// hears it: a private PulseAudio, then a private PipeWire with its
// PulseAudio server, whose default input is a voice that says, in every
// sample, which part of it it is, and which the server was taking at each
// moment (tests/common/pulseserver.h).
// The recorder records takes between a press and a release as the hand
// control makes them; each file is exported as WAV and its samples name the
// moments the take begins and ends. Start: the first sample kept, after the
// press (negative: kept from before it). End: the release, after the last
// sample kept (positive: lost). Each file holds three takes: the first
// just after the file was made (the recorder opens the input then and keeps
// it a moment), the second appended after a pause in record ready, the
// third after the recorder stopped and closed its input (cold: the server
// starts a stream at the press).
// Usage: bench_edges [files]   (default 12 per server, so 12 takes of each
// kind; the figures of both servers side by side at the end)
#include "pulseserver.h"

#include "recorder/audiodevice.h"
#include "recorder/recorder.h"
#include "recorder/recordersettings.h"

#include "host/settings.h"
#include "mkfformat/mkfformat.h"

#include <QCoreApplication>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

using namespace recorder;
using Clock = std::chrono::steady_clock;

namespace {

struct Take {
    Clock::time_point pressed;
    Clock::time_point released;
    qint64 endFrame = 0; // where the take ends in the file
};

struct Edges {
    double startMs = 0; // first sample kept, after the press
    double endMs = 0;   // release, after the last sample kept
    int gaps = 0;
    bool found = false;
};

// The 16-bit mono samples of a WAV file's data chunk.
std::vector<qint16> wavSamples(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        if (bytes.mid(at, 4) == "data") {
            std::vector<qint16> samples(std::min<qsizetype>(size, bytes.size() - at - 8) / 2);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = qFromLittleEndian<qint16>(bytes.constData() + at + 8 + 2 * qsizetype(i));
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

using Run = TimedVoice::Run;

// Longer than the recorder keeps its input open after a take (2 s).
constexpr int kColdAfterMs = 2500;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double worst(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void runFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(std::max<qint64>(1, deadline.remainingTime())));
}

// The takes of one server, and what they lost at their edges.
struct Figures {
    QString server;
    QString driver;
    std::vector<double> openedStarts, readyStarts, coldStarts, ends;
    int gaps = 0;
    int missing = 0;
    QString failure;
};

Figures measure(PulseServer::Kind kind, int files)
{
    Figures figures;
    PulseServer server(kind);
    figures.server = server.name();
    if (const QString why = PulseServer::missing(kind); !why.isEmpty()) {
        figures.failure = why;
        return figures;
    }
    server.useFromThisProcess();
    const QString fifo = server.folder() + QStringLiteral("/voice");
    if (!server.start({ QStringLiteral("module-null-sink sink_name=dictkit_speaker"),
            QStringLiteral("module-pipe-source source_name=dictkit_voice file=%1 format=s16le rate=16000 channels=1").arg(fifo) })) {
        figures.failure = server.error();
        return figures;
    }
    PulseServer::pactl({ QStringLiteral("set-default-source"), QStringLiteral("dictkit_voice") });
    TimedVoice voice(6, server.voiceLeadMs());
    if (!voice.start(fifo)) {
        figures.failure = QStringLiteral("cannot speak into %1").arg(fifo);
        return figures;
    }
    QString error;
    if (!startAudio(&error)) {
        figures.failure = QStringLiteral("no audio: %1").arg(error);
        return figures;
    }
    SetSessionSetting(QStringLiteral("DictationFolder"), server.folder() + QStringLiteral("/dictations"));
    SetSessionSetting(QStringLiteral("AudioInput"), QString());

    Recorder recorder;
    QObject::connect(&recorder, &Recorder::message, [](const QString &text) { std::fprintf(stderr, "  %s\n", qPrintable(text)); });
    for (int f = 0; f < files; ++f) {
        if (!recorder.newFile()) {
            figures.failure = QStringLiteral("cannot make a file");
            return figures;
        }
        recorder.setMode(RecordMode::Append);
        std::vector<Take> takes;
        for (int t = 0; t < 3; ++t) {
            // Takes of a short word or two, at moments that differ, so
            // that the file spans less than the voice's 2 s period.
            if (t == 2) {
                recorder.stop();
                runFor(kColdAfterMs);
            }
            runFor(150 + (f * 37 + t * 71) % 100);
            Take take;
            take.pressed = Clock::now();
            recorder.startRecording(false);
            runFor(300 + (f * 53 + t * 29) % 300);
            take.released = Clock::now();
            recorder.stopRecording(t == 0); // the first into record ready
            take.endFrame = recorder.positionFrames();
            takes.push_back(take);
        }
        const QString wav = server.folder() + QStringLiteral("/take.wav");
        ExportWav(recorder.file().GetPrivateKey(), QFile::encodeName(wav).constData());
        const std::vector<qint16> samples = wavSamples(wav);
        recorder.closeFile();

        for (size_t t = 0; t < takes.size(); ++t) {
            const qint64 pressed = voice.indexAt(takes[t].pressed);
            const qint64 released = voice.indexAt(takes[t].released);
            // The take's own samples; within a second of the press, every
            // value names one moment of the voice.
            const size_t last = std::min(samples.size(), size_t(takes[t].endFrame));
            const size_t first = std::min(last, t > 0 ? size_t(takes[t - 1].endFrame) : size_t(0));
            const std::vector<Run> mine = TimedVoice::runs(
                std::vector<qint16>(samples.begin() + std::ptrdiff_t(first), samples.begin() + std::ptrdiff_t(last)), pressed - TimedVoice::kRate);
            if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
                for (const Run &run : mine)
                    std::printf("  take %zu, run at %lld: %+.1f .. %+.1f ms from the press (released at %+.1f)\n", t + 1,
                                static_cast<long long>(run.at), (run.first - pressed) / 16.0, (run.last - pressed) / 16.0,
                                (released - pressed) / 16.0);
            if (mine.empty()) {
                ++figures.missing;
                std::printf("%s file %2d take %zu: not found in the WAV\n", qPrintable(figures.server), f, t + 1);
                continue;
            }
            // A server that converts rates smears the first few ms, which
            // are the voice's all the same.
            const double start = double(mine.front().first - mine.front().at - pressed) * 1000 / TimedVoice::kRate;
            const double end = double(released - mine.back().last) * 1000 / TimedVoice::kRate;
            figures.gaps += int(mine.size()) - 1;
            (t == 0 ? figures.openedStarts : t == 1 ? figures.readyStarts : figures.coldStarts).push_back(start);
            figures.ends.push_back(end);
            std::printf("%s file %2d take %zu (%s): start %+7.1f ms, end %+7.1f ms%s\n", qPrintable(figures.server), f, t + 1,
                t == 0 ? "file just made" : t == 1 ? "record ready" : "input closed",
                start, end, mine.size() > 1 ? qPrintable(QStringLiteral(", %1 gaps").arg(mine.size() - 1)) : "");
        }
    }
    figures.driver = audioDriverName();
    voice.stop();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::max(1, atoi(argv[1])) : 12;
    // SDL is told its driver, so that a server that does not answer is a
    // failure, not ALSA; it starts afresh on the second server's socket.
    qputenv("SDL_AUDIODRIVER", "pulseaudio");
    std::vector<Figures> all;
    for (const PulseServer::Kind kind : { PulseServer::Kind::PulseAudio, PulseServer::Kind::PipeWire })
        all.push_back(measure(kind, files));
    std::printf("\nedges, %d files per server (start: first sample after the press; end: release after the last sample)\n", files);
    std::printf("%-12s %-22s %-22s %-22s %-22s %s\n", "", "start, input closed", "start, file just made", "start, record ready", "end, all takes",
        "gaps, takes not found");
    std::printf("%-12s %-22s %-22s %-22s %-22s\n", "", "median / worst (ms)", "median / worst (ms)", "median / worst (ms)", "median / worst (ms)");
    bool ok = true;
    for (const Figures &f : all) {
        if (!f.failure.isEmpty()) {
            std::printf("%-12s not measured: %s\n", qPrintable(f.server), qPrintable(f.failure));
            ok = false;
            continue;
        }
        std::printf("%-12s %+7.1f / %+7.1f      %+7.1f / %+7.1f      %+7.1f / %+7.1f      %+7.1f / %+7.1f      %d, %d   (SDL driver %s)\n",
            qPrintable(f.server), median(f.coldStarts), worst(f.coldStarts), median(f.openedStarts), worst(f.openedStarts), median(f.readyStarts),
            worst(f.readyStarts), median(f.ends), worst(f.ends), f.gaps, f.missing, qPrintable(f.driver));
        ok = ok && f.missing == 0;
    }
    return ok ? 0 : 1;
}
