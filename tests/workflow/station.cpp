// A station of the hand-off for tests that run several at once and kill
// them: one process, one step or loop of steps, each reported on a line.
//   station draft FOLDER NAME SEED           a draft with an overwritten take
//   station send DRAFT OUTBOX                prints "go", then sends
//   station author FOLDER OUTBOX N TAG       N drafts made and sent
//   station claim OUTBOX                     prints "go", claims next; path
//   station complete CLAIM                   prints "go", then completes
//   station sendback CLAIM RETURN            prints "go", then sends back
//   station finish OUTBOX RETURN             "go", claims next ("claimed"), completes
//                                            ("completed"), sends back
//   station typist OUTBOX RETURN             claims, completes, sends back
//                                            until the outbox has no free file
//   station recover DRAFTS OUTBOX RETURN     a station's start
// Audio is 16-bit mono; every draft's final audio sum is in F_AudioSum, so
// that a copy anywhere can be checked against it.
#include "workflow/handoff.h"
#include "workflowtestfiles.h"

#include "dictation/mkfdriver.h"
#include "mkfformat/mkfformat.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

int fail(const QString &why)
{
    say(QStringLiteral("error: ") + why);
    return 1;
}

bool openDriver(cMKFDriver &driver, const QString &path) { return bool(driver.MKF_OpenFile(path)); }

int complete(const QString &claim)
{
    cMKFDriver driver;
    if (!openDriver(driver, claim))
        return fail(QStringLiteral("cannot open ") + claim);
    const workflow::Outcome done = workflow::Complete(driver, QStringLiteral("Station"), QStringLiteral("Completed"));
    return done ? (say(QStringLiteral("completed ") + claim), 0) : fail(done.error);
}

int sendBack(const QString &claim, const QString &back)
{
    cMKFDriver driver;
    if (!openDriver(driver, claim))
        return fail(QStringLiteral("cannot open ") + claim);
    const workflow::Outcome done = workflow::SendBack(driver, back);
    return done ? (say(QStringLiteral("returned ") + done.path), 0) : fail(done.error);
}

int finish(const QString &claim, const QString &back)
{
    cMKFDriver driver;
    if (!openDriver(driver, claim))
        return fail(QStringLiteral("cannot open ") + claim);
    if (const workflow::Outcome done = workflow::Complete(driver, QStringLiteral("Station"), QStringLiteral("Completed")); !done)
        return fail(done.error);
    say(QStringLiteral("completed"));
    const workflow::Outcome done = workflow::SendBack(driver, back);
    return done ? (say(QStringLiteral("returned ") + done.path), 0) : fail(done.error);
}

int send(const QString &draft, const QString &outbox)
{
    cMKFDriver driver;
    if (!openDriver(driver, draft))
        return fail(QStringLiteral("cannot open ") + draft);
    workflow::SendRequest request;
    request.outbox = outbox;
    request.author = QStringLiteral("Author");
    request.convertImages = false;
    const workflow::Outcome sent = workflow::Send(driver, request);
    return sent ? (say(QStringLiteral("sent ") + sent.path), 0) : fail(sent.error);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString what = args.value(0);
    auto go = [] { say(QStringLiteral("go")); };
    if (what == QLatin1String("draft") && args.size() == 4) {
        const QString path = QFileInfo(args[1]).absoluteFilePath() + u'/' + args[2];
        return workflowtest::MakeDraft(path, args[3].toUInt()) ? (say(QStringLiteral("made ") + path), 0)
                                                              : fail(QStringLiteral("cannot make ") + path);
    }
    if (what == QLatin1String("send") && args.size() == 3) {
        go();
        return send(args[1], args[2]);
    }
    if (what == QLatin1String("author") && args.size() == 5) {
        const int n = args[3].toInt();
        for (int i = 0; i < n; ++i) {
            // Every author names its drafts alike: the outbox must find each
            // a free name.
            const QString path = QStringLiteral("%1/dictation%2.mkf").arg(args[1]).arg(i, 3, 10, QLatin1Char('0'));
            if (!workflowtest::MakeDraft(path, args[4].size() * 1000u + args[4].back().unicode() * 100u + uint(i)))
                return fail(QStringLiteral("cannot make ") + path);
            if (send(path, args[2]) != 0)
                return 1;
        }
        return 0;
    }
    if (what == QLatin1String("claim") && args.size() == 2) {
        go();
        const workflow::Outcome claimed = workflow::ClaimNext(args[1]);
        return claimed ? (say(QStringLiteral("claimed ") + claimed.path), 0) : fail(claimed.error);
    }
    if (what == QLatin1String("complete") && args.size() == 2) {
        go();
        return complete(args[1]);
    }
    if (what == QLatin1String("sendback") && args.size() == 3) {
        go();
        return sendBack(args[1], args[2]);
    }
    if (what == QLatin1String("finish") && args.size() == 3) {
        go();
        const workflow::Outcome claimed = workflow::ClaimNext(args[1]);
        if (!claimed)
            return fail(claimed.error);
        say(QStringLiteral("claimed"));
        return finish(claimed.path, args[2]);
    }
    if (what == QLatin1String("typist") && args.size() == 3) {
        for (;;) {
            const workflow::Outcome claimed = workflow::ClaimNext(args[1]);
            if (!claimed) {
                if (workflow::ListFree(args[1]).isEmpty())
                    return 0;
                continue;
            }
            if (finish(claimed.path, args[2]) != 0)
                return 1;
        }
    }
    if (what == QLatin1String("recover") && args.size() == 4) {
        for (const QString &line : workflow::Recover(args[1], args[2], args[3]))
            say(QStringLiteral("recovered: ") + line);
        return 0;
    }
    return fail(QStringLiteral("usage: see station.cpp"));
}
