// The terminal recorder's marker keys as a user types them, in the real
// dictkit binary under Xvfb: a capture of the defined region, a blank
// marker given its text at the prompt, an attachment chosen by typing its
// path, and a choice left empty (no marker). Without a display the same
// keys say that they need one and make nothing.
#include "mkfformat/mkfformat.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestRecordMarkers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row runs markerKeys once, so the same keystrokes are checked with a display and without
    // one.
    void markerKeys_data()
    {
        QTest::addColumn<bool>("display");
        QTest::newRow("on the display") << true;
        QTest::newRow("no display") << false;
    }

    void markerKeys()
    {
        QFETCH(bool, display);
        QTemporaryDir dir;
        const QString attachment = dir.filePath(QStringLiteral("referral.txt"));
        QFile file(attachment);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Please see Mr Holm on Monday.");
        file.close();

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // SDL's disk driver reads recorded input from /dev/zero and writes playback to /dev/null,
        // so recording works with no sound hardware.
        env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("disk"));
        env.insert(QStringLiteral("SDL_DISKAUDIOFILEIN"), QStringLiteral("/dev/zero"));
        env.insert(QStringLiteral("SDL_DISKAUDIOFILE"), QStringLiteral("/dev/null"));
        // With DISPLAY removed, the binary finds no display, and the desktop-dependent markers
        // must refuse.
        if (!display)
            env.remove(QStringLiteral("DISPLAY"));
        p.setProcessEnvironment(env);
        p.setProgram(QStringLiteral(DICTKIT_EXE));
        // The capture region is stored by a separate run with the same environment, which must
        // exit with 0 before recording starts; its 120 by 80 size is checked again on the
        // extracted bitmap.
        QProcess setting;
        setting.setProcessEnvironment(env);
        setting.start(QStringLiteral(DICTKIT_EXE), { QStringLiteral("setting"), QStringLiteral("CaptureRegion"),
                                                      QStringLiteral("20,30,120,80") });
        QVERIFY(setting.waitForFinished(30000));
        QCOMPARE(setting.exitCode(), 0);

        p.setArguments({ QStringLiteral("record"), QStringLiteral("--no-window"), QStringLiteral("--folder"), dir.filePath(QStringLiteral("d")) });
        p.start();
        QVERIFY(p.waitForStarted());
        // The 300 ms wait lets this first key be handled before the marker keys arrive.
        p.write("n");
        QTest::qWait(300);
        // In order: a region capture, a blank marker with its text, an attachment given by path,
        // then an empty attachment path that should make no marker, and finally quit.
        p.write("R" "Kcall the ward\n" "x" + attachment.toUtf8() + "\n" "x\n" "q");
        // Closing stdin after the last key means the binary can read no further input.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 0);

        // Exactly one recording must land in the folder given by --folder.
        const QStringList files = QDir(dir.filePath(QStringLiteral("d"))).entryList({ QStringLiteral("*.mkf") });
        QCOMPARE(files.size(), 1);
        const MKFKey key = OpenMKFFile(QFile::encodeName(dir.filePath(QStringLiteral("d/") + files[0])).constData());
        QVERIFY(key != 0);
        // The guard closes the file on every exit, including the early return and any failed check
        // below.
        const auto closeFile = qScopeGuard([key] { CloseMKFFile(key); });
        if (!display) {
            QVERIFY2(out.contains(QStringLiteral("need a display")), qPrintable(out));
            // Only the blank marker, which needs nothing of the desktop.
            QCOMPARE(GetNumMarkers(key), std::int16_t(1));
            return;
        }
        // The empty choice is reported and skipped, which is why three markers are expected rather
        // than four.
        QVERIFY2(out.contains(QStringLiteral("no attachment chosen: no marker")), qPrintable(out));
        QCOMPARE(GetNumMarkers(key), std::int16_t(3));
        QList<std::int16_t> types;
        // Markers are numbered from 1, and their order is not assumed; each is checked by its own
        // type.
        for (int n = 1; n <= 3; ++n) {
            char marker[80] = {};
            GetMarkerKey(key, n, marker, sizeof marker);
            const std::int16_t type = GetMarkerDataType(key, marker);
            types << type;
            const QString extracted = dir.filePath(QStringLiteral("out%1").arg(n));
            if (type == MKF_MARKER_BITMAP) {
                QCOMPARE(ExtractAttachment(key, marker, QFile::encodeName(extracted).constData()), MKF_OK);
                // The bitmap's size must match the width and height set in CaptureRegion.
                QCOMPARE(QImage(extracted, "BMP").size(), QSize(120, 80));
            } else if (type == MKF_MARKER_FILE) {
                QCOMPARE(ExtractAttachment(key, marker, QFile::encodeName(extracted).constData()), MKF_OK);
                QFile got(extracted);
                QVERIFY(got.open(QIODevice::ReadOnly));
                QCOMPARE(got.readAll(), QByteArray("Please see Mr Holm on Monday."));
                char name[256] = {};
                GetAttachmentText(key, marker, name, sizeof name);
                QCOMPARE(QByteArray(name), QByteArray("referral.txt"));
            } else {
                char text[256] = {};
                GetMarkerText(key, marker, text, sizeof text);
                QCOMPARE(QByteArray(text), QByteArray("call the ward"));
            }
        }
        // Sorting makes the check independent of marker order, so the expected list must follow
        // the ascending order of these constants.
        std::sort(types.begin(), types.end());
        QCOMPARE(types, (QList<std::int16_t> { MKF_MARKER_NONE, MKF_MARKER_FILE, MKF_MARKER_BITMAP }));
    }
};

QTEST_GUILESS_MAIN(TestRecordMarkers)
#include "tst_recordmarkers.moc"
