// The terminal recorder as keys reach it from a terminal or a pipe, in the
// real dictkit binary with audio through SDL2's disk driver: the keys that
// send escape sequences are read as one key each (Home to the beginning),
// never as their bytes (the digits of Home, Insert and Delete are Undo, Redo
// and Add Attachment when read alone); Esc cancels a prompt; and when piped
// keys run out, a recording they started goes on until the signal to end.
#include "mkfformat/mkfformat.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class TestRecordTerminal : public QObject {
    Q_OBJECT

private:
    void start(QProcess &p, const QString &folder, const QString &configHome = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!configHome.isEmpty())
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("disk"));
        env.insert(QStringLiteral("SDL_DISKAUDIOFILEIN"), QStringLiteral("/dev/zero"));
        env.insert(QStringLiteral("SDL_DISKAUDIOFILE"), QStringLiteral("/dev/null"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        p.setProcessEnvironment(env);
        p.setProgram(QStringLiteral(DICTKIT_EXE));
        p.setArguments(folder.isEmpty() ? p.arguments()
                                        : QStringList { QStringLiteral("record"), QStringLiteral("--no-window"),
                                                        QStringLiteral("--folder"), folder });
        p.start();
        QVERIFY(p.waitForStarted());
    }

    // The one file in folder: its audio in milliseconds and the position
    // the recorder left it at.
    static std::pair<qint64, qint32> fileIn(const QString &folder)
    {
        const QStringList files = QDir(folder).entryList({ QStringLiteral("*.mkf") });
        if (files.size() != 1)
            return { -1, -1 };
        const MKFKey key = OpenMKFFile(QFile::encodeName(QDir(folder).filePath(files[0])).constData());
        if (key == 0)
            return { -1, -1 };
        const std::pair<qint64, qint32> found { GetAudioSize(key) / 2 * 1000 / 16000, GetRecorderPosition(key) };
        CloseMKFFile(key);
        return found;
    }

private Q_SLOTS:
    void escapeSequencesAreWholeKeys()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("d"));
        QProcess p;
        start(p, folder);
        p.write("nr");
        QTest::qWait(1500); // the disk driver's microphone takes a moment to start
        p.write("r");
        QTest::qWait(200);
        // Home (two spellings), Insert, Delete, the arrows, F4, Page Up; then
        // the typist's note prompt, left with Esc; then quit.
        p.write("\033[1~\033[2~\033[3~\033[A\033[B\033[C\033[D\033OS\033[5~\033OH");
        QTest::qWait(200);
        p.write("C\033");
        // The next key only once the Esc was taken alone: read with it, it
        // would be Alt and that key.
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += p.readAllStandardOutput()).contains("cancelled"), 10000);
        p.write("q");
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(said + p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(!out.contains(QStringLiteral("undone")), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("redo")), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("attach")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("cancelled")), qPrintable(out));
        const auto [lengthMs, positionMs] = fileIn(folder);
        QVERIFY2(lengthMs > 0, qPrintable(out)); // not undone
        QCOMPARE(positionMs, 0); // Home: the beginning of the file
    }

    // The transcriber's live keys: [ and ] the speed, 9 and 0 the volume,
    // said as they change and remembered for the next run.
    void speedAndVolumeKeys()
    {
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("config"));
        QProcess p;
        start(p, dir.filePath(QStringLiteral("d")), config);
        p.write("]]]9[");
        QTest::qWait(300);
        p.write("q");
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(out.contains(QStringLiteral("playback speed 130 %")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("volume 90 %")), qPrintable(out));

        QProcess setting;
        setting.setArguments({ QStringLiteral("setting") });
        start(setting, QString(), config);
        QVERIFY(setting.waitForFinished(30000));
        const QString settings = QString::fromUtf8(setting.readAllStandardOutput());
        QVERIFY2(settings.contains(QRegularExpression(QStringLiteral("PlaybackSpeed\\W+120"))), qPrintable(settings));
        QVERIFY2(settings.contains(QRegularExpression(QStringLiteral("PlaybackVolume\\W+90"))), qPrintable(settings));
    }

    // The help's example: `printf 'n r' | dictkit record --no-window` records
    // until it is told to end, and keeps what it recorded.
    void pipedKeysRecordUntilTheEnd()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("d"));
        QProcess p;
        start(p, folder);
        p.write("n r");
        p.closeWriteChannel();
        QTest::qWait(2000);
        QCOMPARE(p.state(), QProcess::Running);
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(30000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(fileIn(folder).first > 0, qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("recording on until Ctrl-C")), qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(TestRecordTerminal)
#include "tst_recordterminal.moc"
