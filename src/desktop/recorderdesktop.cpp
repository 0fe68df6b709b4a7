// Without any desktop session (no X11, no Wayland: a terminal on a server)
// global keys mean nothing, and their absence is only logged; with one, a
// key that could not be bound is the user's to know.
#include "desktop/recorderdesktop.h"

#include "desktop/globalkeys.h"
#include "desktop/mediaplayer.h"
#include "desktop/notifications.h"
#include "host/log.h"
#include "recorder/recorder.h"
#include "recorder/recordersettings.h"
#include "recorder/transportkeys.h"

#include <QKeySequence>

namespace desktop {

namespace {

// True when DISPLAY or WAYLAND_DISPLAY is set to something non-empty; a variable set to an empty
// string counts as absent. Only keysChanged() consults it, to decide whether a key problem reaches
// the user.
bool inDesktopSession()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

RecorderDesktop::RecorderDesktop(recorder::Recorder &recorder, QObject *parent)
    : QObject(parent), m_recorder(recorder)
{
    // The player exists from construction, so the Raise and Quit handlers can be handed to it
    // before or after start(); it joins the bus only in start().
    m_player = std::make_unique<MediaPlayer>(recorder);
}

void RecorderDesktop::start()
{
    // A player that cannot start goes only to the detailed log; nothing else depends on it
    // succeeding.
    if (m_player->start())
        WriteDetailedLog(QStringLiteral("Recorder: on the session bus as the media player %1").arg(m_player->busName()));
    else
        WriteDetailedLog(QStringLiteral("Recorder: no media player on the session bus: %1").arg(m_player->problem()));

    // The keys and the notices exist only after start(); reload() tests m_keys to tell whether
    // start() has run, and relies on m_notices being made in the same call.
    m_keys = createGlobalKeys();
    // Connected before bindKeys() so that a status reported while binding is heard.
    connect(m_keys.get(), &GlobalKeys::statusChanged, this, &RecorderDesktop::keysChanged);
    connect(m_keys.get(), &GlobalKeys::activated, this, [this](const QString &id) {
        // The activated id is matched against every setting, so each setting carrying that id
        // presses its key.
        for (const recorder::GlobalKeySetting &s : recorder::GlobalKeySettings())
            if (s.setting == id)
                pressTransportKey(m_recorder, s.key);
    });
    bindKeys();

    m_notices = std::make_unique<DictationNotices>(m_recorder);
    connect(m_notices.get(), &DictationNotices::unavailable, this,
            [](const QString &why) { WriteDetailedLog(QStringLiteral("Recorder: %1").arg(why)); });
}

RecorderDesktop::~RecorderDesktop() = default;

void RecorderDesktop::setRaiseHandler(std::function<void()> raise) { m_player->setRaiseHandler(std::move(raise)); }

void RecorderDesktop::setQuitHandler(std::function<void()> quit) { m_player->setQuitHandler(std::move(quit)); }

void RecorderDesktop::reload()
{
    if (!m_keys)
        return;
    bindKeys();
    m_notices->restart();
}

void RecorderDesktop::bindKeys()
{
    QList<GlobalKey> keys;
    // A setting with no key text is not bound, and only the first chord of the sequence is used:
    // "Ctrl+F9, F10" binds Ctrl+F9 alone.
    for (const recorder::GlobalKeySetting &s : recorder::GlobalKeySettings())
        if (!s.keys.isEmpty())
            keys.append({ s.setting, QKeySequence::fromString(s.keys, QKeySequence::PortableText)[0], s.what });
    // Forgetting what was shown lets the problems of the new set of keys reach the user once more.
    m_shownKeys.clear();
    m_keys->bind(keys);
}

void RecorderDesktop::keysChanged()
{
    const QString how = m_keys->backend().isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m_keys->backend());
    // With a backend named X and bound keys F9 and F10 this reads "global keys (X): F9, F10"; with
    // nothing bound, no line is logged.
    const QString line = m_keys->bound().isEmpty() ? QString()
                                                   : QStringLiteral("global keys%1: %2").arg(how, m_keys->bound().join(QStringLiteral(", ")));
    if (!line.isEmpty())
        WriteDetailedLog(QStringLiteral("Recorder: %1").arg(line));
    for (const QString &problem : m_keys->problems()) {
        WriteDetailedLog(QStringLiteral("Recorder: %1").arg(problem));
        // Said once for a set of keys, and only where there is a desktop.
        if (inDesktopSession() && !m_shownKeys.contains(problem)) {
            m_shownKeys += problem;
            Q_EMIT message(problem);
        }
    }
}

} // namespace desktop
