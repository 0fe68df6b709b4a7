// The hand-off's steps in one process: what a sent copy holds, what a
// failed send leaves, claims against each other, the draft lock, the access
// placed files get.
#include "stationtest.h"

#include "dictation/mkfdriver.h"
#include "workflow/recordersteps.h"

#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace workflowtest;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

workflow::SendRequest requestFor(const QString &outbox)
{
    workflow::SendRequest r;
    r.outbox = outbox;
    r.author = QStringLiteral("Dr A");
    r.convertImages = false;
    return r;
}

} // namespace

class TestHandOff : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_root;
    int m_n = 0;
    QString fresh()
    {
        const QString dir = m_root.filePath(QString::number(++m_n));
        QDir().mkpath(dir + QStringLiteral("/drafts"));
        QDir().mkpath(dir + QStringLiteral("/outbox"));
        QDir().mkpath(dir + QStringLiteral("/back"));
        return dir;
    }

private Q_SLOTS:
    // A tone the author recorded and then overwrote or undid is in the
    // draft (its history) but nowhere in what is sent: not in the takes,
    // the edit list or free pages of the copy.
    void sentCopyHoldsOnlyTheFinalAudio_data()
    {
        QTest::addColumn<bool>("undo");
        QTest::addColumn<bool>("asWav");
        QTest::newRow("overwritten") << false << false;
        QTest::newRow("undone") << true << false;
        QTest::newRow("overwritten, as WAV") << false << true;
    }
    void sentCopyHoldsOnlyTheFinalAudio()
    {
        QFETCH(bool, undo);
        QFETCH(bool, asWav);
        const QString dir = fresh();
        const QString draft = dir + QStringLiteral("/drafts/secret.mkf");
        const QByteArray secret = Bytes(Tone(1234.5, 16000, 12000));
        const QByteArray kept = Bytes(Tone(440, 16000, 6000));
        {
            const MKFKey key = CreateMKFFile(QFile::encodeName(draft).constData());
            QVERIFY(key);
            QCOMPARE(MKF_SetRecordWaveParams(key, 16000, 1, MKF_WAVE_PCM_S16), MKF_OK);
            std::int64_t a = 0;
            std::int64_t b = 0;
            if (undo) {
                // The kept audio, then the secret inserted into it and undone.
                QCOMPARE(NewTake(key, &a), MKF_OK);
                QCOMPARE(AppendToTake(key, a, kept.constData(), std::int32_t(kept.size())), MKF_OK);
                QCOMPARE(ApplyEdit(key, 0, 0, a, 0, kept.size()), MKF_OK);
                QCOMPARE(NewTake(key, &b), MKF_OK);
                QCOMPARE(AppendToTake(key, b, secret.constData(), std::int32_t(secret.size())), MKF_OK);
                QCOMPARE(ApplyEdit(key, 2000, 0, b, 0, secret.size()), MKF_OK);
                QCOMPARE(UndoEdit(key), MKF_OK);
            } else {
                // The secret recorded, then recorded over from its start.
                QCOMPARE(NewTake(key, &a), MKF_OK);
                QCOMPARE(AppendToTake(key, a, secret.constData(), std::int32_t(secret.size())), MKF_OK);
                QCOMPARE(ApplyEdit(key, 0, 0, a, 0, secret.size()), MKF_OK);
                QCOMPARE(NewTake(key, &b), MKF_OK);
                QCOMPARE(AppendToTake(key, b, kept.constData(), std::int32_t(kept.size())), MKF_OK);
                QCOMPARE(ApplyEdit(key, 0, secret.size(), b, 0, kept.size()), MKF_OK);
            }
            QCOMPARE(FinalAudio(key), kept);
            QCOMPARE(SaveMKFFile(key), MKF_OK);
            CloseMKFFile(key);
        }
        // 64 samples from the secret's middle: found in the draft, so that
        // not finding them in the copy means something.
        const QByteArray needle = secret.mid(secret.size() / 2, 128);
        QVERIFY(readAll(draft).contains(needle));

        cMKFDriver driver;
        QVERIFY(driver.MKF_OpenFile(draft));
        workflow::SendRequest request = requestFor(dir + QStringLiteral("/outbox"));
        request.asWav = asWav;
        const workflow::Outcome sent = workflow::Send(driver, request);
        QVERIFY2(sent, qPrintable(sent.error));
        driver.MKF_CloseFile();
        const QByteArray copy = readAll(sent.path);
        QVERIFY(copy.contains(kept.mid(kept.size() / 2, 128)));
        QVERIFY2(!copy.contains(needle), "the sent copy holds the overwritten or undone take");
        if (!asWav) {
            const MKFKey key = OpenMKFFile(QFile::encodeName(sent.path).constData());
            QCOMPARE(FinalAudio(key), kept);
            QCOMPARE(GetNumEdits(key), 0);
            QCOMPARE(GetNumUndoneEdits(key), 0);
            CloseMKFFile(key);
        }
        // The draft keeps its history for the author.
        QVERIFY(readAll(draft).contains(needle));
        QVERIFY(View(dir + QStringLiteral("/drafts")).leftover.isEmpty());
        QVERIFY(View(dir + QStringLiteral("/outbox")).leftover.isEmpty());
    }

    // A send that cannot be done leaves the draft byte for byte as it was,
    // and never makes the outbox.
    void failedSendLeavesTheDraft_data()
    {
        QTest::addColumn<QString>("outbox");
        QTest::addColumn<QString>("error");
        QTest::newRow("share not mounted") << QStringLiteral("missing/outbox") << QStringLiteral("does not exist; is the share mounted?");
        QTest::newRow("a file, not a folder") << QStringLiteral("plainfile") << QStringLiteral("is not a folder");
    }
    void failedSendLeavesTheDraft()
    {
        QFETCH(QString, outbox);
        QFETCH(QString, error);
        const QString dir = fresh();
        const QString draft = dir + QStringLiteral("/drafts/d.mkf");
        QVERIFY(MakeDraft(draft, 1));
        QFile plain(dir + QStringLiteral("/plainfile"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        const QByteArray before = readAll(draft);
        cMKFDriver driver;
        QVERIFY(driver.MKF_OpenFile(draft));
        const workflow::Outcome sent = workflow::Send(driver, requestFor(dir + u'/' + outbox));
        QVERIFY(!sent);
        QVERIFY2(sent.error.contains(error), qPrintable(sent.error));
        driver.MKF_CloseFile();
        QCOMPARE(readAll(draft), before);
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/missing")));
        QVERIFY(View(dir + QStringLiteral("/drafts")).leftover.isEmpty());
    }

    // The author's Send as every recorder takes it: the station's own
    // outbox is made when missing, a share's never is (an unmounted share
    // is refused, the draft stays one), and the user is told which.
    void recorderSendSaysWhatHappened_data()
    {
        QTest::addColumn<QString>("outbox");
        QTest::addColumn<bool>("urgent");
        QTest::addColumn<bool>("makeOutbox");
        QTest::addColumn<QString>("said"); // the last line; %1 the outbox
        QTest::newRow("sent") << QStringLiteral("outbox") << false << false << QStringLiteral("sent d.mkf to %1/d.mkf");
        QTest::newRow("urgent, own outbox made") << QStringLiteral("own/outbox") << true << true
                                                 << QStringLiteral("sent d.mkf as urgent to %1/d.mkf");
        QTest::newRow("share not mounted") << QStringLiteral("share/outbox") << false << false
                                           << QStringLiteral("d.mkf was not sent: the outbox %1 does not exist; is the share "
                                                             "mounted?; it stays a draft");
    }
    void recorderSendSaysWhatHappened()
    {
        QFETCH(QString, outbox);
        QFETCH(bool, urgent);
        QFETCH(bool, makeOutbox);
        QFETCH(QString, said);
        const QString dir = fresh();
        const QString draft = dir + QStringLiteral("/drafts/d.mkf");
        QVERIFY(MakeDraft(draft, 3));
        cMKFDriver driver;
        QVERIFY(driver.MKF_OpenFile(draft));
        workflow::SendRequest request = requestFor(dir + u'/' + outbox);
        request.urgent = urgent;
        const workflow::StepReport report = workflow::SendDraft(driver, request, makeOutbox);
        driver.MKF_CloseFile();
        QVERIFY(!report.lines.isEmpty());
        QCOMPARE(report.lines.last(), said.arg(request.outbox));
        const bool sent = said.startsWith(QLatin1String("sent"));
        QCOMPARE(report.done, sent);
        QCOMPARE(QFileInfo::exists(request.outbox + QStringLiteral("/d.mkf")), sent);
        QCOMPARE(QFileInfo::exists(request.outbox), sent);
    }

    // The typist's Complete and Send Back as every recorder takes them: a
    // claimed file is named by the name the typist knows, an incomplete one
    // is not sent back, the station's own return folder is made.
    void recorderReturnSaysWhatHappened()
    {
        const QString dir = fresh();
        const QString draft = dir + QStringLiteral("/drafts/d.mkf");
        QVERIFY(MakeDraft(draft, 4));
        cMKFDriver author;
        QVERIFY(author.MKF_OpenFile(draft));
        const workflow::Outcome sent = workflow::Send(author, requestFor(dir + QStringLiteral("/outbox")));
        author.MKF_CloseFile();
        QVERIFY2(sent, qPrintable(sent.error));
        const workflow::Outcome claimed = workflow::Claim(sent.path);
        QVERIFY2(claimed, qPrintable(claimed.error));
        QCOMPARE(workflow::DictationName(claimed.path), QStringLiteral("d.mkf"));

        cMKFDriver typist;
        QVERIFY(typist.MKF_OpenFile(claimed.path));
        const QString back = dir + QStringLiteral("/own/returned");
        workflow::StepReport report = workflow::ReturnTyped(typist, back, true);
        QVERIFY(!report.done);
        QCOMPARE(report.lines, QStringList { QStringLiteral("d.mkf is not complete yet: mark it complete first") });
        QVERIFY(QFileInfo::exists(claimed.path));

        report = workflow::CompleteTyped(typist, QStringLiteral("T"), QStringLiteral("  "));
        QVERIFY(report.done);
        QCOMPARE(report.lines, QStringList { QStringLiteral("d.mkf is complete (typist history: T, \"Completed\")") });
        report = workflow::ReturnTyped(typist, back, true);
        QVERIFY2(report.done, qPrintable(report.lines.join(u'|')));
        QCOMPARE(report.lines.last(), QStringLiteral("sent d.mkf back to %1/d.mkf").arg(back));
        QVERIFY(!QFileInfo::exists(claimed.path));
        QCOMPARE(HistoryCount(back + QStringLiteral("/d.mkf")), 1);
    }

    // A sent file is claimed by one station only; the claim names its
    // station; the draft tells what became of it at each step.
    void claimsAndWhatBecameOfIt()
    {
        const QString dir = fresh();
        const QString outbox = dir + QStringLiteral("/outbox");
        const QString back = dir + QStringLiteral("/back");
        const QString draft = dir + QStringLiteral("/drafts/d.mkf");
        QVERIFY(MakeDraft(draft, 2));
        cMKFDriver author;
        QVERIFY(author.MKF_OpenFile(draft));
        const workflow::Outcome sent = workflow::Send(author, requestFor(outbox));
        QVERIFY2(sent, qPrintable(sent.error));
        QCOMPARE(workflow::DescribeFate(author.GetPrivateKey(), outbox, back), QStringLiteral("sent"));

        const workflow::Outcome claimed = workflow::Claim(sent.path);
        QVERIFY2(claimed, qPrintable(claimed.error));
        const workflow::Outcome again = workflow::Claim(sent.path);
        QVERIFY(!again);
        QVERIFY2(again.error.contains(QStringLiteral("taken by another station")), qPrintable(again.error));
        const workflow::ClaimName name = workflow::ParseClaimName(QFileInfo(claimed.path).fileName());
        QVERIFY(name.valid);
        QCOMPARE(name.freeName, QStringLiteral("d.mkf"));
        QCOMPARE(name.station.pid, qint64(::getpid()));
        QVERIFY(workflow::HoldsClaim(claimed.path));
        QVERIFY(workflow::DescribeFate(author.GetPrivateKey(), outbox, back).startsWith(QStringLiteral("claimed by ")));
        const QList<workflow::ShareEntry> listed = workflow::ListShare(outbox);
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0].state, QStringLiteral("claimed"));
        QVERIFY(!listed[0].stale);

        cMKFDriver typist;
        QVERIFY(typist.MKF_OpenFile(claimed.path));
        QVERIFY(workflow::Complete(typist, QStringLiteral("T"), QStringLiteral("done")));
        QVERIFY(workflow::DescribeFate(author.GetPrivateKey(), outbox, back).startsWith(QStringLiteral("completed by ")));
        const workflow::Outcome returned = workflow::SendBack(typist, back);
        QVERIFY2(returned, qPrintable(returned.error));
        QVERIFY(!QFileInfo::exists(claimed.path));
        QVERIFY(workflow::DescribeFate(author.GetPrivateKey(), outbox, back).startsWith(QStringLiteral("returned")));
        QVERIFY(Intact(returned.path));
        QCOMPARE(HistoryCount(returned.path), 1);
        author.MKF_CloseFile();
    }

    // A claim of a station that is gone: shown stale, taken over only when
    // asked for, and put back free under a name that does not replace a
    // file sent again meanwhile.
    void staleClaimTakenOverOrReleased()
    {
        const QString dir = fresh();
        const QString outbox = dir + QStringLiteral("/outbox");
        QVERIFY(MakeDraft(outbox + QStringLiteral("/x.mkf"), 3));
        // A process that has ended: its pid is free.
        QProcess gone;
        gone.start(QStringLiteral("true"));
        QVERIFY(gone.waitForFinished());
        const qint64 deadPid = gone.processId() ? gone.processId() : 999999;
        const workflow::Station me = workflow::Station::current();
        const QString claim = outbox + QStringLiteral("/x.mkf.claimed~%1~%2~%3~%4").arg(me.host, me.user).arg(999999).arg(1700000000);
        Q_UNUSED(deadPid);
        QVERIFY(QFile::rename(outbox + QStringLiteral("/x.mkf"), claim));
        const QList<workflow::ShareEntry> listed = workflow::ListShare(outbox);
        QCOMPARE(listed.size(), 1);
        QVERIFY(listed[0].stale);
        QVERIFY(listed[0].holder.describe().contains(QStringLiteral("process 999999")));

        // The same name sent again meanwhile: the release takes another.
        QVERIFY(MakeDraft(outbox + QStringLiteral("/x.mkf"), 4));
        const workflow::Outcome released = workflow::Release(claim);
        QVERIFY2(released, qPrintable(released.error));
        QCOMPARE(QFileInfo(released.path).fileName(), QStringLiteral("x (2).mkf"));
        QVERIFY(Intact(outbox + QStringLiteral("/x.mkf")));
        QVERIFY(Intact(released.path));

        const workflow::Outcome taken = workflow::Claim(released.path);
        QVERIFY(taken);
        const workflow::Outcome over = workflow::TakeOver(taken.path);
        QVERIFY2(over, qPrintable(over.error));
        QVERIFY(!QFileInfo::exists(taken.path) || taken.path == over.path);
    }

    // One recorder per draft: a second lock is refused naming the first
    // holder; a lock of a station that is gone is taken over.
    void oneRecorderPerDraft()
    {
        const QString dir = fresh();
        const QString draft = dir + QStringLiteral("/drafts/d.mkf");
        QVERIFY(MakeDraft(draft, 5));
        workflow::DraftLock first;
        QVERIFY(first.acquire(draft));
        // Another process of this machine holds it: stands for a second recorder.
        QProcess other;
        other.start(QStringLiteral("sleep"), { QStringLiteral("30") });
        QVERIFY(other.waitForStarted());
        first.release();
        const QString lock = dir + QStringLiteral("/drafts/.d.mkf.lock");
        const workflow::Station me = workflow::Station::current();
        auto writeLock = [&](qint64 pid) {
            QFile f(lock);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QStringLiteral("host=%1\nuser=%2\npid=%3\nsince=1700000000\n").arg(me.host, me.user).arg(pid).toUtf8());
        };
        writeLock(other.processId());
        workflow::DraftLock second;
        const workflow::Outcome refused = second.acquire(draft);
        QVERIFY(!refused);
        QVERIFY2(refused.error.contains(QStringLiteral("open in another recorder")), qPrintable(refused.error));
        QVERIFY(refused.error.contains(QStringLiteral("process %1").arg(other.processId())));
        QVERIFY(second.acquire(draft, true));
        second.release();
        QVERIFY(!QFileInfo::exists(lock));
        other.kill();
        other.waitForFinished();
        writeLock(other.processId());
        QVERIFY(second.acquire(draft));
    }

    // A reservation or lock is seen empty between its exclusive creation
    // and its record: it is its station's all the same (taking it over
    // gave two authors' sends one name, and one was lost). Only one left
    // empty longer than a write takes is free.
    void emptyRecordIsHeldUntilLeft_data()
    {
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("free");
        QTest::newRow("being written") << 0 << false;
        QTest::newRow("left by a station that died") << 10 << true;
    }
    void emptyRecordIsHeldUntilLeft()
    {
        QFETCH(int, ageSeconds);
        QFETCH(bool, free);
        const QString dir = fresh();
        auto makeEmpty = [&](const QString &path) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
        };
        makeEmpty(dir + QStringLiteral("/outbox/.d.mkf.reserve"));
        const QString draft = dir + QStringLiteral("/drafts/d.mkf");
        QVERIFY(MakeDraft(draft, 7));
        {
            cMKFDriver driver;
            QVERIFY(driver.MKF_OpenFile(draft));
            const workflow::Outcome sent = workflow::Send(driver, requestFor(dir + QStringLiteral("/outbox")));
            QVERIFY2(sent, qPrintable(sent.error));
            QCOMPARE(QFileInfo(sent.path).fileName(), free ? QStringLiteral("d.mkf") : QStringLiteral("d (2).mkf"));
        }
        const QString other = dir + QStringLiteral("/drafts/e.mkf");
        QVERIFY(MakeDraft(other, 8));
        makeEmpty(dir + QStringLiteral("/drafts/.e.mkf.lock"));
        workflow::DraftLock lock;
        const workflow::Outcome locked = lock.acquire(other);
        QCOMPARE(bool(locked), free);
        if (!free)
            QVERIFY2(locked.error.contains(QStringLiteral("being opened in another recorder")), qPrintable(locked.error));
    }

    // What a station places in a share gets the folder's access: the
    // group's write where the folder gives it, whatever the umask says.
    void placedFilesGetTheFoldersAccess()
    {
        const QString dir = fresh();
        const QString outbox = dir + QStringLiteral("/outbox");
        QVERIFY(::chmod(QFile::encodeName(outbox).constData(), 02775) == 0);
        const mode_t old = ::umask(022);
        const QString draft = dir + QStringLiteral("/drafts/d.mkf");
        QVERIFY(MakeDraft(draft, 6));
        cMKFDriver driver;
        QVERIFY(driver.MKF_OpenFile(draft));
        const workflow::Outcome sent = workflow::Send(driver, requestFor(outbox));
        ::umask(old);
        QVERIFY2(sent, qPrintable(sent.error));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(sent.path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0664));
    }
};

QTEST_GUILESS_MAIN(TestHandOff)
#include "tst_handoff.moc"
