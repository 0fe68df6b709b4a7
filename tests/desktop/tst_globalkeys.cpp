// Global keys. On a real X server (Xvfb): another client's window has the
// focus, keys are pressed through XTest as a keyboard presses them, and the
// grabbed ones move the recorder's transport (a second press ends winding)
// whatever Caps Lock and Num Lock are, while other keys still reach the
// focused window; a key another client grabbed first is reported. On a
// session bus of the test's own: a fake GlobalShortcuts portal, as a Wayland
// desktop offers it, binds the keys and activates them, and a desktop
// without one gets the word on binding keys to playerctl.
#include "privatebus.h"

#include "desktop/globalkeys.h"
#include "desktop/recorderdesktop.h"
#include "mkfformat/mkfformat.h"
#include "recorder/audiodevice.h"
#include "recorder/recorder.h"
#include "recorder/recordersettings.h"

#include <QDBusArgument>
#include <QDBusVirtualObject>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

// The X11 client library defines True, False, None and friends as macros:
// after every Qt header, and only here.
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using recorder::Recorder;
using recorder::Transport;

namespace {

// Holds one shortcut as the GlobalShortcuts portal passes it over D-Bus: an id and its properties.
struct FakeShortcut {
    QString id;
    QVariantMap properties;
};

} // namespace

Q_DECLARE_METATYPE(FakeShortcut)

QDBusArgument &operator<<(QDBusArgument &argument, const FakeShortcut &shortcut)
{
    // The operators marshal and demarshal this as a D-Bus structure. The field order has to be the
    // same on both sides.
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, FakeShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace {

const QString kPortalObject = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// The desktop's GlobalShortcuts portal, answering as xdg-desktop-portal
// does: a request object at once, its Response after the reply. Each
// shortcut is bound to its preferred trigger; the calls, and Close of the
// session, are recorded. Messages are taken whole, as the portal takes them.
class FakeShortcutsPortal : public QDBusVirtualObject {
    Q_OBJECT
public:
    // m_bus is the connection that replies and signals are sent on. It is the one the portal was
    // registered on.
    explicit FakeShortcutsPortal(const QDBusConnection &bus) : m_bus(bus) { }
    QStringList calls;
    QString session;
    uint bindResponse = 0;

    // Emits the portal's Activated signal on the session path, with timestamp 0 and no options.
    // The client under test should report `id` through GlobalKeys::activated.
    void activate(const QString &id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPortalObject, kShortcutsInterface, QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(0) << QVariantMap();
        m_bus.send(signal);
    }

    // Nothing is offered to introspection; every message goes through handleMessage.
    QString introspect(const QString &) const override { return QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QList<QVariant> args = message.arguments();
        // Close arrives on the session object, which lies under the SubPath registration and uses
        // a different interface. This check therefore has to come before the interface filter.
        if (message.member() == QLatin1String("Close") && message.path() == session) {
            calls << QStringLiteral("Close");
            connection.send(message.createReply());
            return true;
        }
        // Returning false leaves a message unanswered by this object.
        if (message.interface() != kShortcutsInterface)
            return false;
        if (message.member() == QLatin1String("CreateSession")) {
            const QVariantMap options = qdbus_cast<QVariantMap>(args.value(0));
            // The session path follows the portal's pattern: the caller's unique name without its
            // colon and with dots turned into underscores, then the caller's token. For example,
            // ":1.42" with token "t" gives ".../session/1_42/t".
            session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                          .arg(sender(message), options.value(QStringLiteral("session_handle_token")).toString());
            calls << QStringLiteral("CreateSession");
            // CreateSession always succeeds, with response code 0.
            respond(message, options, 0, { { QStringLiteral("session_handle"), session } });
            return true;
        }
        if (message.member() == QLatin1String("BindShortcuts")) {
            // BindShortcuts arguments are: the session, the shortcuts, the parent window (index 2,
            // unused here) and the options.
            const QString sessionPath = args.value(0).value<QDBusObjectPath>().path();
            const QList<FakeShortcut> shortcuts = qdbus_cast<QList<FakeShortcut>>(args.value(1));
            const QVariantMap options = qdbus_cast<QVariantMap>(args.value(3));
            QStringList wanted;
            QList<FakeShortcut> bound;
            for (const FakeShortcut &s : shortcuts) {
                const QString trigger = s.properties.value(QStringLiteral("preferred_trigger")).toString();
                // Recorded as "id=trigger (description)". portalBindsAndActivates compares exactly
                // this text.
                wanted << QStringLiteral("%1=%2 (%3)").arg(s.id, trigger, s.properties.value(QStringLiteral("description")).toString());
                // Each bound shortcut gets the trigger_description "Press <trigger>". The client
                // lists it, so bound() gives "Press F10 Play".
                bound.append({ s.id, { { QStringLiteral("description"), s.properties.value(QStringLiteral("description")) },
                                       { QStringLiteral("trigger_description"), QStringLiteral("Press %1").arg(trigger) } } });
            }
            calls << QStringLiteral("BindShortcuts %1 %2")
                         .arg(sessionPath == session ? QStringLiteral("session") : QStringLiteral("other"), wanted.join(QLatin1String(", ")));
            // bindResponse lets a test make the user refuse. The shortcut list is still sent with
            // the refusal.
            respond(message, options, bindResponse, { { QStringLiteral("shortcuts"), QVariant::fromValue(bound) } });
            return true;
        }
        return false;
    }

private:
    // For example, ":1.42" becomes "1_42". Both request paths and session paths are built from it.
    static QString sender(const QDBusMessage &message) { return message.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_')); }

    void respond(const QDBusMessage &message, const QVariantMap &options, uint code, const QVariantMap &results)
    {
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender(message), options.value(QStringLiteral("handle_token")).toString());
        // The method reply carrying the request path goes out first.
        m_bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        QDBusConnection bus = m_bus;
        // The Response signal is deferred to the next event loop turn, so the client receives the
        // reply before it. Tying the timer to `this` drops it if the portal is destroyed first.
        QTimer::singleShot(0, this, [bus, path, code, results]() mutable {
            QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
            signal << code << results;
            bus.send(signal);
        });
    }

    QDBusConnection m_bus;
};

// Builds a dictation file of 32000 zero bytes per second asked for; 30 seconds gives 960000 bytes.
// It is saved and closed before a Recorder opens it.
QString makeDictation(const QString &path, int seconds)
{
    const QByteArray name = QFile::encodeName(path);
    const MKFKey key = CreateMKFFile(name.constData());
    QByteArray audio(16000 * 2 * seconds, '\0');
    WriteAudio(key, 0, audio.constData(), qint32(audio.size()));
    SetRecorderPosition(key, 0);
    SaveMKFFile(key);
    CloseMKFFile(key);
    return path;
}

} // namespace

class TestGlobalKeys : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Keys are faked on this connection, and the other window's events are read from it. It stays
    // apart from the connection the application uses.
    Display *m_x = nullptr; // the keyboard and the other program, on a connection of their own
    Window m_other = 0;

    void tap(KeySym keysym, bool press = true, bool release = true)
    {
        // Each tap goes through the keycode the server maps to the keysym. With a delay of 0, the
        // events take effect at once.
        const KeyCode code = XKeysymToKeycode(m_x, keysym);
        if (press)
            XTestFakeKeyEvent(m_x, code, 1, 0);
        if (release)
            XTestFakeKeyEvent(m_x, code, 0, 0);
        // XSync makes sure the server has the events. The short wait lets this process's event
        // loop handle the grabbed keys.
        XSync(m_x, 0);
        QTest::qWait(50);
    }

    // The modifier is held down through a full press and release of the key, then let go.
    void tapWith(KeySym modifier, KeySym keysym)
    {
        tap(modifier, true, false);
        tap(keysym);
        tap(modifier, false, true);
    }

    // Keys the other program's window received.
    QList<KeySym> keysAtTheOtherWindow()
    {
        QList<KeySym> keys;
        XSync(m_x, 0);
        // Drains every pending event on m_x and keeps only the key presses. Calling it and
        // ignoring the result empties the queue before a check.
        while (XPending(m_x)) {
            XEvent event;
            XNextEvent(m_x, &event);
            if (event.type == KeyPress)
                keys << XkbKeycodeToKeysym(m_x, KeyCode(event.xkey.keycode), 0, 0);
        }
        return keys;
    }

    void x11Setup()
    {
        // The setup runs once. Every X test calls it and skips if m_x is still null.
        if (m_x)
            return;
        m_x = XOpenDisplay(nullptr);
        if (!m_x)
            return;
        int event = 0, error = 0, major = 0, minor = 0;
        // Without XTest no keys can be pressed, so the connection is dropped and the tests skip.
        if (!XTestQueryExtension(m_x, &event, &error, &major, &minor)) {
            XCloseDisplay(m_x);
            m_x = nullptr;
            return;
        }
        // Another program's window, with the keyboard focus.
        m_other = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 10, 10, 200, 100, 0, 0, 0);
        // Only key presses are selected, so only those are queued for keysAtTheOtherWindow.
        XSelectInput(m_x, m_other, KeyPressMask);
        XMapWindow(m_x, m_other);
        XSync(m_x, 0);
        // X refuses focus to a window that is not yet viewable, so mapping gets time to complete
        // first.
        QTest::qWait(100);
        XSetInputFocus(m_x, m_other, RevertToParent, CurrentTime);
        XSync(m_x, 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // qdbus_cast of the BindShortcuts list needs both types registered.
        qDBusRegisterMetaType<FakeShortcut>();
        qDBusRegisterMetaType<QList<FakeShortcut>>();
        // SDL's disk audio driver writes the output into the test folder, so no sound device is
        // needed.
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(m_dir.filePath(QStringLiteral("speaker.raw"))));
        QString error;
        QVERIFY2(recorder::startAudio(&error), qPrintable(error));
        recorder::SetRecorderSetting(QStringLiteral("AudibleWinding"), QStringLiteral("0"));
        recorder::SetRecorderSetting(QStringLiteral("Notifications"), QStringLiteral("0"));
    }

    void cleanupTestCase()
    {
        if (m_x)
            XCloseDisplay(m_x);
    }

    void grabbedKeysMoveTheTransport_data()
    {
        QTest::addColumn<KeySym>("lock");
        // KeySym 0 means no lock key is toggled.
        QTest::newRow("no lock") << KeySym(0);
        QTest::newRow("Caps Lock on") << KeySym(XK_Caps_Lock);
        QTest::newRow("Num Lock on") << KeySym(XK_Num_Lock);
    }

    void grabbedKeysMoveTheTransport()
    {
        QFETCH(KeySym, lock);
        x11Setup();
        if (!m_x)
            QSKIP("no X server with XTest to press keys on (run under with-xvfb)");
        // Every transport key is reset to its default, so the expected F9 to F12 bindings hold
        // whatever an earlier test left.
        for (const char *setting : { "GlobalKeyRewind", "GlobalKeyPlay", "GlobalKeyForward", "GlobalKeyStop" })
            recorder::SetRecorderSetting(QString::fromLatin1(setting), recorder::FindRecorderSetting(QString::fromLatin1(setting))->defaultValue);
        // Removed first, so each data row creates its dictation from scratch.
        QFile::remove(m_dir.filePath(QStringLiteral("keys.mkf")));
        const QString file = makeDictation(m_dir.filePath(QStringLiteral("keys.mkf")), 30);
        Recorder rec;
        QVERIFY(rec.openFile(file));
        desktop::RecorderDesktop onDesktop(rec);
        QStringList messages;
        connect(&onDesktop, &desktop::RecorderDesktop::message, this, [&](const QString &m) { messages << m; });
        onDesktop.start();
        QVERIFY(onDesktop.globalKeys());
        QCOMPARE(onDesktop.globalKeys()->backend(), QStringLiteral("X11"));
        // No messages: all four grabs succeeded.
        QCOMPARE(messages, QStringList());
        QCOMPARE(onDesktop.globalKeys()->bound(),
                 (QStringList { "F9 Rewind", "F10 Play", "F11 Fast forward", "F12 Stop" }));
        // Tapping a lock key toggles it on. Grabs that ignored the lock modifiers would stop
        // matching here.
        if (lock)
            tap(lock);
        // The lock key's own press reached the other window; this discards it before the check
        // further down.
        keysAtTheOtherWindow();

        tap(XK_F10);
        QTRY_COMPARE(rec.state(), Transport::Playing);
        tap(XK_F10); // again: stops
        QTRY_COMPARE(rec.state(), Transport::Stopped);
        tap(XK_F11);
        QTRY_COMPARE(rec.state(), Transport::FastForwarding);
        tap(XK_F11); // a key cannot be held: a second press ends the winding
        QTRY_COMPARE(rec.state(), Transport::Stopped);
        // Fast forwarding has moved the position, so the rewind below can be seen to go back.
        const qint64 wound = rec.status().positionMs;
        QVERIFY(wound > 0);
        tap(XK_F9);
        QTRY_COMPARE(rec.state(), Transport::Rewinding);
        tap(XK_F12);
        QTRY_COMPARE(rec.state(), Transport::Stopped);
        QVERIFY(rec.status().positionMs < wound);
        // The grabbed keys never reached the window with the focus; the others do.
        tap(XK_a);
        // Only "a" arrives: F9 to F12 were grabbed, so none of their presses reached the window.
        QCOMPARE(keysAtTheOtherWindow(), QList<KeySym> { XK_a });
        if (lock)
            tap(lock); // off again
        rec.closeFile();
    }

    void keyWithModifiers()
    {
        x11Setup();
        if (!m_x)
            QSKIP("no X server with XTest to press keys on (run under with-xvfb)");
        std::unique_ptr<desktop::GlobalKeys> keys = desktop::createX11GlobalKeys(QString());
        QVERIFY(keys);
        QSignalSpy activated(keys.get(), &desktop::GlobalKeys::activated);
        keys->bind({ { QStringLiteral("play"), QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_P), QStringLiteral("Play") } });
        QCOMPARE(keys->problems(), QStringList());
        tap(XK_p);
        // Neither P alone nor Ctrl+P matches Ctrl+Alt+P, so nothing may activate.
        tapWith(XK_Control_L, XK_p);
        QTest::qWait(100);
        QCOMPARE(activated.size(), 0);
        // Ctrl is held while Alt+P is tapped, which makes the exact combination once.
        tap(XK_Control_L, true, false);
        tapWith(XK_Alt_L, XK_p);
        tap(XK_Control_L, false, true);
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("play"));
        // Released again when bound to nothing.
        keys->bind({});
        // Empties the queue, so that only this press of P is looked for below.
        keysAtTheOtherWindow();
        tap(XK_Control_L, true, false);
        tapWith(XK_Alt_L, XK_p);
        tap(XK_Control_L, false, true);
        QCOMPARE(activated.size(), 1);
        // With the binding gone the grab is released, and P reaches the focused window again.
        QVERIFY(keysAtTheOtherWindow().contains(XK_p));
    }

    void heldKeyIsOnePress()
    {
        x11Setup();
        if (!m_x)
            QSKIP("no X server with XTest to press keys on (run under with-xvfb)");
        std::unique_ptr<desktop::GlobalKeys> keys = desktop::createX11GlobalKeys(QString());
        QSignalSpy activated(keys.get(), &desktop::GlobalKeys::activated);
        keys->bind({ { QStringLiteral("GlobalKeyPlay"), QKeyCombination(Qt::Key_F10), QStringLiteral("Play") } });
        // Held past the X server's repeat delay, the key repeats by itself
        // (a release and a press at the same moment, again and again).
        XkbSetDetectableAutoRepeat(m_x, 0, nullptr);
        XAutoRepeatOn(m_x);
        tap(XK_F10, true, false);
        // 1200 ms is meant to exceed the server's repeat delay, so repeats occur while the key is
        // held.
        QTest::qWait(1200);
        tap(XK_F10, false, true);
        QTRY_COMPARE(activated.size(), 1);
        // The repeats must not turn into further activations, even a little after the release.
        QTest::qWait(100);
        QCOMPARE(activated.size(), 1);
        // A separate tap is a new press and counts again.
        tap(XK_F10);
        QTRY_COMPARE(activated.size(), 2);
    }

    void keyTakenByAnotherProgramIsReported()
    {
        x11Setup();
        if (!m_x)
            QSKIP("no X server with XTest to press keys on (run under with-xvfb)");
        const KeyCode f11 = XKeysymToKeycode(m_x, XK_F11);
        // F11 is grabbed on the root window with no modifiers, through m_x, before the keys are
        // created. The application's grab of it then fails.
        XGrabKey(m_x, f11, 0, DefaultRootWindow(m_x), 0, GrabModeAsync, GrabModeAsync);
        XSync(m_x, 0);
        std::unique_ptr<desktop::GlobalKeys> keys = desktop::createX11GlobalKeys(QString());
        keys->bind({ { QStringLiteral("GlobalKeyForward"), QKeyCombination(Qt::Key_F11), QStringLiteral("Fast forward") },
                     { QStringLiteral("GlobalKeyStop"), QKeyCombination(Qt::Key_F12), QStringLiteral("Stop") } });
        QCOMPARE(keys->problems(),
                 QStringList { "global key F11 (Fast forward) is taken by another program: choose another key in the settings" });
        // A taken key does not stop the others: F12 is still bound.
        QCOMPARE(keys->bound(), QStringList { "F12 Stop" });
        // Released so that later tests can grab F11 again.
        XUngrabKey(m_x, f11, 0, DefaultRootWindow(m_x));
        XSync(m_x, 0);
    }

    void portalBindsAndActivates()
    {
        // A connection of its own to the same session bus. The portal then has a different unique
        // name from the client's connection, as a real portal does.
        QDBusConnection fakeBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"));
        FakeShortcutsPortal portal(fakeBus);
        // SubPath makes the session objects below the portal path, such as the one that receives
        // Close, reach the same handler.
        QVERIFY(fakeBus.registerVirtualObject(kPortalObject, &portal, QDBusConnection::SubPath));
        QVERIFY(fakeBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

        std::unique_ptr<desktop::GlobalKeys> keys = desktop::createPortalGlobalKeys(QDBusConnection::sessionBus());
        QSignalSpy changed(keys.get(), &desktop::GlobalKeys::statusChanged);
        QSignalSpy activated(keys.get(), &desktop::GlobalKeys::activated);
        keys->bind({ { QStringLiteral("GlobalKeyPlay"), QKeyCombination(Qt::Key_F10), QStringLiteral("Play") },
                     { QStringLiteral("GlobalKeyRecord"), QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_R),
                       QStringLiteral("Record") } });
        // Binding is asynchronous: one statusChanged marks the end of the session and bind
        // exchange.
        QTRY_COMPARE(changed.size(), 1);
        QVERIFY2(keys->problems().isEmpty(), qPrintable(keys->problems().join(QLatin1Char('\n'))));
        // Ctrl+Alt+R travels to the portal as "CTRL+ALT+r", the trigger form that portalTriggers
        // checks.
        QCOMPARE(portal.calls, (QStringList { "CreateSession", "BindShortcuts session GlobalKeyPlay=F10 (Play), GlobalKeyRecord=CTRL+ALT+r (Record)" }));
        QCOMPARE(keys->bound(), (QStringList { "Press F10 Play", "Press CTRL+ALT+r Record" }));

        portal.activate(QStringLiteral("GlobalKeyPlay"));
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("GlobalKeyPlay"));

        // New keys from the settings: the old session goes, a new one binds them.
        portal.calls.clear();
        keys->bind({ { QStringLiteral("GlobalKeyStop"), QKeyCombination(Qt::Key_F12), QStringLiteral("Stop") } });
        QTRY_COMPARE(changed.size(), 2);
        // Close of the old session may be recorded after the status change, hence the retry.
        QTRY_VERIFY(portal.calls.contains(QStringLiteral("Close")));
        QVERIFY(portal.calls.contains(QStringLiteral("BindShortcuts session GlobalKeyStop=F12 (Stop)")));

        // The user says no in the desktop's dialog.
        portal.bindResponse = 1;
        keys->bind({ { QStringLiteral("GlobalKeyStop"), QKeyCombination(Qt::Key_F12), QStringLiteral("Stop") } });
        QTRY_COMPARE(changed.size(), 3);
        QCOMPARE(keys->problems(), QStringList { "global keys: not allowed in the desktop's dialog" });
        QCOMPARE(keys->bound(), QStringList());

        // The portal's name and objects are removed, and the connection is closed.
        // noPortalSaysHowToBindKeys, which runs next, must find no portal on the bus.
        fakeBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        fakeBus.unregisterObject(kPortalObject, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }

    void noPortalSaysHowToBindKeys()
    {
        // No service owns the portal's name here, so binding fails and reports how to bind keys
        // without a portal.
        std::unique_ptr<desktop::GlobalKeys> keys = desktop::createPortalGlobalKeys(QDBusConnection::sessionBus());
        QSignalSpy changed(keys.get(), &desktop::GlobalKeys::statusChanged);
        keys->bind({ { QStringLiteral("GlobalKeyPlay"), QKeyCombination(Qt::Key_F10), QStringLiteral("Play") } });
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(keys->problems().size(), 1);
        const QString problem = keys->problems().value(0);
        QVERIFY2(problem.startsWith(QLatin1String("global keys: this desktop has no GlobalShortcuts portal.")), qPrintable(problem));
        QVERIFY2(problem.contains(QLatin1String("'playerctl -p dictkit play-pause'")), qPrintable(problem));
    }

    void settingsRefuseWhatCannotBeAGlobalKey_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("problem");
        QTest::newRow("F9") << "F9" << "";
        QTest::newRow("Ctrl+Alt+P") << "Ctrl+Alt+P" << "";
        QTest::newRow("a media key") << "Media Play" << "";
        // An empty value is accepted: it binds no key.
        QTest::newRow("none") << "" << "";
        // A key with no Ctrl, Alt or Meta is refused, with or without Shift, because the grab
        // would take it from every program.
        QTest::newRow("a letter alone") << "P" << "GlobalKeyPlay: P alone would be taken from every program: add Ctrl, Alt or Meta";
        QTest::newRow("Shift and a letter") << "Shift+P" << "GlobalKeyPlay: Shift+P alone would be taken from every program: add Ctrl, Alt or Meta";
        QTest::newRow("two keys") << "F9, F10" << "GlobalKeyPlay: \"F9, F10\" is not one key (write it as F9, Ctrl+Alt+P, Media Play)";
        QTest::newRow("no such key") << "Ctrl+Bogus" << "GlobalKeyPlay: \"Ctrl+Bogus\" is not one key (write it as F9, Ctrl+Alt+P, Media Play)";
    }

    void settingsRefuseWhatCannotBeAGlobalKey()
    {
        QFETCH(QString, keys);
        QFETCH(QString, problem);
        // SetRecorderSetting returns the problem it found; an empty string means the value was
        // accepted.
        QCOMPARE(recorder::SetRecorderSetting(QStringLiteral("GlobalKeyPlay"), keys), problem);
        // Restored to F10, so the next row and later tests start from the default.
        recorder::SetRecorderSetting(QStringLiteral("GlobalKeyPlay"), QStringLiteral("F10"));
    }

    void portalTriggers_data()
    {
        QTest::addColumn<QKeyCombination>("key");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("F9") << QKeyCombination(Qt::Key_F9) << "F9";
        QTest::newRow("Ctrl+Shift+F12") << QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F12) << "CTRL+SHIFT+F12";
        // Meta maps to LOGO, and letters are written lowercase.
        QTest::newRow("Meta+P") << QKeyCombination(Qt::MetaModifier, Qt::Key_P) << "LOGO+p";
        QTest::newRow("Media Play") << QKeyCombination(Qt::Key_MediaPlay) << "XF86AudioPlay";
    }

    void portalTriggers()
    {
        QFETCH(QKeyCombination, key);
        QFETCH(QString, trigger);
        QCOMPARE(desktop::portalTrigger(key), trigger);
    }
};

DICTKIT_PRIVATE_BUS_TEST_MAIN(TestGlobalKeys)

#include "tst_globalkeys.moc"
