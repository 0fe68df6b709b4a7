// The recorder at home on a Linux desktop: a media player on the session bus
// (media keys, playerctl, the desktop's media controls), the global keys of
// the settings, and notices of dictations arriving and coming back. The
// window and the terminal recorder each make one for their recorder. A part
// the desktop cannot offer (no session bus, no display, no notification
// service) is left out with one line in the detailed log, and the recorder
// works as before; what the user can act on (a key another program took, a
// Wayland desktop without the portal) comes as message().
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace recorder {
class Recorder;
}

namespace desktop {

class DictationNotices;
class GlobalKeys;
class MediaPlayer;

class RecorderDesktop : public QObject {
    Q_OBJECT
public:
    explicit RecorderDesktop(recorder::Recorder &recorder, QObject *parent = nullptr);
    ~RecorderDesktop() override;

    // Joins the session bus, binds the global keys and starts watching for
    // dictations; what the user should know comes as message(), so connect
    // it first.
    void start();

    // What the desktop's Raise and Quit do (the window shows itself, closes).
    void setRaiseHandler(std::function<void()> raise);
    void setQuitHandler(std::function<void()> quit);

    // The settings changed: the global keys are bound again and the
    // notices look at the folder now in force.
    void reload();

    MediaPlayer *mediaPlayer() const { return m_player.get(); }
    GlobalKeys *globalKeys() const { return m_keys.get(); }

Q_SIGNALS:
    void message(const QString &text);

private:
    void bindKeys();
    void keysChanged();

    recorder::Recorder &m_recorder;
    std::unique_ptr<MediaPlayer> m_player;
    std::unique_ptr<GlobalKeys> m_keys;
    std::unique_ptr<DictationNotices> m_notices;
    QString m_shownKeys;
};

} // namespace desktop
