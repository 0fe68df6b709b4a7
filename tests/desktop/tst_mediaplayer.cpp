// The recorder as a media player on a session bus of the test's own: a
// client on another connection (as the desktop's media controls are) and
// playerctl, run as a user runs it, call Play, Pause, PlayPause, Stop, Seek,
// SetPosition and Rate and read the properties back; the recorder's own
// transport moves come out as PropertiesChanged and Seeked. Audio goes to
// SDL's disk driver.
#include "privatebus.h"

#include "desktop/mediaplayer.h"
#include "mkfformat/mkfformat.h"
#include "recorder/audiodevice.h"
#include "recorder/recorder.h"
#include "recorder/recordersettings.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

using recorder::Recorder;
using recorder::Transport;

namespace {

// Tests the recorder's media player object from two kinds of client: D-Bus calls made through this
// process's session bus connection, and the playerctl tool run as a child process. Each test
// starts from init with a fresh six-second dictation, a new Recorder and a MediaPlayer built on
// it. The player is registered under kService, and cleanup tears the pair down again. call and
// property are the helpers for bus methods and properties, and playerctl runs the tool and
// collects its output. Positions on the bus are in microseconds and the recorder's are in
// milliseconds, so a Seek of 1500000 moves the recorder to 1500.
const QString kService = QStringLiteral("org.mpris.MediaPlayer2.dictkit");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

// A dictation of seconds of a quiet tone, 16 kHz mono.
QString makeDictation(const QString &path, int seconds)
{
    // The C file API takes a local 8-bit path, so the QString is encoded first.
    const QByteArray name = QFile::encodeName(path);
    const MKFKey key = CreateMKFFile(name.constData());
    // CreateMKFFile returns 0 on failure; the empty string returned then makes init fail at its
    // QVERIFY.
    if (key == 0)
        return QString();
    // 16000 samples a second at two bytes each: six seconds is 192000 bytes, all zero to start.
    QByteArray audio(16000 * 2 * seconds, '\0');
    // Only the first byte of each two-byte sample is set, to the sample index mod 64, which makes
    // a small repeating ramp (sample 70 gets 6). The i + 1 bound keeps each pair inside the
    // buffer.
    for (qsizetype i = 0; i + 1 < audio.size(); i += 2)
        audio[i] = char((i / 2) % 64);
    WriteAudio(key, 0, audio.constData(), qint32(audio.size()));
    // The audio is written from position 0 and the position is then set back to 0, so the saved
    // file's position is at its start.
    SetRecorderPosition(key, 0);
    SaveMKFFile(key);
    CloseMKFFile(key);
    return path;
}

} // namespace

// QtTest runs init before each test slot and cleanup after it, so the recorder and player are new
// for every test. The temporary directory and the audio started in initTestCase last for the whole
// run.
class TestMediaPlayer : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<Recorder> m_recorder;
    // Built from a reference to *m_recorder, so it must be destroyed before the recorder; cleanup
    // resets it first.
    std::unique_ptr<desktop::MediaPlayer> m_player;
    QString m_file;

    // The client's calls, answered while the test's event loop runs (the
    // player lives on this thread).
    QDBusMessage call(const QString &method, const QVariantList &arguments = {}, const QString &interface = kPlayer)
    {
        // Addressed by busName() rather than kService, so the helper follows whatever name the
        // player actually took.
        QDBusMessage message = QDBusMessage::createMethodCall(m_player->busName(), kPath, interface, method);
        message.setArguments(arguments);
        // If no reply comes within 5000 ms the call returns an error message, so a test fails
        // instead of hanging.
        return QDBusConnection::sessionBus().call(message, QDBus::BlockWithGui, 5000);
    }

    QVariant property(const QString &name, const QString &interface = kPlayer)
    {
        // Goes through the standard Properties.Get. The value comes back as a QDBusVariant in
        // argument 0.
        const QDBusMessage reply = call(QStringLiteral("Get"), { interface, name }, QStringLiteral("org.freedesktop.DBus.Properties"));
        // On an error reply the argument list is empty, so value(0) yields an invalid QVariant and
        // the test's comparison fails rather than crashes.
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    // playerctl as a user runs it; its output, trimmed.
    QString playerctl(const QStringList &arguments)
    {
        QProcess p;
        p.start(QStringLiteral("playerctl"), QStringList { QStringLiteral("-p"), QStringLiteral("dictkit") } + arguments);
        // If the tool cannot start, this marker matches no expected output, so the caller's
        // comparison fails.
        if (!p.waitForStarted())
            return QStringLiteral("(not started)");
        // Not waitForFinished: the player answers from this thread's loop.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 10000); }();
        // The QTRY macro above sits in a lambda because on failure it returns from its enclosing
        // function, which must return void. A timeout therefore only records the failure, and the
        // output read here may be partial. Trimming removes the newline, so "Playing" compares
        // exactly.
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

private Q_SLOTS:
    // SDL's disk driver reads input from an empty file and writes output to speaker.raw in the
    // temporary directory, so no sound hardware is needed. The variables must be set before
    // startAudio reads them.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The input file only has to exist; it is created empty.
        QFile microphone(m_dir.filePath(QStringLiteral("microphone.raw")));
        QVERIFY(microphone.open(QIODevice::WriteOnly));
        microphone.close();
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILEIN", QFile::encodeName(microphone.fileName()));
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(m_dir.filePath(QStringLiteral("speaker.raw"))));
        QString error;
        // On failure startAudio fills error, which then appears in the test log.
        QVERIFY2(recorder::startAudio(&error), qPrintable(error));
    }

    void init()
    {
        // Resets the speed and auto-rewind settings, so one test's changes do not carry over to
        // the next. For example, rateIsThePlaybackSpeed leaves the speed at 1.5.
        recorder::SetRecorderSetting(QStringLiteral("AutoRewindSeconds"), QStringLiteral("0"));
        recorder::SetRecorderSetting(QStringLiteral("PlaybackSpeed"), QStringLiteral("100"));
        recorder::ClearSessionSettings();
        // A fresh file each time, at its beginning.
        QFile::remove(m_dir.filePath(QStringLiteral("Letter to Dr Lee.mkf")));
        m_file = makeDictation(m_dir.filePath(QStringLiteral("Letter to Dr Lee.mkf")), 6);
        QVERIFY(!m_file.isEmpty());
        m_recorder = std::make_unique<Recorder>();
        m_player = std::make_unique<desktop::MediaPlayer>(*m_recorder);
        // problem() gives the reason when start fails.
        QVERIFY2(m_player->start(), qPrintable(m_player->problem()));
        // The only player on the bus takes the plain name; secondRecorderTakesAnInstanceName
        // relies on this one already holding it.
        QCOMPARE(m_player->busName(), kService);
    }

    void cleanup()
    {
        // Player first, then the file is closed, then the recorder is destroyed.
        // terminalRecorderOnTheBus has already reset m_player, and resetting an empty unique_ptr
        // does nothing.
        m_player.reset();
        m_recorder->closeFile();
        m_recorder.reset();
    }

    void noFileIsStoppedWithoutATrack()
    {
        // With no file open the status is Stopped and CanPlay is false, while CanControl is still
        // true.
        QCOMPARE(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
        QCOMPARE(property(QStringLiteral("CanPlay")).toBool(), false);
        QCOMPARE(property(QStringLiteral("CanControl")).toBool(), true);
        QCOMPARE(property(QStringLiteral("Identity"), QStringLiteral("org.mpris.MediaPlayer2")).toString(),
                 QStringLiteral("dictkit recorder"));
        // Play with nothing open does nothing and says why, as the keys do.
        QVERIFY(call(QStringLiteral("Play")).type() == QDBusMessage::ReplyMessage);
        QCOMPARE(m_recorder->state(), Transport::Stopped);
    }

    void metadataNamesTheOpenFile()
    {
        QVERIFY(m_recorder->openFile(m_file));
        // The a{sv} map may arrive as a QDBusArgument; qdbus_cast unpacks it into a QVariantMap.
        const QVariantMap metadata = qdbus_cast<QVariantMap>(property(QStringLiteral("Metadata")));
        // The title is the file name without its .mkf suffix.
        QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Letter to Dr Lee"));
        QCOMPARE(metadata.value(QStringLiteral("xesam:url")).toString(), QUrl::fromLocalFile(m_file).toString());
        // mpris:length is in microseconds: 6 s × 1000000 = 6000000.
        QCOMPARE(metadata.value(QStringLiteral("mpris:length")).toLongLong(), 6000000LL);
        const QString track = metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
        QVERIFY2(track.startsWith(QLatin1String("/org/dictkit/")), qPrintable(track));
        // With a file open but not playing, the status reads Paused, not the Stopped seen with no
        // file.
        QCOMPARE(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));
        // playerctl reads the same.
        if (QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty())
            QSKIP("playerctl is not installed (scripts/bootstrap installs it)");
        // playerctl fills the template from the same Metadata map, so the title and length match
        // the values checked above.
        QCOMPARE(playerctl({ QStringLiteral("metadata"), QStringLiteral("--format"), QStringLiteral("{{title}} {{mpris:length}}") }),
                 QStringLiteral("Letter to Dr Lee 6000000"));
    }

    void transportFromTheBus_data()
    {
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("status");
        // State is stored as an int so the column needs no registered enum type. Every stopped row
        // with a file open reads Paused on the bus, Stop included.
        QTest::newRow("Play") << QStringList { "Play" } << int(Transport::Playing) << "Playing";
        QTest::newRow("Play twice keeps playing") << QStringList { "Play", "Play" } << int(Transport::Playing) << "Playing";
        QTest::newRow("Pause") << QStringList { "Play", "Pause" } << int(Transport::Stopped) << "Paused";
        QTest::newRow("Pause while stopped") << QStringList { "Pause" } << int(Transport::Stopped) << "Paused";
        QTest::newRow("PlayPause") << QStringList { "PlayPause" } << int(Transport::Playing) << "Playing";
        QTest::newRow("PlayPause twice") << QStringList { "PlayPause", "PlayPause" } << int(Transport::Stopped) << "Paused";
        QTest::newRow("Stop") << QStringList { "Play", "Stop" } << int(Transport::Stopped) << "Paused";
    }

    void transportFromTheBus()
    {
        QFETCH(QStringList, calls);
        QFETCH(int, state);
        QFETCH(QString, status);
        QVERIFY(m_recorder->openFile(m_file));
        for (const QString &method : calls)
            QCOMPARE(call(method).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(int(m_recorder->state()), state);
        QCOMPARE(property(QStringLiteral("PlaybackStatus")).toString(), status);
    }

    void playerctlDrivesTheRecorder()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty())
            QSKIP("playerctl is not installed (scripts/bootstrap installs it)");
        QVERIFY(m_recorder->openFile(m_file));
        // Toggles the opened, paused file into playback.
        playerctl({ QStringLiteral("play-pause") });
        QCOMPARE(m_recorder->state(), Transport::Playing);
        QCOMPARE(playerctl({ QStringLiteral("status") }), QStringLiteral("Playing"));
        playerctl({ QStringLiteral("stop") });
        QCOMPARE(m_recorder->state(), Transport::Stopped);
        // A desktop binding for rewinding: five seconds back from 5.5 s.
        m_recorder->setPositionMs(5500);
        // "5-" is a relative offset in seconds: 5500 − 5000 = 500 ms.
        playerctl({ QStringLiteral("position"), QStringLiteral("5-") });
        QCOMPARE(m_recorder->status().positionMs, 500);
        // A bare number is an absolute position in seconds: 2 gives 2000 ms.
        playerctl({ QStringLiteral("position"), QStringLiteral("2") });
        QCOMPARE(m_recorder->status().positionMs, 2000);
        // playerctl prints the position in seconds, so 2000 ms reads back as 2.
        QCOMPARE(playerctl({ QStringLiteral("position") }).toDouble(), 2.0);
    }

    void seekAndSetPosition()
    {
        QVERIFY(m_recorder->openFile(m_file));
        // Spies on the player's Qt-side seeked signal, which carries the new position in
        // microseconds.
        QSignalSpy seeked(m_player.get(), &desktop::MediaPlayer::seeked);
        // The Seek offset is relative and in microseconds: from 0, +1500000 lands on 1500 ms.
        call(QStringLiteral("Seek"), { QVariant::fromValue(qlonglong(1500000)) });
        QCOMPARE(m_recorder->status().positionMs, 1500);
        QCOMPARE(property(QStringLiteral("Position")).toLongLong(), 1500000LL);
        QCOMPARE(seeked.size(), 1);
        QCOMPARE(seeked.at(0).at(0).toLongLong(), 1500000LL);
        // Beyond either end: at the end, at the start.
        call(QStringLiteral("Seek"), { QVariant::fromValue(qlonglong(60000000)) });
        QCOMPARE(m_recorder->status().positionMs, 6000);
        call(QStringLiteral("Seek"), { QVariant::fromValue(qlonglong(-60000000)) });
        QCOMPARE(m_recorder->status().positionMs, 0);

        // SetPosition needs the current trackid, so it is read from Metadata.
        const QDBusObjectPath track = qdbus_cast<QVariantMap>(property(QStringLiteral("Metadata")))
                                          .value(QStringLiteral("mpris:trackid"))
                                          .value<QDBusObjectPath>();
        // An absolute 4000000 µs gives 4000 ms.
        call(QStringLiteral("SetPosition"), { QVariant::fromValue(track), QVariant::fromValue(qlonglong(4000000)) });
        QCOMPARE(m_recorder->status().positionMs, 4000);
        // Another track's position, or one past the end, is ignored.
        call(QStringLiteral("SetPosition"), { QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/dictkit/dictation/999"))),
                                             QVariant::fromValue(qlonglong(1000000)) });
        // Unlike Seek, SetPosition past the 6 s length does not clamp; it is ignored and the
        // position stays at 4000 ms.
        call(QStringLiteral("SetPosition"), { QVariant::fromValue(track), QVariant::fromValue(qlonglong(7000000)) });
        QCOMPARE(m_recorder->status().positionMs, 4000);

        // While recording the recorder's own rule refuses both, and says
        // why: nothing is told as a jump.
        QVERIFY(m_recorder->startRecording(false));
        QSignalSpy said(m_recorder.get(), &Recorder::message);
        // The count before recording, so only Seeked signals from the refused calls would show.
        const qsizetype seeks = seeked.size();
        call(QStringLiteral("Seek"), { QVariant::fromValue(qlonglong(-1000000)) });
        call(QStringLiteral("SetPosition"), { QVariant::fromValue(track), QVariant::fromValue(qlonglong(1000000)) });
        QCOMPARE(m_recorder->state(), Transport::Recording);
        QCOMPARE(seeked.size(), seeks);
        // One message for each refused call, and the first begins with "recording:".
        QCOMPARE(said.size(), 2);
        QVERIFY(said.at(0).at(0).toString().startsWith(QLatin1String("recording:")));
        m_recorder->stopRecording();
        // After the refused jumps, the position is still at or past the 4000 ms where recording
        // began.
        QVERIFY(m_recorder->status().positionMs >= 4000);
    }

    void rateIsThePlaybackSpeed_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("speed");
        // Rates are clamped to [0.5, 2.0]: 0.25 becomes 0.5 and 4.0 becomes 2.0, matching
        // MinimumRate and MaximumRate.
        QTest::newRow("1.5") << 1.5 << 1.5;
        QTest::newRow("slower than the recorder goes") << 0.25 << 0.5;
        QTest::newRow("faster than the recorder goes") << 4.0 << 2.0;
    }

    void rateIsThePlaybackSpeed()
    {
        QFETCH(double, rate);
        QFETCH(double, speed);
        QVERIFY(m_recorder->openFile(m_file));
        QCOMPARE(property(QStringLiteral("MinimumRate")).toDouble(), 0.5);
        QCOMPARE(property(QStringLiteral("MaximumRate")).toDouble(), 2.0);
        // Playing first lets the last check show that a rate change does not stop playback.
        call(QStringLiteral("Play"));
        // Rate is written through Properties.Set, with the double wrapped in a QDBusVariant as the
        // signature requires.
        const QDBusMessage set = call(QStringLiteral("Set"), { kPlayer, QStringLiteral("Rate"), QVariant::fromValue(QDBusVariant(rate)) },
                                      QStringLiteral("org.freedesktop.DBus.Properties"));
        QCOMPARE(set.type(), QDBusMessage::ReplyMessage);
        // The clamped value shows up in the stored setting, in the recorder's status and in the
        // Rate property.
        QCOMPARE(recorder::PlaybackSpeed(), speed);
        QCOMPARE(m_recorder->status().speed, speed);
        QCOMPARE(property(QStringLiteral("Rate")).toDouble(), speed);
        // Playback goes on, at the new speed.
        QCOMPARE(m_recorder->state(), Transport::Playing);
    }

    void recorderMovesAreAnnounced()
    {
        // Despite its name, this spy is on seeked; PropertiesChanged is collected into m_announced
        // by the slot below.
        QSignalSpy changes(m_player.get(), &desktop::MediaPlayer::seeked);
        QDBusConnection client = QDBusConnection::sessionBus();
        // Routes the bus signal from the player's object to propertiesChanged, which keeps only
        // Player interface maps.
        QVERIFY(client.connect(m_player->busName(), kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                               QStringLiteral("PropertiesChanged"), this, SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
        // Cleared before each step, so each QTRY sees only what that step announced; QTRY keeps
        // the event loop running while the signal is delivered.
        m_announced.clear();
        QVERIFY(m_recorder->openFile(m_file));
        QTRY_VERIFY(std::any_of(m_announced.cbegin(), m_announced.cend(),
                                [](const QVariantMap &m) { return m.contains(QStringLiteral("Metadata")); }));
        m_announced.clear();
        QVERIFY(m_recorder->play());
        QTRY_VERIFY(std::any_of(m_announced.cbegin(), m_announced.cend(), [](const QVariantMap &m) {
            return m.value(QStringLiteral("PlaybackStatus")).toString() == QLatin1String("Playing");
        }));
        m_recorder->stop();
        QTRY_VERIFY(std::any_of(m_announced.cbegin(), m_announced.cend(), [](const QVariantMap &m) {
            return m.value(QStringLiteral("PlaybackStatus")).toString() == QLatin1String("Paused");
        }));
        // A jump made in the recorder (the window's Home) is a Seeked.
        m_recorder->setPositionMs(3000);
        m_recorder->toBeginning();
        // Checked with no wait, so the seeked signal must be emitted during toBeginning itself.
        QVERIFY(!changes.isEmpty());
        QCOMPARE(changes.last().at(0).toLongLong(), 0LL);
        // Disconnected so later tests do not keep appending to m_announced.
        client.disconnect(m_player->busName(), kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                          QStringLiteral("PropertiesChanged"), this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    }

    void secondRecorderTakesAnInstanceName()
    {
        // Created while m_player still holds the plain name, so this player has to take a name
        // with an instance suffix.
        Recorder other;
        desktop::MediaPlayer second(other);
        QVERIFY(second.start());
        QVERIFY2(second.busName().startsWith(kService + QStringLiteral(".instance")), qPrintable(second.busName()));
        // Each answers for its own recorder.
        QVERIFY(other.openFile(m_file));
        QDBusMessage get = QDBusMessage::createMethodCall(second.busName(), kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << kPlayer << QStringLiteral("PlaybackStatus");
        // The second player reports its own recorder, which has a file open and reads Paused;
        // m_player's recorder has none and reads Stopped.
        QCOMPARE(QDBusConnection::sessionBus().call(get, QDBus::BlockWithGui).arguments().value(0).value<QDBusVariant>().variant().toString(),
                 QStringLiteral("Paused"));
        QCOMPARE(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
        // The file is closed before the locals go out of scope; second is destroyed before other,
        // in reverse order of declaration.
        other.closeFile();
    }

    // The program itself: the terminal recorder joins the bus, and playerctl
    // plays the file it has open; without a bus it records as before and
    // says why in the detailed log.
    void terminalRecorderOnTheBus()
    {
        // The built program is found through DICTKIT_BINARY_DIR; the test is skipped if it is not
        // there.
        const QString program = qEnvironmentVariable("DICTKIT_BINARY_DIR") + QStringLiteral("/apps/dictkit/dictkit");
        if (!QFileInfo(program).isExecutable())
            QSKIP("the dictkit program is not built");
        if (QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty())
            QSKIP("playerctl is not installed (scripts/bootstrap installs it)");
        // Detailed logging is turned on with the program's own command, which must exit with 0;
        // the log line checked at the end depends on it.
        QCOMPARE(QProcess::execute(program, { QStringLiteral("log"), QStringLiteral("detailed"), QStringLiteral("on") }), 0);
        m_player.reset(); // the program takes the plain name
        QProcess child;
        child.setProgram(program);
        // --json makes the child print its states on stdout, and it reads its keys from stdin.
        child.setArguments({ QStringLiteral("record"), QStringLiteral("--no-window"), QStringLiteral("--json"), m_file });
        child.start();
        QVERIFY(child.waitForStarted());
        QByteArray said;
        // readAllStandardOutput returns only new data, so output is accumulated across polls until
        // the child has reported Stopped.
        QTRY_VERIFY2_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("\"Stopped\""), said.constData(), 10000);
        // Retried because the child may not be on the bus yet when its first output appears.
        QTRY_COMPARE_WITH_TIMEOUT(playerctl({ QStringLiteral("status") }), QStringLiteral("Paused"), 10000);
        playerctl({ QStringLiteral("play") });
        QTRY_VERIFY2_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("\"Playing\""), said.constData(), 10000);
        // "q" on stdin makes the child quit, and it must exit with 0.
        child.write("q");
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitCode(), 0);

        QProcess alone;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The bus address points at a socket path that does not exist in the temporary directory,
        // so the program cannot reach any bus.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus")));
        alone.setProcessEnvironment(env);
        alone.start(program, { QStringLiteral("record"), QStringLiteral("--no-window"), QStringLiteral("--json"), m_file });
        QVERIFY(alone.waitForStarted());
        // "p" then "q": play, then quit. The output must still show Playing.
        alone.write("pq");
        QVERIFY(alone.waitForFinished(10000));
        QCOMPARE(alone.exitCode(), 0);
        QVERIFY2(alone.readAllStandardOutput().contains("\"Playing\""), "the recorder did not play without a bus");
        QProcess log;
        // log tail prints the detailed log, which must contain the line for the missing bus.
        log.start(program, { QStringLiteral("log"), QStringLiteral("tail") });
        QVERIFY(log.waitForFinished(10000));
        QVERIFY2(log.readAllStandardOutput().contains("Recorder: no media player on the session bus"), "no line in the detailed log");
    }

public Q_SLOTS:
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &)
    {
        // Only changes on the Player interface are kept; the invalidated-property list is ignored.
        if (interface == kPlayer)
            m_announced << changed;
    }

private:
    // Each Player PropertiesChanged map, in order of arrival, since the last clear.
    QList<QVariantMap> m_announced;
};

DICTKIT_PRIVATE_BUS_TEST_MAIN(TestMediaPlayer)

#include "tst_mediaplayer.moc"
