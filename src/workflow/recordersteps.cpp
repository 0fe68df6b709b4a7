/*
 * Wraps the hand-off steps Send, Complete and SendBack for the file open in a driver, and turns
 * each Outcome into a StepReport. A report's done flag is set only after its step succeeds, and
 * its lines carry the messages for the user. DictationName gives the name used in every message.
 */
#include "workflow/recordersteps.h"

#include "dictation/mkfdriver.h"

#include <QDir>
#include <QFileInfo>

namespace workflow {

QString DictationName(const QString &path)
{
    // Only the last part of the path is parsed, so the folders in it never reach ParseClaimName.
    const QString name = QFileInfo(path).fileName();
    const ClaimName claim = ParseClaimName(name);
    // A name that does not parse as a claim is shown exactly as it is on disk.
    return claim.valid ? claim.freeName : name;
}

StepReport SendDraft(cMKFDriver &driver, const SendRequest &request, bool makeOutbox)
{
    StepReport report;
    // The outbox is created only on request, before Send, so Send never makes it.
    if (makeOutbox)
        QDir().mkpath(request.outbox);
    const QString name = DictationName(driver.GetFilename());
    const Outcome outcome = Send(driver, request);
    // On failure, done stays false and the single line carries the Outcome's error.
    if (!outcome) {
        report.lines << QStringLiteral("%1 was not sent: %2; it stays a draft").arg(name, outcome.error);
        return report;
    }
    // The send's note, when it has one, comes before the "sent" line.
    if (!outcome.note.isEmpty())
        report.lines << outcome.note;
    report.lines << QStringLiteral("sent %1%2 to %3").arg(name, request.urgent ? QStringLiteral(" as urgent") : QString(), outcome.path);
    report.done = true;
    return report;
}

StepReport CompleteTyped(cMKFDriver &driver, const QString &typist, const QString &note)
{
    StepReport report;
    const QString name = DictationName(driver.GetFilename());
    // A note that is empty or all blanks becomes "Completed"; any other note is trimmed before it
    // is stored and shown.
    const QString text = note.trimmed().isEmpty() ? QStringLiteral("Completed") : note.trimmed();
    if (const Outcome done = Complete(driver, typist, text); !done) {
        report.lines << QStringLiteral("%1 was not marked complete: %2").arg(name, done.error);
        return report;
    }
    report.lines << QStringLiteral("%1 is complete (typist history: %2, \"%3\")").arg(name, typist, text);
    report.done = true;
    return report;
}

StepReport ReturnTyped(cMKFDriver &driver, const QString &folder, bool makeFolder)
{
    StepReport report;
    const QString name = DictationName(driver.GetFilename());
    // Checked before the folder is made, so refusing an incomplete file creates nothing.
    if (driver.MKF_GetPercentageComplete() < 100) {
        report.lines << QStringLiteral("%1 is not complete yet: mark it complete first").arg(name);
        return report;
    }
    if (makeFolder)
        QDir().mkpath(folder);
    const Outcome outcome = SendBack(driver, folder);
    if (!outcome) {
        report.lines << QStringLiteral("%1 was not sent back: %2; it stays where it is").arg(name, outcome.error);
        return report;
    }
    if (!outcome.note.isEmpty())
        report.lines << outcome.note;
    report.lines << QStringLiteral("sent %1 back to %2").arg(name, outcome.path);
    report.done = true;
    return report;
}

} // namespace workflow
