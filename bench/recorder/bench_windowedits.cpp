// Stop, undo and redo in the recorder window on a long dictation, as a user
// gives them (the window's own actions, what its keys and buttons trigger):
// the time from the action to the window having done everything it does
// for it (the waveform's rereading of what changed, the list, the status)
// and painted the result. Each round records a few seconds at the end of
// the file, stops (twice: record ready, then stopped), undoes that take
// and redoes it. Run by bench/recorder/run
// on the 2-hour file it makes, on its display and sound server.
// Usage: bench_windowedits FILE [rounds]   (default 5)
// Prints one line: "stop MEDIAN WORST undo MEDIAN WORST redo MEDIAN WORST" (ms).
#include "recorderwindow/recorderwindow.h"
#include "recorderwindow/waveformview.h"

#include "recorder/audiodevice.h"
#include "recorder/recorder.h"
#include "recorder/recorderhost.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace recorder;

namespace {

// Runs the window's events until nothing is left for it to do: no slice
// of the waveform waiting to be read, and an idle turn of the loop.
void settle(WaveformView *waveform)
{
    do
        QApplication::processEvents(QEventLoop::AllEvents);
    while (waveform && waveform->isLoading());
    QApplication::processEvents(QEventLoop::AllEvents);
}

void runFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, int(std::max<qint64>(1, deadline.remainingTime())));
}

double timed(QAction *action, WaveformView *waveform)
{
    QElapsedTimer timer;
    timer.start();
    action->trigger();
    settle(waveform);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
        std::fprintf(stderr, "  %s: %.1f ms\n", qPrintable(action->objectName()), ms);
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double worst(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_windowedits FILE [rounds]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    QString error;
    if (!startAudio(&error)) {
        std::fprintf(stderr, "no audio: %s\n", qPrintable(error));
        return 1;
    }
    Recorder recorder;
    RecorderHost host(recorder);
    RecorderWindow window(recorder, host);
    QObject::connect(&recorder, &Recorder::message, [](const QString &text) { std::fprintf(stderr, "  %s\n", qPrintable(text)); });
    window.show();
    if (!recorder.openFile(QString::fromLocal8Bit(argv[1])))
        return 1;
    auto *waveform = window.findChild<WaveformView *>();
    settle(waveform);
    const auto action = [&](const char *name) {
        auto *found = window.findChild<QAction *>(QString::fromLatin1(name));
        if (!found) {
            std::fprintf(stderr, "the window has no action %s\n", name);
            std::exit(1);
        }
        return found;
    };
    QAction *record = action("record");
    QAction *stop = action("stop");
    QAction *undo = action("undo");
    QAction *redo = action("redo");

    std::vector<double> stops, undos, redos;
    for (int i = 0; i < rounds; ++i) {
        recorder.toEnd();
        record->trigger();
        runFor(2000);
        if (recorder.state() != Transport::Recording) {
            std::fprintf(stderr, "the window did not record\n");
            return 1;
        }
        // Stop pauses a recording in record ready; again, it is stopped
        // (and the microphone closed): both count as a stop.
        stops.push_back(timed(stop, waveform));
        if (recorder.state() == Transport::RecordReady)
            stops.push_back(timed(stop, waveform));
        runFor(200);
        undos.push_back(timed(undo, waveform));
        runFor(200);
        redos.push_back(timed(redo, waveform));
        runFor(200);
    }
    std::printf("stop %.1f %.1f undo %.1f %.1f redo %.1f %.1f\n", median(stops), worst(stops), median(undos), worst(undos),
                median(redos), worst(redos));
    recorder.closeFile();
    return 0;
}
