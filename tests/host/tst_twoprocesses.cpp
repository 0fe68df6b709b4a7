// Two copies of a program writing settings and log lines at the same time:
// no setting may be lost and every log line must arrive whole. The test runs
// copies of itself as the writers.
#include "host/log.h"
#include "host/settings.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Each writer saves this many settings and writes this many log lines, so the log check expects 2
// * kWrites lines plus the empty piece that split() leaves after the final newline.
constexpr int kWrites = 300;

// The 200 filler letters are 'b' for writer 1 and 'c' for writer 2 (u'a' + writer). The log check
// matches them with [a-c]{200} and compares them against the writer number.
QString payload(int writer, int i)
{
    // Long enough that a torn write would show.
    return QStringLiteral("writer %1 line %2 ").arg(writer).arg(i) + QString(200, QChar(u'a' + writer));
}

// Runs in the child process. The log folder is set before any write, so every line lands in the
// parent's temporary folder. Keys such as Writer1_5 and Writer2_5 never collide, so a lost save
// shows up as one missing key.
int runWriter(int writer, const QString &logFolder)
{
    SetLogFolder(logFolder);
    for (int i = 0; i < kWrites; ++i) {
        SaveSettingValue(QStringLiteral("Writer%1_%2").arg(writer).arg(i), i);
        WriteLog(payload(writer, i));
    }
    return 0;
}

} // namespace

class TestTwoProcesses : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void concurrentWritersLoseNothing()
    {
        // Starting from an empty database means any value read back afterwards was written by
        // these two writers and not by an earlier run.
        QFile::remove(platform::Registry::databasePath());
        QTemporaryDir logs;
        QList<QProcess *> writers;
        for (int w = 1; w <= 2; ++w) {
            auto *p = new QProcess(this);
            p->setProcessChannelMode(QProcess::ForwardedChannels);
            // The child gets four arguments (program, --writer, number, folder), which is exactly
            // what main() checks for to choose writer mode.
            p->start(QCoreApplication::applicationFilePath(), { QStringLiteral("--writer"), QString::number(w), logs.path() });
            writers << p;
        }
        for (QProcess *p : writers) {
            // Waits up to 120000 ms per writer. A writer that crashes fails the NormalExit check,
            // and one that returns nonzero fails the exit-code check.
            QVERIFY(p->waitForFinished(120000));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
        }

        for (int w = 1; w <= 2; ++w)
            for (int i = 0; i < kWrites; ++i)
                QCOMPARE(GetSettingValue(QStringLiteral("Writer%1_%2").arg(w).arg(i), -1), QString::number(i));

        QFile log(logs.filePath(QStringLiteral("tst_twoprocesses.txt")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = log.readAll().split('\n');
        QCOMPARE(lines.size(), 2 * kWrites + 1);
        QVERIFY(lines.last().isEmpty());
        // Indexed by writer number (1 or 2). Entry 0 is never used; it is there so no offset is
        // needed.
        QList<int> next { 0, 0, 0 };
        // Each line must have some prefix, then " - ", the payload, and a carriage return just
        // before the newline that split() removed.
        const QRegularExpression form(QStringLiteral("^.+ - writer ([12]) line (\\d+) ([a-c]{200})\\r$"));
        for (qsizetype n = 0; n + 1 < lines.size(); ++n) {
            const QRegularExpressionMatch m = form.match(QString::fromLocal8Bit(lines[n]));
            QVERIFY2(m.hasMatch(), lines[n].constData());
            const int writer = m.captured(1).toInt();
            QCOMPARE(m.captured(3), QString(200, QChar(u'a' + writer)));
            // Lines from the two writers may interleave, but each writer's own line numbers must
            // rise 0, 1, 2, … with no gap or repeat.
            QCOMPARE(m.captured(2).toInt(), next[writer]++); // each writer's lines in its own order
        }
    }
};

int main(int argc, char **argv)
{
    // Writer mode only when there are exactly four arguments and the first is --writer. Any other
    // command line runs the test slot.
    if (argc == 4 && qstrcmp(argv[1], "--writer") == 0) {
        QCoreApplication app(argc, argv);
        return runWriter(QByteArray(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    TestTwoProcesses test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_twoprocesses.moc"
