// Global keys: keys that reach the recorder while another window has the
// focus. On X11 by a passive grab on the root window; on Wayland through the
// GlobalShortcuts portal, where the desktop has one; elsewhere there is no
// way for a program, and the status says how to bind them in the desktop
// instead (a binding that runs `playerctl -p dictkit play-pause`).
//
// A key is pressed, never held: activated() comes once a press (a key held
// down and repeating by itself is one press).
#pragma once

#include <QDBusConnection>
#include <QKeyCombination>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace desktop {

struct GlobalKey {
    QString id;          // what activated() names
    QKeyCombination key;
    QString description; // for people: "Play", shown by the desktop's dialog
};

class GlobalKeys : public QObject {
    Q_OBJECT
public:
    ~GlobalKeys() override;

    // Binds these keys in place of those bound before (an empty list
    // releases them all). What came of it: status() and problems(), at once
    // for X11, once the desktop has answered for the portal (statusChanged).
    virtual void bind(const QList<GlobalKey> &keys) = 0;
    // How keys are bound here: "X11", "the GlobalShortcuts portal"; empty
    // where they cannot be.
    virtual QString backend() const = 0;

    // One line a key that could not be bound (taken by another program, a
    // key the keyboard lacks), or, with no backend, how to bind keys in the
    // desktop instead.
    QStringList problems() const { return m_problems; }
    // The keys bound now, as the desktop will show them ("F9 Rewind").
    QStringList bound() const { return m_bound; }

Q_SIGNALS:
    void activated(const QString &id);
    void statusChanged();

protected:
    explicit GlobalKeys(QObject *parent) : QObject(parent) { }
    QStringList m_problems;
    QStringList m_bound;
};

// The way this session offers: X11 when DISPLAY names a server and the
// session is not Wayland, the portal in a Wayland session, else none.
std::unique_ptr<GlobalKeys> createGlobalKeys(QObject *parent = nullptr);
// An X11 backend on the named display (empty: $DISPLAY); nullptr when it
// cannot be reached.
std::unique_ptr<GlobalKeys> createX11GlobalKeys(const QString &display, QObject *parent = nullptr);
// The portal backend on bus.
std::unique_ptr<GlobalKeys> createPortalGlobalKeys(const QDBusConnection &bus, QObject *parent = nullptr);
// No backend: every bind gives the word on binding keys in the desktop.
std::unique_ptr<GlobalKeys> createUnboundGlobalKeys(const QString &why, QObject *parent = nullptr);

// The sentence that tells a user how to bind keys in the desktop instead:
// to playerctl commands that reach the recorder as a media player.
QString desktopBindingHint();

// The keysym of a key (X11 and xkbcommon share them); 0 for a key that
// has none we know.
quint32 keysymOf(Qt::Key key);
// The key as the GlobalShortcuts portal writes its triggers:
// "CTRL+ALT+F9"; empty for a key without a keysym.
QString portalTrigger(QKeyCombination key);

} // namespace desktop
