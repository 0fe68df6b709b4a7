// The recorder on a real sound server: a private, headless PulseAudio, or
// PipeWire with its PulseAudio server (DICTKIT_SOUND_SERVER=pipewire), that
// the test starts (tests/common/pulseserver.h), a voice that says in every
// sample when it was spoken (the default input), a 440 Hz sine, and a null
// sink as the loudspeaker whose monitor the test listens to. Takes keep
// every sample from the press to the release in one piece, but for what
// the server lost itself before any client heard it (PipeWire on a machine
// that stalls its realtime threads), which a second listener, parecord,
// lacks too; insert,
// overwrite, undo and redo put the voice where they should; playback at
// 50, 100 and 150 % lasts as long as it should at the same pitch; a server
// killed while recording or playing stops it with a message and is used
// again once it is back; a server started after the recorder is used at
// the next Record, one started anew while it is idle lists its inputs
// anew; a microphone removed, named or the default, ends the take. Runs
// without SDL_AUDIODRIVER, as a user's program does.
#include "pulseserver.h"

#include "recorder/audiodevice.h"
#include "recorder/recorder.h"
#include "recorder/recordersettings.h"

#include "mkfformat/mkfformat.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QtEndian>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace recorder;
using Clock = std::chrono::steady_clock;

namespace {

const QString kMonitor = QStringLiteral("Monitor of Speaker");

std::vector<qint16> fileAudio(qint32 key)
{
    std::vector<qint16> samples(size_t(GetAudioSize(key) / 2));
    qint64 done = 0;
    std::int32_t got = 0;
    char *bytes = reinterpret_cast<char *>(samples.data());
    while (done < qint64(samples.size()) * 2
        && ReadAudio(key, done, bytes + done, std::int32_t(std::min<qint64>(qint64(samples.size()) * 2 - done, 1 << 20)), &got) == MKF_OK
        && got > 0)
        done += got;
    samples.resize(size_t(done / 2));
    return samples;
}

std::vector<qint16> samplesOf(const QByteArray &bytes)
{
    std::vector<qint16> samples(size_t(bytes.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<qint16>(bytes.constData() + 2 * qsizetype(i));
    return samples;
}

// The frequency of samples [from, to), from their sign changes.
double frequencyOf(const std::vector<qint16> &s, size_t from, size_t to)
{
    int crossings = 0;
    int sign = 0;
    for (size_t i = from; i < to; ++i) {
        const int now = s[i] > 1000 ? 1 : s[i] < -1000 ? -1 : 0;
        if (now != 0 && sign != 0 && now != sign)
            ++crossings;
        if (now != 0)
            sign = now;
    }
    return crossings / 2.0 * 16000 / double(to - from);
}

// The first and the last loud sample: where a tone begins and ends.
std::pair<size_t, size_t> loudStretch(const std::vector<qint16> &s)
{
    size_t first = s.size();
    size_t last = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (std::abs(int(s[i])) > 2000) {
            first = std::min(first, i);
            last = i;
        }
    return { first, last };
}

qint64 msToFrames(qint64 ms) { return ms * 16; }

// The recorder's messages in the test's output, for a failure's story.
void tell(Recorder &recorder)
{
    QObject::connect(&recorder, &Recorder::message, [](const QString &text) { qInfo("recorder: %s", qPrintable(text)); });
}

// A second listener to the voice, in a process of its own (parecord, a
// plain client of the server's PulseAudio protocol): a stretch a take
// lacks that the witness lacks too was lost by the server before any
// client heard it. PipeWire runs its graph against deadlines, and a node
// whose thread a stalled machine holds off past its cycle loses what was
// in flight there, for every client alike.
class Witness {
public:
    explicit Witness(const QString &folder) : m_file(folder + QStringLiteral("/witness.raw")) { }
    ~Witness() { m_process.kill(), m_process.waitForFinished(5000); }

    // Recording once the first of the voice has arrived.
    bool start(const TimedVoice &voice)
    {
        QFile::remove(m_file);
        m_from = voice.indexAt(Clock::now()) - msToFrames(500);
        m_process.start(QStandardPaths::findExecutable(QStringLiteral("parecord")),
                        { QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
                          QStringLiteral("--latency-msec=16"), QStringLiteral("--device=dictkit_voice"), m_file });
        QDeadlineTimer deadline(10000);
        while (m_process.state() != QProcess::NotRunning && QFileInfo(m_file).size() < 64 && !deadline.hasExpired())
            QTest::qWait(10);
        return m_process.state() == QProcess::Running && QFileInfo(m_file).size() >= 64;
    }

    // What the witness heard, as runs of the voice.
    std::vector<TimedVoice::Run> stop()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
        QFile file(m_file);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return TimedVoice::runs(samplesOf(file.readAll()), m_from);
    }

private:
    QString m_file;
    QProcess m_process;
    qint64 m_from = 0;
};

} // namespace

class TestRecorderServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString why = PulseServer::missing(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY2(qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"), "runs on the driver SDL picks, as a user's program does");
        QVERIFY(m_dir.isValid());
        qInfo("through %s", qPrintable(m_server.name()));
        m_server.useFromThisProcess();
        // Monitors of outputs are inputs too, so that the test hears the sink.
        qputenv("SDL_AUDIO_INCLUDE_MONITORS", "1");
        SetRecorderSetting(QStringLiteral("DictationFolder"), m_dir.filePath(QStringLiteral("dictations")));
        SetRecorderSetting(QStringLiteral("AutoRewindSeconds"), QStringLiteral("0"));
        SetRecorderSetting(QStringLiteral("AudibleWinding"), QStringLiteral("0"));
        SetRecorderSetting(QStringLiteral("MarkerCue"), QStringLiteral("0"));
    }

    // First, while no server runs: SDL starts on what is left.
    void serverStartedLateIsUsedAtTheNextRecord()
    {
        QVERIFY(!m_server.isRunning());
        QString error;
        QVERIFY2(startAudio(&error), qPrintable(error));
        QVERIFY2(soundServerMissing(), qPrintable(audioDriverName()));
        Recorder recorder;
        tell(recorder);
        QSignalSpy messages(&recorder, &Recorder::message);
        QVERIFY(recorder.newFile());
        QVERIFY(!recorder.startRecording(false));
        QVERIFY2(messages.last().first().toString().contains(QStringLiteral("no sound server answered (PulseAudio or PipeWire)")),
                 qPrintable(messages.last().first().toString()));

        startServer();
        QVERIFY2(recorder.startRecording(false), qPrintable(messages.last().first().toString()));
        QCOMPARE(audioDriverName(), QStringLiteral("pulseaudio"));
        QTest::qWait(400);
        recorder.stopRecording();
        const std::vector<TimedVoice::Run> runs = TimedVoice::runs(fileAudio(recorder.file().GetPrivateKey()), 0);
        QCOMPARE(runs.size(), size_t(1));
        QVERIFY(runs.front().last - runs.front().first >= msToFrames(350));
    }

    // The program as a user runs it: without a server it says so in
    // words, fails, and keeps ALSA's complaints off the terminal.
    void listInputsSaysWhetherAServerAnswered_data()
    {
        QTest::addColumn<bool>("serverRuns");
        QTest::newRow("no server") << false;
        QTest::newRow("a server") << true;
    }

    void listInputsSaysWhetherAServerAnswered()
    {
        QFETCH(bool, serverRuns);
        const QString program = qEnvironmentVariable("DICTKIT_BINARY_DIR") + QStringLiteral("/apps/dictkit/dictkit");
        if (!QFileInfo(program).isExecutable())
            QSKIP("the dictkit program is not built");
        if (!serverRuns)
            m_server.stop();
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        child.setProcessEnvironment(environment);
        child.start(program, { QStringLiteral("record"), QStringLiteral("--list-inputs") });
        QVERIFY(child.waitForFinished(30000));
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(!err.contains(QStringLiteral("ALSA lib")) && !out.contains(QStringLiteral("ALSA lib")), qPrintable(err));
        if (serverRuns) {
            QCOMPARE(child.exitCode(), 0);
            QVERIFY2(out.contains(QStringLiteral("Voice")), qPrintable(out));
        } else {
            QCOMPARE(child.exitCode(), 1);
            QVERIFY2(err.contains(QStringLiteral("no sound server answered (PulseAudio or PipeWire)")), qPrintable(err));
            // Record on the terminal: ALSA, tried when no server answers,
            // has its say in the detailed log, not on the terminal.
            QProcess recorder;
            recorder.setProcessEnvironment(environment);
            recorder.setProcessChannelMode(QProcess::MergedChannels);
            recorder.start(program, { QStringLiteral("record"), QStringLiteral("--no-window"), m_dir.filePath(QStringLiteral("terminal.mkf")) });
            QVERIFY(recorder.waitForStarted());
            recorder.write("r");
            QByteArray said;
            QTRY_VERIFY2_WITH_TIMEOUT((said += recorder.readAll()).contains("no sound server answered"), said.constData(), 20000);
            recorder.write("q");
            QVERIFY(recorder.waitForFinished(20000));
            said += recorder.readAll();
            QVERIFY2(!said.contains("ALSA lib"), said.constData());
        }
    }

    void init()
    {
        if (QTest::currentTestFunction() != QByteArray("serverStartedLateIsUsedAtTheNextRecord") && !m_server.isRunning())
            startServer();
        SetRecorderSetting(QStringLiteral("AudioInput"), QString());
        SetRecorderSetting(QStringLiteral("PlaybackSpeed"), QStringLiteral("100"));
    }

    void cleanup()
    {
        if (!m_microphoneModule.isEmpty())
            m_server.unloadModule(m_microphoneModule);
        m_microphoneModule.clear();
        if (m_server.isRunning())
            PulseServer::pactl({ QStringLiteral("set-default-source"), QStringLiteral("dictkit_voice") });
    }

    void takesKeepEveryEdge_data()
    {
        QTest::addColumn<int>("ms");
        QTest::newRow("a short word") << 300;
        QTest::newRow("2 s") << 2000;
        QTest::newRow("10 s") << 10000;
    }

    // From the press to the release, every sample of the voice, in one
    // piece; the first shortly after the press, the last at the release or
    // a moment after it. The input is idle (just opened) at the press.
    void takesKeepEveryEdge()
    {
        QFETCH(int, ms);
        Recorder recorder;
        tell(recorder);
        QVERIFY(recorder.newFile());
        Witness witness(m_server.folder());
        QVERIFY2(witness.start(m_voice), "parecord did not start recording the voice");
        QTest::qWait(100);
        const Clock::time_point pressed = Clock::now();
        QVERIFY(recorder.startRecording(false));
        QTest::qWait(ms);
        const Clock::time_point released = Clock::now();
        recorder.stopRecording();
        QTest::qWait(100);
        const std::vector<TimedVoice::Run> heard = witness.stop();

        const std::vector<qint16> audio = fileAudio(recorder.file().GetPrivateKey());
        const qint64 atPress = m_voice.indexAt(pressed);
        const qint64 atRelease = m_voice.indexAt(released);
        const std::vector<TimedVoice::Run> runs = TimedVoice::runs(audio, atPress - msToFrames(1000));
        QString pieces;
        for (const TimedVoice::Run &run : runs)
            pieces += QStringLiteral(" [at %1 ms: %2..%3 ms after the press]")
                          .arg(run.at / 16.0).arg((run.first - atPress) / 16.0).arg((run.last - atPress) / 16.0);
        QVERIFY2(!runs.empty(), "the take holds none of the voice");
        // Every stretch of the voice between the pieces was lost by the
        // server itself, before any client: the witness lacks it too.
        for (size_t i = 1; i < runs.size(); ++i) {
            const qint64 from = runs[i - 1].last + 1 + TimedVoice::kSmear;
            const qint64 to = runs[i].first - 1 - TimedVoice::kSmear;
            if (from > to)
                continue; // a converter's smear, nothing missing
            const bool witnessed = std::any_of(heard.begin(), heard.end(), [&](const TimedVoice::Run &r) { return r.first <= to && r.last >= from; });
            QVERIFY2(!witnessed, qPrintable(QStringLiteral("%1 pieces:%2, released %3 ms after the press; the witness heard what is missing")
                                                .arg(runs.size()).arg(pieces).arg((atRelease - atPress) / 16.0)));
            qInfo("%s lost %.1f ms of the voice before any client heard it (the witness lacks it too)", qPrintable(m_server.name()),
                  double(runs[i].first - runs[i - 1].last - 1) / 16.0);
        }
        // PipeWire converts the voice's rate: its converter's first few ms
        // are the voice smeared, not its exact values.
        QVERIFY2(runs.front().at <= startSmear(), qPrintable(QString::number(runs.front().at)));
        QCOMPARE(runs.back().at + runs.back().last - runs.back().first + 1, qint64(audio.size()));
        // How soon is the benchmark's (bench_edges); here only that the
        // take begins near the press, not before the file was made.
        QVERIFY2(runs.front().first - atPress < msToFrames(150), qPrintable(QString::number(runs.front().first - atPress)));
        QVERIFY2(runs.back().last >= atRelease,
                 qPrintable(QStringLiteral("the last %1 ms before the release are lost").arg((atRelease - runs.back().last) / 16.0)));
        QVERIFY2(runs.back().last - atRelease < msToFrames(100), qPrintable(QString::number(runs.back().last - atRelease)));
    }

    // Insert, overwrite, undo and redo, each checked against the audio
    // before it: the voice where it belongs, nothing else moved.
    void editsKeepTheirOrder()
    {
        Recorder recorder;
        tell(recorder);
        const auto take = [&](RecordMode mode, qint64 atMs, int ms) {
            recorder.setMode(mode);
            recorder.setPositionMs(atMs);
            recorder.startRecording(false);
            QTest::qWait(ms);
            recorder.stopRecording();
        };
        qint32 key = 0;
        std::vector<qint16> first;
        std::vector<qint16> inserted;
        std::vector<qint16> overwritten;
        QVERIFY(recorder.newFile());
        key = recorder.file().GetPrivateKey();
        take(RecordMode::Overwrite, 0, 800);
        first = fileAudio(key);
        take(RecordMode::Insert, 400, 300);
        inserted = fileAudio(key);
        take(RecordMode::Overwrite, 200, 300);
        overwritten = fileAudio(key);

        const qint64 insertedFrames = qint64(inserted.size() - first.size());
        QVERIFY(insertedFrames >= msToFrames(300));
        QVERIFY(std::equal(first.begin(), first.begin() + msToFrames(400), inserted.begin()));
        QVERIFY(std::equal(first.begin() + msToFrames(400), first.end(), inserted.begin() + msToFrames(400) + insertedFrames));
        const std::vector<qint16> middle(inserted.begin() + msToFrames(400), inserted.begin() + msToFrames(400) + insertedFrames);
        QCOMPARE(TimedVoice::runs(middle, 0).size(), size_t(1));
        QVERIFY2(TimedVoice::runs(middle, 0).front().at <= startSmear(), qPrintable(QString::number(TimedVoice::runs(middle, 0).front().at)));

        QCOMPARE(overwritten.size(), inserted.size());
        const std::vector<TimedVoice::Run> runs = TimedVoice::runs(overwritten, 0);
        const auto over = std::find_if(runs.begin(), runs.end(), [this](const TimedVoice::Run &r) {
            return r.at >= msToFrames(200) && r.at <= msToFrames(200) + startSmear();
        });
        QVERIFY(over != runs.end());
        const qint64 end = over->at + over->last - over->first + 1;
        QVERIFY(end >= msToFrames(500));
        QVERIFY(std::equal(inserted.begin(), inserted.begin() + msToFrames(200), overwritten.begin()));
        QVERIFY(std::equal(inserted.begin() + end, inserted.end(), overwritten.begin() + end));

        QVERIFY(recorder.undo());
        QVERIFY(fileAudio(key) == inserted);
        QVERIFY(recorder.undo());
        QVERIFY(fileAudio(key) == first);
        QVERIFY(recorder.redo());
        QVERIFY(fileAudio(key) == inserted);
    }

    void playbackKeepsLengthAndPitch_data()
    {
        QTest::addColumn<int>("percent");
        QTest::newRow("50 %") << 50;
        QTest::newRow("100 %") << 100;
        QTest::newRow("150 %") << 150;
    }

    // A 440 Hz take played at a speed: the loudspeaker's monitor hears the
    // tone for its length over the speed, at 440 Hz.
    void playbackKeepsLengthAndPitch()
    {
        QFETCH(int, percent);
        Recorder recorder;
        tell(recorder);
        QVERIFY(recorder.newFile());
        SetRecorderSetting(QStringLiteral("AudioInput"), m_server.sineDescription(440));
        QVERIFY(recorder.startRecording(false));
        QTest::qWait(1200);
        recorder.stopRecording();
        SetRecorderSetting(QStringLiteral("AudioInput"), QString());
        const qint64 lengthMs = recorder.status().lengthMs;
        QVERIFY2(lengthMs >= 1150, qPrintable(QString::number(lengthMs)));

        AudioInput monitor;
        QString error;
        QTRY_VERIFY_WITH_TIMEOUT(inputNames().contains(kMonitor), 10000);
        QVERIFY2(monitor.open(kMonitor, AudioFormat(), &error), qPrintable(error));
        monitor.setRunning(true);
        SetRecorderSetting(QStringLiteral("PlaybackSpeed"), QString::number(percent));
        recorder.setPositionMs(0);
        QByteArray heard;
        QVERIFY(recorder.play());
        QTRY_VERIFY_WITH_TIMEOUT((monitor.read(heard), recorder.state() == Transport::Stopped), 20000);
        QTest::qWait(300);
        monitor.read(heard);

        const std::vector<qint16> s = samplesOf(heard);
        const auto [first, last] = loudStretch(s);
        QVERIFY(first < last);
        const double heardMs = double(last - first) / 16.0;
        const double expectedMs = double(lengthMs) * 100 / percent;
        // SoundTouch's own latency adds a little at slow speeds.
        QVERIFY2(std::abs(heardMs - expectedMs) <= std::max(80.0, expectedMs * 0.04), qPrintable(QStringLiteral("%1 ms heard, %2 expected").arg(heardMs).arg(expectedMs)));
        const double frequency = frequencyOf(s, first + (last - first) / 10, last - (last - first) / 10);
        QVERIFY2(std::abs(frequency - 440) <= 440 * 0.03, qPrintable(QString::number(frequency)));
    }

    void serverKilledWhileRecording()
    {
        Recorder recorder;
        tell(recorder);
        QSignalSpy messages(&recorder, &Recorder::message);
        QVERIFY(recorder.newFile());
        QVERIFY(recorder.startRecording(false));
        QTest::qWait(800);
        const qint64 atKill = m_voice.indexAt(Clock::now());
        m_server.kill();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.state() != Transport::Recording, 5000);
        QVERIFY2(messages.last().first().toString().contains(QStringLiteral("went away")), qPrintable(messages.last().first().toString()));
        const std::vector<qint16> kept = fileAudio(recorder.file().GetPrivateKey());
        // Kept up to what the server had passed on when it went (a busy
        // machine opens the input late, PipeWire more so: the benchmark's).
        QVERIFY(qint64(kept.size()) >= msToFrames(500));
        const std::vector<TimedVoice::Run> keptRuns = TimedVoice::runs(kept, atKill - msToFrames(1500));
        QCOMPARE(keptRuns.size(), size_t(1));
        QVERIFY2(keptRuns.front().last >= atKill - msToFrames(150), qPrintable(QString::number((atKill - keptRuns.front().last) / 16.0)));
        QVERIFY(kept.back() != 0); // no silence made up after the loss

        startServer();
        recorder.setMode(RecordMode::Append);
        QVERIFY2(recorder.startRecording(false), qPrintable(messages.last().first().toString()));
        QTest::qWait(400);
        recorder.stopRecording();
        const std::vector<qint16> after = fileAudio(recorder.file().GetPrivateKey());
        QVERIFY(after.size() >= kept.size() + size_t(msToFrames(350)));
        QCOMPARE(TimedVoice::runs(after, 0).size(), size_t(2));
    }

    void serverKilledWhilePlaying()
    {
        Recorder recorder;
        tell(recorder);
        QSignalSpy messages(&recorder, &Recorder::message);
        QVERIFY(recorder.newFile());
        QVERIFY(recorder.startRecording(false));
        QTest::qWait(2500);
        recorder.stopRecording();
        recorder.setPositionMs(0);
        QVERIFY(recorder.play());
        QTest::qWait(500);
        m_server.kill();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.state() == Transport::Stopped, 5000);
        QVERIFY2(messages.last().first().toString().contains(QStringLiteral("loudspeaker went away")),
                 qPrintable(messages.last().first().toString()));
        // Stopped where the speaker was when it went (a busy machine starts
        // playing late), not at the end.
        const RecorderStatus stopped = recorder.status();
        QVERIFY2(stopped.positionMs < 1500, qPrintable(QString::number(stopped.positionMs)));

        startServer();
        QVERIFY2(recorder.play(), qPrintable(messages.last().first().toString()));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.status().positionMs > stopped.positionMs + 300, 5000);
        QCOMPARE(recorder.state(), Transport::Playing);
        recorder.stop();
    }

    void inputRemovedStopsTheTake_data()
    {
        QTest::addColumn<bool>("asDefault");
        QTest::newRow("named") << false;
        QTest::newRow("the default input") << true;
    }

    // The server would carry the take over to another input; the recorder
    // stops instead and keeps what the microphone gave, to its last sample.
    void inputRemovedStopsTheTake()
    {
        QFETCH(bool, asDefault);
        m_microphoneModule = m_server.loadModule(QStringLiteral("module-sine-source source_name=dictkit_microphone frequency=660"));
        QVERIFY(!m_microphoneModule.isEmpty());
        const QString microphone = m_server.sineDescription(660);
        QTRY_VERIFY_WITH_TIMEOUT(inputNames().contains(microphone), 10000);
        if (asDefault) {
            // SDL 2.26 learns the server's default anew only when a source
            // changes, not when just the default does: change the volume.
            PulseServer::pactl({ QStringLiteral("set-default-source"), QStringLiteral("dictkit_microphone") });
            PulseServer::pactl({ QStringLiteral("set-source-volume"), QStringLiteral("dictkit_microphone"), QStringLiteral("90%") });
            QTRY_COMPARE_WITH_TIMEOUT(inputNames().value(0), microphone, 10000);
        } else {
            SetRecorderSetting(QStringLiteral("AudioInput"), microphone);
        }
        Recorder recorder;
        tell(recorder);
        QSignalSpy messages(&recorder, &Recorder::message);
        QVERIFY(recorder.newFile());
        QVERIFY(recorder.startRecording(false));
        QTest::qWait(600);
        m_server.unloadModule(m_microphoneModule);
        m_microphoneModule.clear();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.state() != Transport::Recording, 5000);
        QVERIFY2(messages.last().first().toString().contains(QStringLiteral("went away")), qPrintable(messages.last().first().toString()));
        const std::vector<qint16> kept = fileAudio(recorder.file().GetPrivateKey());
        QVERIFY(qint64(kept.size()) >= msToFrames(500));
        const double frequency = frequencyOf(kept, kept.size() / 5, kept.size());
        QVERIFY2(std::abs(frequency - 660) <= 660 * 0.03, qPrintable(QString::number(frequency)));
        int loudest = 0;
        for (size_t i = kept.size() - size_t(msToFrames(5)); i < kept.size(); ++i)
            loudest = std::max(loudest, std::abs(int(kept[i])));
        QVERIFY2(loudest > 8000, "the take ends in silence");
    }

private:
    // How much of a take's start a server's rate converter may smear.
    qint64 startSmear() const { return m_server.kind() == PulseServer::Kind::PipeWire ? TimedVoice::kSmear : 0; }

    void startServer()
    {
        const QString fifo = m_server.folder() + QStringLiteral("/voice");
        // The module makes its FIFO, and will not take one a killed server left.
        m_voice.stop();
        QFile::remove(fifo);
        // Both servers name the loudspeaker and the voice alike.
        const QStringList modules { QStringLiteral("module-null-sink sink_name=dictkit_speaker sink_properties=device.description=Speaker"),
            QStringLiteral("module-pipe-source source_name=dictkit_voice file=%1 format=s16le rate=16000 channels=1 "
                           "source_properties=device.description=Voice").arg(fifo),
            QStringLiteral("module-sine-source source_name=dictkit_sine frequency=440") };
        if (!m_server.start(modules))
            QFAIL(qPrintable(m_server.error()));
        PulseServer::pactl({ QStringLiteral("set-default-source"), QStringLiteral("dictkit_voice") });
        PulseServer::pactl({ QStringLiteral("set-default-sink"), QStringLiteral("dictkit_speaker") });
        QVERIFY(m_voice.start(fifo));
    }

    QTemporaryDir m_dir;
    PulseServer m_server;
    // Little left from before a take; a server that reads late while
    // recording loses nothing (the voice waits for it).
    TimedVoice m_voice { 10, m_server.voiceLeadMs() };
    QString m_microphoneModule;
};

QTEST_GUILESS_MAIN(TestRecorderServer)
#include "tst_recorderserver.moc"
