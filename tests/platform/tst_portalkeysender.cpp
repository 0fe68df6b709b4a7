// The RemoteDesktop portal sender against a fake portal on a private session
// bus: the session it opens, the key positions and keysyms it sends for the
// key strings of our functions, a session the desktop closes, a Start the
// user declines, and the restore token kept between runs.
#include "privatebus.h"

#include "platform/error.h"
#include "platform/keysender_portal.h"

#include <QTemporaryDir>

#include <sys/stat.h>

using platform::KeyLayout;
using platform::PortalKeySender;

namespace {

// Builds a layout from "pc105" and the given layout name, with the other names left empty. The
// tests below use "us" and "fr".
KeyLayout layoutNamed(const QString &name) { return KeyLayout::fromNames({ {}, QStringLiteral("pc105"), name, {}, {} }); }

// The calls after the session's Start: what was typed.
QStringList typedCalls(const QStringList &calls)
{
    // lastIndexOf picks the latest Start, so after a reopened session only the keys sent through
    // it remain. With no Start, the whole list is returned.
    const qsizetype start = calls.lastIndexOf(QStringLiteral("Start"));
    return start < 0 ? calls : calls.mid(start + 1);
}

// The three calls that open a session, with SelectDevices written exactly as the fake records it,
// options included.
QStringList opening(const QString &select)
{
    return { QStringLiteral("CreateSession"), select, QStringLiteral("Start") };
}

} // namespace

// m_portal is started once for the whole run, and init resets it before each test. init also
// deletes the token file, so every test starts without a restore token.
class TestPortalKeySender : public QObject {
    Q_OBJECT

    FakePortal m_portal;
    QTemporaryDir m_dir;
    QString m_tokenFile;

    // Every sender talks to the session bus, where the fake portal runs. version is the portal
    // version the sender is given, and the answer timeout is set to 5000.
    std::unique_ptr<PortalKeySender> newSender(uint version, const QString &layout = QStringLiteral("us"))
    {
        auto sender = std::make_unique<PortalKeySender>(QDBusConnection::sessionBus(), version, layoutNamed(layout),
                                                        m_tokenFile);
        sender->setAnswerTimeout(5000);
        return sender;
    }

    // Returns the trimmed token, or an empty string when the file cannot be opened, for example
    // before any session or after a declined Start.
    QString tokenOnFile() const
    {
        QFile file(m_tokenFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_portal.start(), "the fake portal did not come up"); }

    void init()
    {
        // The state subfolder is never created by the test, so saving a token requires the sender
        // to create it.
        m_tokenFile = m_dir.filePath(QStringLiteral("state/remote-desktop-token"));
        QFile::remove(m_tokenFile);
        // These are the defaults for each test: version 2, device types 3 (a keyboard is offered),
        // an accepted Start (response 0) and an empty call log.
        m_portal.setVersion(2);
        m_portal.setDeviceTypes(3);
        m_portal.setStartResponse(0);
        m_portal.clearCalls();
    }

    void portalOffer()
    {
        const platform::RemoteDesktopOffer offer = platform::queryRemoteDesktop(QDBusConnection::sessionBus());
        QCOMPARE(offer.error, QString());
        QCOMPARE(offer.deviceTypes, 3u);
        QCOMPARE(offer.version, 2u);
        QVERIFY(offer.offersKeyboard());
        // Changing the fake's device types from 3 to 2 makes offersKeyboard false.
        m_portal.setDeviceTypes(2);
        QVERIFY(!platform::queryRemoteDesktop(QDBusConnection::sessionBus()).offersKeyboard());
    }

    // Each row gives a layout, a key string, and the calls expected after Start. ^, % and + press
    // 29, 56 and 42 before the key and release them after it, in reverse order. The same a is key
    // 30 on us but 16 on fr.
    void typesKeyStrings_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("Ctrl F5") << "us" << "^{f5}"
                                 << QStringList { "Keycode 29 down", "Keycode 63 down", "Keycode 63 up", "Keycode 29 up" };
        QTest::newRow("Alt Shift a") << "us" << "%+a"
                                     << QStringList { "Keycode 56 down", "Keycode 42 down", "Keycode 30 down",
                                                      "Keycode 30 up", "Keycode 42 up", "Keycode 56 up" };
        QTest::newRow("Alt Shift a, French") << "fr" << "%+a"
                                             << QStringList { "Keycode 56 down", "Keycode 42 down", "Keycode 16 down",
                                                              "Keycode 16 up", "Keycode 42 up", "Keycode 56 up" };
        QTest::newRow("Delete then space") << "us" << "{delete} "
                                           << QStringList { "Keycode 111 down", "Keycode 111 up", "Keycode 57 down",
                                                            "Keycode 57 up" };
        // Not on a US layout: sent as its keysym, Ctrl still pressed around it.
        QTest::newRow("e acute, US") << "us" << "^é"
                                     << QStringList { "Keycode 29 down", "Keysym 0xe9 down", "Keysym 0xe9 up",
                                                      "Keycode 29 up" };
        // On fr, é has its own key position, so it is sent as keycode 3 rather than as a keysym.
        QTest::newRow("e acute, French") << "fr" << "é" << QStringList { "Keycode 3 down", "Keycode 3 up" };
    }

    void typesKeyStrings()
    {
        QFETCH(QString, layout);
        QFETCH(QString, keys);
        QFETCH(QStringList, calls);
        const std::unique_ptr<PortalKeySender> sender = newSender(2, layout);
        sender->sendKeys(keys);
        const QStringList made = m_portal.calls();
        // With version 2 and no token on file, SelectDevices carries persist_mode=2 but no
        // restore_token.
        QCOMPARE(made.mid(0, 3), opening(QStringLiteral("SelectDevices types=1 persist_mode=2")));
        QCOMPARE(typedCalls(made), calls);
    }

    void oneSessionForManyStrings()
    {
        const std::unique_ptr<PortalKeySender> sender = newSender(2);
        sender->sendKeys(QStringLiteral("a"));
        sender->sendKeys(QStringLiteral("b"));
        // Two strings share one session, so CreateSession appears only once.
        QCOMPARE(m_portal.calls().count(QStringLiteral("CreateSession")), 1);
        QCOMPARE(typedCalls(m_portal.calls()),
                 (QStringList { "Keycode 30 down", "Keycode 30 up", "Keycode 48 down", "Keycode 48 up" }));
        // Nothing to type opens nothing and sends nothing.
        m_portal.clearCalls();
        sender->sendKeys(QString());
        QCOMPARE(m_portal.calls(), QStringList());
    }

    // After the desktop closes the session, the next string opens a new one and passes the token
    // saved by the first session.
    void sessionClosedByTheDesktopIsOpenedAgain()
    {
        const std::unique_ptr<PortalKeySender> sender = newSender(2);
        sender->sendKeys(QStringLiteral("a"));
        const QString token = tokenOnFile();
        m_portal.closeSessions();
        QTest::qWait(100); // the Closed signal arrives
        m_portal.clearCalls();
        sender->sendKeys(QStringLiteral("b"));
        const QStringList expected = opening(QStringLiteral("SelectDevices types=1 persist_mode=2 restore_token=%1").arg(token))
            + QStringList { QStringLiteral("Keycode 48 down"), QStringLiteral("Keycode 48 up") };
        QCOMPARE(m_portal.calls(), expected);
    }

    void sessionGoneWithoutWordIsOpenedAgain()
    {
        // The first key is refused: nothing was typed, so the string goes
        // whole through a new session.
        const std::unique_ptr<PortalKeySender> sender = newSender(1);
        sender->sendKeys(QStringLiteral("a"));
        // dropSessions ends the sessions without a Closed signal, so the sender learns of it only
        // when the next key is refused. As a version 1 sender, it asks for no token.
        m_portal.dropSessions();
        m_portal.clearCalls();
        sender->sendKeys(QStringLiteral("^b"));
        // The refused Ctrl press is recorded first. The whole "^b" is then sent again through the
        // new session, Ctrl included.
        const QStringList expected = QStringList { QStringLiteral("Keycode 29 down refused") }
            + opening(QStringLiteral("SelectDevices types=1"))
            + QStringList { QStringLiteral("Keycode 29 down"), QStringLiteral("Keycode 48 down"),
                            QStringLiteral("Keycode 48 up"), QStringLiteral("Keycode 29 up") };
        QCOMPARE(m_portal.calls(), expected);
    }

    // A Start response of 1 makes the fake decline. sendKeys then throws a PlatformError
    // mentioning "declined", the session is closed, nothing is typed and no token is saved.
    void declinedStartTypesNothing()
    {
        const std::unique_ptr<PortalKeySender> sender = newSender(2);
        m_portal.setStartResponse(1);
        try {
            sender->sendKeys(QStringLiteral("^{f5}"));
            QFAIL("a declined session typed");
        } catch (const platform::PlatformError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("declined")), qPrintable(error.message()));
        }
        QCOMPARE(typedCalls(m_portal.calls()), QStringList { "Close" });
        QCOMPARE(tokenOnFile(), QString());

        // The next key asks again.
        m_portal.setStartResponse(0);
        m_portal.clearCalls();
        sender->sendKeys(QStringLiteral("a"));
        // The declined session is not reused: a fresh Start is asked for and accepted.
        QCOMPARE(m_portal.calls().count(QStringLiteral("Start")), 1);
        QCOMPARE(typedCalls(m_portal.calls()), (QStringList { "Keycode 30 down", "Keycode 30 up" }));
    }

    // The token file gets mode 0600, and the fake's tokens start with "token-". Each new session's
    // token replaces the previous one on file.
    void restoreTokenIsKeptAndReplaced()
    {
        {
            const std::unique_ptr<PortalKeySender> sender = newSender(2);
            sender->sendKeys(QStringLiteral("a"));
            const QString first = tokenOnFile();
            QVERIFY(first.startsWith(QStringLiteral("token-")));
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(m_tokenFile).constData(), &info), 0);
            QCOMPARE(info.st_mode & 0777, mode_t(0600));

            // A new session (after a screen lock) uses the token and is
            // given the next one.
            m_portal.closeSessions();
            QTest::qWait(100);
            m_portal.clearCalls();
            sender->sendKeys(QStringLiteral("b"));
            QCOMPARE(m_portal.calls().value(1), QStringLiteral("SelectDevices types=1 persist_mode=2 restore_token=%1").arg(first));
            QVERIFY(tokenOnFile() != first);
        }
        // The next run starts from the newest token.
        const QString kept = tokenOnFile();
        m_portal.clearCalls();
        // A new sender, standing for a later run, reads the token file when it opens its first
        // session.
        newSender(2)->sendKeys(QStringLiteral("c"));
        QCOMPARE(m_portal.calls().value(1), QStringLiteral("SelectDevices types=1 persist_mode=2 restore_token=%1").arg(kept));
    }

    // Against a version 1 portal the sender selects devices without persist_mode or restore_token,
    // and the token file is never written.
    void portalOfVersionOneKeepsNoToken()
    {
        m_portal.setVersion(1);
        newSender(1)->sendKeys(QStringLiteral("a"));
        QCOMPARE(m_portal.calls().mid(0, 3), opening(QStringLiteral("SelectDevices types=1")));
        QVERIFY(!QFile::exists(m_tokenFile));
    }
};

DICTKIT_PRIVATE_BUS_TEST_MAIN(TestPortalKeySender)
#include "tst_portalkeysender.moc"
