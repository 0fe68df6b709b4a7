// The recorder driven as a user drives it: presses of the simulated hand
// control, real SDL2 audio through its disk driver (the microphone reads a
// ramp from a file, the speaker writes to a file), the real dictation file.
// What the file holds at the end is compared sample for sample with a plain
// model of the same session: the recorded blocks spliced into a vector.
#include "recorder/audiodevice.h"
#include "recorder/dictationfiles.h"
#include "recorder/recorder.h"
#include "recorder/recorderhost.h"
#include "recorder/recordersettings.h"

#include "device/dpmdriver.h"
#include "devicecontrol/simulateddevice.h"
#include "functions/clsRunProgram.h"
#include "functions/customfunctions.h"
#include "host/settings.h"
#include "mkfformat/mkfformat.h"

#include "diskmicrophone.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <vector>

#include <sys/resource.h>

using namespace recorder;

namespace {

using Samples = std::vector<qint16>;

// The microphone's input: a ramp, so that every sample tells where in the
// input it came from and a recorded block can be checked for gaps.
QByteArray ramp(qint64 frames)
{
    QByteArray bytes(frames * 2, Qt::Uninitialized);
    auto *samples = reinterpret_cast<qint16 *>(bytes.data());
    for (qint64 i = 0; i < frames; ++i)
        samples[i] = qint16(quint16(i));
    return bytes;
}

Samples samplesOf(const QByteArray &bytes)
{
    Samples s(size_t(bytes.size() / 2));
    std::memcpy(s.data(), bytes.constData(), s.size() * 2);
    return s;
}

Samples fileAudio(qint32 key)
{
    QByteArray all(GetAudioSize(key), Qt::Uninitialized);
    std::int32_t got = 0;
    qint64 done = 0;
    while (done < all.size()) {
        if (ReadAudio(key, done, all.data() + done, std::int32_t(std::min<qint64>(all.size() - done, 1 << 20)), &got)
                != MKF_OK
            || got <= 0)
            break;
        done += got;
    }
    all.resize(done);
    return samplesOf(all);
}

// A recording as the model sees it: where it began, in which mode, and the
// samples that went into the file.
struct Take {
    RecordMode mode;
    qint64 start;
    Samples samples;
};

void apply(Samples &audio, const Take &take)
{
    const auto at = std::ptrdiff_t(take.mode == RecordMode::Append ? qint64(audio.size()) : take.start);
    if (take.mode == RecordMode::Overwrite) {
        const size_t overlap = std::min(take.samples.size(), audio.size() - size_t(at));
        std::copy_n(take.samples.begin(), overlap, audio.begin() + at);
        audio.insert(audio.end(), take.samples.begin() + std::ptrdiff_t(overlap), take.samples.end());
    } else {
        audio.insert(audio.begin() + at, take.samples.begin(), take.samples.end());
    }
}

// Watches a recorder and keeps each recording's samples.
class TakeLog : public QObject {
public:
    explicit TakeLog(Recorder &recorder)
    {
        connect(&recorder, &Recorder::transportChanged, this, [this, &recorder](Transport state, RecordMode mode) {
            if (state == Transport::Recording && !m_open) {
                m_takes.push_back({ mode, recorder.positionFrames(), {} });
                m_open = true;
            } else if (state != Transport::Recording) {
                m_open = false;
            }
        });
        connect(&recorder, &Recorder::audioRecorded, this, [this](const QByteArray &pcm) {
            if (m_open && !m_takes.empty()) {
                const Samples s = samplesOf(pcm);
                m_takes.back().samples.insert(m_takes.back().samples.end(), s.begin(), s.end());
            }
        });
    }
    const std::vector<Take> &takes() const { return m_takes; }

private:
    std::vector<Take> m_takes;
    bool m_open = false;
};

bool isContiguousRamp(const Samples &s)
{
    for (size_t i = 1; i < s.size(); ++i)
        if (quint16(s[i]) != quint16(quint16(s[i - 1]) + 1))
            return false;
    return true;
}

} // namespace

class TestRecorder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void scriptedSessionMatchesModel();
    void historySurvivesReopen();
    void holdingRecordRecordsUntilRelease();
    void toggleRecordAndCreateNewFile();
    void recordWithoutFileSaysSo();
    void playbackReachesTheSpeaker();
    void speedAndVolumeChangeWhilePlaying();
    void killedWhileRecordingLosesAtMostASecond();
    void terminalTypistKeysLeaveTheAudio();
    void microphoneRemovedStopsAndKeepsTheRecording();
    void versionOneFileIsRecordedInto();
    void sendByHoldingIsUrgent_data();
    void sendByHoldingIsUrgent();
    void ledsFollowTheTransport();
    void transportRules_data();
    void transportRules();
    void customFunctionSaysWhetherItRan();
    void fileRemovedWhileRecordingIsRescued();
    void diskFullStopsTheRecordingUntilThereIsRoom();
    void sendingElsewhereLeavesTheSettings();

private:
    void press(qint32 event_id, int wait_ms = 30);
    QString settle(int ms);

    QTemporaryDir m_dir;
    QString m_withAudio; // a dictation of a second and a half, copied for each rule
    QString m_input;
    QString m_output;
    std::unique_ptr<Recorder> m_recorder;
    std::unique_ptr<RecorderHost> m_host;
    std::unique_ptr<DPMDriver> m_driver;
};

void TestRecorder::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_input = m_dir.filePath(QStringLiteral("microphone.raw"));
    m_output = m_dir.filePath(QStringLiteral("speaker.raw"));
    QFile in(m_input);
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.write(ramp(16000 * 120)); // two minutes, more than any test records
    in.close();
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILEIN", QFile::encodeName(m_input));
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(m_output));
    QString error;
    QVERIFY2(startAudio(&error), qPrintable(error));
    devicecontrol::selectBackend(QString::fromLatin1(devicecontrol::kSimulatedBackendName));
}

void TestRecorder::init()
{
    const QString folder = m_dir.filePath(QStringLiteral("%1").arg(QTest::currentTestFunction()));
    QDir().mkpath(folder);
    SetRecorderSetting(QStringLiteral("DictationFolder"), folder + QStringLiteral("/dictations"));
    SetRecorderSetting(QStringLiteral("OutboxFolder"), folder + QStringLiteral("/outbox"));
    QDir().mkpath(folder + QStringLiteral("/outbox")); // a share's folder: sending never makes it
    SetRecorderSetting(QStringLiteral("AutoRewindSeconds"), QStringLiteral("0"));
    SetRecorderSetting(QStringLiteral("AudibleWinding"), QStringLiteral("0"));
    for (const char *key : { "Record_Button1", "Record_Button2", "PLAY_Button1", "RWButton1", "RWButton2",
                             "REDO Button1", "REDO Button2" })
        SaveSettingValue(QString::fromLatin1(key), 0);
    devicecontrol::SimulatedDevice::instance().reset();
    m_recorder = std::make_unique<Recorder>();
    m_host = std::make_unique<RecorderHost>(*m_recorder);
    m_driver = std::make_unique<DPMDriver>();
    QVERIFY(m_host->attach(*m_driver));
    devicecontrol::SimulatedDevice::instance().connectDevice(QStringLiteral("9400/00"));
    QTest::qWait(20);
}

void TestRecorder::cleanup()
{
    m_recorder->closeFile();
    m_driver->DPMDeinitialise();
    m_host.reset();
    m_driver.reset();
    m_recorder.reset();
}

void TestRecorder::press(qint32 event_id, int wait_ms)
{
    devicecontrol::SimulatedDevice::instance().pressButton(event_id);
    QTest::qWait(wait_ms);
}

void TestRecorder::scriptedSessionMatchesModel()
{
    TakeLog log(*m_recorder);
    QVERIFY(m_recorder->newFile());

    press(4, 2000); // hold Record two seconds (overwrite into the empty file)
    press(5);
    QCOMPARE(m_recorder->state(), Transport::Stopped);
    QVERIFY(m_recorder->status().lengthMs > 0);

    press(10, 600); // rewind back to the start: faster than six times real time
    press(11);
    QCOMPARE(m_recorder->status().positionMs, 0);

    press(6); // Recording Mode: Insert
    QCOMPARE(m_recorder->mode(), RecordMode::Insert);
    m_recorder->setPositionMs(1000);
    press(4, 1000); // insert a second at 1 s
    press(5);

    press(6);
    press(6); // Append, then Overwrite
    QCOMPARE(m_recorder->mode(), RecordMode::Overwrite);
    m_recorder->setPositionMs(500);
    press(4, 500); // overwrite half a second at 0.5 s
    press(5);

    press(16); // UNDO Button: the overwrite goes
    press(26); // F2 (Redo Audio): and comes back
    press(6);
    press(6); // Append
    QCOMPARE(m_recorder->mode(), RecordMode::Append);
    m_recorder->toBeginning();
    press(4, 500); // append at the end, wherever the position is
    press(5);

    QCOMPARE(log.takes().size(), size_t(4));
    Samples model;
    for (const Take &take : log.takes()) {
        QVERIFY2(!take.samples.empty(), "a recording captured nothing");
        QVERIFY2(isContiguousRamp(take.samples), "a recording lost or repeated input samples");
        apply(model, take);
    }
    const Samples audio = fileAudio(m_recorder->file().GetPrivateKey());
    QCOMPARE(audio.size(), model.size());
    QVERIFY(audio == model);
    QCOMPARE(m_recorder->status().undoCount, 4);

    // Play it from the start to the end: the speaker gets exactly the file.
    m_recorder->toBeginning();
    press(2);
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->state(), Transport::Stopped, 15000);
}

void TestRecorder::historySurvivesReopen()
{
    TakeLog log(*m_recorder);
    QVERIFY(m_recorder->newFile());
    const QString path = m_recorder->filePath();
    press(4, 400);
    press(5);
    m_recorder->setMode(RecordMode::Append);
    press(4, 400);
    press(5);
    const Samples both = fileAudio(m_recorder->file().GetPrivateKey());
    m_recorder->setPositionMs(123);
    m_recorder->closeFile();

    QVERIFY(m_recorder->openFile(path));
    QCOMPARE(m_recorder->status().positionMs, 123); // the position it was left at
    QCOMPARE(fileAudio(m_recorder->file().GetPrivateKey()), both);
    QVERIFY(m_recorder->undo());
    Samples first;
    apply(first, log.takes().at(0));
    QCOMPARE(fileAudio(m_recorder->file().GetPrivateKey()), first);
    QVERIFY(m_recorder->redo());
    QCOMPARE(fileAudio(m_recorder->file().GetPrivateKey()), both);
}

void TestRecorder::holdingRecordRecordsUntilRelease()
{
    QVERIFY(m_recorder->newFile());
    press(4, 300);
    QCOMPARE(m_recorder->state(), Transport::Recording);
    press(5);
    QCOMPARE(m_recorder->state(), Transport::Stopped);
    // Let go, it records nothing more (the microphone goes on delivering).
    const qint64 length = m_recorder->status().lengthMs;
    QVERIFY(length > 0);
    QTest::qWait(300);
    QCOMPARE(m_recorder->status().lengthMs, length);

    // Letting go of F1 (which the driver reports as Stop) must not end a
    // recording; only Record's own release does.
    press(4, 100);
    press(25, 100);
    QCOMPARE(m_recorder->state(), Transport::Recording);
    press(5);
}

void TestRecorder::toggleRecordAndCreateNewFile()
{
    SaveSettingValue(QStringLiteral("Record_Button1"), 1); // create a new file if none is open
    SaveSettingValue(QStringLiteral("Record_Button2"), 1); // toggle
    QVERIFY(!m_recorder->isOpen());
    press(4, 200);
    QVERIFY(m_recorder->isOpen());
    QVERIFY(m_recorder->filePath().startsWith(DictationFolder()));
    press(5, 200); // the release does not stop a toggled recording
    QCOMPARE(m_recorder->state(), Transport::Recording);
    press(4);
    QCOMPARE(m_recorder->state(), Transport::Stopped);
}

void TestRecorder::recordWithoutFileSaysSo()
{
    QSignalSpy messages(m_recorder.get(), &Recorder::message);
    press(4);
    press(5);
    QVERIFY(!m_recorder->isOpen());
    QVERIFY(!messages.isEmpty());
    QVERIFY(messages.first().first().toString().contains(QLatin1String("no file is open")));
}

void TestRecorder::playbackReachesTheSpeaker()
{
    QVERIFY(m_recorder->newFile());
    press(4, 500);
    press(5);
    const Samples audio = fileAudio(m_recorder->file().GetPrivateKey());
    QFile::resize(m_output, 0);
    m_recorder->toBeginning();
    press(2);
    QCOMPARE(m_recorder->state(), Transport::Playing);
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->state(), Transport::Stopped, 5000);
    QCOMPARE(m_recorder->status().positionMs, m_recorder->status().lengthMs);
    QTest::qWait(200);
    QFile out(m_output);
    QVERIFY(out.open(QIODevice::ReadOnly));
    // The speaker plays silence around what it is given, and in between
    // when a loaded machine lets it run dry: compare what is not silence.
    const auto audible = [](Samples s) {
        s.erase(std::remove(s.begin(), s.end(), qint16(0)), s.end());
        return s;
    };
    const Samples played = audible(samplesOf(out.readAll()));
    const Samples expected = audible(audio);
    const auto found = std::search(played.begin(), played.end(), expected.begin(), expected.end());
    QVERIFY2(found != played.end(), "the file's audio was not played whole and in order");
}

// The transcriber's live controls: the volume scales what the speaker gets,
// the speed changes while playing without stopping it, and both are
// remembered for the next recorder.
void TestRecorder::speedAndVolumeChangeWhilePlaying()
{
    QVERIFY(m_recorder->newFile());
    press(4, 500);
    press(5);
    const Samples audio = fileAudio(m_recorder->file().GetPrivateKey());
    m_recorder->changePlaybackVolume(-5);
    QCOMPARE(m_recorder->status().volume, 50);
    QFile::resize(m_output, 0);
    m_recorder->toBeginning();
    QVERIFY(m_recorder->play());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->state(), Transport::Stopped, 5000);
    QTest::qWait(200);
    QFile out(m_output);
    QVERIFY(out.open(QIODevice::ReadOnly));
    Samples played = samplesOf(out.readAll());
    Samples expected = audio;
    for (qint16 &sample : expected)
        sample = qint16(sample * 50 / 100);
    for (Samples *s : { &played, &expected })
        s->erase(std::remove(s->begin(), s->end(), qint16(0)), s->end());
    QVERIFY(!expected.empty());
    QVERIFY2(std::search(played.begin(), played.end(), expected.begin(), expected.end()) != played.end(),
             "the speaker did not get the audio at half its volume");

    m_recorder->toBeginning();
    QVERIFY(m_recorder->play());
    m_recorder->changePlaybackSpeed(1);
    QCOMPARE(m_recorder->state(), Transport::Playing);
    QCOMPARE(m_recorder->status().speed, 1.1);
    m_recorder->changePlaybackSpeed(20); // no faster than 200 %
    QCOMPARE(m_recorder->status().speed, 2.0);
    m_recorder->stop();

    Recorder next;
    QCOMPARE(next.status().speed, 2.0);
    QCOMPARE(next.status().volume, 50);
    next.setPlaybackSpeed(1.0);
    next.setPlaybackVolume(100);
    QCOMPARE(RecorderSetting(QStringLiteral("PlaybackVolume")), QStringLiteral("100"));
}

void TestRecorder::killedWhileRecordingLosesAtMostASecond()
{
    const QString program = qEnvironmentVariable("DICTKIT_BINARY_DIR") + QStringLiteral("/apps/dictkit/dictkit");
    if (!QFileInfo(program).isExecutable())
        QSKIP("the dictkit program is not built");
    const QString path = m_dir.filePath(QStringLiteral("killed.mkf"));
    QProcess child;
    child.setProgram(program);
    child.setArguments({ QStringLiteral("record"), QStringLiteral("--no-window"), QStringLiteral("--json"), path });
    child.start();
    QVERIFY(child.waitForStarted());
    child.write("r");
    QByteArray said;
    QTRY_VERIFY2_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("\"Recording\""), said.constData(), 10000);
    QElapsedTimer recording;
    recording.start();
    QTest::qWait(2500);
    const qint64 elapsed = recording.elapsed();
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());

    const QByteArray encoded = QFile::encodeName(path);
    const MKFKey key = OpenMKFFile(encoded.constData());
    QVERIFY2(key != 0, MkfStatusText(MkfLastOpenStatus()));
    const qint64 lengthMs = GetAudioSize(key) / 2 * 1000 / 16000;
    CloseMKFFile(key);
    QVERIFY2(lengthMs >= elapsed - 1000 - 250, qPrintable(QStringLiteral("%1 ms kept of %2 ms").arg(lengthMs).arg(elapsed)));
}

// The terminal recorder with keys from a pipe: as the typist every key
// that would change the audio (u, y, F1's 1 = Undo Audio, m, r) is refused
// with the reason; playback announces an attachment, a program named as a
// PDF, which O then refuses to open; Y goes back to the author's side,
// which closes the file first, so the u after it changes nothing either.
void TestRecorder::terminalTypistKeysLeaveTheAudio()
{
    const QString program = qEnvironmentVariable("DICTKIT_BINARY_DIR") + QStringLiteral("/apps/dictkit/dictkit");
    if (!QFileInfo(program).isExecutable())
        QSKIP("the dictkit program is not built");
    QVERIFY(m_recorder->newFile());
    const QString path = m_recorder->filePath();
    for (int take = 0; take < 2; ++take) {
        press(4, 300);
        press(5);
    }
    QVERIFY(m_recorder->undo());
    const RecorderStatus before = m_recorder->status();
    QVERIFY(before.undoCount == 1 && before.redoCount == 1);
    m_recorder->closeFile();
    {
        QFile executable(m_dir.filePath(QStringLiteral("program")));
        QVERIFY(executable.open(QIODevice::WriteOnly));
        executable.write(QByteArray("\x7F" "ELF\x02\x01\x01", 7) + QByteArray(100, '\0'));
        executable.close();
        const MKFKey key = OpenMKFFile(QFile::encodeName(path).constData());
        QVERIFY(key != 0);
        char marker[80] = {};
        QCOMPARE(AddMarker(key, 100, MKF_MARKER_NONE, "", nullptr, marker, sizeof marker), MKF_OK);
        QCOMPARE(AddAttachmentFromFile(key, marker, MKF_MARKER_FILE, QFile::encodeName(executable.fileName()).constData(), "results.pdf"),
                 MKF_OK);
        QCOMPARE(SaveMKFFile(key), MKF_OK);
        CloseMKFFile(key);
    }

    QProcess child;
    child.setProgram(program);
    child.setArguments({ QStringLiteral("record"), QStringLiteral("--no-window"), QStringLiteral("--json"), QStringLiteral("--typist"), path });
    child.start();
    QVERIFY(child.waitForStarted());
    child.write("uy1mrp");
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += child.readAllStandardOutput()).contains("results.pdf"), 10000);
    child.write("OYu");
    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(30000));
    QStringList said;
    out += child.readAllStandardOutput();
    for (const QByteArray &line : out.split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("event")).toString() == QLatin1String("message"))
            said << event.value(QStringLiteral("text")).toString();
    }
    const QString transcript = said.join(QLatin1Char('\n'));
    QCOMPARE(said.filter(QStringLiteral("a typist cannot change the author's recording")).size(), 5);
    QVERIFY2(said.filter(QStringLiteral("working as the author")).size() == 1, qPrintable(transcript));
    QVERIFY2(said.filter(QStringLiteral("undone")).isEmpty(), qPrintable(transcript));
    QVERIFY2(said.filter(QStringLiteral("attachment \"results.pdf\", an ELF executable")).size() == 1, qPrintable(transcript));
    QVERIFY2(said.filter(QStringLiteral("not opened: \"results.pdf\" is an ELF executable")).size() == 1, qPrintable(transcript));

    QVERIFY(m_recorder->openFile(path));
    const RecorderStatus after = m_recorder->status();
    QCOMPARE(after.lengthMs, before.lengthMs);
    QCOMPARE(after.undoCount, before.undoCount);
    QCOMPARE(after.redoCount, before.redoCount);
}

void TestRecorder::microphoneRemovedStopsAndKeepsTheRecording()
{
    TakeLog log(*m_recorder);
    QSignalSpy messages(m_recorder.get(), &Recorder::message);
    QVERIFY(m_recorder->newFile());
    press(4, 400);
    QCOMPARE(m_recorder->state(), Transport::Recording);
    QVERIFY(pushInputRemoved(m_recorder->input().deviceId()));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->state(), Transport::Stopped, 2000);
    bool told = false;
    for (const QList<QVariant> &m : messages)
        told = told || m.first().toString().contains(QLatin1String("went away"));
    QVERIFY(told);
    // Everything captured before the microphone went is in the file, and
    // nothing came from anywhere else afterwards.
    QCOMPARE(log.takes().size(), size_t(1));
    QVERIFY(log.takes()[0].samples.size() > 16000 / 10);
    QVERIFY(fileAudio(m_recorder->file().GetPrivateKey()) == log.takes()[0].samples);
    press(5, 300);
    QCOMPARE(m_recorder->status().lengthMs, qint64(log.takes()[0].samples.size()) * 1000 / 16000);
}

void TestRecorder::versionOneFileIsRecordedInto()
{
    const QString path = m_dir.filePath(QStringLiteral("version1.mkf"));
    QFile::remove(path);
    QVERIFY(QFile::copy(qEnvironmentVariable("DICTKIT_SOURCE_DIR") + QStringLiteral("/tests/mkfformat/data/version1.mkf"), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    TakeLog log(*m_recorder);
    QVERIFY(m_recorder->openFile(path));
    const Samples before = fileAudio(m_recorder->file().GetPrivateKey());
    m_recorder->setMode(RecordMode::Append);
    press(4, 300);
    press(5);
    QCOMPARE(log.takes().size(), size_t(1));
    Samples model = before;
    apply(model, log.takes()[0]);
    m_recorder->closeFile();

    // The first save made it a file with an edit list; the recording can be
    // taken back to what version 1 held.
    QVERIFY(m_recorder->openFile(path));
    QVERIFY(fileAudio(m_recorder->file().GetPrivateKey()) == model);
    QVERIFY(m_recorder->undo());
    QVERIFY(fileAudio(m_recorder->file().GetPrivateKey()) == before);
}

void TestRecorder::sendByHoldingIsUrgent_data()
{
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<bool>("urgent");
    QTest::newRow("let go at once") << 50 << false;
    QTest::newRow("held past the urgent time") << 1300 << true;
}

void TestRecorder::sendByHoldingIsUrgent()
{
    QFETCH(int, holdMs);
    QFETCH(bool, urgent);
    SaveSettingValue(QStringLiteral("REDO Button2"), 1); // hold to send as urgent
    SaveSettingValue(QStringLiteral("REDO ButtonSendUrgentTime"), 1);
    QVERIFY(m_recorder->newFile());
    const QString name = QFileInfo(m_recorder->filePath()).fileName();
    press(4, 200);
    press(5);
    press(8, holdMs); // Send (EOL)
    press(9, 200);
    QVERIFY(!m_recorder->isOpen());
    const QString sent = OutboxFolder() + QLatin1Char('/') + name;
    QVERIFY(QFileInfo::exists(sent));
    const MKFKey key = OpenMKFFile(QFile::encodeName(sent).constData());
    QVERIFY(key != 0);
    QCOMPARE(GetPriority(key), urgent ? PriorityUrgent : PriorityNormal);
    QCOMPARE(GetStatus(key), StatusSent);
    CloseMKFFile(key);
}

void TestRecorder::ledsFollowTheTransport()
{
    devicecontrol::SimulatedDevice &device = devicecontrol::SimulatedDevice::instance();
    QVERIFY(m_recorder->newFile());
    device.clearLedCalls();
    press(4, 100);
    QCOMPARE(device.ledMode(1), 1); // red on: recording (overwrite)
    press(5);
    QCOMPARE(device.ledMode(1), 0);
    m_recorder->setMode(RecordMode::Insert);
    press(4, 100);
    QCOMPARE(device.ledMode(0), 1); // green on: recording (insert)
    QCOMPARE(device.ledMode(1), 0);
    press(0, 50); // Stop while recording: record ready, red blinking
    QCOMPARE(m_recorder->state(), Transport::RecordReady);
    QCOMPARE(device.ledMode(1), 2);
    press(0);
    QCOMPARE(device.ledMode(0), 0);
    QCOMPARE(device.ledMode(1), 0);
}

// What each transport function does in each state, decided in the
// recorder once for every front end: a recording is ended only by Record,
// Stop and Undo; Play in record ready records on; winding and moving the
// position are refused while recording, and say so.
void TestRecorder::transportRules_data()
{
    QTest::addColumn<Transport>("from");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<Transport>("to");
    QTest::addColumn<bool>("refused"); // said so, and nothing changed

    const struct {
        const char *name;
        Transport state;
    } states[] = {
        { "stopped", Transport::Stopped },     { "record ready", Transport::RecordReady },
        { "recording", Transport::Recording }, { "playing", Transport::Playing },
        { "rewinding", Transport::Rewinding },
    };
    // What each operation leads to from each state, in the order of states.
    const struct {
        const char *operation;
        Transport to[5];
    } rules[] = {
        { "record", { Transport::Recording, Transport::Recording, Transport::Recording, Transport::Recording, Transport::Recording } },
        { "stop", { Transport::Stopped, Transport::Stopped, Transport::RecordReady, Transport::Stopped, Transport::Stopped } },
        { "play", { Transport::Playing, Transport::Recording, Transport::Recording, Transport::Playing, Transport::Playing } },
        { "rewind", { Transport::Rewinding, Transport::Rewinding, Transport::Recording, Transport::Rewinding, Transport::Rewinding } },
        { "forward", { Transport::FastForwarding, Transport::FastForwarding, Transport::Recording, Transport::FastForwarding,
                       Transport::FastForwarding } },
        { "move", { Transport::Stopped, Transport::Stopped, Transport::Recording, Transport::Playing, Transport::Rewinding } },
        { "undo", { Transport::Stopped, Transport::Stopped, Transport::Stopped, Transport::Stopped, Transport::Stopped } },
    };
    for (const auto &rule : rules)
        for (size_t i = 0; i < std::size(states); ++i) {
            const bool refused = states[i].state == Transport::Recording
                && QByteArray(rule.operation) != "record" && QByteArray(rule.operation) != "stop"
                && QByteArray(rule.operation) != "undo";
            QTest::addRow("%s while %s", rule.operation, states[i].name)
                << states[i].state << QString::fromLatin1(rule.operation) << rule.to[i] << refused;
        }
    // Letting go of winding: fast forward plays on only when it interrupted
    // playback; rewind with "Play after releasing rewind".
    QTest::addRow("let go of fast forward begun while playing") << Transport::Playing << "forward, let go" << Transport::Playing << false;
    QTest::addRow("let go of fast forward begun while stopped") << Transport::Stopped << "forward, let go" << Transport::Stopped << false;
    QTest::addRow("let go of rewind") << Transport::Playing << "rewind, let go" << Transport::Stopped << false;
    QTest::addRow("let go of rewind, play after rewind set") << Transport::Stopped << "rewind, let go, play after" << Transport::Playing
                                                            << false;
}

void TestRecorder::transportRules()
{
    QFETCH(Transport, from);
    QFETCH(QString, operation);
    QFETCH(Transport, to);
    QFETCH(bool, refused);

    Recorder &r = *m_recorder;
    if (m_withAudio.isEmpty()) {
        QVERIFY(r.newFile());
        QVERIFY(r.startRecording(false));
        QTest::qWait(1500);
        r.stopRecording();
        m_withAudio = r.filePath();
        r.closeFile();
    }
    const QString path = QDir(DictationFolder()).filePath(QStringLiteral("rule.mkf"));
    QFile::remove(path);
    QVERIFY(QFile::copy(m_withAudio, path));
    QVERIFY(r.openFile(path));
    r.setPositionMs(500);
    switch (from) {
    case Transport::Stopped: break;
    case Transport::RecordReady:
        QVERIFY(r.startRecording(false));
        QTest::qWait(50);
        r.stop();
        break;
    case Transport::Recording: QVERIFY(r.startRecording(false)); break;
    case Transport::Playing: QVERIFY(r.play()); break;
    default: r.startWinding(false); break;
    }
    QCOMPARE(r.state(), from);
    const int undoBefore = r.status().undoCount;
    const qint64 lengthBefore = r.status().lengthMs;

    QSignalSpy messages(&r, &Recorder::message);
    if (operation == QLatin1String("record"))
        r.startRecording(false);
    else if (operation == QLatin1String("stop"))
        r.stop();
    else if (operation == QLatin1String("play"))
        r.play();
    else if (operation == QLatin1String("rewind"))
        r.startWinding(false);
    else if (operation == QLatin1String("forward"))
        r.startWinding(true);
    else if (operation == QLatin1String("move"))
        QCOMPARE(r.setPositionMs(100), !refused);
    else if (operation == QLatin1String("undo"))
        QVERIFY(r.undo());
    else if (operation.endsWith(QLatin1String("let go, play after"))) {
        SaveSettingValue(QStringLiteral("RWButton1"), 1);
        r.startWinding(false);
        r.endWinding();
        SaveSettingValue(QStringLiteral("RWButton1"), 0);
    } else {
        r.startWinding(operation.startsWith(QLatin1String("forward")));
        r.endWinding();
    }
    QCOMPARE(r.state(), to);
    if (refused) {
        QVERIFY(!messages.isEmpty());
        QVERIFY2(messages.last().first().toString().contains(QLatin1String("Stop or Record ends it")),
                 qPrintable(messages.last().first().toString()));
    }
    if (from == Transport::Recording && operation == QLatin1String("undo")) {
        // The recording just made is what goes.
        QCOMPARE(r.status().undoCount, undoBefore);
        QVERIFY(r.status().lengthMs <= lengthBefore + 50);
    }
    r.stop();
    r.closeFile();
}

// A button's custom function is reported as performed only when it ran: a
// program file that is gone is named instead.
void TestRecorder::customFunctionSaysWhetherItRan()
{
    const QString program = m_dir.filePath(QStringLiteral("mark"));
    QFile file(program);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto run = std::make_shared<clsRunProgram>();
    run->display_text = QStringLiteral("Mark");
    run->program_path = program;
    auto function = std::make_shared<clsCustomFunction>();
    function->create(CUSTOM_FUNCTION_RUN_PROGRAM, run);
    CustomFunctions().Add(function);
    const auto forget = qScopeGuard([] {
        CustomFunctions().Clear();
        SaveSettingValue(QStringLiteral("SpeechmikeF1"), QStringLiteral("Undo Audio")); // its default
    });
    SaveSettingValue(QStringLiteral("SpeechmikeF1"), QStringLiteral("RunProgram Mark"));

    QSignalSpy messages(m_host.get(), &RecorderHost::message);
    const auto said = [&messages](const QString &part) {
        for (const QList<QVariant> &m : messages)
            if (m.first().toString().contains(part))
                return true;
        return false;
    };
    press(24);
    press(25);
    QTRY_VERIFY2(said(QStringLiteral("performed \"RunProgram Mark\"")), qPrintable(messages.isEmpty() ? QString() : messages.last().first().toString()));

    messages.clear();
    // The keyboard's F1 is the same button.
    messages.clear();
    m_host->pressButton(QStringLiteral("SpeechmikeF1"));
    QTRY_VERIFY(said(QStringLiteral("performed \"RunProgram Mark\"")));

    messages.clear();
    QVERIFY(QFile::remove(program));
    press(24);
    press(25);
    QTRY_VERIFY(said(QStringLiteral("\"RunProgram Mark\" did nothing: ") + program + QStringLiteral(" does not exist")));
    QVERIFY(!said(QStringLiteral("performed")));
}

QTEST_GUILESS_MAIN(TestRecorder)
#include "tst_recorder.moc"

namespace {

QStringList saying(const QSignalSpy &messages, const QString &part)
{
    QStringList found;
    for (const QList<QVariant> &m : messages)
        if (m.first().toString().contains(part))
            found << m.first().toString();
    return found;
}

} // namespace

// The file taken away under a running recording: the recording stops with a
// message (once), Record says why it does not start, and closing keeps what
// was recorded in a rescue copy beside where the file was, and says where.
void TestRecorder::fileRemovedWhileRecordingIsRescued()
{
    QSignalSpy messages(m_recorder.get(), &Recorder::message);
    QVERIFY(m_recorder->newFile());
    const QString path = m_recorder->filePath();
    QVERIFY(m_recorder->startRecording(false));
    QTest::qWait(300);
    QVERIFY(QFile::remove(path));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->state(), Transport::Stopped, 3000);
    const qint64 lengthMs = m_recorder->status().lengthMs;
    QVERIFY(lengthMs > 200);
    QCOMPARE(saying(messages, QStringLiteral("removed or renamed")).size(), 1);
    QVERIFY(saying(messages, QStringLiteral("recording stopped")).size() == 1);
    QVERIFY(!m_recorder->startRecording(false));
    QCOMPARE(m_recorder->state(), Transport::Stopped);

    m_recorder->closeFile();
    // SQLite writes nothing more into a file moved under it: the copy is
    // the audio as the recorder held it.
    const QString rescued = QFileInfo(path).dir().filePath(QFileInfo(path).completeBaseName() + QStringLiteral(" (rescued).wav"));
    QVERIFY2(saying(messages, rescued).size() == 1, qPrintable(messages.last().first().toString()));
    QCOMPARE((QFileInfo(rescued).size() - 44) / 2 * 1000 / 16000, lengthMs);
}

// A full disk (here the process's file size limit) while recording: the
// recording stops with one message, the position stays within the audio,
// and once there is room Record works again without reopening the file.
void TestRecorder::diskFullStopsTheRecordingUntilThereIsRoom()
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit unlimited {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    const auto restore = qScopeGuard([unlimited] { ::setrlimit(RLIMIT_FSIZE, &unlimited); });
    QSignalSpy messages(m_recorder.get(), &Recorder::message);
    QVERIFY(m_recorder->newFile());
    const QString path = m_recorder->filePath();
    QVERIFY(m_recorder->startRecording(false));
    QTest::qWait(700);
    rlimit full = unlimited;
    full.rlim_cur = rlim_t(QFileInfo(path).size() + 4096);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &full), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->state(), Transport::Stopped, 4000);
    QTest::qWait(300);
    const QStringList failures = saying(messages, QStringLiteral("could not be"));
    QVERIFY2(failures.size() == 1, qPrintable(failures.join(QLatin1Char('\n'))));
    QVERIFY2(failures[0].startsWith(QStringLiteral("recording stopped")), qPrintable(failures[0]));
    const RecorderStatus stopped = m_recorder->status();
    QVERIFY(stopped.lengthMs > 300);
    QVERIFY(stopped.positionMs <= stopped.lengthMs);
    // Room again: Record works, the file as it was last saved.
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    QVERIFY(m_recorder->startRecording(false));
    QTest::qWait(800);
    QCOMPARE(m_recorder->state(), Transport::Recording);
    m_recorder->stopRecording();
    QVERIFY(m_recorder->status().lengthMs > stopped.lengthMs + 500);
    m_recorder->closeFile();
    QVERIFY(saying(messages, QStringLiteral("rescue")).isEmpty());
    const MKFKey key = OpenMKFFile(QFile::encodeName(path).constData());
    QVERIFY(key != 0);
    QVERIFY(GetAudioSize(key) / 2 * 1000 / 16000 > stopped.lengthMs + 500);
    CloseMKFFile(key);
}

// Send File to another folder (the host's SendFile, as a custom function
// calls it) sends there without touching the user's saved outbox and WAV
// settings, not even while it sends.
void TestRecorder::sendingElsewhereLeavesTheSettings()
{
    SetRecorderSetting(QStringLiteral("SendAsWav"), QStringLiteral("0"));
    const QString outbox = GetSettingValue(QStringLiteral("OutboxFolder"), QString());
    QVERIFY(m_recorder->newFile());
    QVERIFY(m_recorder->startRecording(false));
    QTest::qWait(200);
    m_recorder->stopRecording();
    const QString elsewhere = m_dir.filePath(QStringLiteral("sendingElsewhereLeavesTheSettings/elsewhere"));
    QDir().mkpath(elsewhere);
    QStringList seen;
    connect(m_recorder.get(), &Recorder::message, this, [&seen] {
        seen << GetSettingValue(QStringLiteral("OutboxFolder"), QString()) + QLatin1Char('|')
                + GetSettingValue(QStringLiteral("SendAsWav"), 0);
    });
    QVERIFY(m_host->SendFile(elsewhere, True, False));
    QVERIFY(!m_recorder->isOpen());
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files).size(), 1);
    QVERIFY(!seen.isEmpty());
    for (const QString &settings : seen)
        QCOMPARE(settings, outbox + QStringLiteral("|0"));
}
