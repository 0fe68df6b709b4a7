// dictkit listen on real devices, as main runs it, in this process over a
// fake hidraw tree (a USB hand control cannot be plugged in here): a device
// that is plugged in but may not be opened is said on screen at once, with
// the udev rule that lets the user open it.
#include "cli/command.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "devicecontrol/hidbackend.h"
#include "devicecontrol/simulateddevice.h"
#include "hidfakes.h"

#include <QDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

QString readAll(FILE *stream)
{
    std::rewind(stream);
    QByteArray bytes;
    char piece[4096];
    for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, stream)) > 0;)
        bytes.append(piece, qsizetype(n));
    std::fclose(stream);
    return QString::fromUtf8(bytes);
}

} // namespace

class TestDictkitListen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        devicecontrol::registerBackend(devicecontrol::hidBackend());
        devicecontrol::useDevices(devicecontrol::DeviceSource::Real);
    }

    void aHandControlThatCannotBeOpenedIsSaid_data()
    {
        QTest::addColumn<quint16>("product");
        QTest::addColumn<QString>("what");
        QTest::newRow("hand microphone") << quint16(0x0c1c) << "A hand control was found here";
        QTest::newRow("foot switch") << quint16(0x091a) << "A foot switch was found here";
    }

    void aHandControlThatCannotBeOpenedIsSaid()
    {
        QFETCH(quint16, product);
        QFETCH(QString, what);
        std::signal(SIGPIPE, SIG_IGN);
        hidtest::FakeSystem sys;
        sys.tree.addNode(QStringLiteral("hidraw3"), product);
        sys.nodes.refuse(sys.tree.devnode("hidraw3"), EACCES);
        devicecontrol::registerBackend({ QString::fromLatin1(devicecontrol::kHidBackendName), [] { return true; },
                                         [&sys] { return devicecontrol::createHidControl(sys.environment()); } });

        FILE *out = std::tmpfile();
        FILE *err = std::tmpfile();
        cli::Output output(out, err);
        // Ctrl-C, once listening has had its time to find the device.
        QTimer::singleShot(1500, [] { std::raise(SIGINT); });
        const int code = cli::runCommandLine(DictkitCommandTree(), { QStringLiteral("listen") }, output);
        const QString said = readAll(err);
        readAll(out);
        QCOMPARE(code, 0);
        QVERIFY2(said.contains(QStringLiteral("Listening to hand controls")), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("dictkit listen: ") + sys.tree.devnode("hidraw3") + QStringLiteral(": cannot open: Permission denied. ") + what),
                 qPrintable(said));
        // The rule as this copy of dictkit keeps it, not a path of the sources.
        const QString rule = QDir::cleanPath(qEnvironmentVariable("DICTKIT_BINARY_DIR") + QStringLiteral("/share/dictkit/udev/70-dictkit.rules"));
        QVERIFY2(said.contains(QStringLiteral("sudo install -m 644 ") + rule + QStringLiteral(" /etc/udev/rules.d/")), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("Interrupted after 0 button actions.")), qPrintable(said));
    }
};

QTEST_GUILESS_MAIN(TestDictkitListen)
#include "tst_dictkit_listen.moc"
