// Stations as processes on one folder, as an office runs them: authors
// sending at once, typists taking "next file" at once, and stations killed
// (SIGKILL) at random moments of a step, then started again. Each test
// prints its figures (runs, lost, corrupt, stranded, returned twice) and
// fails unless every one but runs is 0.
#include "stationtest.h"

#include "dictation/mkfdriver.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

using namespace workflowtest;

namespace {

// Waits until the station has said line (alone on a line); false when it
// ended or went quiet first.
bool waitForLine(QProcess &p, QByteArray &seen, const QByteArray &line)
{
    while (!seen.contains(line + '\n')) {
        if (!p.waitForReadyRead(20000))
            return false;
        seen += p.readAllStandardOutput();
    }
    return true;
}

void makeFolders(const QString &root, const QStringList &names)
{
    for (const QString &name : names)
        QVERIFY(QDir().mkpath(root + u'/' + name));
}

// A free file in outbox, sent from a draft of drafts by this process.
QString sendOne(const QString &drafts, const QString &outbox, int i)
{
    const QString draft = QStringLiteral("%1/d%2.mkf").arg(drafts).arg(i, 3, 10, QLatin1Char('0'));
    if (!MakeDraft(draft, unsigned(i) * 7919u))
        return QString();
    cMKFDriver driver;
    if (!driver.MKF_OpenFile(draft))
        return QString();
    workflow::SendRequest request;
    request.outbox = outbox;
    request.author = QStringLiteral("A");
    request.convertImages = false;
    const workflow::Outcome sent = workflow::Send(driver, request);
    const MKFKey key = driver.GetPrivateKey();
    const QString id = sent ? Field(key, "F_SendId") : QString();
    driver.MKF_CloseFile();
    return id;
}

Whereabouts find(const QString &id, const QString &outbox, const QString &back) { return census(outbox, back).value(id); }

} // namespace

class TestStations : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_root;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(StationProgram()).isExecutable(), "WORKFLOW_STATION names no station program");
        QVERIFY(m_root.isValid());
    }

    // 4 authors send 25 drafts each into one outbox at once, all named
    // alike: 100 files, each under a name of its own, each whole.
    void authorsSendAtOnce()
    {
        const QString root = m_root.filePath(QStringLiteral("authors"));
        makeFolders(root, { QStringLiteral("outbox"), QStringLiteral("a0"), QStringLiteral("a1"), QStringLiteral("a2"),
                            QStringLiteral("a3") });
        const QString outbox = root + QStringLiteral("/outbox");
        QList<QProcess *> authors;
        for (int a = 0; a < 4; ++a) {
            auto *p = new QProcess(this);
            p->setProcessChannelMode(QProcess::MergedChannels);
            p->start(StationProgram(), { QStringLiteral("author"), QStringLiteral("%1/a%2").arg(root).arg(a), outbox,
                                         QStringLiteral("25"), QStringLiteral("author%1").arg(a) });
            authors << p;
        }
        for (QProcess *p : authors) {
            QVERIFY(p->waitForFinished(240000));
            QVERIFY2(p->exitCode() == 0, p->readAll().constData());
        }
        qDeleteAll(authors);

        Figures f;
        f.runs = 100;
        QMap<QString, int> copies;
        const FolderView o = View(outbox);
        for (const QString &path : o.files) {
            ++copies[SendIdOf(path)];
            f.corrupt += Intact(path) ? 0 : 1;
        }
        for (int a = 0; a < 4; ++a)
            for (const QString &draft : QDir(QStringLiteral("%1/a%2").arg(root).arg(a)).entryList({ QStringLiteral("*.mkf") })) {
                const QString path = QStringLiteral("%1/a%2/%3").arg(root).arg(a).arg(draft);
                const MKFKey key = OpenMKFFile(QFile::encodeName(path).constData());
                const QString id = key ? Field(key, "F_SendId") : QString();
                const bool marked = key && GetStatus(key) == workflow::StatusSent;
                CloseMKFFile(key);
                const int n = copies.take(id);
                f.lost += marked && n == 1 ? 0 : 1;
                f.returnedTwice += n > 1 ? 1 : 0;
            }
        f.stranded = int(copies.size() + o.leftover.size() + o.claims.size());
        qInfo("4 authors x 25 sends: %s", qPrintable(f.describe()));
        QCOMPARE(o.files.size(), 100);
        QCOMPARE(f.lost + f.corrupt + f.stranded + f.returnedTwice, 0);
    }

    // 2 typists take "next file" in a loop over 20 dictations: each is
    // claimed by one, completed once and returned once.
    void typistsTakeNextFile()
    {
        const QString root = m_root.filePath(QStringLiteral("typists"));
        makeFolders(root, { QStringLiteral("drafts"), QStringLiteral("outbox"), QStringLiteral("back") });
        const QString outbox = root + QStringLiteral("/outbox");
        const QString back = root + QStringLiteral("/back");
        QStringList ids;
        for (int i = 0; i < 20; ++i)
            ids << sendOne(root + QStringLiteral("/drafts"), outbox, i);
        QVERIFY(!ids.contains(QString()));

        QProcess typists[2];
        for (QProcess &p : typists) {
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(StationProgram(), { QStringLiteral("typist"), outbox, back });
        }
        int reported = 0;
        for (QProcess &p : typists) {
            QVERIFY(p.waitForFinished(240000));
            const QString out = QString::fromUtf8(p.readAll());
            QVERIFY2(p.exitCode() == 0, qPrintable(out));
            reported += int(out.count(QStringLiteral("returned ")));
        }
        Figures f;
        f.runs = 20;
        for (const QString &id : ids) {
            const Whereabouts w = find(id, outbox, back);
            f.lost += w.free + w.claimed + w.returned == 0 ? 1 : 0;
            f.stranded += w.free + w.claimed > 0 ? 1 : 0;
            f.returnedTwice += w.returned > 1 || w.history > 1 ? 1 : 0;
            f.corrupt += w.intact ? 0 : 1;
        }
        f.stranded += int(View(outbox).leftover.size() + View(back).leftover.size());
        qInfo("2 typists over 20 dictations: %s; returned as reported by the typists: %d", qPrintable(f.describe()), reported);
        QCOMPARE(View(back).files.size(), 20);
        QCOMPARE(reported, 20);
        QCOMPARE(f.lost + f.corrupt + f.stranded + f.returnedTwice, 0);
    }

    // A station killed at a random moment of a step, then started again:
    // every dictation is in exactly one state, its audio intact, and no
    // temporary file, journal or reservation is left.
    void killedStations_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QByteArray>("after"); // the line the kill's moment is measured from
        QTest::newRow("send") << QStringLiteral("send") << QByteArray("go");
        QTest::newRow("complete") << QStringLiteral("finish") << QByteArray("claimed");
        QTest::newRow("send back") << QStringLiteral("finish") << QByteArray("completed");
    }

    void killedStations()
    {
        QFETCH(QString, step);
        QFETCH(QByteArray, after);
        const QString root = m_root.filePath(QStringLiteral("killed-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        makeFolders(root, { QStringLiteral("drafts"), QStringLiteral("outbox"), QStringLiteral("back") });
        const QString drafts = root + QStringLiteral("/drafts");
        const QString outbox = root + QStringLiteral("/outbox");
        const QString back = root + QStringLiteral("/back");
        const bool sending = step == QLatin1String("send");
        constexpr int kRuns = 50;

        // How long the step takes from its line to its end, unkilled: the
        // kills fall anywhere in that span.
        auto startStep = [&](int i, QString *draft) {
            auto *p = new QProcess;
            if (sending) {
                *draft = QStringLiteral("%1/d%2.mkf").arg(drafts).arg(i, 3, 10, QLatin1Char('0'));
                if (!MakeDraft(*draft, unsigned(i) * 104729u))
                    return p;
                p->start(StationProgram(), { QStringLiteral("send"), *draft, outbox });
            } else {
                *draft = sendOne(drafts, outbox, i); // the send id
                p->start(StationProgram(), { QStringLiteral("finish"), outbox, back });
            }
            return p;
        };
        qint64 spanUs = 0;
        QStringList ids; // the send ids of every dictation so far
        {
            QString draft;
            std::unique_ptr<QProcess> p(startStep(1000, &draft));
            QByteArray seen;
            QVERIFY(waitForLine(*p, seen, after));
            QElapsedTimer t;
            t.start();
            QVERIFY(p->waitForFinished(60000));
            spanUs = std::max<qint64>(t.nsecsElapsed() / 1000, 1000);
            QCOMPARE(p->exitCode(), 0);
            if (sending) {
                const MKFKey key = OpenMKFFile(QFile::encodeName(draft).constData());
                ids << Field(key, "F_SendId");
                CloseMKFFile(key);
            } else {
                ids << draft;
            }
        }

        Figures f;
        QRandomGenerator random(quint32(QDateTime::currentMSecsSinceEpoch()));
        int killedMidway = 0;
        for (int i = 0; i < kRuns; ++i) {
            QString draft;
            std::unique_ptr<QProcess> p(startStep(i, &draft));
            QByteArray seen;
            QVERIFY2(waitForLine(*p, seen, after), seen.constData());
            QThread::usleep(random.bounded(quint64(spanUs) * 11 / 10));
            if (p->state() == QProcess::Running) {
                ++killedMidway;
                p->kill();
            }
            p->waitForFinished(20000);
            ++f.runs;
            int rc = 0;
            const QString recovered = RunStation({ QStringLiteral("recover"), drafts, outbox, back }, &rc);
            QVERIFY2(rc == 0, qPrintable(recovered));

            bool bad = false;
            if (sending) {
                // The draft is whole and either a draft with no copy out, or
                // marked sent with exactly one copy out.
                const MKFKey key = OpenMKFFile(QFile::encodeName(draft).constData());
                const bool marked = key && GetStatus(key) == workflow::StatusSent;
                const QString id = key ? Field(key, "F_SendId") : QString();
                CloseMKFFile(key);
                if (!Intact(draft))
                    ++f.corrupt, bad = true;
                if (marked) {
                    ids << id;
                    const Whereabouts w = find(id, outbox, back);
                    if (w.free == 0)
                        ++f.lost, bad = true;
                    if (w.free > 1)
                        ++f.returnedTwice, bad = true;
                    if (!w.intact)
                        ++f.corrupt, bad = true;
                }
                if (View(outbox).files.size() != ids.size())
                    ++f.stranded, bad = true; // a copy out whose draft is still a draft
            } else {
                // Every dictation so far, wherever the station took it.
                ids << draft;
                const QMap<QString, Whereabouts> all = census(outbox, back);
                for (const QString &id : ids) {
                    const Whereabouts w = all.value(id);
                    const int places = w.free + w.claimed + w.returned;
                    if (places == 0)
                        ++f.lost, bad = true;
                    if (places > 1 || w.claimed > 0)
                        ++f.stranded, bad = true;
                    if (w.returned > 1 || w.history > 1 || (w.returned == 1 && w.history != 1) || (w.free == 1 && w.history != 0))
                        ++f.returnedTwice, bad = true;
                    if (!w.intact)
                        ++f.corrupt, bad = true;
                }
                if (all.size() != ids.size())
                    ++f.stranded, bad = true;
            }
            const QStringList leftover = View(drafts).leftover + View(outbox).leftover + View(back).leftover;
            if (!leftover.isEmpty())
                ++f.stranded, bad = true;
            if (bad)
                qWarning("run %d: left %s; recovery said: %s", i, qPrintable(leftover.join(u',')), qPrintable(recovered));
        }
        qInfo("kill -9 during %s (%d of them while the step ran, within %lld us of its start): %s",
              QTest::currentDataTag(), killedMidway, spanUs * 11 / 10, qPrintable(f.describe()));
        QCOMPARE(f.lost + f.corrupt + f.stranded + f.returnedTwice, 0);
    }
};

QTEST_GUILESS_MAIN(TestStations)
#include "tst_stations.moc"
