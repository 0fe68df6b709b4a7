// The recorder on the session bus as a media player (MPRIS 2), so that the
// desktop's media keys and media controls, and `playerctl -p dictkit`, drive
// it: Play, Pause, PlayPause, Stop, Seek, SetPosition, Rate (the playback
// speed) and the open file as the track. It presses what the window's keys
// press (recorder/transportkeys.h) and calls the recorder's own operations.
//
// Each player has a connection of its own, named org.mpris.MediaPlayer2.dictkit
// or, while another recorder holds that, org.mpris.MediaPlayer2.dictkit.instancePID.
#pragma once

#include "recorder/recorder.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace desktop {

class MediaPlayer : public QObject {
    Q_OBJECT
public:
    explicit MediaPlayer(recorder::Recorder &recorder, QObject *parent = nullptr);
    ~MediaPlayer() override;

    // Joins the session bus; false, with problem() saying why, when there
    // is none or the name cannot be had. The recorder works the same.
    bool start();
    QString problem() const { return m_problem; }
    // The bus name owned; empty before start() or when it failed.
    QString busName() const { return m_busName; }

    // What Raise and Quit do; without one the player says it cannot.
    void setRaiseHandler(std::function<void()> raise) { m_raise = std::move(raise); }
    void setQuitHandler(std::function<void()> quit) { m_quit = std::move(quit); }

    // ---- what the adaptors ask and do (their D-Bus names)
    bool canRaise() const { return bool(m_raise); }
    bool canQuit() const { return bool(m_quit); }
    void raise();
    void quit();
    QString playbackStatus() const;
    QVariantMap metadata() const;
    qlonglong positionUs() const;
    double rate() const;
    void setRate(double rate);
    bool canPlay() const;
    void play();
    void pause();
    void playPause();
    void stop();
    void seek(qlonglong offsetUs);
    void setPosition(const QString &trackId, qlonglong positionUs);
    void openUri(const QString &uri);

Q_SIGNALS:
    void seeked(qlonglong positionUs);

private:
    void recorderChanged();
    void announce(const QString &interface, const QVariantMap &changed);
    void moveTo(qint64 ms);
    QString trackId() const;

    recorder::Recorder &m_recorder;
    QDBusConnection m_bus;
    QString m_connectionName;
    QString m_busName;
    QString m_problem;
    std::function<void()> m_raise;
    std::function<void()> m_quit;

    // What was announced last, to tell what changed.
    QVariantMap m_shownPlayer;
    QString m_shownFile;
    recorder::Transport m_shownState = recorder::Transport::Stopped;
    int m_track = 0; // counts the files opened: each is a new track
    qint64 m_lastPositionMs = 0;
    qint64 m_lastSeenAt = 0;
    bool m_seeking = false;
};

} // namespace desktop
