// The recorder's transport. Positions are frames of the open file's format;
// while playing, the position is what the speaker has actually played (what
// was handed to it less what it still holds), so Stop lands where the user
// heard it stop.
#include "recorder/recorder.h"

#include "recorder/dictationfiles.h"
#include "recorder/recordersettings.h"

#include "host/log.h"
#include "mkfformat/mkfformat.h"
#include "workflow/recordersteps.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace recorder {

namespace {

// How far playback keeps the speaker ahead, and the piece read per step.
constexpr qint64 kPlayAheadMs = 150;
constexpr qint64 kPlayPieceMs = 40;
// Audible winding: a grain of this length every so often.
constexpr qint64 kGrainMs = 50;
constexpr qint64 kGrainEveryMs = 150;
// A recording is saved at least this often, so a crash loses less than a second.
constexpr qint64 kSaveEveryMs = 500;
// The speaker stays open this long after playback or winding ends, so that
// a typist's quick Stop and Play do not open it afresh each time.
constexpr int kOutputLingerMs = 2000;
// The microphone is kept open (paused, nothing kept) as long after a file
// opens or a take stops: a sound server takes tens of ms to start a
// stream (PipeWire more than 50 on a busy machine), and a Record pressed
// meanwhile keeps the word from its first sample.
constexpr int kInputLingerMs = 2000;

// The outbox and return folder a station has by default lie in its own data
// folder, not on a share: made when first needed. A folder set by the user
// is a share's, and is never made (an unmounted share is refused instead).
bool isDefaultFolder(const QString &key)
{
    const QString set = RecorderSetting(key);
    return set.isEmpty() || QDir::isRelativePath(set);
}

// A live control's value is stored at once; one given for this run only
// (a session setting) would hide it, so it takes that one's place too.
void rememberSetting(const QString &key, const QString &value)
{
    if (!SetRecorderSetting(key, value).isEmpty())
        return;
    if (RecorderSetting(key) != value)
        SetSessionSetting(key, value);
}

void scaleVolume(QByteArray &pcm, int percent)
{
    if (percent >= 100)
        return;
    auto *samples = reinterpret_cast<qint16 *>(pcm.data());
    const qsizetype count = pcm.size() / 2;
    for (qsizetype i = 0; i < count; ++i)
        samples[i] = qint16(samples[i] * percent / 100);
}

} // namespace

QString clockText(qint64 ms)
{
    ms = std::max<qint64>(ms, 0);
    return QStringLiteral("%1:%2.%3")
        .arg(ms / 60000, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 100 % 10);
}

QString transportName(Transport state)
{
    switch (state) {
    case Transport::Stopped: return QStringLiteral("Stopped");
    case Transport::RecordReady: return QStringLiteral("Record ready");
    case Transport::Recording: return QStringLiteral("Recording");
    case Transport::Playing: return QStringLiteral("Playing");
    case Transport::Rewinding: return QStringLiteral("Rewinding");
    case Transport::FastForwarding: return QStringLiteral("Fast forward");
    }
    return QString();
}

Recorder::Recorder(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Recorder::tick);
    m_outputLinger.setSingleShot(true);
    m_outputLinger.setInterval(kOutputLingerMs);
    connect(&m_outputLinger, &QTimer::timeout, this, [this] { m_output.close(); });
    m_inputLinger.setSingleShot(true);
    m_inputLinger.setInterval(kInputLingerMs);
    connect(&m_inputLinger, &QTimer::timeout, this, [this] {
        if (m_state != Transport::Recording && m_state != Transport::RecordReady)
            m_input.close();
    });
    m_speedSetting = PlaybackSpeed();
    m_inputSetting = AudioInputName();
}

void Recorder::reloadSettings()
{
    m_speedSetting = PlaybackSpeed();
    m_inputSetting = AudioInputName();
    Q_EMIT statusChanged();
}

Recorder::~Recorder()
{
    if (isOpen())
        closeFile();
}

void Recorder::setTickInterval(int ms)
{
    m_tickMs = std::max(1, ms);
    if (m_timer.isActive())
        m_timer.start(m_tickMs);
}

void Recorder::say(const QString &text)
{
    WriteDetailedLog(QStringLiteral("Recorder: ") + text);
    Q_EMIT message(text);
}

void Recorder::setState(Transport state)
{
    if (m_state == state)
        return;
    m_state = state;
    m_speedSetting = PlaybackSpeed();
    m_inputSetting = AudioInputName();
    updateTimer();
    updateDevices();
    Q_EMIT transportChanged(m_state, m_mode);
    Q_EMIT statusChanged();
}

void Recorder::updateTimer()
{
    const bool running = m_state == Transport::Recording || m_state == Transport::Playing
        || m_state == Transport::Rewinding || m_state == Transport::FastForwarding;
    if (running && !m_timer.isActive()) {
        m_sinceTick.start();
        m_timer.start(m_tickMs);
    } else if (!running && m_timer.isActive()) {
        m_timer.stop();
    }
}

// A device left open keeps SDL's threads and the sound server waking, and
// the desktop shows the microphone in use: the input is open only while
// recording and in record ready (where Record goes on at once) and a moment
// after (warmInput()), the output only while playing or winding and a
// moment after.
void Recorder::updateDevices()
{
    const bool sounding = m_state == Transport::Playing || m_state == Transport::Rewinding
        || m_state == Transport::FastForwarding;
    if (m_state == Transport::Recording || m_state == Transport::RecordReady) {
        m_inputLinger.stop();
    } else if (sounding) {
        // SDL empties a paused input over the one connection to the server
        // that also feeds the loudspeaker: a burst of input there (a
        // server's sine source gives one) made playback stutter.
        m_inputLinger.stop();
        m_input.close();
    } else if (m_input.isOpen() && !m_inputLinger.isActive()) {
        m_inputLinger.start();
    }
    if (sounding || !m_output.isOpen())
        m_outputLinger.stop();
    else if (!m_outputLinger.isActive())
        m_outputLinger.start();
}

qint64 Recorder::positionFrames() const
{
    if (!m_open.isOpen())
        return m_position;
    // The position never shows past the end, whatever shortened the audio.
    if (m_state != Transport::Playing)
        return std::min(m_position, m_open.audio().lengthFrames());
    // What the speaker still holds has not been heard yet.
    const AudioFormat &format = m_open.audio().format();
    const double heldFrames = double(m_output.queued()) / format.bytesPerFrame() * m_speedValue;
    const qint64 heard = m_feedFrame - qint64(std::llround(heldFrames));
    return std::clamp<qint64>(heard, m_playStart, m_open.audio().lengthFrames());
}

RecorderStatus Recorder::status() const
{
    RecorderStatus s;
    s.mode = m_mode;
    s.state = m_state;
    s.level = m_level;
    s.input = m_inputSetting;
    s.speed = m_speedSetting;
    s.volume = m_volume;
    if (m_open.isOpen()) {
        const AudioFormat &format = m_open.audio().format();
        s.file = m_open.path();
        s.positionMs = format.framesToMs(positionFrames());
        s.lengthMs = format.framesToMs(m_open.audio().lengthFrames());
        s.undoCount = m_open.audio().undoCount();
        s.redoCount = m_open.audio().redoCount();
    }
    return s;
}

// ---------------------------------------------------------------- files

bool Recorder::newFile(const QString &path)
{
    closeFile();
    QString target = path;
    if (target.isEmpty()) {
        const QString folder = DictationFolder();
        if (const QString problem = EnsureFolder(folder); !problem.isEmpty()) {
            say(problem);
            return false;
        }
        target = NewDictationPath(folder, FileNamePattern(), AuthorName());
    }
    if (!m_open.create(target, AuthorName()))
        return false;
    m_cues.newPlayThrough();
    m_position = 0;
    saveNow();
    say(QStringLiteral("new file %1").arg(workflow::DictationName(target)));
    warmInput();
    Q_EMIT statusChanged();
    return true;
}

bool Recorder::openPath(const QString &requested)
{
    QString error;
    const QString path = m_role.claimForOpening(requested, &error);
    if (path.isEmpty()) {
        say(error);
        return false;
    }
    QString opened;
    if (!m_open.open(path, m_role.locksDrafts(), &opened)) {
        if (path != requested)
            workflow::Release(path);
        return false;
    }
    m_cues.newPlayThrough();
    const AudioFormat &format = m_open.audio().format();
    m_position = std::clamp<qint64>(format.msToFrames(m_role.leftAtMs(m_open.file())), 0, m_open.audio().lengthFrames());
    say(QStringLiteral("opened %1 (%2) at %3")
            .arg(workflow::DictationName(opened), clockText(format.framesToMs(m_open.audio().lengthFrames())),
                 clockText(format.framesToMs(m_position))));
    warmInput();
    Q_EMIT statusChanged();
    return true;
}

bool Recorder::openFile(const QString &path)
{
    closeFile();
    return openPath(path);
}

bool Recorder::openNextFile()
{
    const QStringList files = m_role.nextFiles();
    const QString current = isOpen() ? QFileInfo(filePath()).absoluteFilePath() : QString();
    qsizetype start = 0;
    for (qsizetype i = 0; i < files.size(); ++i)
        if (QFileInfo(files[i]).absoluteFilePath() == current)
            start = i + 1;
    closeFile();
    for (qsizetype n = 0; n < files.size(); ++n) {
        const QString &candidate = files[(start + n) % files.size()];
        if (QFileInfo(candidate).absoluteFilePath() == current)
            continue;
        const QByteArray encoded = QFile::encodeName(candidate);
        const MKFKey key = FastOpenMKFFile(encoded.constData());
        if (key == 0)
            continue;
        const bool takes = m_role.takesNext(GetStatus(key), GetPercentageComplete(key));
        CloseMKFFile(key);
        if (!takes)
            continue;
        if (openPath(candidate))
            return true;
        // A typist's claim may be lost to another station: the next is tried.
        if (!m_role.isTypist())
            return false;
    }
    say(m_role.nothingNext());
    return false;
}

void Recorder::rememberPosition()
{
    if (m_open.isOpen())
        m_role.rememberAtMs(m_open.file(), m_open.audio().format().framesToMs(positionFrames()));
}

bool Recorder::saveNow()
{
    if (!m_open.isOpen())
        return false;
    m_sinceSave.start();
    const OpenDictation::Saved saved = m_open.save();
    if (saved.saved)
        return true;
    if (!saved.failed)
        return false; // said when it was first noticed
    // A recording does not go on into a file that cannot keep it.
    const bool wasRecording = m_state == Transport::Recording;
    if (wasRecording) {
        m_input.setRunning(false);
        m_open.audio().end();
        m_level = 0;
        setState(Transport::Stopped);
    }
    const QString error = wasRecording ? QStringLiteral("recording stopped: ") + saved.error : saved.error;
    // Said once until a save works again: every retry fails the same way.
    const bool first = m_open.firstFailure(error);
    if (saved.lostTail)
        reopenAsSaved();
    if (first)
        say(error);
    return false;
}

void Recorder::reopenAsSaved()
{
    if (!m_open.reopenAsSaved()) {
        m_input.close();
        m_output.close();
        m_position = 0;
        setState(Transport::Stopped);
        Q_EMIT statusChanged();
        return;
    }
    m_position = std::clamp<qint64>(m_position, 0, m_open.audio().lengthFrames());
    Q_EMIT statusChanged();
}

void Recorder::closeFile()
{
    if (!m_open.isOpen())
        return;
    halt();
    rememberPosition();
    saveNow();
    const QString name = workflow::DictationName(m_open.path());
    const bool told = m_open.close();
    m_input.close();
    m_output.close();
    m_speed.reset();
    m_position = 0;
    if (!told)
        say(m_role.closedMessage(name));
    Q_EMIT statusChanged();
}

// The file went away with a step of the hand-off (sent, sent back).
void Recorder::handedOff()
{
    m_open.forget();
    m_input.close();
    m_output.close();
    m_position = 0;
    Q_EMIT statusChanged();
}

bool Recorder::sendFile(bool urgent, bool createNew, const QString &outbox, std::optional<bool> asWav)
{
    if (!m_open.isOpen()) {
        say(QStringLiteral("no file is open to send"));
        return false;
    }
    if (m_role.sendsBack()) {
        // The typist sends a file back when it is typed: done, if not yet.
        if (m_open.file().MKF_GetPercentageComplete() < 100 && !completeFile())
            return false;
        return sendBack();
    }
    halt();
    rememberPosition();
    if (!saveNow())
        return false;
    workflow::SendRequest request;
    request.outbox = outbox.isEmpty() ? OutboxFolder() : outbox;
    request.urgent = urgent;
    request.asWav = asWav.value_or(SendAsWav());
    request.convertImages = !KeepImagesNative();
    request.author = AuthorName();
    // Only the station's own outbox is made, and only the one in the
    // settings: a share's folder that is missing is an unmounted share.
    const workflow::StepReport report = workflow::SendDraft(m_open.file(), request, isDefaultFolder(QStringLiteral("OutboxFolder")));
    for (const QString &line : report.lines)
        say(line);
    if (!report.done)
        return false;
    handedOff();
    if (createNew)
        newFile();
    return true;
}

void Recorder::recoverHandOff()
{
    for (const QString &line : workflow::Recover(DictationFolder(), OutboxFolder(), ReturnFolder()))
        say(line);
}

// ---------------------------------------------------------------- audio devices

bool Recorder::ensureInput()
{
    const AudioFormat format = m_open.isOpen() ? m_open.audio().format() : RecordingFormat();
    const QString wanted = AudioInputName();
    m_inputSetting = wanted;
    // The input is named as asked; the default resolves to a device name
    // of its own, so what was asked is what is compared.
    if (m_input.isOpen() && !m_input.isLost() && m_inputWanted == wanted && m_inputFormat == format)
        return true;
    m_input.close();
    QString error;
    if (!m_input.open(wanted, format, &error)) {
        say(QStringLiteral("cannot record from %1: %2")
                .arg(wanted.isEmpty() ? QStringLiteral("the default input") : QStringLiteral("\"%1\"").arg(wanted), error));
        return false;
    }
    m_inputFormat = format;
    m_inputWanted = wanted;
    return true;
}

// Opens the input, paused, for a Record that may follow: quietly, since
// nobody asked to record yet (a Record says what is wrong), and never for
// the typist, who does not record.
void Recorder::warmInput()
{
    if (m_role.isTypist() || !m_open.isOpen() || !audioLockedReason().isEmpty())
        return;
    const AudioFormat format = m_open.audio().format();
    const QString wanted = AudioInputName();
    m_inputSetting = wanted;
    if (!m_input.isOpen() || m_input.isLost() || m_inputWanted != wanted || !(m_inputFormat == format)) {
        m_input.close();
        if (!m_input.open(wanted, format))
            return;
        m_inputFormat = format;
        m_inputWanted = wanted;
    }
    if (m_state != Transport::Recording && m_state != Transport::RecordReady)
        m_inputLinger.start();
}

bool Recorder::ensureOutput()
{
    const AudioFormat &format = m_open.audio().format();
    if (m_output.isOpen() && !m_output.isLost() && m_outputFormat == format)
        return true;
    m_output.close();
    QString error;
    if (!m_output.open(format, &error)) {
        say(QStringLiteral("cannot play: %1").arg(error));
        return false;
    }
    m_outputFormat = format;
    m_speed = std::make_unique<SpeedChanger>(format);
    return true;
}

// ---------------------------------------------------------------- recording

bool Recorder::startRecording(bool createIfNone)
{
    if (m_state == Transport::Recording)
        return true;
    // What the microphone heard before the press is not the take's.
    const qint64 pressedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (const QString locked = audioLockedReason(); !locked.isEmpty()) {
        say(locked);
        return false;
    }
    if (!m_open.isOpen() && !createIfNone) {
        say(QStringLiteral("no file is open: make one with New File (or set \"Create a new file if no file is "
                           "already open\" for Record)"));
        return false;
    }
    if (m_open.moved()) {
        say(QStringLiteral("%1 was removed or renamed while it was open: close it (what it holds is kept in a rescue "
                           "copy beside it) before recording on")
                .arg(m_open.file().GetFilename()));
        return false;
    }
    // The microphone first: a sound server takes a moment to start it, and
    // it keeps what it hears from then on.
    if (!ensureInput() || (!m_open.isOpen() && !newFile()))
        return false;
    if (m_state == Transport::Playing)
        stopPlayback(false);
    else if (m_state == Transport::Rewinding || m_state == Transport::FastForwarding)
        stopWinding();
    QString error;
    if (!m_open.audio().begin(m_mode, m_position, &error)) {
        say(error);
        return false;
    }
    m_input.discard();
    m_input.setRunning(true, pressedNs);
    m_level = 0;
    m_sinceSave.start();
    setState(Transport::Recording);
    return true;
}

bool Recorder::drainInput(qint64 untilNs)
{
    QByteArray block;
    if (untilNs >= 0)
        m_input.readUntil(untilNs, block);
    else
        m_input.read(block);
    if (block.isEmpty())
        return true;
    QString error;
    if (!m_open.audio().append(block.constData(), block.size(), &error)) {
        // One failure, one message: the stop and the save that follow it
        // fail for the same reason.
        error = QStringLiteral("recording stopped: ") + error;
        if (m_open.firstFailure(error))
            say(error);
        return false;
    }
    m_level = m_input.peak();
    m_position = m_open.audio().recordFrame();
    Q_EMIT audioRecorded(block);
    return true;
}

void Recorder::pumpRecording()
{
    if (!drainInput()) {
        stopRecording();
        return;
    }
    if (m_input.isLost()) {
        const QString name = m_input.name().isEmpty() ? QStringLiteral("the default input") : m_input.name();
        stopRecording();
        m_input.close();
        say(QStringLiteral("the microphone (%1) went away: recording stopped; everything recorded until then is kept")
                .arg(name));
        return;
    }
    if (m_sinceSave.elapsed() >= kSaveEveryMs)
        saveNow();
}

void Recorder::stopRecording(bool paused)
{
    if (m_state != Transport::Recording)
        return;
    // Everything the microphone heard up to now belongs to the recording,
    // and the last of it is still on its way.
    drainInput(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    m_input.setRunning(false);
    m_position = m_open.audio().recordFrame();
    m_open.audio().end();
    m_level = 0;
    const bool saved = saveNow();
    setState(paused && saved ? Transport::RecordReady : Transport::Stopped);
}

// ---------------------------------------------------------------- playback

void Recorder::startPlaybackAt(qint64 frame)
{
    m_output.clear();
    if (m_speed)
        m_speed->clear();
    m_speedValue = m_speedSetting = PlaybackSpeed();
    if (m_speed)
        m_speed->setSpeed(m_speedValue);
    m_playStart = m_feedFrame = frame;
    m_fedOut = 0;
    m_atEnd = false;
    m_cues.start(m_open.file().GetPrivateKey(), m_open.audio().format(), frame, MarkerCue());
    m_output.setRunning(true);
}

bool Recorder::play()
{
    if (!m_open.isOpen()) {
        say(QStringLiteral("no file is open to play"));
        return false;
    }
    if (m_state == Transport::Playing)
        return true;
    if (refusedWhileRecording())
        return false;
    if (m_state == Transport::RecordReady)
        return startRecording(false);
    if (m_state == Transport::Rewinding || m_state == Transport::FastForwarding)
        stopWinding();
    if (m_position >= m_open.audio().lengthFrames()) {
        say(QStringLiteral("at the end of the file: nothing to play"));
        return false;
    }
    if (!ensureOutput())
        return false;
    m_volume = PlaybackVolume();
    startPlaybackAt(m_position);
    setState(Transport::Playing);
    pumpPlayback();
    return true;
}

void Recorder::outputLost()
{
    const qint64 heard = positionFrames();
    if (m_state == Transport::Playing)
        stopPlayback(false);
    m_output.close();
    m_position = heard;
    const QString at = clockText(m_open.audio().format().framesToMs(heard));
    if (m_state == Transport::Playing) {
        setState(Transport::Stopped);
        say(QStringLiteral("the loudspeaker went away (unplugged, or its sound server stopped): playback stopped at %1").arg(at));
    } else {
        say(QStringLiteral("the loudspeaker went away (unplugged, or its sound server stopped): winding on without sound"));
    }
}

void Recorder::pumpPlayback()
{
    if (m_output.isLost()) {
        outputLost();
        return;
    }
    const AudioFormat &format = m_open.audio().format();
    const qint64 ahead = format.bytesPerSecond() * kPlayAheadMs / 1000;
    const qint64 piece = format.msToFrames(kPlayPieceMs);
    while (!m_atEnd && m_output.queued() < ahead) {
        QByteArray source;
        QString error;
        const qint64 got = m_open.audio().read(m_feedFrame, piece, source, &error);
        if (!error.isEmpty()) {
            // Not the end of the file: playback stops where it could not go on.
            m_output.clear();
            m_output.setRunning(false);
            m_cues.stop();
            m_position = std::min(m_feedFrame + got, m_open.audio().lengthFrames());
            setState(Transport::Stopped);
            say(QStringLiteral("playback stopped at %1: %2").arg(clockText(m_open.audio().format().framesToMs(m_position)), error));
            return;
        }
        m_cues.feed(m_feedFrame, source, got < piece);
        m_feedFrame += got;
        if (got < piece)
            m_atEnd = true;
        if (std::abs(m_speedValue - 1.0) < 1e-6 || !m_speed) {
            scaleVolume(source, m_volume);
            m_output.write(source.constData(), source.size());
            continue;
        }
        m_speed->put(source.constData(), source.size());
        if (m_atEnd)
            m_speed->flush();
        QByteArray stretched;
        m_speed->take(stretched);
        scaleVolume(stretched, m_volume);
        m_output.write(stretched.constData(), stretched.size());
    }
    if (m_atEnd && m_output.queued() == 0) {
        m_position = m_open.audio().lengthFrames();
        announceMarkers(m_position);
        m_cues.stop();
        m_cues.newPlayThrough();
        setState(Transport::Stopped);
        say(QStringLiteral("end of file"));
    }
}

void Recorder::announceMarkers(qint64 heardFrame)
{
    for (const QString &key : m_cues.reached(heardFrame))
        Q_EMIT markerReached(key);
}

void Recorder::stopPlayback(bool autoRewind)
{
    m_position = positionFrames();
    announceMarkers(m_position);
    m_cues.stop();
    m_output.clear();
    m_output.setRunning(false);
    if (m_speed)
        m_speed->clear();
    if (autoRewind && m_open.isOpen()) {
        const qint64 back = m_open.audio().format().msToFrames(qint64(std::llround(AutoRewindSeconds() * 1000)));
        m_position = std::max<qint64>(0, m_position - back);
    }
}

bool Recorder::refusedWhileRecording()
{
    if (m_state != Transport::Recording)
        return false;
    say(QStringLiteral("recording: Stop or Record ends it first"));
    return true;
}

void Recorder::stop()
{
    if (m_state == Transport::Recording)
        stopRecording(true);
    else
        halt();
    Q_EMIT statusChanged();
}

void Recorder::halt()
{
    switch (m_state) {
    case Transport::Recording:
        stopRecording();
        break;
    case Transport::RecordReady:
        setState(Transport::Stopped);
        break;
    case Transport::Playing:
        stopPlayback(true);
        setState(Transport::Stopped);
        break;
    case Transport::Rewinding:
    case Transport::FastForwarding:
        stopWinding();
        break;
    case Transport::Stopped:
        break;
    }
}

// ---------------------------------------------------------------- winding

void Recorder::startWinding(bool forward)
{
    if (!m_open.isOpen() || refusedWhileRecording())
        return;
    if (m_state == Transport::RecordReady)
        setState(Transport::Stopped);
    m_windInterruptedPlay = m_state == Transport::Playing;
    if (m_state == Transport::Playing)
        stopPlayback(false);
    if (!forward && RewindToLastEdit()) {
        const qint64 lastEdit = m_open.audio().lastEditFrame();
        if (lastEdit >= 0 && lastEdit < m_position)
            m_position = lastEdit;
    }
    m_windCarry = 0;
    m_nextGrainMs = 0;
    m_winding.start();
    if (AudibleWinding() && ensureOutput()) {
        m_output.clear();
        m_output.setRunning(true);
    }
    setState(forward ? Transport::FastForwarding : Transport::Rewinding);
}

void Recorder::pumpWinding()
{
    const AudioFormat &format = m_open.audio().format();
    const double seconds = double(m_sinceTick.restart()) / 1000.0;
    const double step = seconds * format.sampleRate * SeekSpeed() + m_windCarry;
    const qint64 frames = qint64(step);
    m_windCarry = step - double(frames);
    const qint64 length = m_open.audio().lengthFrames();
    m_position = std::clamp<qint64>(m_state == Transport::FastForwarding ? m_position + frames : m_position - frames, 0,
                                    length);
    if (m_output.isLost())
        outputLost();
    if (AudibleWinding() && m_output.isOpen() && m_winding.elapsed() >= m_nextGrainMs) {
        m_nextGrainMs = m_winding.elapsed() + kGrainEveryMs;
        QByteArray grain;
        m_open.audio().read(m_position, format.msToFrames(kGrainMs), grain);
        scaleVolume(grain, m_volume);
        m_output.write(grain.constData(), grain.size());
    }
}

void Recorder::endWinding()
{
    if (m_state != Transport::Rewinding && m_state != Transport::FastForwarding)
        return;
    const bool playAfter = m_state == Transport::FastForwarding ? m_windInterruptedPlay : RewindThenPlay();
    stopWinding();
    if (playAfter)
        play();
}

void Recorder::stopWinding()
{
    if (m_state != Transport::Rewinding && m_state != Transport::FastForwarding)
        return;
    // The position winds on ticks: the time since the last one counts too,
    // so a wind shorter than a tick still moves.
    pumpWinding();
    m_output.clear();
    m_output.setRunning(false);
    setState(Transport::Stopped);
}

// ---------------------------------------------------------------- the timer

void Recorder::tick()
{
    if (!m_open.isOpen()) {
        setState(Transport::Stopped);
        return;
    }
    switch (m_state) {
    case Transport::Recording:
        pumpRecording();
        break;
    case Transport::Playing:
        pumpPlayback();
        if (m_state == Transport::Playing)
            announceMarkers(positionFrames());
        break;
    case Transport::Rewinding:
    case Transport::FastForwarding:
        pumpWinding();
        break;
    default:
        break;
    }
    m_sinceTick.restart();
    Q_EMIT statusChanged();
}

// ---------------------------------------------------------------- live controls

void Recorder::setPlaybackSpeed(double speed)
{
    const int percent = std::clamp(int(std::lround(speed * 100)), 50, 200);
    rememberSetting(QStringLiteral("PlaybackSpeed"), QString::number(percent));
    m_speedSetting = PlaybackSpeed();
    say(QStringLiteral("playback speed %1 %").arg(percent));
    if (m_state == Transport::Playing) {
        // What the speaker still holds is at the old speed: playback goes on
        // from what was heard.
        m_position = positionFrames();
        startPlaybackAt(m_position);
        pumpPlayback();
    }
    Q_EMIT statusChanged();
}

void Recorder::changePlaybackSpeed(int steps) { setPlaybackSpeed(PlaybackSpeed() + steps / 10.0); }

void Recorder::setPlaybackVolume(int percent)
{
    m_volume = std::clamp(percent, 0, 100);
    rememberSetting(QStringLiteral("PlaybackVolume"), QString::number(m_volume));
    say(QStringLiteral("volume %1 %").arg(m_volume));
    Q_EMIT statusChanged();
}

void Recorder::changePlaybackVolume(int steps) { setPlaybackVolume(m_volume + steps * 10); }

// ---------------------------------------------------------------- modes and edits

void Recorder::setMode(RecordMode mode)
{
    if (m_mode == mode)
        return;
    if (const QString locked = audioLockedReason(); !locked.isEmpty()) {
        say(locked);
        return;
    }
    m_mode = mode;
    say(QStringLiteral("recording mode: %1").arg(modeName(mode)));
    Q_EMIT transportChanged(m_state, m_mode);
    Q_EMIT statusChanged();
}

void Recorder::cycleMode()
{
    switch (m_mode) {
    case RecordMode::Overwrite: setMode(RecordMode::Insert); break;
    case RecordMode::Insert: setMode(RecordMode::Append); break;
    case RecordMode::Append: setMode(RecordMode::Overwrite); break;
    }
}

QString Recorder::audioLockedReason() const { return m_role.audioLockedReason(); }

bool Recorder::undo()
{
    if (!m_open.isOpen())
        return false;
    if (const QString locked = audioLockedReason(); !locked.isEmpty()) {
        say(locked);
        return false;
    }
    halt();
    const qint64 editFrame = m_open.audio().lastEditFrame();
    const qint64 editEnd = m_open.audio().lastEditEndFrame();
    const qint64 lengthBefore = m_open.audio().lengthFrames();
    if (!m_open.audio().undo()) {
        say(QStringLiteral("nothing to undo"));
        return false;
    }
    // What the edit put there goes; what it took away (if anything) comes back.
    Q_EMIT audioReplaced(editFrame, editEnd - editFrame,
                         std::max<qint64>(0, editEnd - editFrame - (lengthBefore - m_open.audio().lengthFrames())));
    m_position = std::min(m_position, m_open.audio().lengthFrames());
    saveNow();
    say(QStringLiteral("undone (%1 more to undo, %2 to redo)").arg(m_open.audio().undoCount()).arg(m_open.audio().redoCount()));
    Q_EMIT statusChanged();
    return true;
}

bool Recorder::redo()
{
    if (!m_open.isOpen())
        return false;
    if (const QString locked = audioLockedReason(); !locked.isEmpty()) {
        say(locked);
        return false;
    }
    halt();
    const qint64 lengthBefore = m_open.audio().lengthFrames();
    if (!m_open.audio().redo()) {
        say(QStringLiteral("nothing to redo"));
        return false;
    }
    {
        const qint64 editFrame = m_open.audio().lastEditFrame();
        const qint64 added = m_open.audio().lastEditEndFrame() - editFrame;
        Q_EMIT audioReplaced(editFrame, std::max<qint64>(0, added - (m_open.audio().lengthFrames() - lengthBefore)), added);
    }
    m_position = std::min(m_position, m_open.audio().lengthFrames());
    saveNow();
    say(QStringLiteral("redone (%1 more to redo)").arg(m_open.audio().redoCount()));
    Q_EMIT statusChanged();
    return true;
}

bool Recorder::setPositionMs(qint64 ms)
{
    if (!m_open.isOpen() || refusedWhileRecording())
        return false;
    const qint64 frame = std::clamp<qint64>(m_open.audio().format().msToFrames(ms), 0, m_open.audio().lengthFrames());
    const bool wasPlaying = m_state == Transport::Playing;
    if (m_state == Transport::RecordReady)
        setState(Transport::Stopped);
    if (wasPlaying) {
        m_position = frame;
        startPlaybackAt(frame);
    } else {
        m_position = frame;
    }
    Q_EMIT statusChanged();
    return true;
}

void Recorder::toBeginning()
{
    if (refusedWhileRecording())
        return;
    // Back to the beginning: the file is played through anew.
    m_cues.newPlayThrough();
    setPositionMs(0);
}

void Recorder::toEnd()
{
    if (m_open.isOpen())
        setPositionMs(m_open.audio().format().framesToMs(m_open.audio().lengthFrames()) + 1);
}

qint64 Recorder::lastEditMs() const
{
    if (!m_open.isOpen())
        return -1;
    const qint64 frame = m_open.audio().lastEditFrame();
    return frame < 0 ? -1 : m_open.audio().format().framesToMs(frame);
}

void Recorder::toLastEdit()
{
    if (!m_open.isOpen())
        return;
    const qint64 frame = m_open.audio().lastEditFrame();
    if (frame < 0) {
        say(QStringLiteral("no record edit yet"));
        return;
    }
    setPositionMs(m_open.audio().format().framesToMs(frame));
}

QString Recorder::nextInput()
{
    const QStringList names = inputNames();
    if (names.isEmpty()) {
        say(QStringLiteral("no audio input found"));
        return QString();
    }
    const qsizetype at = names.indexOf(AudioInputName());
    const QString next = names[(at + 1) % names.size()];
    const bool wasRecording = m_state == Transport::Recording;
    if (wasRecording)
        stopRecording();
    SetRecorderSetting(QStringLiteral("AudioInput"), next);
    m_inputSetting = AudioInputName();
    m_input.close();
    say(QStringLiteral("microphone input: %1").arg(next));
    if (wasRecording)
        startRecording(false);
    Q_EMIT statusChanged();
    return next;
}

// ---------------------------------------------------------------- the typist's side

void Recorder::setTypist(bool typist)
{
    if (m_role.isTypist() == typist)
        return;
    // The open file belongs to the role it was opened in: the author's draft
    // must not be sent back as typed, a sent file not recorded into.
    closeFile();
    m_role.setTypist(typist);
    Q_EMIT statusChanged();
}

bool Recorder::completeFile(const QString &note)
{
    if (!m_open.isOpen()) {
        say(QStringLiteral("no file is open to complete"));
        return false;
    }
    stop();
    rememberPosition();
    const workflow::StepReport report = workflow::CompleteTyped(m_open.file(), TypistName(), note);
    for (const QString &line : report.lines)
        say(line);
    if (report.done)
        Q_EMIT statusChanged();
    return report.done;
}

bool Recorder::sendBack()
{
    if (!m_open.isOpen()) {
        say(QStringLiteral("no file is open to send back"));
        return false;
    }
    stop();
    rememberPosition();
    const workflow::StepReport report = workflow::ReturnTyped(m_open.file(), ReturnFolder(), isDefaultFolder(QStringLiteral("ReturnFolder")));
    for (const QString &line : report.lines)
        say(line);
    if (!report.done)
        return false;
    handedOff();
    return true;
}

} // namespace recorder
