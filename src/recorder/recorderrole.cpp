/*
 * Answers each question the recorder asks about its role by choosing between the author's and the
 * typist's answer on the one flag m_typist. These cover which folder and files Next File walks,
 * which files it takes, and whether an outbox file must be claimed first. They also cover which
 * stored position a file reopens at, and what closing says.
 */
#include "recorder/recorderrole.h"

#include "recorder/dictationfiles.h"
#include "recorder/recordersettings.h"

#include "dictation/mkfdriver.h"
#include "workflow/handoff.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace recorder {

QString RecorderRole::audioLockedReason() const
{
    if (m_typist)
        return QStringLiteral("a typist cannot change the author's recording: play, wind and type");
    return QString();
}

QString RecorderRole::folder() const { return m_typist ? OutboxFolder() : DictationFolder(); }

QStringList RecorderRole::nextFiles() const
{
    return m_typist ? workflow::ListFree(OutboxFolder()) : ListDictations(DictationFolder());
}

bool RecorderRole::takesNext(std::int32_t status, std::int32_t percentage) const
{
    // A typist takes every listed file; the author takes only drafts below 100 percent, so a draft
    // at 100 is skipped.
    return m_typist || (status == StatusDraft && percentage < 100);
}

QString RecorderRole::nothingNext() const
{
    return m_typist ? QStringLiteral("no other sent file in %1").arg(OutboxFolder())
                    : QStringLiteral("no other draft in %1").arg(DictationFolder());
}

QString RecorderRole::claimForOpening(const QString &path, QString *error) const
{
    const QFileInfo asked(path);
    // A file is claimed only when a typist opens it straight inside the outbox and its name is not
    // already a claim name; every other path opens as asked.
    if (!m_typist || asked.absolutePath() != QFileInfo(OutboxFolder()).absoluteFilePath()
        || workflow::IsClaimName(asked.fileName()))
        return path;
    const workflow::Outcome claimed = workflow::Claim(asked.absoluteFilePath());
    if (!claimed) {
        *error = claimed.error;
        return QString();
    }
    return claimed.path;
}

std::int32_t RecorderRole::leftAtMs(cMKFDriver &file) const
{
    return m_typist ? file.MKF_GetPlayerPosition() : file.MKF_GetRecorderPosition();
}

void RecorderRole::rememberAtMs(cMKFDriver &file, std::int64_t ms) const
{
    // Clamped into the 32-bit range the file stores, so a negative ms becomes 0.
    const auto at = std::int32_t(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::int32_t>::max()));
    if (m_typist)
        file.MKF_SetPlayerPosition(at);
    else
        file.MKF_SetRecorderPosition(at);
}

QString RecorderRole::closedMessage(const QString &name) const
{
    return m_typist ? QStringLiteral("closed %1").arg(name) : QStringLiteral("closed %1 (kept as a draft)").arg(name);
}

} // namespace recorder
