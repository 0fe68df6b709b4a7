// dictkit share: the office's view of a share's outbox (and return folder):
// every dictation with its state, who holds each claim and since when,
// stale claims marked; and putting back a claim whose station is gone.
#include "commands/commands.h"

#include "cli/output.h"
#include "platform/messagebox.h"
#include "workflow/handoff.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

using namespace cli;

namespace {

// Implements the share command's two subcommands. list checks the outbox, and the return folder if
// one is given, with CheckShareFolder, then prints ListShare's entries as JSON or text, with
// holder details only for claimed entries. release parses a claimed file's name into its free name
// and holding station and refuses a claim that is not stale unless --force is given. It asks for
// confirmation unless --yes is given, then calls Release and reports its note. shareCommand builds
// the parent command, which only holds these two subcommands.
int list(Invocation &call)
{
    const QString outbox = call.argument(0);
    if (const QString problem = workflow::CheckShareFolder(outbox, QStringLiteral("outbox")); !problem.isEmpty())
        throw CommandError(problem);
    // The return folder is optional: an empty value skips its check and reaches ListShare empty.
    const QString back = call.value(QStringLiteral("return"));
    if (!back.isEmpty())
        if (const QString problem = workflow::CheckShareFolder(back, QStringLiteral("return folder")); !problem.isEmpty())
            throw CommandError(problem);
    const QList<workflow::ShareEntry> entries = workflow::ListShare(outbox, back);
    if (call.json()) {
        QJsonArray rows;
        for (const workflow::ShareEntry &e : entries) {
            QJsonObject row { { QStringLiteral("file"), e.path },
                              { QStringLiteral("name"), e.name },
                              { QStringLiteral("state"), e.state },
                              { QStringLiteral("author"), e.author } };
            // An empty holder host marks an unclaimed entry, so the claim fields and the stale
            // flag are added only for claimed ones.
            if (!e.holder.host.isEmpty()) {
                row.insert(QStringLiteral("host"), e.holder.host);
                row.insert(QStringLiteral("user"), e.holder.user);
                row.insert(QStringLiteral("process"), e.holder.pid);
                row.insert(QStringLiteral("since"), e.holder.since.toString(Qt::ISODate));
                row.insert(QStringLiteral("stale"), e.stale);
            }
            rows.append(row);
        }
        call.out().writeJson(QJsonObject { { QStringLiteral("dictations"), rows } });
        return kExitOk;
    }
    // This message appears only in text mode; JSON output gives an empty dictations array instead.
    if (entries.isEmpty())
        call.out().line(QStringLiteral("no dictations in %1").arg(outbox));
    for (const workflow::ShareEntry &e : entries) {
        // The state is left-aligned in a 10-character column so the names line up; for example,
        // "sent" is followed by six spaces.
        QString line = QStringLiteral("%1  %2").arg(e.state, -10).arg(e.name);
        if (!e.author.isEmpty())
            line += QStringLiteral("  (from %1)").arg(e.author);
        if (!e.holder.host.isEmpty())
            line += QStringLiteral("  held by %1%2").arg(e.holder.describe(), e.stale ? QStringLiteral("  STALE") : QString());
        call.out().line(line);
    }
    return kExitOk;
}

int release(Invocation &call)
{
    // The path is made absolute before its file name is parsed, while error messages still show
    // the argument as it was typed.
    const QString path = QFileInfo(call.argument(0)).absoluteFilePath();
    const workflow::ClaimName claim = workflow::ParseClaimName(QFileInfo(path).fileName());
    // The file name must parse as a claim name and the file must exist, so a free or missing file
    // is refused before any question is asked.
    if (!claim.valid || !QFileInfo::exists(path))
        throw CommandError(QStringLiteral("%1 is no claimed dictation (see 'dictkit share list')").arg(call.argument(0)));
    // Staleness is judged on the claim's station with kStaleClaimSeconds; a claim that is not
    // stale is released only with --force.
    if (!claim.station.isStale(workflow::kStaleClaimSeconds) && !call.isSet(QStringLiteral("force")))
        throw CommandError(QStringLiteral("%1 is held by %2, which may still be working on it; --force puts it back anyway")
                               .arg(claim.freeName, claim.station.describe()));
    // The question is Yes/No with No as the default, so any answer other than Yes leaves the claim
    // in place and fails the command.
    if (!call.isSet(QStringLiteral("yes"))) {
        platform::MessageQuestion question;
        question.title = QStringLiteral("Release ") + claim.freeName;
        question.text = QStringLiteral("%1 is held by %2. Put it back in the outbox for any typist?")
                            .arg(claim.freeName, claim.station.describe());
        question.buttons = platform::MessageButtons::YesNo;
        question.icon = platform::MessageIcon::Question;
        question.defaultAnswer = platform::MessageAnswer::No;
        if (platform::askQuestion(question) != platform::MessageAnswer::Yes)
            throw CommandError(QStringLiteral("%1 was not released").arg(claim.freeName));
    }
    // A failed Outcome converts to false and carries its error text; on success, any note is
    // appended in parentheses.
    const workflow::Outcome released = workflow::Release(path);
    if (!released)
        throw CommandError(released.error);
    call.out().line(QStringLiteral("%1 is free in the outbox again%2")
                        .arg(claim.freeName, released.note.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(released.note)));
    return kExitOk;
}

} // namespace

Command shareCommand()
{
    Command share { QStringLiteral("share"), {}, QStringLiteral("The office's view of a shared outbox: states and claims."),
                    QStringLiteral("A dictation in the outbox is free (sent, urgent) or claimed by one typist station "
                                   "(claimed, completed); in the return folder it is returned. A claim whose station "
                                   "is gone (on this machine: its process ended; elsewhere: held for 12 hours) is "
                                   "marked STALE and can be released.") };
    share.functions = false;
    // Both subcommands take exactly one argument (the 1, 1 pair): the outbox for list, the claimed
    // file for release.
    share.add({ QStringLiteral("list"), QStringLiteral("OUTBOX"), QStringLiteral("List the dictations with their state and claims."),
                {},
                { { QStringLiteral("return"), QStringLiteral("FOLDER"), QStringLiteral("the return folder, listed too") },
                  jsonOption() },
                1, 1, list });
    share.add({ QStringLiteral("release"), QStringLiteral("CLAIMED-FILE"),
                QStringLiteral("Put a stale claim back in the outbox for any typist (asks first)."),
                {},
                { { QStringLiteral("yes"), QString(), QStringLiteral("do not ask") },
                  { QStringLiteral("force"), QString(), QStringLiteral("release a claim that is not stale") } },
                1, 1, release });
    return share;
}
