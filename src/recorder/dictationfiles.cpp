// The author's folder and the questions before opening a file.
#include "recorder/dictationfiles.h"

#include "dictation/fieldnames.h"
#include "dictation/mkfdriver.h"
#include "mkfformat/mkfformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace recorder {

namespace {

// Builds a file name that stays inside its folder. It turns slashes, backslashes, colons,
// wildcards, quotes, angle brackets, pipes and control characters into "_", trims the ends, then
// drops every leading dot, so the name is never hidden, "." or "..". A name left empty becomes
// "dictation". For example, " .a/b " becomes " .a_b ", then ".a_b", then "a_b".
QString safeName(QString name)
{
    static const QRegularExpression unsafe(QStringLiteral("[/\\\\:*?\"<>|\\x00-\\x1f]"));
    name.replace(unsafe, QStringLiteral("_"));
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("dictation") : name;
}

} // namespace

// Fills the fields in first, then tries numbers n from 1 up and returns the first path that does
// not exist, or an empty string when all 99999 are taken. For example, pattern "{author}-{n}" with
// author "x" gives "x-001.mkf", then "x-002.mkf". A pattern without {n} gives "x.mkf", then
// "x-2.mkf".
QString NewDictationPath(const QString &folder, const QString &pattern, const QString &author, const QDateTime &now)
{
    QString base = pattern;
    base.replace(QStringLiteral("{author}"), author);
    base.replace(QStringLiteral("{date}"), now.toString(QStringLiteral("yyyyMMdd")));
    base.replace(QStringLiteral("{time}"), now.toString(QStringLiteral("hhmmss")));
    const bool numbered = base.contains(QStringLiteral("{n}"));
    for (int n = 1; n < 100000; ++n) {
        QString name = base;
        // The width of 3 is only a minimum: from 1000 on the number has four or more digits.
        if (numbered)
            name.replace(QStringLiteral("{n}"), QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0')));
        else if (n > 1)
            name += QStringLiteral("-%1").arg(n);
        // The name is made file-safe only after the fields are filled in, so an author or pattern
        // holding "/" cannot reach another folder.
        const QString path = QDir(folder).filePath(safeName(name) + QStringLiteral(".mkf"));
        if (!QFileInfo::exists(path))
            return path;
    }
    return QString();
}

QStringList ListDictations(const QString &folder)
{
    QStringList paths;
    const QDir dir(folder);
    // Only regular files are listed, not folders, and they are sorted by name.
    for (const QString &name : dir.entryList({ QStringLiteral("*.mkf") }, QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

QString EnsureFolder(const QString &folder)
{
    // An empty string means the folder is there. A path that exists as a file is neither a folder
    // nor can be made one, so it gives the error.
    if (QFileInfo(folder).isDir() || QDir().mkpath(folder))
        return QString();
    return QStringLiteral("cannot make the folder %1").arg(folder);
}

namespace {

// A copy of path beside it, "name (copy).mkf", "name (copy 2).mkf" ...;
// empty when none could be made.
QString copyBeside(const QString &path)
{
    const QFileInfo info(path);
    // Only the first free copy name is tried. If copying to it fails, the result is empty rather
    // than a later name.
    for (int n = 1; n < 1000; ++n) {
        const QString copy = info.dir().filePath(info.completeBaseName()
                                                 + (n == 1 ? QStringLiteral(" (copy)") : QStringLiteral(" (copy %1)").arg(n))
                                                 + QStringLiteral(".mkf"));
        if (QFileInfo::exists(copy))
            continue;
        return QFile::copy(path, copy) ? copy : QString();
    }
    return QString();
}

// Ends every open with the driver. Each refusal goes through refuse, which releases the draft lock
// that was passed in, so a lock the caller took never outlives a failed open. On success, note is
// the message unless a question below replaces it.
OpenOutcome finishOpen(cMKFDriver &driver, OpenOutcome outcome, workflow::DraftLock *lock, const QString &note)
{
    const QString path = outcome.path;
    outcome.message = note;
    auto refuse = [&](const QString &why) {
        if (lock)
            lock->release();
        outcome.message = why;
        return outcome;
    };
    if (!driver.MKF_OpenFile(path)) {
        const MkfStatus status = MkfLastOpenStatus();
        char reason[512] = {};
        MkfLastOpenReason(reason, sizeof reason);
        // A file the format does not own gets its own wording. The library's reason is added after
        // ": " only when it is not empty.
        return refuse(QStringLiteral("%1 cannot be opened: %2%3")
                          .arg(path,
                               status == MKF_NOT_OURS ? QStringLiteral("not a dictation file dictkit can read")
                                                      : QString::fromUtf8(MkfStatusText(status)),
                               *reason ? QStringLiteral(": ") + QString::fromUtf8(reason) : QString()));
    }
    // The file's locking field names another station. Answer 1 opens a copy, answer 2 takes
    // control, and any other answer refuses.
    if (!driver.OurLockedFile()) {
        switch (driver.AskToOpenLockedFile(path)) {
        case 1: {
            driver.MKF_CloseFile();
            const QString copy = copyBeside(path);
            if (copy.isEmpty() || !driver.MKF_OpenFile(copy))
                return refuse(QStringLiteral("cannot make a copy of %1").arg(path));
            // The copy is stamped with this station's locking identifier and saved, so later opens
            // count it as this station's own. The outcome's path becomes the copy.
            driver.MKF_AddField(kFieldLockingUid, LockingIdentifier());
            driver.MKF_SaveFile();
            outcome.path = copy;
            outcome.message = QStringLiteral("working on a copy: %1").arg(copy);
            break;
        }
        case 2:
            driver.MKF_AddField(kFieldLockingUid, LockingIdentifier());
            // Taking control holds only if the new locking field reaches the file. Without a save
            // the file is closed and refused.
            if (!driver.MKF_SaveFile()) {
                driver.MKF_CloseFile();
                return refuse(QStringLiteral("cannot take control of %1: it could not be saved").arg(path));
            }
            outcome.message = QStringLiteral("took control of %1").arg(path);
            break;
        default:
            driver.MKF_CloseFile();
            return refuse(QStringLiteral("%1 is in use by another station; not opened").arg(path));
        }
    }
    // A file counts as completed by either its percentage or its status. Opening it sets the
    // percentage back to 0, so it must be completed again.
    if (driver.MKF_GetPercentageComplete() >= 100 || driver.MKF_GetStatus() == StatusCompleted) {
        if (!driver.AskToOpenCompletedFile()) {
            driver.MKF_CloseFile();
            return refuse(QStringLiteral("%1 is completed; not opened").arg(outcome.path));
        }
        driver.MKF_SetPercentageComplete(0);
        // A typist's claim is a sent file again, an author's file a draft.
        SetStatus(driver.GetPrivateKey(), workflow::IsClaimName(QFileInfo(path).fileName()) ? StatusSent : StatusDraft);
        driver.MKF_SaveFile();
    }
    outcome.opened = true;
    return outcome;
}

} // namespace

OpenOutcome OpenDictationFile(cMKFDriver &driver, const QString &path, workflow::DraftLock *lock)
{
    OpenOutcome outcome;
    outcome.path = path;
    // Nothing is asked and no lock is taken for a path that is not a file.
    if (!QFileInfo(path).isFile()) {
        outcome.message = QStringLiteral("no dictation file %1").arg(path);
        return outcome;
    }
    // Another recorder's draft, or another typist's claim: the locked-file
    // question, naming who holds it and since when.
    const workflow::ClaimName claim = workflow::ParseClaimName(QFileInfo(path).fileName());
    // The claim is read from the file name. Only answer 2, take control, goes on. The take-over
    // can give a new path, which becomes the outcome's path. No draft lock is passed, because a
    // claim is not a draft.
    if (claim.valid && !workflow::HoldsClaim(path)) {
        const workflow::Station &holder = claim.station;
        if (driver.AskToOpenLockedFile(path) != 2) {
            outcome.message = QStringLiteral("%1 is claimed by %2; not opened").arg(claim.freeName, holder.describe());
            return outcome;
        }
        const workflow::Outcome taken = workflow::TakeOver(path);
        if (!taken) {
            outcome.message = taken.error;
            return outcome;
        }
        outcome.path = taken.path;
        return finishOpen(driver, outcome, nullptr, taken.note);
    }
    // The draft lock is taken only for files that are not claims. If it is held elsewhere, answer
    // 2 takes it by force, answer 1 locks a fresh copy instead, and any other answer leaves the
    // failed lock, whose error is returned.
    if (lock && !claim.valid) {
        workflow::Outcome locked = lock->acquire(path);
        if (!locked) {
            const int answer = driver.AskToOpenLockedFile(path);
            if (answer == 2) {
                locked = lock->acquire(path, true);
            } else if (answer == 1) {
                const QString copy = copyBeside(path);
                if (copy.isEmpty()) {
                    outcome.message = QStringLiteral("cannot make a copy of %1").arg(path);
                    return outcome;
                }
                outcome.path = copy;
                locked = lock->acquire(copy);
                if (locked)
                    locked.note = QStringLiteral("working on a copy: %1").arg(copy);
            }
            if (!locked) {
                outcome.message = QStringLiteral("%1; not opened").arg(locked.error);
                return outcome;
            }
            // A forced lock that gave no note is reported as taking control of the file.
            return finishOpen(driver, outcome, lock, locked.note.isEmpty() ? QStringLiteral("took control of %1").arg(path)
                                                                          : locked.note);
        }
    }
    // The lock was taken, or none was asked for, so only the driver's own questions remain.
    return finishOpen(driver, outcome, lock, QString());
}

} // namespace recorder
