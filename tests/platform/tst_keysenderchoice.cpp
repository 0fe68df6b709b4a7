// Which backend types keys, chosen from the session's environment and what
// the portal on the session bus (a fake, on a private bus) and the
// compositor offer; and the one clear line when nothing can type.
#include "privatebus.h"

#include "platform/error.h"
#include "platform/keysender.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

// Each data-driven test builds a KeySession by hand, so the choice depends only on the fields set
// here and on the fake portal. The fake portal persists across rows and tests, so usePortal must
// set its state again for every row.
class TestKeySenderChoice : public QObject {
    Q_OBJECT

    FakePortal m_portal;
    QTemporaryDir m_dir;

private Q_SLOTS:
    void choiceFollowsTheSession_data()
    {
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("portal");
        QTest::addColumn<bool>("uinput");
        QTest::addColumn<QString>("backend");

        const QString xtest = QStringLiteral("XTest (X11)");
        const QString portal = QStringLiteral("the RemoteDesktop portal");
        const QString uinput = QStringLiteral("uinput (/dev/uinput)");
        // Either the session type or DISPLAY alone is enough for XTest. A writable uinput is
        // present in these rows, which shows that XTest is preferred over it.
        QTest::newRow("X11 session") << "x11" << "" << ":5" << "keyboard" << true << xtest;
        QTest::newRow("only DISPLAY") << "" << "" << ":5" << "keyboard" << true << xtest;
        // XWayland's DISPLAY reaches no native window.
        QTest::newRow("Wayland with XWayland") << "wayland" << "wayland-none" << ":5" << "keyboard" << true << portal;
        // Here uinput is not writable, so the portal is chosen without the device being needed at
        // all.
        QTest::newRow("only WAYLAND_DISPLAY") << "" << "wayland-none" << "" << "keyboard" << false << portal;
        // The portal answers but offers no keyboard, and no compositor answers at "wayland-none"
        // (as the failure rows' expected text shows), so the writable uinput wins.
        QTest::newRow("Wayland, portal without keyboard")
            << "wayland" << "wayland-none" << "" << "pointer" << true << uinput;
        QTest::newRow("Wayland, no portal") << "wayland" << "wayland-none" << ":5" << "absent" << true << uinput;
        // With no Wayland display the portal is not picked, even though it offers a keyboard, and
        // the writable uinput is used.
        QTest::newRow("console") << "tty" << "" << "" << "keyboard" << true << uinput;
    }

    // A successful choice leaves problem empty and returns a non-null sender. Only the sender's
    // name is compared, and no key is sent.
    void choiceFollowsTheSession()
    {
        QFETCH(QString, sessionType);
        QFETCH(QString, wayland);
        QFETCH(QString, display);
        QFETCH(QString, portal);
        QFETCH(bool, uinput);
        QFETCH(QString, backend);
        // The portal is set before choosing, because the expected backend depends on what the
        // portal on the session bus offers.
        usePortal(portal);

        platform::KeySession session;
        session.sessionType = sessionType;
        session.waylandDisplay = wayland;
        session.x11Display = display;
        session.uinputPath = uinputPath(uinput);
        // Keeps any restore token the chosen sender may write inside the temporary folder.
        session.restoreTokenFile = m_dir.filePath(QStringLiteral("token"));
        const platform::KeySenderChoice choice = platform::chooseKeySender(session);
        QCOMPARE(choice.problem, QString());
        QVERIFY(choice.sender);
        QCOMPARE(choice.sender->name(), backend);
    }

    // The test gives every row an unwritable uinput path, so every row must fail. Each row's last
    // fragment, "does not exist", refers to that missing device.
    void nothingCanTypeSaysWhatIsMissing_data()
    {
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<QString>("portal");
        QTest::addColumn<QStringList>("named");
        QTest::newRow("Wayland, portal without keyboard")
            << "wayland" << "wayland-none" << "pointer"
            << QStringList { "the RemoteDesktop portal offers no keyboard", "no Wayland compositor answers at \"wayland-none\"",
                             "does not exist" };
        QTest::newRow("Wayland, no portal") << "wayland" << "wayland-none" << "absent"
                                            << QStringList { "no RemoteDesktop portal (", "does not exist" };
        // Neither the session type nor the Wayland display is set, and x11Display is never
        // assigned in this test. The portal's keyboard offer then does not help, and the problem
        // names the missing graphical session instead.
        QTest::newRow("no graphical session") << "" << "" << "keyboard"
                                              << QStringList { "no graphical session", "does not exist" };
    }

    void nothingCanTypeSaysWhatIsMissing()
    {
        QFETCH(QString, sessionType);
        QFETCH(QString, wayland);
        QFETCH(QString, portal);
        QFETCH(QStringList, named);
        usePortal(portal);

        platform::KeySession session;
        session.sessionType = sessionType;
        session.waylandDisplay = wayland;
        // uinputPath(false) returns a path that nothing in this test creates.
        session.uinputPath = uinputPath(false);
        const platform::KeySenderChoice choice = platform::chooseKeySender(session);
        QVERIFY(!choice.sender);
        const QString &line = choice.problem;
        // The problem must be a single line with a fixed prefix, so it can be shown or logged as
        // one message.
        QVERIFY2(line.startsWith(QStringLiteral("Keystrokes cannot be typed: ")), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1Char('\n')), qPrintable(line));
        for (const QString &part : named)
            QVERIFY2(line.contains(part), qPrintable(line));
        // And how to set up the way that works everywhere, with the rule
        // where it came with the program (here: the build tree's share).
        const QRegularExpressionMatch rule
            = QRegularExpression(QStringLiteral("sudo install -m 644 (/\\S+/share/dictkit/udev/71-dictkit-uinput\\.rules) "))
                  .match(line);
        QVERIFY2(rule.hasMatch(), qPrintable(line));
        QVERIFY2(QFileInfo(rule.captured(1)).isFile(), qPrintable(rule.captured(1)));
        QVERIFY2(line.contains(QStringLiteral("Typing keys on Wayland")), qPrintable(line));
    }

    // Unlike the tests above, this one uses the process-wide sender, which takes the session from
    // the environment variables set just before. setCurrentKeySender(nullptr) is called so the
    // next query chooses from those variables.
    void processSenderChoosesOnceAndLogsIt()
    {
        qputenv("XDG_SESSION_TYPE", "x11");
        qputenv("DISPLAY", ":98");
        QStringList lines;
        // The sink collects each log line so the test can count announcements. It is reset to
        // empty at the end, because the lambda refers to a local list that dies when the test
        // returns.
        platform::setKeySenderLogSink([&lines](const QString &line) { lines << line; });
        platform::setCurrentKeySender(nullptr);

        QCOMPARE(platform::keySenderStatus().backend, QStringLiteral("XTest (X11)"));
        // The display does not exist: the chosen backend's failure is told,
        // not another backend tried.
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, platform::currentKeySender().sendKeys(QStringLiteral("a")));
        // The failure text must name the display that was tried, ":98", so the user learns which
        // display failed.
        QVERIFY2(platform::lastKeySendFailure().contains(QStringLiteral(":98")), qPrintable(platform::lastKeySendFailure()));
        // Changing the session type afterwards changes neither the backend nor the log: the choice
        // is made once and announced once.
        qputenv("XDG_SESSION_TYPE", "wayland");
        QCOMPARE(platform::keySenderStatus().backend, QStringLiteral("XTest (X11)"));
        QCOMPARE(lines, QStringList { QStringLiteral("Keystrokes are typed through XTest (X11).") });
        platform::setKeySenderLogSink({});
    }

private:
    // Puts the shared fake portal into the state a row asks for. "absent" stops it, so no portal
    // answers on the bus. Any other offer starts it if needed and sets the device types: 3 for
    // "keyboard" and 2 otherwise, the same values the portal tests use with and without a
    // keyboard.
    void usePortal(const QString &offer)
    {
        if (offer == QLatin1String("absent")) {
            m_portal.stop();
            return;
        }
        // The portal outlives each row, so it is started only when it is not already running.
        if (!m_portal.running())
            QVERIFY2(m_portal.start(), "the fake portal did not come up");
        m_portal.setDeviceTypes(offer == QLatin1String("keyboard") ? 3 : 2);
    }

    // A file the test may write stands in for /dev/uinput; the device is
    // made only at the first keystroke, which these tests never send.
    QString uinputPath(bool writable)
    {
        const QString path = m_dir.filePath(writable ? QStringLiteral("uinput") : QStringLiteral("no-uinput"));
        if (writable) {
            QFile file(path);
            // Opening for writing creates the file if it is absent. It closes when file leaves
            // scope, leaving an empty file at the path.
            file.open(QIODevice::WriteOnly);
        }
        return path;
    }
};

DICTKIT_PRIVATE_BUS_TEST_MAIN(TestKeySenderChoice)
#include "tst_keysenderchoice.moc"
