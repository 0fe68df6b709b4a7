// The virtual-keyboard sender against a real wlroots compositor: headless
// sway, whose key bindings write what they received to a file. sway refuses
// to run as root, so under root it runs as "nobody"; where sway is missing or
// cannot start, the test is skipped with the reason.
#include "platform/error.h"
#include "platform/keysender.h"
#include "platform/keysender_wayland.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

class TestWaylandKeySender : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir { QDir::tempPath() + QStringLiteral("/dictkit-sway-XXXXXX") };
    // sway is started once in initTestCase and runs for every test until cleanupTestCase.
    QProcess m_sway;
    // This is sway's XDG_RUNTIME_DIR and HOME, where its socket and the received file appear.
    QString m_runtime;
    // The full path of sway's socket; it stays empty until sway is ready.
    QString m_display;
    QString m_received;
    // Set by swayIsChosenForItsVirtualKeyboard and used by later tests, which skip when it is
    // null.
    std::shared_ptr<platform::KeySender> m_sender;

    // A missing file gives an empty list; tests delete the file before sending, so only new lines
    // count.
    QStringList received() const
    {
        QFile file(m_received);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The last 2000 characters of sway's merged output, for skip messages.
    QString swayLog() { return QString::fromLocal8Bit(m_sway.readAll()).right(2000); }

private Q_SLOTS:
    // A QSKIP here skips every test in the class.
    void initTestCase()
    {
        const QString sway = QStandardPaths::findExecutable(QStringLiteral("sway"));
        if (sway.isEmpty())
            QSKIP("sway is not installed");
        QVERIFY(m_dir.isValid());
        m_runtime = m_dir.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(m_runtime));
        // The received file sits in the runtime directory, which under root is handed to nobody,
        // so the binding shells can write there.
        m_received = m_runtime + QStringLiteral("/received");

        // sway's bindings stand in for a window: each writes the key it saw.
        QFile config(m_dir.filePath(QStringLiteral("config")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        const QByteArray out = QFile::encodeName(m_received);
        // Xwayland is turned off and every keyboard gets the German layout, which the letter tests
        // rely on.
        config.write("xwayland disable\ninput * xkb_layout de\n");
        for (const char *binding : { "Ctrl+F5", "Mod1+Shift+a", "z", "y", "Delete", "space" })
            config.write(QByteArray("bindsym ") + binding + " exec echo " + binding + " >> " + out + "\n");
        config.close();

        QStringList command { sway, QStringLiteral("-c"), config.fileName() };
        if (geteuid() == 0) {
            const passwd *nobody = getpwnam("nobody");
            if (!nobody || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
                QSKIP("sway refuses to run as root, and there is no user \"nobody\" or no setpriv to run it as another");
            // nobody must own the runtime directory to create the socket and the received file in
            // it.
            QVERIFY(chown(QFile::encodeName(m_runtime).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
            // 0755 lets nobody pass into the temporary directory to reach the config and the
            // runtime directory.
            chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
            config.setPermissions(config.permissions() | QFileDevice::ReadOther);
            // setpriv runs sway with nobody's real and effective user and group and no
            // supplementary groups.
            command = QStringList { QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                                    QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups") }
                + command;
        }
        // The XDG base-directory spec wants the runtime directory accessible only by its owner,
        // which under root is nobody by now.
        QFile::setPermissions(m_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        env.insert(QStringLiteral("HOME"), m_runtime);
        // A headless backend, the pixman software renderer and no input devices let sway start
        // without a screen, GPU or keyboard.
        env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        // These are removed so sway does not connect to a session that is already running, and
        // this test's sanitizer options do not reach it.
        for (const char *name : { "WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK", "ASAN_OPTIONS" })
            env.remove(QString::fromLatin1(name));
        m_sway.setProcessEnvironment(env);
        // Merged channels let swayLog show stderr too.
        m_sway.setProcessChannelMode(QProcess::MergedChannels);
        // The program is either sway or setpriv, with the rest as arguments.
        m_sway.start(command.takeFirst(), command);
        if (!m_sway.waitForStarted())
            QSKIP("sway could not be started");

        // The compositor is up once its socket is there.
        for (int waited = 0; waited < 10000 && m_display.isEmpty(); waited += 50) {
            if (m_sway.state() == QProcess::NotRunning)
                QSKIP(qPrintable(QStringLiteral("headless sway does not run here: ") + swayLog()));
            // Sockets are not regular files, so QDir::System is needed; the ".lock" files beside
            // them are skipped.
            const QStringList sockets = QDir(m_runtime).entryList({ QStringLiteral("wayland-*") }, QDir::System);
            for (const QString &socket : sockets)
                if (!socket.endsWith(QLatin1String(".lock")))
                    m_display = m_runtime + QLatin1Char('/') + socket;
            QTest::qWait(50);
        }
        if (m_display.isEmpty())
            QSKIP("headless sway made no Wayland socket within 10 s");
    }

    void cleanupTestCase()
    {
        // The sender is dropped first so its connection closes while the compositor still runs.
        m_sender.reset();
        // initTestCase may have skipped before sway was started.
        if (m_sway.state() != QProcess::NotRunning) {
            m_sway.terminate();
            m_sway.waitForFinished();
        }
    }

    void swayIsChosenForItsVirtualKeyboard()
    {
        const platform::WaylandOffer offer = platform::queryWayland(m_display);
        QCOMPARE(offer.error, QString());
        QVERIFY(offer.virtualKeyboard);

        // sway's seat has no keyboard of its own here, so the layout is the
        // configured one: German, as sway's.
        qputenv("XKB_DEFAULT_LAYOUT", "de");
        platform::KeySession session;
        session.sessionType = QStringLiteral("wayland");
        session.waylandDisplay = m_display;
        // This path does not exist, so uinput cannot be the one chosen.
        session.uinputPath = m_dir.filePath(QStringLiteral("no-uinput"));
        const platform::KeySenderChoice choice = platform::chooseKeySender(session);
        qunsetenv("XKB_DEFAULT_LAYOUT");
        QVERIFY2(choice.sender, qPrintable(choice.problem));
        QCOMPARE(choice.sender->name(), QStringLiteral("the Wayland virtual keyboard"));
        m_sender = choice.sender;
    }

    void keysReachTheCompositor_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QStringList>("bindings");
        QTest::newRow("Ctrl F5") << "^{f5}" << QStringList { "Ctrl+F5" };
        // sway names Alt "Mod1".
        QTest::newRow("Alt Shift a") << "%+a" << QStringList { "Mod1+Shift+a" };
        QTest::newRow("Delete then space") << "{delete} " << QStringList { "Delete", "space" };
        // German layout: each letter arrives as itself.
        QTest::newRow("z and y") << "zy" << QStringList { "z", "y" };
    }

    void keysReachTheCompositor()
    {
        if (!m_sender)
            QSKIP("no virtual-keyboard sender");
        QFETCH(QString, keys);
        QFETCH(QStringList, bindings);
        // Only this row's echoes may be counted.
        QFile::remove(m_received);
        m_sender->sendKeys(keys);
        // Each binding's shell is started in the order the keys came, but
        // they run side by side: on a busy machine the second may write
        // first. What arrived is compared, not the order the shells wrote.
        const auto sorted = [](QStringList list) {
            list.sort();
            return list;
        };
        // The shells run asynchronously, so the comparison is retried for up to 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(sorted(received()), sorted(bindings), 5000);
    }

    // sway's seat has no keyboard of its own here: every sender's virtual
    // keyboard is new to the window, and the first keystroke of each still
    // reaches it.
    void firstKeystrokeReachesAWindow()
    {
        QProcess window;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_display);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        // Forces Qt's Wayland platform and drops DISPLAY so the window cannot open on X instead.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.remove(QStringLiteral("DISPLAY"));
        window.setProcessEnvironment(env);
        // The window prints "ready" once shown, then each character it receives followed by a
        // newline.
        window.start(QStringLiteral(DICTKIT_KEYLOG_WINDOW), QStringList());
        QVERIFY(window.waitForStarted());
        QString typed;
        // Output is collected into typed, so each call returns everything received so far.
        const auto readWindow = [&window, &typed] {
            typed += QString::fromUtf8(window.readAllStandardOutput());
            return typed;
        };
        for (int waited = 0; waited < 10000 && !readWindow().contains(QLatin1String("ready\n")); waited += 50) {
            if (window.state() == QProcess::NotRunning) {
                const QString why = QString::fromLocal8Bit(window.readAllStandardError());
                // Qt's error names the "wayland" platform when its plugin is missing; that skips
                // the test rather than failing it.
                if (why.contains(QLatin1String("\"wayland\"")))
                    QSKIP("Qt has no Wayland platform here (package qt6-wayland)");
                QFAIL(qPrintable(QStringLiteral("the window ended: ") + why));
            }
            QTest::qWait(50);
        }
        QVERIFY2(typed.contains(QLatin1String("ready\n")), "the window was not shown within 10 s");
        // Cleared so only the typed letters are compared.
        typed.clear();

        qputenv("XKB_DEFAULT_LAYOUT", "de");
        // fromSystem reads XKB_DEFAULT_LAYOUT, so the layout is German like sway's.
        const platform::KeyLayout layout = platform::KeyLayout::fromSystem();
        qunsetenv("XKB_DEFAULT_LAYOUT");
        QString expected;
        // Letters sway has no binding for, so that they reach the window.
        for (const QChar letter : QStringLiteral("bcdfgh")) {
            // A new sender is made and destroyed on each pass.
            platform::VirtualKeyboardSender sender(m_display, layout);
            sender.sendKeys(letter);
            expected += letter + QLatin1Char('\n');
            // expected grows on each pass: after b and c it is "b\nc\n".
            QTRY_COMPARE_WITH_TIMEOUT(readWindow(), expected, 3000);
        }
        window.kill();
        window.waitForFinished();
    }

    void missingCharacterIsRefused()
    {
        if (!m_sender)
            QSKIP("no virtual-keyboard sender");
        QFile::remove(m_received);
        // z exists on the German layout and é does not, so the string is refused.
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, m_sender->sendKeys(QStringLiteral("z\u00e9")));
        // 300 ms gives a stray binding shell time to write; an empty list shows the z binding
        // never fired.
        QTest::qWait(300);
        QCOMPARE(received(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestWaylandKeySender)
#include "tst_waylandkeysender.moc"
