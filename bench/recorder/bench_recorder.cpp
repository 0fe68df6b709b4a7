// The recorder's own figures, in one run:
//  - from a Record press to the first recorded sample in the dictation file
//    (the median of many presses), through SDL2 with its disk driver, whose
//    microphone delivers in real time as a sound card does;
//  - the peak memory of recording a 2-minute and a 2-hour dictation into
//    the file, each in a process of its own, the audio handed to the
//    recording as fast as the file takes it.
// Usage: bench_recorder [presses]
#include "recorder/audiodevice.h"
#include "recorder/recorder.h"
#include "recorder/recordersettings.h"
#include "recorder/dictationaudio.h"

#include "mkfformat/mkfformat.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace recorder;

namespace {

long peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Records seconds of audio into a new file the way the recorder does: blocks
// of 20 ms, a save every second. Prints the peak memory; runs in a child.
void recordInChild(const QString &folder, qint64 seconds)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/mem-%1.mkf").arg(seconds));
        const MKFKey key = CreateMKFFile(path.constData());
        AudioFormat format;
        DictationAudio recording(key, format);
        QString error;
        recording.begin(RecordMode::Append, 0, &error);
        QByteArray block(int(format.bytesPerSecond() / 50), '\x01');
        QElapsedTimer timer;
        timer.start();
        for (qint64 i = 0; i < seconds * 50; ++i) {
            if (!recording.append(block.constData(), block.size(), &error)) {
                std::fprintf(stderr, "append failed: %s\n", qPrintable(error));
                ::_exit(1);
            }
            if (i % 50 == 49)
                recording.save(&error);
        }
        recording.end();
        recording.save(&error);
        std::printf("recording %6lld s: peak memory %7ld KiB, %.1f s to write, file %lld MB\n",
                    static_cast<long long>(seconds), peakResidentKiB(), timer.elapsed() / 1000.0,
                    static_cast<long long>(GetAudioSize(key) / 1000000));
        std::fflush(stdout);
        CloseMKFFile(key);
        QFile::remove(QString::fromLocal8Bit(path));
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int presses = argc > 1 ? std::max(1, atoi(argv[1])) : 40;
    QTemporaryDir dir;

    // Memory first, in children, before this process has started SDL.
    recordInChild(dir.path(), 120);
    recordInChild(dir.path(), 2 * 3600);

    // A microphone that speaks in real time, from a file.
    const QString input = dir.filePath(QStringLiteral("microphone.raw"));
    QFile in(input);
    in.open(QIODevice::WriteOnly);
    in.write(QByteArray(16000 * 2 * 60, '\x05'));
    in.close();
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILEIN", QFile::encodeName(input));
    qputenv("SDL_DISKAUDIOFILE", "/dev/null");
    QString error;
    if (!startAudio(&error)) {
        std::fprintf(stderr, "no audio: %s\n", qPrintable(error));
        return 1;
    }
    SetSessionSetting(QStringLiteral("DictationFolder"), dir.filePath(QStringLiteral("dictations")));
    Recorder recorder;
    recorder.newFile();
    std::vector<double> latencies;
    QElapsedTimer pressed;
    bool waiting = false;
    QEventLoop loop;
    QObject::connect(&recorder, &Recorder::audioRecorded, &loop, [&](const QByteArray &) {
        if (!waiting)
            return;
        waiting = false;
        latencies.push_back(pressed.nsecsElapsed() / 1e6);
        loop.quit();
    });
    for (int i = 0; i < presses; ++i) {
        pressed.start();
        waiting = true;
        recorder.startRecording(false);
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        QTimer::singleShot(20 + (i * 7) % 30, &loop, &QEventLoop::quit); // record a moment, then let go
        loop.exec();
        recorder.stopRecording();
    }
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) {
        std::fprintf(stderr, "no press reached the file\n");
        return 1;
    }
    std::printf("press to first sample in the file (%s driver, %zu presses): median %.1f ms, min %.1f, max %.1f\n",
                qPrintable(audioDriverName()), latencies.size(), latencies[latencies.size() / 2], latencies.front(),
                latencies.back());
    recorder.closeFile();
    return 0;
}
