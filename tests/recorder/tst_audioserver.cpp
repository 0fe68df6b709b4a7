// The recorder's audio against a real sound server: a private, headless
// PulseAudio that this test starts with a null sink (the default output)
// and a sine source (the default input). A sine is captured by name and as
// the default, what is played reaches the sink (heard on its monitor), and
// a microphone unloaded while recording is reported lost, never replaced
// by the input the server falls back to. Skipped, with the reason, where
// PulseAudio is missing or cannot start. Runs with SDL_AUDIODRIVER=pulseaudio.
#include "recorder/audiodevice.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <numbers>
#include <thread>

#include <SDL.h>
#include <sys/prctl.h>

using recorder::AudioFormat;
using recorder::AudioInput;
using recorder::AudioOutput;

namespace {

const QString kSine = QStringLiteral("Sine source at 440 Hz");
const QString kMicrophone = QStringLiteral("Sine source at 660 Hz");
const QString kMonitor = QStringLiteral("Monitor of Null Output");

qint16 sampleAt(const QByteArray &bytes, qint64 frame)
{
    return qFromLittleEndian<qint16>(bytes.constData() + 2 * frame);
}

// The frequency of mono samples [from, to), from their sign changes.
double frequencyOf(const QByteArray &bytes, const AudioFormat &format, qint64 from, qint64 to)
{
    int crossings = 0;
    int sign = 0;
    for (qint64 f = from; f < to; ++f) {
        const int value = sampleAt(bytes, f);
        const int now = value > 1000 ? 1 : value < -1000 ? -1 : 0;
        if (now != 0 && sign != 0 && now != sign)
            ++crossings;
        if (now != 0)
            sign = now;
    }
    return crossings / 2.0 * format.sampleRate / double(to - from);
}

qint16 loudest(const QByteArray &bytes, qint64 from, qint64 to)
{
    int most = 0;
    for (qint64 f = from; f < to; ++f)
        most = std::max(most, std::abs(int(sampleAt(bytes, f))));
    return qint16(std::min(most, 32767));
}

QByteArray sine(const AudioFormat &format, double frequency, double seconds)
{
    const qint64 frames = qint64(seconds * format.sampleRate);
    QByteArray bytes(frames * 2, Qt::Uninitialized);
    for (qint64 f = 0; f < frames; ++f)
        qToLittleEndian(qint16(std::lround(12000 * std::sin(2 * std::numbers::pi * frequency * double(f) / format.sampleRate))),
            bytes.data() + 2 * f);
    return bytes;
}

bool readFor(AudioInput &input, QByteArray &out, qint64 bytes)
{
    QDeadlineTimer deadline(20000);
    while (out.size() < bytes && !deadline.hasExpired()) {
        QTest::qWait(10);
        input.read(out);
    }
    return out.size() >= bytes;
}

} // namespace

class TestAudioServer : public QObject {
    Q_OBJECT

public:
    ~TestAudioServer() override { stopServer(); }

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(qgetenv("SDL_AUDIODRIVER"), QByteArray("pulseaudio"));
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        m_pactl = QStandardPaths::findExecutable(QStringLiteral("pactl"));
        if (daemon.isEmpty() || m_pactl.isEmpty())
            QSKIP("PulseAudio (pulseaudio, pactl) is not installed");
        bool sdlHasPulse = false;
        for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i)
            sdlHasPulse = sdlHasPulse || qstrcmp(SDL_GetAudioDriver(i), "pulseaudio") == 0;
        if (!sdlHasPulse)
            QSKIP("this SDL2 has no PulseAudio driver");
        QVERIFY(m_dir.isValid());

        // A server of our own: its runtime and state in a private folder,
        // no default.pa (no hardware, no session bus), only the modules
        // named, the socket last so that it exists once they all do. As root
        // PulseAudio warns but runs; --realtime=no and --high-priority=no
        // keep it from asking rtkit over D-Bus.
        const QString socket = m_dir.filePath(QStringLiteral("native"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.filePath(QStringLiteral("state")));
        m_server.setProcessEnvironment(environment);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        // Gone with the test, even when the test itself dies.
        m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_server.start(daemon,
            { QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
                QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"), QStringLiteral("--realtime=no"),
                QStringLiteral("--high-priority=no"), QStringLiteral("--log-target=stderr"),
                QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=dictkit_speaker"),
                QStringLiteral("-L"), QStringLiteral("module-sine-source source_name=dictkit_sine frequency=440"),
                QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket) });
        QDeadlineTimer deadline(15000);
        while (m_server.state() != QProcess::NotRunning && !QFileInfo::exists(socket) && !deadline.hasExpired())
            QTest::qWait(20);
        if (!QFileInfo::exists(socket)) {
            const QString log = QString::fromLocal8Bit(m_server.readAll()).right(600);
            stopServer();
            QSKIP(qPrintable(QStringLiteral("PulseAudio did not start: %1").arg(log)));
        }

        // SDL and pactl find the server through PULSE_SERVER; monitors of
        // outputs are inputs too, so that the test can hear the sink.
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));
        qputenv("SDL_AUDIO_INCLUDE_MONITORS", "1");
        QString error;
        QVERIFY2(recorder::startAudio(&error), qPrintable(error));
        QCOMPARE(recorder::audioDriverName(), QStringLiteral("pulseaudio"));
    }

    void cleanupTestCase() { stopServer(); }

    void cleanup()
    {
        if (!m_microphoneModule.isEmpty())
            pactl({ QStringLiteral("unload-module"), m_microphoneModule });
        m_microphoneModule.clear();
        pactl({ QStringLiteral("set-default-source"), QStringLiteral("dictkit_sine") });
    }

    void inputsAreTheServersSources()
    {
        QTRY_VERIFY_WITH_TIMEOUT(recorder::inputNames().contains(kMonitor), 10000);
        const QStringList names = recorder::inputNames();
        QCOMPARE(names.first(), kSine); // the default
        QVERIFY2(names.contains(kSine), qPrintable(names.join(QLatin1Char('|'))));
    }

    void capturesTheSine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("by name") << kSine;
        QTest::newRow("the default input") << QString();
    }

    void capturesTheSine()
    {
        QFETCH(QString, name);
        const AudioFormat format;
        AudioInput input;
        QString error;
        QVERIFY2(input.open(name, format, &error), qPrintable(error));
        QCOMPARE(input.name(), kSine);
        input.setRunning(true);
        QByteArray captured;
        QVERIFY(readFor(input, captured, format.bytesPerSecond()));

        // The server's sine is half of full scale, resampled to 16 kHz.
        const qint64 frames = captured.size() / 2;
        const double heard = frequencyOf(captured, format, frames / 5, frames);
        QVERIFY2(std::abs(heard - 440) <= 440 * 0.02, qPrintable(QString::number(heard)));
        QVERIFY2(input.peak() > 0.4f && input.peak() < 0.6f, qPrintable(QString::number(input.peak())));
        QVERIFY(!input.isLost());
    }

    void playsToTheDefaultOutput()
    {
        const AudioFormat format;
        AudioInput monitor;
        QString error;
        QTRY_VERIFY_WITH_TIMEOUT(recorder::inputNames().contains(kMonitor), 10000);
        QVERIFY2(monitor.open(kMonitor, format, &error), qPrintable(error));
        AudioOutput output;
        QVERIFY2(output.open(format, &error), qPrintable(error));

        const QByteArray tone = sine(format, 1000, 1.5);
        output.write(tone.constData(), tone.size());
        monitor.setRunning(true);
        output.setRunning(true);
        QByteArray heard;
        QTRY_VERIFY_WITH_TIMEOUT((monitor.read(heard), output.queued() == 0), 20000);
        QVERIFY(readFor(monitor, heard, heard.size() + format.bytesPerSecond() / 5));

        // The tone, where the monitor heard it: the stretches that are not
        // silent. A machine too busy to feed the server in time leaves a
        // gap, which is not the tone's fault.
        qint64 total = 0;
        qint64 longest = 0;
        qint64 longestStart = 0;
        qint64 quiet = 0;
        qint64 start = -1;
        const qint64 frames = heard.size() / 2;
        for (qint64 f = 0; f <= frames; ++f) {
            const bool silent = f == frames || std::abs(sampleAt(heard, f)) < 1000;
            quiet = silent ? quiet + 1 : 0;
            if (!silent && start < 0)
                start = f;
            if (start >= 0 && (quiet > 32 || f == frames)) {
                const qint64 length = f - quiet + 1 - start;
                total += length;
                if (length > longest) {
                    longest = length;
                    longestStart = start;
                }
                start = -1;
            }
        }
        QVERIFY2(total >= format.msToFrames(1400), qPrintable(QStringLiteral("%1 frames of tone").arg(total)));
        QVERIFY2(longest >= format.msToFrames(500), qPrintable(QStringLiteral("%1 frames without a gap").arg(longest)));
        const double frequency = frequencyOf(heard, format, longestStart, longestStart + longest);
        QVERIFY2(std::abs(frequency - 1000) <= 1000 * 0.02, qPrintable(QString::number(frequency)));
    }

    // Closing only pauses the device and hands it to the closing thread
    // (which a server may keep waiting for hundreds of ms): close() returns
    // while that thread is held, and only opening again waits for it.
    void closingLeavesTheCallerFree()
    {
        const AudioFormat format;
        AudioOutput output;
        AudioInput input;
        QString error;
        QVERIFY2(output.open(format, &error), qPrintable(error));
        QVERIFY2(input.open(kSine, format, &error), qPrintable(error));
        input.setRunning(true);
        recorder::holdAudioClosesForTesting(true);
        auto letGo = qScopeGuard([] { recorder::holdAudioClosesForTesting(false); });
        output.close();
        input.close();
        QVERIFY(!output.isOpen() && !input.isOpen());
        QCOMPARE(recorder::audioClosesInFlight(), 2);

        std::thread release([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            recorder::holdAudioClosesForTesting(false);
        });
        const bool reopened = output.open(format, &error);
        release.join();
        QVERIFY2(reopened, qPrintable(error));
        QCOMPARE(recorder::audioClosesInFlight(), 0);
        // The device opened anew plays.
        const QByteArray tone = sine(format, 1000, 0.2);
        output.write(tone.constData(), tone.size());
        output.setRunning(true);
        QTRY_COMPARE_WITH_TIMEOUT(output.queued(), 0, 10000);
    }

    void lostMicrophoneStopsTheRecording_data()
    {
        QTest::addColumn<bool>("asDefault");
        QTest::addColumn<bool>("pluggedAgain");
        QTest::newRow("by name") << false << false;
        QTest::newRow("the default input") << true << false;
        // Out and in again while nothing of the recorder's ran: SDL 2.26
        // still remembers the old one and lists this one as "... (2)".
        QTest::newRow("by name, plugged out and in again") << false << true;
    }

    void lostMicrophoneStopsTheRecording()
    {
        QFETCH(bool, asDefault);
        QFETCH(bool, pluggedAgain);
        const auto isListed = [] {
            const QStringList names = recorder::inputNames();
            return std::any_of(names.cbegin(), names.cend(), [](const QString &name) { return name.startsWith(kMicrophone); });
        };
        const QStringList load { QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
            QStringLiteral("source_name=dictkit_microphone"), QStringLiteral("frequency=660") };
        m_microphoneModule = pactl(load);
        QVERIFY(!m_microphoneModule.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(isListed(), 10000);
        if (pluggedAgain) {
            pactl({ QStringLiteral("unload-module"), m_microphoneModule });
            m_microphoneModule = pactl(load);
            QVERIFY(!m_microphoneModule.isEmpty());
            QTest::qWait(500);
            QTRY_VERIFY_WITH_TIMEOUT(isListed(), 10000);
        }
        if (asDefault) {
            // SDL 2.26 learns the server's default anew only when a source
            // changes, not when just the default does: change the volume.
            pactl({ QStringLiteral("set-default-source"), QStringLiteral("dictkit_microphone") });
            pactl({ QStringLiteral("set-source-volume"), QStringLiteral("dictkit_microphone"), QStringLiteral("90%") });
            QTRY_VERIFY_WITH_TIMEOUT(recorder::inputNames().value(0).startsWith(kMicrophone), 10000);
        }

        const AudioFormat format;
        AudioInput input;
        QString error;
        QVERIFY2(input.open(asDefault ? QString() : kMicrophone, format, &error), qPrintable(error));
        QVERIFY2(input.name().startsWith(kMicrophone), qPrintable(input.name()));
        input.setRunning(true);
        QByteArray captured;
        QVERIFY(readFor(input, captured, format.bytesPerSecond() / 2));

        // Unplugged. The server would carry the recording over to the
        // 440 Hz input; the recorder must stop instead.
        pactl({ QStringLiteral("unload-module"), m_microphoneModule });
        m_microphoneModule.clear();
        QTRY_VERIFY_WITH_TIMEOUT((input.read(captured), input.isLost()), 10000);
        input.read(captured);
        QVERIFY(!input.isRunning());

        // What came before is all the microphone's, to its last samples:
        // no silence that SDL made up after the loss, no other input.
        const qint64 frames = captured.size() / 2;
        const double heard = frequencyOf(captured, format, frames / 5, frames);
        QVERIFY2(std::abs(heard - 660) <= 660 * 0.02, qPrintable(QString::number(heard)));
        QVERIFY2(loudest(captured, frames - format.msToFrames(5), frames) > 8000, "the recording ends in silence");

        QTest::qWait(300);
        QCOMPARE(input.read(captured), 0);
        QVERIFY(input.isLost());
    }

private:
    // Runs pactl against our server; its output, trimmed.
    QString pactl(const QStringList &arguments)
    {
        QProcess process;
        process.start(m_pactl, arguments);
        if (!process.waitForFinished(10000) || process.exitCode() != 0)
            return QString();
        return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    }

    void stopServer()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_pactl;
    QString m_microphoneModule;
};

QTEST_GUILESS_MAIN(TestAudioServer)
#include "tst_audioserver.moc"
