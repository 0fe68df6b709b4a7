// A stopped recorder is quiet: it holds no audio device (the desktop shows
// no microphone in use, the sound server runs no stream for it) and no
// thread of it wakes up. The input is open while recording and in record
// ready and a moment after a file opens or a take stops, the output while
// playing or winding and a moment after. Checked on
// a private, headless PulseAudio (tests/common/pulseserver.h), whose
// streams pactl lists, for the recorder in this process and for the
// terminal recorder as a whole process. Wake-ups are the voluntary context
// switches the kernel counts for every thread (/proc/PID/task/*/status).
#include "pulseserver.h"

#include "recorder/audiodevice.h"
#include "recorder/recorder.h"
#include "recorder/recordersettings.h"

#include <QDir>
#include <QEventLoop>
#include <QMap>
#include <QProcess>
#include <QTest>
#include <QTimer>

using namespace recorder;

namespace {

// How long after the last sound the speaker, and after the last take (or
// a file's opening) the microphone, may stay open, with room for a busy
// machine.
constexpr int kLingerMs = 3000;
// How long a sound server may take to let a closed stream go: closing a
// paused input took 0.1 to 1.9 s through PulseAudio here. The recorder
// never waits for it (the device closes on a thread of its own).
constexpr int kClosedMs = kLingerMs + 2500;
// How long the wake-ups of a stopped recorder are counted.
constexpr int kQuietMs = 2000;

// The recorder's streams on the server: what it records from and what it
// plays to.
int streams(const char *kind)
{
    const QString listed = PulseServer::pactl({ QStringLiteral("list"), QString::fromLatin1(kind), QStringLiteral("short") });
    return int(listed.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
}
int inputStreams() { return streams("source-outputs"); }
int outputStreams() { return streams("sink-inputs"); }

struct Thread {
    QString name;
    qint64 switches = 0;
};

// Every thread of the process by its id: its name and its voluntary
// context switches so far.
QMap<QString, Thread> threadsOf(qint64 pid)
{
    QMap<QString, Thread> threads;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &id : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + QLatin1Char('/') + id + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        Thread thread;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                thread.name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("voluntary_ctxt_switches:"))
                thread.switches = line.mid(24).trimmed().toLongLong();
        }
        threads.insert(id, thread);
    }
    return threads;
}

// The threads that woke between two looks and how often, as
// "name (id): n"; a thread that began in between counts all of its own.
QStringList wokenBetween(const QMap<QString, Thread> &before, const QMap<QString, Thread> &after, const QString &except = QString())
{
    QStringList woken;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const qint64 n = it->switches - before.value(it.key()).switches;
        if (n > 0 && it.key() != except)
            woken << QStringLiteral("%1 (%2): %3").arg(it->name, it.key()).arg(n);
    }
    return woken;
}

// Lets ms pass with this thread's events running, and the thread asleep
// until then: one timer, one wake-up.
void sleepInEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

class TestRecorderIdle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString why = PulseServer::missing(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(m_dir.isValid());
        m_server.useFromThisProcess();
        qputenv("SDL_AUDIODRIVER", "pulseaudio");
        if (!m_server.start({ QStringLiteral("module-null-sink sink_name=dictkit_speaker"),
                QStringLiteral("module-sine-source source_name=dictkit_voice frequency=440 rate=16000") }))
            QFAIL(qPrintable(m_server.error()));
        PulseServer::pactl({ QStringLiteral("set-default-source"), QStringLiteral("dictkit_voice") });
        PulseServer::pactl({ QStringLiteral("set-default-sink"), QStringLiteral("dictkit_speaker") });
        QString error;
        QVERIFY2(startAudio(&error), qPrintable(error));
        SetRecorderSetting(QStringLiteral("DictationFolder"), m_dir.filePath(QStringLiteral("dictations")));
        SetRecorderSetting(QStringLiteral("AudioInput"), QString());
        SetRecorderSetting(QStringLiteral("AutoRewindSeconds"), QStringLiteral("0"));
        SetRecorderSetting(QStringLiteral("AudibleWinding"), QStringLiteral("1"));
    }

    // Each device is open exactly while its state needs it; the speaker a
    // moment longer, and a quick Play after Stop plays on the same stream.
    void devicesAreOpenOnlyWhileNeeded()
    {
        Recorder recorder;
        // A new file opens the input, paused, for a moment: a Record soon
        // after keeps its first word. Then it closes.
        QVERIFY(recorder.newFile());
        QCOMPARE(inputStreams(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(inputStreams(), 0, kClosedMs);

        QVERIFY(recorder.startRecording(false));
        QTest::qWait(1000);
        QCOMPARE(inputStreams(), 1);
        recorder.stopRecording(true);
        QCOMPARE(recorder.state(), Transport::RecordReady);
        QCOMPARE(inputStreams(), 1);
        QVERIFY(recorder.startRecording(false));
        QTest::qWait(300);
        recorder.stop(); // record ready
        recorder.stop(); // stopped
        QCOMPARE(recorder.state(), Transport::Stopped);
        QTRY_COMPARE_WITH_TIMEOUT(inputStreams(), 0, kClosedMs);
        QCOMPARE(outputStreams(), 0);

        recorder.setPositionMs(0);
        QVERIFY(recorder.play());
        QTest::qWait(300);
        const QString playing = PulseServer::pactl({ QStringLiteral("list"), QStringLiteral("sink-inputs"), QStringLiteral("short") });
        QCOMPARE(outputStreams(), 1);
        recorder.stop();
        QVERIFY(recorder.play());
        QTest::qWait(100);
        recorder.stop();
        QCOMPARE(PulseServer::pactl({ QStringLiteral("list"), QStringLiteral("sink-inputs"), QStringLiteral("short") }), playing);
        QTRY_COMPARE_WITH_TIMEOUT(outputStreams(), 0, kClosedMs);

        recorder.toEnd();
        recorder.startWinding(false);
        QTest::qWait(300);
        QCOMPARE(outputStreams(), 1);
        QCOMPARE(inputStreams(), 0);
        recorder.endWinding();
        QTRY_COMPARE_WITH_TIMEOUT(outputStreams(), 0, kClosedMs);
    }

    void stoppedRecorderWakesNothing_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("a new file after recording") << QByteArray();
        QTest::newRow("after recording") << QByteArray("record");
        QTest::newRow("after playing and winding") << QByteArray("play");
    }

    // With a file open and stopped, no thread of this process wakes: the
    // one running the recorder wakes once, for the test's own timer.
    void stoppedRecorderWakesNothing()
    {
        QFETCH(QByteArray, before);
        Recorder recorder;
        QVERIFY(recorder.newFile());
        QVERIFY(recorder.startRecording(false));
        QTest::qWait(500);
        recorder.stop();
        recorder.stop();
        if (before == "play") {
            recorder.setPositionMs(0);
            QVERIFY(recorder.play());
            QTest::qWait(200);
            recorder.startWinding(true);
            QTest::qWait(100);
            recorder.stop();
        } else if (before.isEmpty()) {
            QVERIFY(recorder.newFile());
        }
        QCOMPARE(recorder.state(), Transport::Stopped);
        sleepInEventLoop(kLingerMs);
        QTRY_COMPARE_WITH_TIMEOUT(outputStreams(), 0, kClosedMs - kLingerMs);
        QTRY_COMPARE_WITH_TIMEOUT(inputStreams(), 0, kClosedMs - kLingerMs);

        const qint64 pid = QCoreApplication::applicationPid();
        const QString self = QString::number(pid); // the main thread's id is the process's
        const QMap<QString, Thread> first = threadsOf(pid);
        sleepInEventLoop(kQuietMs);
        const QMap<QString, Thread> then = threadsOf(pid);
        const QStringList woken = wokenBetween(first, then, self);
        QVERIFY2(woken.isEmpty(), qPrintable(woken.join(QStringLiteral(", "))));
        QVERIFY2(then.value(self).switches - first.value(self).switches <= 1,
                 qPrintable(QStringLiteral("the recorder's thread woke %1 times").arg(then.value(self).switches - first.value(self).switches)));
    }

    // The terminal recorder as a user runs it, keys on its input: while it
    // records the server has its stream, and once stopped after recording
    // and playing, no stream is left and no thread of it wakes.
    void terminalRecorderIsQuietWhenStopped()
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral(DICTKIT_EXE), { QStringLiteral("record"), QStringLiteral("--no-window"),
                                                  m_dir.filePath(QStringLiteral("terminal.mkf")) });
        QVERIFY(child.waitForStarted());
        child.write("r");
        QTRY_COMPARE_WITH_TIMEOUT(inputStreams(), 1, 10000);
        QTest::qWait(1000);
        child.write("  "); // record ready, then stopped
        QTRY_COMPARE_WITH_TIMEOUT(inputStreams(), 0, 5000);
        child.write("ap");
        QTRY_COMPARE_WITH_TIMEOUT(outputStreams(), 1, 5000);
        child.write(" ");
        sleepInEventLoop(kLingerMs);
        QTRY_COMPARE_WITH_TIMEOUT(outputStreams(), 0, kClosedMs - kLingerMs);

        const QMap<QString, Thread> first = threadsOf(child.processId());
        QVERIFY(!first.isEmpty());
        QTest::qWait(kQuietMs);
        const QStringList woken = wokenBetween(first, threadsOf(child.processId()));
        QVERIFY2(woken.isEmpty(), qPrintable(woken.join(QStringLiteral(", "))));

        child.write("q");
        QVERIFY(child.waitForFinished(20000));
        const QString said = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(said.contains(QStringLiteral("Stopped")), qPrintable(said));
        QCOMPARE(child.exitCode(), 0);
    }

private:
    QTemporaryDir m_dir;
    PulseServer m_server;
};

QTEST_GUILESS_MAIN(TestRecorderIdle)
#include "tst_recorderidle.moc"
