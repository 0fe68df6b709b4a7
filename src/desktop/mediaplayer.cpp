// The two MPRIS interfaces are adaptors on the player; their properties are
// read from the recorder when asked, and PropertiesChanged goes out when a
// value a client shows has changed. The position is never announced that
// way (clients count it on from Position and Rate): a jump is told by Seeked.
//
// Playback status: Playing while the transport runs (playing, winding,
// recording), Paused while a file is open and it stands (a dictation keeps
// its position, as a paused track does), Stopped with no file open.
// Play and PlayPause press the recorder's Play: from record ready that
// records on, as Play on the hand control does; Pause and PlayPause pause
// a recording in record ready, as Stop does.
#include "desktop/mediaplayer.h"

#include "recorder/recorder.h"
#include "recorder/recordersettings.h"
#include "recorder/transportkeys.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <cmath>

using recorder::Transport;
using recorder::TransportKey;

namespace desktop {

namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
constexpr double kMinimumRate = 0.5; // the range of the PlaybackSpeed setting
constexpr double kMaximumRate = 2.0;

qint64 monotonicMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

class RootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    explicit RootAdaptor(MediaPlayer *player) : QDBusAbstractAdaptor(player), m_player(player) { }
    bool canQuit() const { return m_player->canQuit(); }
    bool canRaise() const { return m_player->canRaise(); }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("dictkit recorder"); }
    QString desktopEntry() const { return QStringLiteral("org.murmelkast.dictkit"); }
    QStringList supportedUriSchemes() const { return { QStringLiteral("file") }; }
    QStringList supportedMimeTypes() const { return {}; }

public Q_SLOTS:
    void Raise() { m_player->raise(); }
    void Quit() { m_player->quit(); }

private:
    MediaPlayer *m_player;
};

class PlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPlay)
    Q_PROPERTY(bool CanSeek READ canPlay)
    Q_PROPERTY(bool CanControl READ yes)
public:
    explicit PlayerAdaptor(MediaPlayer *player) : QDBusAbstractAdaptor(player), m_player(player)
    {
        connect(player, &MediaPlayer::seeked, this, &PlayerAdaptor::Seeked);
    }
    QString playbackStatus() const { return m_player->playbackStatus(); }
    double rate() const { return m_player->rate(); }
    void setRate(double rate) { m_player->setRate(rate); }
    QVariantMap metadata() const { return m_player->metadata(); }
    // The recorder has no volume of its own: the desktop's mixer sets it.
    double volume() const { return 1.0; }
    void setVolume(double) { }
    qlonglong position() const { return m_player->positionUs(); }
    double minimumRate() const { return kMinimumRate; }
    double maximumRate() const { return kMaximumRate; }
    bool no() const { return false; }
    bool yes() const { return true; }
    bool canPlay() const { return m_player->canPlay(); }

public Q_SLOTS:
    void Next() { }
    void Previous() { }
    void Pause() { m_player->pause(); }
    void PlayPause() { m_player->playPause(); }
    void Stop() { m_player->stop(); }
    void Play() { m_player->play(); }
    void Seek(qlonglong Offset) { m_player->seek(Offset); }
    void SetPosition(const QDBusObjectPath &TrackId, qlonglong Position) { m_player->setPosition(TrackId.path(), Position); }
    void OpenUri(const QString &Uri) { m_player->openUri(Uri); }

Q_SIGNALS:
    void Seeked(qlonglong Position);

private:
    MediaPlayer *m_player;
};

bool running(Transport state)
{
    return state == Transport::Playing || state == Transport::Recording || state == Transport::Rewinding
        || state == Transport::FastForwarding;
}

} // namespace

MediaPlayer::MediaPlayer(recorder::Recorder &recorder, QObject *parent)
    : QObject(parent), m_recorder(recorder), m_bus(QString())
{
    new RootAdaptor(this);
    new PlayerAdaptor(this);
}

MediaPlayer::~MediaPlayer()
{
    if (!m_connectionName.isEmpty()) {
        m_bus.unregisterObject(kObjectPath);
        QDBusConnection::disconnectFromBus(m_connectionName);
    }
}

bool MediaPlayer::start()
{
    // Without an address, and with no bus where the user's session keeps
    // it, there is none: none is started for us (libdbus would try to
    // launch one through the X server, at every start).
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
        && (runtime.isEmpty() || !QFileInfo(runtime + QStringLiteral("/bus")).exists())) {
        m_problem = QStringLiteral("no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
        return false;
    }
    static int connections = 0;
    m_connectionName = QStringLiteral("dictkit-mpris-%1").arg(++connections);
    m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!m_bus.isConnected()) {
        m_problem = QStringLiteral("no D-Bus session bus (%1)").arg(m_bus.lastError().message());
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connectionName.clear();
        return false;
    }
    if (!m_bus.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) {
        m_problem = QStringLiteral("the media player object could not be registered");
        return false;
    }
    // The first recorder of the session takes the plain name, the
    // one media keys reach first; others add an instance, as MPRIS asks.
    const QString base = QStringLiteral("org.mpris.MediaPlayer2.dictkit");
    const QString instance = QStringLiteral("%1.instance%2").arg(base).arg(QCoreApplication::applicationPid());
    for (const QString &name : { base, instance, QStringLiteral("%1_%2").arg(instance).arg(connections) }) {
        if (m_bus.registerService(name)) {
            m_busName = name;
            break;
        }
    }
    if (m_busName.isEmpty()) {
        m_problem = QStringLiteral("no media player name could be had on the session bus (%1)").arg(m_bus.lastError().message());
        return false;
    }
    // While the transport runs the recorder tells its status a hundred
    // times a second; a few looks a second tell a client all it shows.
    connect(&m_recorder, &recorder::Recorder::statusChanged, this, [this] {
        if (running(m_recorder.state()) && running(m_shownState) && monotonicMs() - m_lastSeenAt < 250)
            return;
        recorderChanged();
    });
    connect(&m_recorder, &recorder::Recorder::transportChanged, this, &MediaPlayer::recorderChanged);
    recorderChanged();
    return true;
}

// ---------------------------------------------------------------- what clients read

QString MediaPlayer::playbackStatus() const
{
    if (!m_recorder.isOpen())
        return QStringLiteral("Stopped");
    return running(m_recorder.state()) ? QStringLiteral("Playing") : QStringLiteral("Paused");
}

QString MediaPlayer::trackId() const
{
    return m_recorder.isOpen() ? QStringLiteral("/org/dictkit/dictation/%1").arg(m_track) : kNoTrack;
}

QVariantMap MediaPlayer::metadata() const
{
    QVariantMap map { { QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId())) } };
    if (!m_recorder.isOpen())
        return map;
    const recorder::RecorderStatus s = m_recorder.status();
    map.insert(QStringLiteral("xesam:title"), QFileInfo(s.file).completeBaseName());
    map.insert(QStringLiteral("xesam:url"), QUrl::fromLocalFile(QFileInfo(s.file).absoluteFilePath()).toString());
    map.insert(QStringLiteral("mpris:length"), qlonglong(s.lengthMs) * 1000);
    return map;
}

qlonglong MediaPlayer::positionUs() const { return qlonglong(m_recorder.status().positionMs) * 1000; }

double MediaPlayer::rate() const { return recorder::PlaybackSpeed(); }

bool MediaPlayer::canPlay() const { return m_recorder.isOpen(); }

// ---------------------------------------------------------------- what clients do

void MediaPlayer::raise()
{
    if (m_raise)
        QTimer::singleShot(0, this, [this] { m_raise(); });
}

void MediaPlayer::quit()
{
    // After the reply: quitting may ask the user first.
    if (m_quit)
        QTimer::singleShot(0, this, [this] { m_quit(); });
}

void MediaPlayer::play()
{
    if (m_recorder.state() != Transport::Playing && m_recorder.state() != Transport::Recording)
        pressTransportKey(m_recorder, TransportKey::Play);
}

void MediaPlayer::pause()
{
    if (running(m_recorder.state()))
        pressTransportKey(m_recorder, TransportKey::Stop);
}

void MediaPlayer::playPause()
{
    // A recording pauses as Stop pauses it (record ready); Play goes on.
    if (m_recorder.state() == Transport::Recording)
        pressTransportKey(m_recorder, TransportKey::Stop);
    else
        pressTransportKey(m_recorder, TransportKey::Play);
}

void MediaPlayer::stop() { pressTransportKey(m_recorder, TransportKey::Stop); }

// Whether the position may move (not while recording) is the recorder's
// rule: it refuses, says why, and no Seeked is told.
void MediaPlayer::seek(qlonglong offsetUs)
{
    if (!m_recorder.isOpen())
        return;
    const recorder::RecorderStatus s = m_recorder.status();
    moveTo(std::clamp<qint64>(s.positionMs + offsetUs / 1000, 0, s.lengthMs));
}

void MediaPlayer::setPosition(const QString &track, qlonglong positionUs)
{
    // A position for another track, or outside this one, is ignored, as
    // MPRIS asks: the client's view of the player is out of date.
    if (!m_recorder.isOpen() || track != trackId())
        return;
    if (positionUs < 0 || positionUs / 1000 > m_recorder.status().lengthMs)
        return;
    moveTo(positionUs / 1000);
}

void MediaPlayer::moveTo(qint64 ms)
{
    // Told once, however small the step, and not again as a jump.
    m_seeking = true;
    const bool moved = m_recorder.setPositionMs(ms);
    recorderChanged();
    m_seeking = false;
    if (!moved)
        return;
    m_lastPositionMs = m_recorder.status().positionMs;
    m_lastSeenAt = monotonicMs();
    Q_EMIT seeked(qlonglong(m_lastPositionMs) * 1000);
}

void MediaPlayer::setRate(double rate)
{
    if (rate <= 0) { // as MPRIS asks: a rate of 0 pauses
        pause();
        return;
    }
    m_recorder.setPlaybackSpeed(std::clamp(rate, kMinimumRate, kMaximumRate));
    recorderChanged();
}

void MediaPlayer::openUri(const QString &uri)
{
    const QUrl url(uri);
    if (!url.isLocalFile() || !url.toLocalFile().endsWith(QLatin1String(".mkf"), Qt::CaseInsensitive)
        || m_recorder.state() == Transport::Recording)
        return;
    m_recorder.openFile(url.toLocalFile());
}

// ---------------------------------------------------------------- what clients are told

void MediaPlayer::recorderChanged()
{
    const recorder::RecorderStatus s = m_recorder.status();
    m_shownState = s.state;
    const QString file = m_recorder.isOpen() ? s.file : QString();
    if (file != m_shownFile) {
        m_shownFile = file;
        ++m_track;
    }
    // The track's length changes with every block recorded: it is told
    // when the recording ends, an edit is undone or the file changes.
    const QString track = QStringLiteral("%1|%2|%3|%4|%5")
                              .arg(m_track)
                              .arg(int(s.state))
                              .arg(s.undoCount)
                              .arg(s.redoCount)
                              .arg(s.state == Transport::Recording ? 0 : s.lengthMs);
    const QVariantMap now {
        { QStringLiteral("PlaybackStatus"), playbackStatus() },
        { QStringLiteral("Rate"), s.speed },
        { QStringLiteral("CanPlay"), canPlay() },
        { QStringLiteral("CanPause"), canPlay() },
        { QStringLiteral("CanSeek"), canPlay() },
        { QStringLiteral("Metadata"), track },
    };
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (m_shownPlayer.value(it.key()) != it.value())
            changed.insert(it.key(), it.key() == QLatin1String("Metadata") ? QVariant(metadata()) : it.value());
    const bool first = m_shownPlayer.isEmpty();
    m_shownPlayer = now;

    // A jump of the position (a click in the waveform, Home, the end of a
    // wind, the step back of auto-rewind) is told as Seeked.
    const qint64 at = monotonicMs();
    const bool winding = s.state == Transport::Rewinding || s.state == Transport::FastForwarding;
    const double pace = s.state == Transport::Playing ? s.speed : s.state == Transport::Recording ? 1.0 : 0.0;
    const double expected = double(m_lastPositionMs) + double(at - m_lastSeenAt) * pace;
    const bool jumped = !first && !winding && !m_seeking && std::abs(double(s.positionMs) - expected) > 500;
    if (!m_seeking) {
        m_lastPositionMs = s.positionMs;
        m_lastSeenAt = at;
    }

    if (!changed.isEmpty() && !first)
        announce(kPlayerInterface, changed);
    if (jumped)
        Q_EMIT seeked(qlonglong(s.positionMs) * 1000);
}

void MediaPlayer::announce(const QString &interface, const QVariantMap &changed)
{
    QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << interface << changed << QStringList();
    m_bus.send(signal);
}

} // namespace desktop

#include "mediaplayer.moc"
