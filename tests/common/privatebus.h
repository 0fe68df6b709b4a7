// For the tests that talk on the session bus (a portal, the media-player
// interface, notifications): the test restarts itself under dbus-run-session
// on a bus of its own (private-bus.conf beside this file), and starts the fake
// portal of its folder on it where it needs one.
#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

#include <unistd.h>

#include <vector>

// Runs the test again under dbus-run-session; returns only when that fails.
inline int runOnPrivateBus(int argc, char **argv)
{
    qputenv("DICTKIT_PRIVATE_BUS", "1");
    const QByteArray config = QByteArray("--config-file=") + DICTKIT_PRIVATE_BUS_CONFIG;
    std::vector<char *> args { const_cast<char *>("dbus-run-session"), const_cast<char *>(config.constData()),
                               const_cast<char *>("--") };
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::perror("dbus-run-session (package dbus-daemon) cannot be started");
    return 1;
}

// main() of a test on a private bus, with an application object of type
// Application (QCoreApplication where none is given).
#define DICTKIT_PRIVATE_BUS_TEST_MAIN_WITH(TestObject, Application)                                                     \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        if (qEnvironmentVariableIsEmpty("DICTKIT_PRIVATE_BUS"))                                                         \
            return runOnPrivateBus(argc, argv);                                                                        \
        Application app(argc, argv);                                                                                   \
        TestObject test;                                                                                               \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
#define DICTKIT_PRIVATE_BUS_TEST_MAIN(TestObject) DICTKIT_PRIVATE_BUS_TEST_MAIN_WITH(TestObject, QCoreApplication)

// The fake portal process and its controls.
class FakePortal {
public:
    ~FakePortal() { stop(); }

    bool running() const { return m_process.state() != QProcess::NotRunning; }

    // Starts it and waits until it owns the portal's name.
    bool start()
    {
#ifdef DICTKIT_FAKE_PORTAL
        m_process.setProgram(QStringLiteral(DICTKIT_FAKE_PORTAL));
#endif
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start();
        if (!m_process.waitForStarted())
            return false;
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (bus->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")))
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished();
        // Until the bus has seen the name go, a query could still reach it.
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && bus->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")))
            QTest::qWait(20);
    }

    QStringList calls() { return call(QStringLiteral("Calls")).arguments().value(0).toStringList(); }
    void clearCalls() { call(QStringLiteral("ClearCalls")); }
    void setVersion(uint version) { call(QStringLiteral("SetVersion"), version); }
    void setDeviceTypes(uint types) { call(QStringLiteral("SetDeviceTypes"), types); }
    void setStartResponse(uint response) { call(QStringLiteral("SetStartResponse"), response); }
    void closeSessions() { call(QStringLiteral("CloseSessions")); }
    void dropSessions() { call(QStringLiteral("DropSessions")); }

private:
    QDBusMessage call(const QString &method, const QVariant &argument = QVariant())
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                              QStringLiteral("/org/dictkit/FakePortal"),
                                                              QStringLiteral("org.dictkit.FakePortal"), method);
        if (argument.isValid())
            message << argument;
        return QDBusConnection::sessionBus().call(message);
    }

    QProcess m_process;
};
